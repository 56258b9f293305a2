#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "platform/plugins/updater/install.hpp"
#include "platform/plugins/updater/updater.hpp"
#include "tests/support/cpp/fixtures.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace platform::updater {
namespace {

using kewo::testing::read_file;
using kewo::testing::write_file;

// Returns the exit status, or -1 when the command did not exit normally. The text goes through a
// shell, so callers put paths in single quotes.
int sh(const std::string& cmd) {
  const int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Keys and signatures are passed to the updater as base64 of the whole minisign text file, comment
// lines included. Four bytes, for instance, give one full group and then two characters with "==",
// eight characters in all.
std::string base64_of_file(const fs::path& p) {
  const std::string raw = read_file(p);
  static const char* tbl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size because size() - 2 would wrap around to a huge number for files
  // shorter than two bytes.
  for (; i + 2 < raw.size(); i += 3) {
    // The casts stop bytes above 127 from being sign-extended into the other positions. The sum
    // has 24 bits, so n >> 18 is at most 63 without a mask.
    const unsigned n = (unsigned char)raw[i] << 16 | (unsigned char)raw[i + 1] << 8 | (unsigned char)raw[i + 2];
    out += {tbl[n >> 18], tbl[(n >> 12) & 63], tbl[(n >> 6) & 63], tbl[n & 63]};
  }
  // After the loop zero, one or two bytes remain; zero needs no padding.
  if (raw.size() - i == 1) {
    const unsigned n = (unsigned char)raw[i] << 16;
    out += {tbl[n >> 18], tbl[(n >> 12) & 63], '=', '='};
  } else if (raw.size() - i == 2) {
    const unsigned n = (unsigned char)raw[i] << 16 | (unsigned char)raw[i + 1] << 8;
    out += {tbl[n >> 18], tbl[(n >> 12) & 63], tbl[(n >> 6) & 63], '='};
  }
  return out;
}

using kewo::testing::ScopedEnv;

// Scoped variables, restored newest first.
class EnvStack {
 public:
  // Clears explicitly because a vector's own destruction gives no promise of going from the back.
  ~EnvStack() { clear(); }
  // A name may be set more than once. Each entry undoes its own change, so going back from the
  // newest ends at the value from before the first.
  void set(const char* name, std::optional<std::string> value) {
    stack_.push_back(std::make_unique<ScopedEnv>(name, std::move(value)));
  }
  void clear() {
    while (!stack_.empty()) stack_.pop_back();
  }

 private:
  // Held by pointer, so growth of the vector never moves a ScopedEnv that has yet to restore its
  // variable.
  std::vector<std::unique_ptr<ScopedEnv>> stack_;
};

// One HTTPS server, two minisign key pairs and a work folder for all tests.
class World : public ::testing::Environment {
 public:
  // Null until SetUp has begun, so it may be used from tests and fixtures but not from static
  // initialisers.
  static World* get() { return instance_; }

  // The order matters: certificate and keys must exist before the server starts, and its port must
  // be known before any address can be made. A failed assertion here leaves later members unset,
  // which TearDown allows for.
  void SetUp() override {
    instance_ = this;
    temp_ = std::make_unique<kewo::testing::TempDir>("kewo-updater-it");
    dir = temp_->path();
    www = dir / "www";
    fs::create_directories(www);
    log = dir / "requests.log";
    const char* src = std::getenv("KEWO_UPDATER_TEST_DIR");
    ASSERT_NE(src, nullptr) << "KEWO_UPDATER_TEST_DIR is not set";
    source = src;

    // The address is listed as a subject alternative name because clients compare an IP address
    // with that, not with the common name. The key is left unencrypted, so the server can load it
    // without a prompt.
    ASSERT_EQ(sh("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1"
                 " -addext subjectAltName=IP:127.0.0.1 -keyout '" +
                 (dir / "key.pem").string() + "' -out '" + (dir / "cert.pem").string() + "' >/dev/null 2>&1"),
              0);
    // -W makes keys without a password, so signing needs no input. The updater is told of key a
    // only; b serves as a foreign key.
    for (const char* k : {"a", "b"})
      ASSERT_EQ(
          sh("minisign -G -W -p '" + (dir / k).string() + ".pub' -s '" + (dir / k).string() + ".sec' >/dev/null 2>&1"),
          0);
    pubkey_a = base64_of_file(dir / "a.pub");

    // Prefers the system's interpreter and otherwise relies on PATH.
    const std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    const fs::path port_file = dir / "port";
    // The server runs as a direct child, so its pid can be signalled and reaped in TearDown.
    server = ::fork();
    ASSERT_GE(server, 0);
    if (server == 0) {
      // Only the child builds these strings; they have to stay alive until exec has copied them.
      const std::string script = (source / "https_server.py").string();
      const std::string a_root = www.string(), a_cert = (dir / "cert.pem").string(), a_key = (dir / "key.pem").string(),
                        a_port = port_file.string(), a_log = log.string();
      ::execlp(python.c_str(), python.c_str(), script.c_str(), "--root", a_root.c_str(), "--cert", a_cert.c_str(),
               "--key", a_key.c_str(), "--port-file", a_port.c_str(), "--log", a_log.c_str(), (char*)nullptr);
      ::_exit(127);
    }
    // The port file is the sign that the server is ready. The wait is about five seconds at most,
    // 200 times 25 ms.
    for (int i = 0; i < 200 && !fs::exists(port_file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_TRUE(fs::exists(port_file)) << "the HTTPS test server did not start";
    port = std::stoi(read_file(port_file));
    ::setenv("CURL_CA_BUNDLE", (dir / "cert.pem").c_str(), 1);
  }

  void TearDown() override {
    // The pid is still -1 when SetUp stopped early, and kill with -1 would signal every process it
    // may reach.
    if (server > 0) {
      ::kill(server, SIGTERM);
      ::waitpid(server, nullptr, 0);
    }
    // A test that stopped halfway may have left immutable files, which could not be deleted with
    // the folder. Failure is ignored, as the file system may not support the flag at all.
    sh("chattr -R -i '" + dir.string() + "' >/dev/null 2>&1");
    temp_.reset();
  }

  // `path` must begin with a slash. The host is the address written in the certificate.
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port) + path; }

  // Signs www/<path> with key `key` (a or b); returns the base64 signature text.
  std::string sign(const std::string& path, const char* key, const std::string& comment, bool legacy = false) const {
    // Every signature is written to this one file. Removing it first keeps a failed minisign run
    // from passing off the previous signature as the new one.
    const fs::path sig = dir / "last.minisig";
    fs::remove(sig);
    // The leading slash is cut off because joining an absolute path would replace `www`
    // altogether. -l asks for the legacy format, which signs the data itself and not its hash.
    std::string cmd = "minisign -S " + std::string(legacy ? "-l " : "") + "-s '" + (dir / key).string() + ".sec' -m '" +
                      (www / path.substr(1)).string() + "' -x '" + sig.string() + "'";
    // Without a comment minisign writes a trusted comment of its own, which some tests want.
    if (!comment.empty()) cmd += " -t '" + comment + "'";
    EXPECT_EQ(sh(cmd + " >/dev/null 2>&1"), 0) << cmd;
    return base64_of_file(sig);
  }

  // The requests whose path starts with `prefix`.
  std::vector<json> requests(const std::string& prefix) const {
    // Reads the log afresh on each call, so the result covers requests up to now. The match is on
    // the start of the path, so a longer name with the same beginning counts too.
    std::vector<json> out;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
      // A line that is not complete JSON is skipped instead of ending the test with an exception.
      auto j = json::parse(line, nullptr, false);
      if (!j.is_discarded() && j["path"].get<std::string>().starts_with(prefix)) out.push_back(j);
    }
    return out;
  }

  // `source` is the folder with the helper scripts and fake tools; the other paths lie in the
  // temporary folder.
  fs::path dir, www, log, source;
  std::string pubkey_a;
  int port = 0;
  pid_t server = -1;

 private:
  static inline World* instance_ = nullptr;
  std::unique_ptr<kewo::testing::TempDir> temp_;
};

// Registers the environment during static initialisation, before the tests run. GoogleTest takes
// ownership of the object and deletes it.
const auto* const kWorld = ::testing::AddGlobalTestEnvironment(new World);

// Trusts key a alone, so a signature made with key b has to be refused.
json settings_for(std::vector<std::string> endpoints) {
  return json{{"endpoints", endpoints}, {"pubkey", World::get()->pubkey_a}, {"windows", {{"installMode", "passive"}}}};
}

// The running version is 1.0.1 throughout, so 1.0.2 counts as an update and 1.0.1 does not. Tests
// that need a small size limit pass their own `limits`.
Updater make_updater(std::vector<std::string> endpoints, PackageKind kind = PackageKind::appimage,
                     HttpLimits limits = {}) {
  auto u = Updater::build(settings_for(std::move(endpoints)), UpdaterOptions{"1.0.1", kind, "", limits});
  EXPECT_TRUE(u) << u.error();
  return std::move(*u);
}

// A file name made of a case name.
std::string slug(std::string s) {
  // Each character is replaced one for one: "version only, tagged" becomes "version-only--tagged".
  // The cast is needed because isalnum is undefined for negative values.
  for (char& c : s)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
  return s;
}

// Each test serves under a prefix of its own, so the request log tells its
// requests apart.
class UpdaterIT : public ::testing::Test {
 protected:
  // Derived fixtures must call this first, since their own folders are named after `prefix`.
  void SetUp() override {
    w = World::get();
    // Only the test's name is used, not its suite's, so test names have to differ across all
    // suites of this program.
    prefix = "/" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  // Gives the path as seen by the server, for example "/CheckOutcomes/none.json". Code that writes
  // files drops the first slash.
  std::string path(const std::string& rel) const { return prefix + "/" + rel; }
  void put(const std::string& rel, const std::string& body) const { write_file(w->www / path(rel).substr(1), body); }
  // The server takes the status from a companion file named like the served one plus ".status";
  // the body is sent from the file itself.
  void put_status(const std::string& rel, int status, const std::string& body = "") const {
    put(rel, body);
    write_file(w->www / (path(rel).substr(1) + ".status"), std::to_string(status));
  }
  std::string url(const std::string& rel) const { return w->url(path(rel)); }

  // A release of `version` whose platforms all point to the file `rel`.
  std::string manifest_for(const std::string& version, const std::string& rel, const std::string& sig,
                           const std::vector<std::string>& platforms = {"linux-x86_64-appimage"}) const {
    // All named platforms share one address and one signature. By default only the AppImage entry
    // for x86_64 is present.
    json p = json::object();
    for (const auto& name : platforms) p[name] = {{"url", url(rel)}, {"signature", sig}};
    return json{{"version", version}, {"notes", "New things"}, {"pub_date", "2024-05-01T12:00:00Z"}, {"platforms", p}}
        .dump();
  }

  World* w = nullptr;
  std::string prefix;
};

// ---- check ----

TEST_F(UpdaterIT, CheckOutcomes) {
  // Relative to the running 1.0.1, the equal, older and release-candidate versions must count as
  // nothing newer, and a leading "v" must vanish from the reported version.
  put_status("none.json", 204);
  // This manifest nests its address under `platforms`, while the next ones have it at the top
  // level; both shapes must be understood.
  put("same.json", R"({"version":"1.0.1","platforms":{"linux-x86_64":{"url":"https://x.example/a","signature":"s"}}})");
  put("older.json", R"({"version":"1.0.0","url":"https://x.example/a","signature":"s"})");
  put("rc.json", R"({"version":"1.0.1-rc.2","url":"https://x.example/a","signature":"s"})");
  put("newer.json", R"({"version":"1.0.2","url":"https://x.example/a","signature":"s"})");
  put("tagged.json", R"({"version":"v1.1.0","notes":"Notes","url":"https://x.example/a","signature":"s"})");
  put_status("500.json", 500, "oops");
  put("html.json", "<html>not json</html>");
  put("array.json", "[]");
  struct Case {
    std::vector<std::string> endpoints;
    const char* version;  // nullptr: nothing newer
    const char* notes;
    const char* error;  // the start of the failure text
  };
  const auto u = [&](const char* rel) { return url(rel); };
  // The address on port 1 stands for a server that cannot be reached, so its failure is one of
  // connection and not of status.
  const Case cases[] = {
      {{u("none.json")}, nullptr, nullptr, nullptr},
      {{u("same.json")}, nullptr, nullptr, nullptr},
      {{u("older.json")}, nullptr, nullptr, nullptr},
      {{u("rc.json")}, nullptr, nullptr, nullptr},
      {{u("newer.json")}, "1.0.2", "", nullptr},
      {{u("tagged.json")}, "1.1.0", "Notes", nullptr},
      {{u("missing.json")}, nullptr, nullptr, "Could not fetch a valid release JSON from the remote"},
      {{u("500.json")}, nullptr, nullptr, "Could not fetch a valid release JSON from the remote"},
      {{u("html.json")}, nullptr, nullptr, "The release manifest is invalid: the response is not JSON"},
      {{u("array.json")}, nullptr, nullptr, "The release manifest is invalid: the response is not a JSON object"},
      // Later endpoints are tried; the first manifest or 204 ends the search.
      {{u("missing.json"), u("500.json"), u("newer.json")}, "1.0.2", "", nullptr},
      {{u("html.json"), u("none.json"), u("newer.json")}, nullptr, nullptr, nullptr},
      {{u("newer.json"), u("html.json")}, "1.0.2", "", nullptr},
      // A remembered failure wins over the generic text.
      {{u("html.json"), u("missing.json")}, nullptr, nullptr, "The release manifest is invalid"},
      {{"https://127.0.0.1:1/latest.json", u("missing.json")},
       nullptr,
       nullptr,
       "The request to `https://127.0.0.1:1/"},
  };
  for (const auto& c : cases) {
    const std::string label = c.endpoints.back();
    // A new updater for each case, so that no failure remembered from an earlier one can leak in.
    auto r = make_updater(c.endpoints).check();
    if (c.error) {
      ASSERT_FALSE(r) << label;
      EXPECT_TRUE(r.error().starts_with(c.error)) << label << ": " << r.error();
    } else {
      ASSERT_TRUE(r) << label << ": " << r.error();
      // The result has two layers: an error outside, and inside an optional that is empty when
      // there is nothing newer. A 204 belongs to the second.
      ASSERT_EQ(r->has_value(), c.version != nullptr) << label;
      if (c.version) {
        EXPECT_EQ((*r)->version, c.version);
        EXPECT_EQ((*r)->notes, c.notes);
        EXPECT_EQ((*r)->download_url, "https://x.example/a");
        EXPECT_EQ((*r)->signature, "s");
      }
    }
  }
  // Holds for each request this test made, failed ones included.
  for (const auto& req : w->requests(prefix)) EXPECT_EQ(req["accept"], "application/json") << req.dump();
}

TEST_F(UpdaterIT, PlatformFallbackForEveryPackageKind) {
  // Offers only the name without a package kind, so every kind has to fall back to it. The second
  // manifest offers other machines only and must be an error, not "no update".
  put("generic.json", manifest_for("1.0.2", "kewo.bin", "sig", {"linux-x86_64"}));
  put("neither.json", manifest_for("1.0.2", "kewo.bin", "sig", {"linux-aarch64", "windows-x86_64"}));
  for (auto kind : {PackageKind::appimage, PackageKind::deb, PackageKind::rpm, PackageKind::unknown}) {
    auto found = make_updater({url("generic.json")}, kind).check();
    ASSERT_TRUE(found) << to_string(kind) << ": " << found.error();
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->download_url, url("kewo.bin"));
    auto none = make_updater({url("neither.json")}, kind).check();
    ASSERT_FALSE(none) << to_string(kind);
    // The message must name the platform key that was looked for last, so that a publisher can see
    // what is lacking.
    EXPECT_NE(none.error().find("`linux-x86_64`"), std::string::npos) << none.error();
  }
}

TEST_F(UpdaterIT, EndpointPlaceholdersReachTheServer) {
  // A file exists only at the fully expanded path, so an answer of 204 shows that every
  // placeholder was filled in.
  put_status("linux/x86_64/1.0.1/deb.json", 204);
  // The second placeholder is written with percent-encoded braces, which must be recognised like
  // plain ones.
  auto r = make_updater({w->url(prefix + "/{{target}}/%7B%7Barch%7D%7D/{{current_version}}/{{bundle_type}}.json")},
                        PackageKind::deb)
               .check();
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->has_value());
  const auto reqs = w->requests(prefix);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["path"], prefix + "/linux/x86_64/1.0.1/deb.json");
}

TEST_F(UpdaterIT, TransportRules) {
  put("newer.json", R"({"version":"1.0.2","url":"https://x.example/a","signature":"s"})");
  write_file(w->www / path("moved.json").substr(1) / "", "");
  // A companion file ending in ".location" makes the server redirect to the address it holds.
  write_file(w->www / (path("moved.json").substr(1) + ".location"), url("newer.json"));
  // Points to plain http on the same port. The redirect must be refused for its scheme, before it
  // matters whether anything there would answer.
  write_file(w->www / (path("downgraded.json").substr(1) + ".location"),
             "http://127.0.0.1:" + std::to_string(w->port) + path("newer.json"));
  // The notes alone are 2 MiB, twice the limit of 1048576 bytes for a manifest.
  put("big.json", R"({"version":"1.0.2","notes":")" + std::string(2 << 20, 'x') + R"("})");

  auto moved = make_updater({url("moved.json")}).check();
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_TRUE(moved->has_value()) << "an https redirect is followed";

  auto downgraded = make_updater({url("downgraded.json")}).check();
  ASSERT_FALSE(downgraded);
  EXPECT_NE(downgraded.error().find("not https"), std::string::npos) << downgraded.error();

  auto big = make_updater({url("big.json")}).check();
  ASSERT_FALSE(big);
  EXPECT_NE(big.error().find("larger than the limit of 1048576 bytes"), std::string::npos) << big.error();

  {
    // Without the test CA the self-signed certificate is refused.
    ScopedEnv no_ca("CURL_CA_BUNDLE", std::nullopt);
    // Both variables have to go, because the updater takes certificates from either, as the last
    // block shows.
    ScopedEnv no_file("SSL_CERT_FILE", std::nullopt);
    auto untrusted = make_updater({url("newer.json")}).check();
    ASSERT_FALSE(untrusted);
    EXPECT_NE(untrusted.error().find("certificate"), std::string::npos) << untrusted.error();
  }
  {
    ScopedEnv no_ca("CURL_CA_BUNDLE", std::nullopt);
    ScopedEnv file("SSL_CERT_FILE", (w->dir / "cert.pem").string());
    auto trusted = make_updater({url("newer.json")}).check();
    EXPECT_TRUE(trusted) << "SSL_CERT_FILE is honoured too: " << trusted.error();
  }
}

// ---- download and install: AppImage ----

class AppImageIT : public UpdaterIT {
 protected:
  // The folder holds nothing but the program file, which is what lets later checks count its
  // entries to find leftovers.
  void SetUp() override {
    UpdaterIT::SetUp();
    app_dir = w->dir / ("app-" + prefix.substr(1));
    fs::create_directories(app_dir);
    app = app_dir / "Kewo.AppImage";
    write_file(app, old_bytes);
    // Mode 0755 is compared after each update, so it has to be set explicitly and not left to the
    // umask.
    fs::permissions(app, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);
    // An AppImage finds its own path in APPIMAGE, and the updater takes the file to replace from
    // there. The old value returns when the fixture is destroyed.
    appimage_env.emplace("APPIMAGE", app.string());
  }
  // Lifts an immutable flag that a test may have left when an assertion ended it early.
  void TearDown() override { sh("chattr -R -i '" + app_dir.string() + "' >/dev/null 2>&1"); }

  // A refused or failed update must leave the same bytes, the same mode and no temporary file
  // beside the program.
  void expect_untouched() const {
    EXPECT_EQ(read_file(app), old_bytes);
    EXPECT_EQ(fs::status(app).permissions() & fs::perms::mask, fs::perms(0755));
    EXPECT_EQ(std::distance(fs::directory_iterator(app_dir), fs::directory_iterator()), 1) << "temporary files left";
  }
  // Serves `bytes` as a release of `version` signed with `key` and `comment`.
  std::string publish(const std::string& rel, const std::string& bytes, const char* key, const std::string& comment,
                      bool legacy = false) const {
    // The file must be written before it is signed, since minisign reads it from the served
    // folder.
    put(rel, bytes);
    return w->sign(path(rel), key, comment, legacy);
  }

  // The literal is split because "E" is a hexadecimal digit and would otherwise be read as part of
  // the escape.
  const std::string old_bytes = std::string(
      "\x7f"
      "ELF old Kewo 1.0.1\n");
  // The padding makes it about 100 kB. It must stay above the 4096-byte download limit and the
  // 1024-byte file-size limit that later tests set.
  const std::string new_bytes = std::string(
                                    "\x7f"
                                    "ELF new Kewo 1.0.2 ") +
                                std::string(100000, 'n') + "\n";
  fs::path app_dir, app;
  // Optional because the variable's value is known only once SetUp has made the path.
  std::optional<ScopedEnv> appimage_env;
};

TEST_F(AppImageIT, NothingNewerDownloadsNothing) {
  put("kewo.AppImage", new_bytes);
  // The signature is valid and the version equal to the running one, so the version alone is the
  // reason for doing nothing.
  put("latest.json", manifest_for("1.0.1", "kewo.AppImage", w->sign(path("kewo.AppImage"), "a", "version:1.0.1")));
  auto r = make_updater({url("latest.json")}).install_latest();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, InstallOutcome::no_update);
  // The empty log shows that the file was not even requested.
  EXPECT_TRUE(w->requests(path("kewo.AppImage")).empty());
  expect_untouched();
}

TEST_F(AppImageIT, GoodUpdatesReplaceTheFile) {
  struct Case {
    const char* name;
    bool legacy;
    std::string comment;
  };
  const Case cases[] = {
      {"prehashed", false, "timestamp:1700000000 file:Kewo.AppImage version:1.0.2"},
      {"legacy", true, "timestamp:1700000000\tfile:Kewo.AppImage\tversion:1.0.2"},
      {"version only, tagged", false, "version:v1.0.2"},
      // minisign's own trusted comment names no version: key and data decide.
      {"plain signature", false, ""},
      {"plain legacy signature", true, "timestamp:1700000000\tfile:Kewo.AppImage"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before has installed the new bytes, so without this reset a later case could pass
    // without doing anything.
    write_file(app, old_bytes);
    // Each case has file names of its own; the count of downloads below depends on that.
    const std::string rel = slug(c.name) + ".AppImage";
    const std::string sig = publish(rel, new_bytes, "a", c.comment, c.legacy);
    put(slug(c.name) + ".json", manifest_for("1.0.2", rel, sig));
    std::size_t received = 0;
    std::optional<std::uint64_t> announced;
    bool finished = false;
    // The first callback gets the size of each piece, not a running total, so the pieces are added
    // up and must come to the whole file.
    DownloadReports reports{[&](std::size_t n, std::optional<std::uint64_t> len) {
                              received += n;
                              announced = len;
                            },
                            [&] { finished = true; }};
    auto r = make_updater({url(slug(c.name) + ".json")}).install_latest(reports);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, InstallOutcome::installed);
    EXPECT_EQ(read_file(app), new_bytes);
    EXPECT_EQ(fs::status(app).permissions() & fs::perms::mask, fs::perms(0755)) << "keeps the old file's mode";
    EXPECT_EQ(std::distance(fs::directory_iterator(app_dir), fs::directory_iterator()), 1) << "temporary files left";
    EXPECT_EQ(received, new_bytes.size());
    // The server sends a length here, so the reports must carry it.
    EXPECT_EQ(announced, new_bytes.size());
    EXPECT_TRUE(finished);
    const auto downloads = w->requests(path(rel));
    // One request means that the file is not fetched twice, for instance once to check and once to
    // install.
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_EQ(downloads[0]["accept"], "application/octet-stream");
  }
}

TEST_F(AppImageIT, RefusedDownloadsLeaveTheFileUntouched) {
  const std::string good_comment = "timestamp:1700000000 file:Kewo.AppImage version:1.0.2";
  // Most cases below vary one thing against this valid pair of file and signature.
  const std::string good = publish("good.AppImage", new_bytes, "a", good_comment);
  const std::string other_key = publish("other.AppImage", new_bytes, "b", good_comment);
  // Correctly signed, but for 1.0.3. Announced as 1.0.2 it must fail although key and data are
  // fine.
  const std::string for_103 = publish("v103.AppImage", new_bytes, "a", "timestamp:1 file:Kewo.AppImage version:1.0.3");
  const std::string plain = publish("plain.AppImage", new_bytes, "a", "");
  // Longer than the signed file and never signed itself, so `good` and `plain` do not match its
  // bytes.
  put("modified.AppImage", new_bytes + "evil");
  // The same signature with its trusted comment rewritten.
  std::string tampered;
  {
    // Signs again because the later publish calls have overwritten last.minisig. The replacement
    // has the same 13 characters, so nothing but the version in the comment changes.
    w->sign(path("good.AppImage"), "a", good_comment);
    std::string text = read_file(w->dir / "last.minisig");
    text.replace(text.find("version:1.0.2"), 13, "version:1.0.9");
    const fs::path sig = w->dir / "tampered.minisig";
    write_file(sig, text);
    tampered = base64_of_file(sig);
  }
  // Starts with the first two bytes of gzip data but is neither an archive nor a program. The
  // signature is valid, so only the content can cause the refusal.
  const std::string not_elf = publish("archive.tar.gz",
                                      "\x1f\x8b"
                                      "archive",
                                      "a", "version:1.0.2");
  // The status must be reported as such; the signature given in that case belongs to another file
  // and must not come into play.
  put_status("gone.AppImage", 404);
  const std::string script = publish("script.sh", "#!/bin/sh\necho hi\n", "a", "version:1.0.2");

  struct Case {
    const char* name;
    std::string version;
    std::string rel;
    std::string sig;
    std::string error;
  };
  const Case cases[] = {
      {"other key", "1.0.2", "other.AppImage", other_key,
       "The signature was created with a different key than the one provided"},
      {"modified download", "1.0.2", "modified.AppImage", good, "The signature verification failed"},
      {"modified trusted comment", "1.0.2", "good.AppImage", tampered,
       "The signature's trusted comment failed verification"},
      {"version mismatch", "1.0.2", "v103.AppImage", for_103,
       "The update was signed for version 1.0.3 but the update endpoint announced version 1.0.2. The endpoint "
       "response may have been tampered with to force installing a different release."},
      {"older release announced as newer", "9.0.0", "good.AppImage", good,
       "The update was signed for version 1.0.2 but the update endpoint announced version 9.0.0."},
      {"plain signature, other data", "1.0.2", "modified.AppImage", plain, "The signature verification failed"},
      {"signature that is no signature", "1.0.2", "good.AppImage", "bm9uc2Vuc2U=", "The update signature is invalid"},
      {"signed file that is no AppImage", "1.0.2", "archive.tar.gz", not_elf,
       "The downloaded update is not an AppImage"},
      {"signed text file", "1.0.2", "script.sh", script, "The downloaded update is not an AppImage"},
      {"download answers 404", "1.0.2", "gone.AppImage", good, "Download request failed with status: 404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string manifest = "m-" + slug(c.name) + ".json";
    put(manifest, manifest_for(c.version, c.rel, c.sig));
    auto r = make_updater({url(manifest)}).install_latest();
    ASSERT_FALSE(r);
    // Only the start is compared, which lets the "older release" case leave out the second
    // sentence.
    EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
    // Checked after every case, so the first one to touch the file is the one named in the trace.
    expect_untouched();
  }
}

TEST_F(AppImageIT, InsecureOrOversizedDownloadsAreRefused) {
  const std::string sig = publish("kewo.AppImage", new_bytes, "a", "version:1.0.2");
  // The release is made by hand and given straight to the install step, past the manifest check.
  // The insecure address must be refused there too.
  Release insecure{"1.0.2", "", std::nullopt, "http://127.0.0.1:" + std::to_string(w->port) + path("kewo.AppImage"),
                   sig};
  auto r = make_updater({url("unused.json")}).download_and_install(insecure);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("only https addresses are allowed"), std::string::npos) << r.error();

  HttpLimits small;
  // Far below the 100 kB file, and the signature is valid, so size is the only reason to fail.
  small.download_max_bytes = 4096;
  Release big{"1.0.2", "", std::nullopt, url("kewo.AppImage"), sig};
  auto b = make_updater({url("unused.json")}, PackageKind::appimage, small).download_and_install(big);
  ASSERT_FALSE(b);
  EXPECT_NE(b.error().find("larger than the limit of 4096 bytes"), std::string::npos) << b.error();
  expect_untouched();
}

// Without a Content-Length the body grows as it comes (by remapping, not
// copying) up to the limit.
TEST_F(AppImageIT, DownloadsWithoutALength) {
  // Adds 3 MiB to the roughly 100 kB of the new program.
  const std::string big = new_bytes + std::string(3 << 20, 'c');  // several doublings of the buffer
  const std::string sig = publish("chunked.AppImage", big, "a", "version:1.0.2");
  // A companion file ending in ".chunked" makes the server send the body without a Content-Length.
  write_file(w->www / (path("chunked.AppImage").substr(1) + ".chunked"), "");
  // Starts as 0, not empty, so that the empty value expected below can only come from the
  // callback.
  std::optional<std::uint64_t> announced = 0;
  std::size_t received = 0;
  // The second callback is left empty on purpose: a caller may ask for progress without asking for
  // the end.
  DownloadReports reports{[&](std::size_t n, std::optional<std::uint64_t> len) {
                            received += n;
                            announced = len;
                          },
                          {}};
  put("latest.json", manifest_for("1.0.2", "chunked.AppImage", sig));
  auto r = make_updater({url("latest.json")}).install_latest(reports);
  ASSERT_TRUE(r) << r.error();
  // Compared as a plain truth value, so a mismatch does not print megabytes of text.
  EXPECT_TRUE(read_file(app) == big);
  EXPECT_EQ(received, big.size());
  EXPECT_EQ(announced, std::nullopt) << "no length was announced";

  write_file(app, old_bytes);
  put("endless.AppImage", new_bytes);
  // A body that never ends, so only the size limit can finish the download.
  write_file(w->www / (path("endless.AppImage").substr(1) + ".endless"), "");
  HttpLimits small;
  small.download_max_bytes = 1 << 20;
  // The signature belongs to another file, which does not matter here: the limit must strike
  // before any signature can be checked.
  Release endless{"1.0.2", "", std::nullopt, url("endless.AppImage"), sig};
  auto e = make_updater({url("unused.json")}, PackageKind::appimage, small).download_and_install(endless);
  ASSERT_FALSE(e);
  EXPECT_NE(e.error().find("larger than the limit of 1048576 bytes"), std::string::npos) << e.error();
  expect_untouched();
}

TEST_F(AppImageIT, CannotInstallWithoutATarget) {
  const std::string sig = publish("kewo.AppImage", new_bytes, "a", "version:1.0.2");
  // Published under the general platform name, so that every package kind finds the release and
  // the failure comes from the missing target alone.
  put("latest.json", manifest_for("1.0.2", "kewo.AppImage", sig, {"linux-x86_64"}));
  {
    auto r = make_updater({url("latest.json")}, PackageKind::unknown).install_latest();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("was not packaged"), std::string::npos) << r.error();
  }
  {
    // Hides the fixture's value within this block only.
    ScopedEnv none("APPIMAGE", std::nullopt);
    auto r = make_updater({url("latest.json")}).install_latest();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("APPIMAGE is not set"), std::string::npos) << r.error();
  }
  EXPECT_TRUE(w->requests(path("kewo.AppImage")).empty()) << "refused before downloading";
  expect_untouched();
}

// Root ignores file permissions, so the failures are made with an immutable
// folder or file (chattr +i, which binds root too) and a file-size limit.
TEST_F(AppImageIT, FailedReplacementKeepsTheOldFile) {
  const std::string sig = publish("kewo.AppImage", new_bytes, "a", "version:1.0.2");
  put("latest.json", manifest_for("1.0.2", "kewo.AppImage", sig));
  const auto updater = make_updater({url("latest.json")});

  struct Case {
    const char* name;
    std::string lock;  // chattr +i on this path; empty: file-size limit
    const char* error;
  };
  // The three cases stop different steps: making a file in the folder, putting it in the program's
  // place, and writing its bytes.
  const Case cases[] = {
      {"immutable folder", app_dir.string(), "Could not prepare the update next to"},
      {"immutable program file", app.string(), "Could not replace"},
      {"file-size limit", "", "Could not write"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Needs some value before the branches assign one; if it ever survived, the text would show up
    // in the failed comparison.
    Result<InstallOutcome> r = fail("not run");
    if (!c.lock.empty()) {
      // The flag needs privileges and a file system that knows it. Without them this case is left
      // out and the others still run.
      if (sh("chattr +i '" + c.lock + "' >/dev/null 2>&1") != 0) {
        std::cout << "[ SKIPPED  ] " << c.name << ": chattr +i is not supported here\n";
        continue;
      }
      r = updater.install_latest();
      // Undone before the assertions, because a failing one would leave the test with the flag
      // still set.
      sh("chattr -i '" + c.lock + "'");
    } else {
      rlimit saved{};
      ::getrlimit(RLIMIT_FSIZE, &saved);
      // Only the soft limit is lowered; with the hard limit unchanged an ordinary process may
      // raise it again.
      rlimit small = saved;
      small.rlim_cur = 1024;
      // Going over the limit sends SIGXFSZ, which ends the process by default. When it is ignored
      // the write fails with an error instead, which the updater can report.
      auto* old_handler = ::signal(SIGXFSZ, SIG_IGN);
      ::setrlimit(RLIMIT_FSIZE, &small);
      // The limit applies to every file this process writes, so nothing but the update may run
      // before it is restored.
      r = updater.install_latest();
      ::setrlimit(RLIMIT_FSIZE, &saved);
      ::signal(SIGXFSZ, old_handler);
    }
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
    EXPECT_NE(r.error().find("the installed version is unchanged"), std::string::npos) << r.error();
    expect_untouched();
  }
}

// ---- download and install: an AppImage inside a signed archive ----

class ArchiveIT : public AppImageIT {
 protected:
  // Writes www/<rel> with make_archive.py; returns the path of the file.
  fs::path archive(const std::string& format, const std::string& rel, const json& entries) const {
    // A one-entry list in braces is that entry itself to nlohmann::json.
    const json list = entries.is_object() ? json::array({entries}) : entries;
    const fs::path out = w->www / path(rel).substr(1);
    fs::create_directories(out.parent_path());
    // The entries travel as JSON inside single quotes, so no name or path in them may contain a
    // single quote.
    const std::string cmd = "/usr/bin/python3 '" + (w->source / "make_archive.py").string() + "' " + format + " '" +
                            out.string() + "' '" + list.dump() + "'";
    EXPECT_EQ(sh(cmd), 0) << cmd;
    return out;
  }
  // A file entry whose content is `bytes` (kept in a file of its own).
  json file(const std::string& name, const std::string& bytes) const {
    // The counter keeps the entries of one archive from overwriting each other's data, and the
    // prefix does the same between tests.
    const fs::path data = w->dir / ("payload-" + std::to_string(++payloads_) + "-" + prefix.substr(1));
    write_file(data, bytes);
    return json{{"name", name}, {"type", "file"}, {"data_file", data.string()}};
  }
  static json entry(const std::string& name, const std::string& type, const std::string& target = "") {
    // `target` is added only for links; other entry types go without it.
    json e{{"name", name}, {"type", type}};
    if (!target.empty()) e["target"] = target;
    return e;
  }
  // Publishes the archive as release 1.0.2 and installs it.
  Result<InstallOutcome> install(const std::string& format, const std::string& rel, const json& entries,
                                 HttpLimits limits = {}) const {
    // The archive must be complete before it is signed, and the signature must exist before the
    // manifest can carry it.
    archive(format, rel, entries);
    const std::string sig = w->sign(path(rel), "a", "timestamp:1 file:" + rel + " version:1.0.2");
    put(rel + ".json", manifest_for("1.0.2", rel, sig));
    return make_updater({url(rel + ".json")}, PackageKind::appimage, limits).install_latest();
  }

  // An ELF header with the AppImage type-2 marker at offset 8.
  const std::string appimage = std::string(
                                   "\x7f"
                                   "ELF\x02\x01\x01\x00"
                                   "AI\x02",
                                   11) +
                               std::string(5, '\0') + "new Kewo 1.0.2 " + std::string(150000, 'k') + "\n";
  // Has the same ELF start but zeros where the AppImage marker would be, so it is a program that
  // must not be taken for the update. The explicit length of 11 keeps the zero bytes, at which a
  // plain C string would end.
  const std::string plain_elf = std::string(
                                    "\x7f"
                                    "ELF\x02\x01\x01\x00\0\0\0",
                                    11) +
                                "a helper program\n";
  mutable int payloads_ = 0;
};

TEST_F(ArchiveIT, TheOneAppImageInsideReplacesTheFile) {
  struct Case {
    const char* format;
    json entries;
  };
  // The first archive holds text files and an ordinary program beside the AppImage, so the right
  // entry has to be recognised by its content.
  const Case cases[] = {
      {"tar.gz",
       {entry("Kewo-1.0.2", "dir"), file("Kewo-1.0.2/README", "Kewo 1.0.2\n"), file("Kewo-1.0.2/helper", plain_elf),
        file("Kewo-1.0.2/Kewo.AppImage", appimage), file("Kewo-1.0.2/LICENSE", "text\n")}},
      {"tar.xz", {file("./Kewo.AppImage", appimage)}},
      {"zip", {file("NOTES.txt", "notes\n"), entry("bin/", "dir"), file("bin/Kewo.AppImage", appimage)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    write_file(app, old_bytes);
    // The file name carries the format as its extension, for example "Kewo-1.0.2.tar.xz".
    auto r = install(c.format, std::string("Kewo-1.0.2.") + c.format, c.entries);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, InstallOutcome::installed);
    EXPECT_TRUE(read_file(app) == appimage) << "the AppImage's bytes, exactly";
    EXPECT_EQ(fs::status(app).permissions() & fs::perms::mask, fs::perms(0755)) << "keeps the old file's mode";
    EXPECT_EQ(std::distance(fs::directory_iterator(app_dir), fs::directory_iterator()), 1) << "temporary files left";
  }
}

TEST_F(ArchiveIT, HostileArchivesChangeNothing) {
  HttpLimits small;
  small.download_max_bytes = 200000;  // the AppImage (about 150 kB) fits; 300 kB does not
  struct Case {
    const char* name;
    const char* format;
    json entries;
    const char* error;  // a part of the failure text
    HttpLimits limits = {};
  };
  // Larger than the 200000 bytes allowed in the cases that use it, by itself or together with the
  // AppImage. It is one repeated letter, so the compressed archive stays small and the limit met
  // is the one on unpacked size.
  const std::string big(300000, 'z');
  // Most cases set one bad entry beside a valid AppImage: the whole archive must be refused, not
  // just the entry passed over. "Kewo-copy" shows that a second AppImage counts whatever its name.
  const Case cases[] = {
      {"two AppImages",
       "tar.gz",
       {file("a/Kewo.AppImage", appimage), file("b/Other.AppImage", appimage)},
       "holds more than one AppImage (`a/Kewo.AppImage` and `b/Other.AppImage`)"},
      {"two AppImages in a zip",
       "zip",
       {file("Kewo.AppImage", appimage), file("Kewo-copy", appimage)},
       "holds more than one AppImage"},
      {"a .. path",
       "tar.gz",
       {file("Kewo.AppImage", appimage), file("../../.bashrc", "evil\n")},
       "entry `../../.bashrc` has a `..` component"},
      {"a .. path inside",
       "zip",
       {file("Kewo.AppImage", appimage), file("docs/../../x", "evil\n")},
       "has a `..` component"},
      {"a symbolic link",
       "tar.gz",
       {file("Kewo.AppImage", appimage), entry("lib", "symlink", "/etc")},
       "entry `lib` is a symbolic link"},
      {"a symbolic link in a zip",
       "zip",
       {entry("Kewo.AppImage", "symlink", "/usr/bin/sh")},
       "entry `Kewo.AppImage` is a symbolic link"},
      {"a hard link",
       "tar.xz",
       {file("Kewo.AppImage", appimage), entry("copy", "hardlink", "Kewo.AppImage")},
       "entry `copy` is a hard link"},
      {"a device", "tar.gz", {file("Kewo.AppImage", appimage), entry("mem", "chr")}, "entry `mem` is a device"},
      {"a FIFO", "tar.gz", {entry("pipe", "fifo"), file("Kewo.AppImage", appimage)}, "entry `pipe` is a FIFO"},
      {"an absolute path",
       "tar.gz",
       {file("Kewo.AppImage", appimage), file("/tmp/kewo-evil", "evil\n")},
       "entry `/tmp/kewo-evil` has an absolute path"},
      {"an absolute path in a zip", "zip", {file("/Kewo.AppImage", appimage)}, "has an absolute path"},
      {"an oversized AppImage",
       "tar.gz",
       {file("Kewo.AppImage", appimage + big)},
       "entry `Kewo.AppImage` unpacks to more than 200000 bytes",
       small},
      {"an oversized other entry",
       "zip",
       {file("Kewo.AppImage", appimage), file("padding", big)},
       "entry `padding` unpacks to more than 200000 bytes",
       small},
      {"no AppImage", "tar.gz", {file("README", "no program here\n"), file("helper", plain_elf)}, "holds no AppImage"},
      {"an empty archive", "tar.xz", json::array(), "holds no AppImage"},
      {"an uncompressed tar",
       "tar",
       {file("Kewo.AppImage", appimage)},
       "not an AppImage (not an ELF executable) nor an archive holding one"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = install(c.format, slug(c.name) + "." + c.format, c.entries, c.limits);
    ASSERT_FALSE(r);
    // A bare tar is not taken for a supported archive at all, so its message comes from an earlier
    // check and has other wording.
    if (std::string(c.format) != "tar") {
      EXPECT_TRUE(r.error().starts_with("The update archive was refused: ")) << r.error();
      EXPECT_NE(r.error().find("the installed version is unchanged"), std::string::npos) << r.error();
    }
    EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
    expect_untouched();
    // The absolute-path case would have created this file if its entry had been unpacked as named.
    EXPECT_FALSE(fs::exists("/tmp/kewo-evil"));
  }
}

TEST_F(ArchiveIT, TheSignatureIsCheckedBeforeAnythingIsUnpacked) {
  // An archive that could not even be read fails on its signature first.
  const fs::path good = archive("tar.gz", "Kewo.tar.gz", {file("Kewo.AppImage", appimage)});
  // Signs the intact archive, so cutting it in half afterwards breaks both the signature and the
  // format.
  const std::string sig = w->sign(path("Kewo.tar.gz"), "a", "version:1.0.2");
  std::string bytes = read_file(good);
  bytes.resize(bytes.size() / 2);
  write_file(good, bytes);
  put("latest.json", manifest_for("1.0.2", "Kewo.tar.gz", sig));
  auto r = make_updater({url("latest.json")}).install_latest();
  ASSERT_FALSE(r);
  // The exact text matters: a complaint about the archive here would mean that unverified data had
  // been opened.
  EXPECT_EQ(r.error(), "The signature verification failed");
  expect_untouched();

  // The same truncated archive, signed: libarchive's own complaint.
  const std::string resigned = w->sign(path("Kewo.tar.gz"), "a", "version:1.0.2");
  // Replaces the manifest at the same address. Data and signature now agree, so the only thing
  // wrong is the archive itself.
  put("latest.json", manifest_for("1.0.2", "Kewo.tar.gz", resigned));
  auto t = make_updater({url("latest.json")}).install_latest();
  ASSERT_FALSE(t);
  EXPECT_TRUE(t.error().starts_with("The downloaded update is not an AppImage nor a readable archive")) << t.error();
  expect_untouched();
}

// ---- download and install: deb and rpm, with stand-ins for pkexec, sudo,
// the password dialogs and the package tools ----

class PackageIT : public UpdaterIT {
 protected:
  void SetUp() override {
    UpdaterIT::SetUp();
    work = w->dir / ("pkg-" + prefix.substr(1));
    fs::create_directories(work / "tmp");
    env_.set("TMPDIR", (work / "tmp").string());
    env_.set("FAKE_LOG", (work / "calls.log").string());
    env_.set("FAKE_CAPTURE", (work / "captured").string());
  }
  // PATH with only the named stand-ins.
  void tools(std::initializer_list<const char*> names) {
    // Each call makes a new folder, starting with bin1, so tools from an earlier call are no
    // longer found. PATH holds this folder alone, which keeps the real pkexec and sudo out of
    // reach; minisign is hidden as well, so sign files before calling this.
    const fs::path bin = work / ("bin" + std::to_string(++bins_));
    fs::create_directories(bin);
    for (const char* n : names) {
      fs::copy_file(w->source / "fakes" / n, bin / n);
      fs::permissions(bin / n, fs::perms(0755));
    }
    env_.set("PATH", bin.string());
  }
  std::string calls() const { return read_file(work / "calls.log"); }

  fs::path work;
  EnvStack env_;
  int bins_ = 0;
};

TEST_F(PackageIT, DebThroughPkexecEndToEnd) {
  const std::string package = "!<arch>\ndebian-binary   kewo 1.0.2\n";
  put("kewo.deb", package);
  const std::string sig = w->sign(path("kewo.deb"), "a", "timestamp:1 file:kewo.deb version:1.0.2");
  // Two platforms are offered, and the deb updater has to pick a usable one and treat the file as
  // a package.
  put("latest.json", manifest_for("1.0.2", "kewo.deb", sig, {"linux-x86_64-deb", "linux-x86_64-appimage"}));
  tools({"pkexec", "dpkg"});
  auto r = make_updater({url("latest.json")}, PackageKind::deb).install_latest();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, InstallOutcome::installed);
  EXPECT_EQ(read_file(work / "captured"), package);
  EXPECT_EQ(read_file(work / "captured.mode"), "600\n");
  const std::string log = calls();
  const auto at = log.find("dpkg -i ");
  ASSERT_NE(at, std::string::npos) << log;
  // pkexec must get the tool's full path, not a bare name, and a package file inside TMPDIR. The
  // folder is bin1 because tools was called once.
  EXPECT_TRUE(log.starts_with("pkexec " + (work / "bin1/dpkg").string() + " -i " + (work / "tmp").string() + "/"))
      << log;
  EXPECT_TRUE(fs::is_empty(work / "tmp")) << "the package file is removed afterwards";
}

TEST_F(PackageIT, ModifiedPackageIsNeverHandedToTheTool) {
  put("kewo.rpm", "rpm payload");
  const std::string sig = w->sign(path("kewo.rpm"), "a", "version:1.0.2");
  // Overwrites the file after signing, so the served bytes no longer match the signature.
  put("kewo.rpm", "rpm payload, modified");
  put("latest.json", manifest_for("1.0.2", "kewo.rpm", sig, {"linux-x86_64-rpm"}));
  tools({"pkexec", "rpm"});
  auto r = make_updater({url("latest.json")}, PackageKind::rpm).install_latest();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The signature verification failed");
  // Not even pkexec was started, so the user would not be asked for a password for a bad package.
  EXPECT_EQ(calls(), "");
  EXPECT_TRUE(fs::is_empty(work / "tmp"));
}

TEST_F(PackageIT, AuthenticationPaths) {
  // Holds spaces and a shell command substitution. If the password ever went through a shell, the
  // command would leave a file, which the last line of this test looks for.
  const std::string password = "correct horse $(touch /tmp/pwned) battery";
  struct Case {
    const char* name;
    PackageKind kind;
    std::vector<const char*> tools;
    std::map<std::string, std::string> env;
    const char* error;               // nullptr: installed
    std::vector<std::string> calls;  // expected first words of the calls, in order
  };
  // Exit status 126 from pkexec means that the user dismissed the dialog, so nothing else is
  // tried; 127 means that it could not authorise, and the sudo path follows. That path calls sudo
  // twice: a wrong password ends after the first call, and a right one leads to a second that runs
  // the tool. Without sudo no password dialog is opened.
  const Case cases[] = {
      {"rpm through pkexec", PackageKind::rpm, {"pkexec", "rpm", "sudo", "zenity"}, {}, nullptr, {"pkexec", "rpm"}},
      {"pkexec dismissed",
       PackageKind::deb,
       {"pkexec", "dpkg", "sudo", "zenity"},
       {{"FAKE_PKEXEC_EXIT", "126"}},
       "Authentication failed or was cancelled",
       {"pkexec"}},
      {"pkexec without agent, then sudo",
       PackageKind::deb,
       {"pkexec", "dpkg", "sudo", "zenity"},
       {{"FAKE_PKEXEC_EXIT", "127"}},
       nullptr,
       {"pkexec", "zenity", "sudo", "sudo", "dpkg"}},
      {"no pkexec: zenity and sudo",
       PackageKind::rpm,
       {"rpm", "sudo", "zenity"},
       {},
       nullptr,
       {"zenity", "sudo", "sudo", "rpm"}},
      {"no zenity: kdialog",
       PackageKind::deb,
       {"dpkg", "sudo", "kdialog"},
       {},
       nullptr,
       {"kdialog", "sudo", "sudo", "dpkg"}},
      {"dialog cancelled",
       PackageKind::deb,
       {"dpkg", "sudo", "zenity"},
       {{"FAKE_DIALOG_EXIT", "1"}},
       "Authentication failed or was cancelled",
       {"zenity"}},
      {"wrong password",
       PackageKind::deb,
       {"dpkg", "sudo", "zenity"},
       {{"FAKE_TYPED", "guess"}},
       "Authentication failed or was cancelled",
       {"zenity", "sudo"}},
      {"no sudo", PackageKind::deb, {"dpkg", "zenity"}, {}, "Cannot install the update: pkexec cannot be used", {}},
      {"no dialog", PackageKind::deb, {"dpkg", "sudo"}, {}, "Cannot install the update: pkexec cannot be used", {}},
      {"no dpkg", PackageKind::deb, {"pkexec"}, {}, "Cannot install the update: dpkg was not found", {}},
      {"dpkg fails",
       PackageKind::deb,
       {"pkexec", "dpkg"},
       {{"FAKE_TOOL_EXIT", "2"}},
       "Installing the update with dpkg failed (exit status 2): dpkg: error processing archive",
       {"pkexec", "dpkg"}},
      {"dpkg fails under sudo",
       PackageKind::deb,
       {"dpkg", "sudo", "zenity"},
       {{"FAKE_TOOL_EXIT", "1"}},
       "Installing the update with dpkg failed (exit status 1)",
       {"zenity", "sudo", "sudo", "dpkg"}},
  };
  const std::string package = "package bytes";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Log and captured package start afresh, so the calls seen below belong to this case alone.
    fs::remove(work / "calls.log");
    fs::remove(work / "captured");
    // Lives for one round of the loop, so a case's variables are gone before the next begins.
    EnvStack scoped;
    scoped.set("FAKE_PASSWORD", password);
    scoped.set("FAKE_TYPED", password);
    // Set after the defaults, so a case can override them, as "wrong password" does with
    // FAKE_TYPED.
    for (const auto& [k, v] : c.env) scoped.set(k.c_str(), v);
    // Makes an empty folder and points PATH to it. The copying follows separately because the
    // helper takes only a braced list, while the case holds a vector.
    tools({});
    {
      const fs::path bin = work / ("bin" + std::to_string(bins_));
      for (const char* n : c.tools) {
        fs::copy_file(w->source / "fakes" / n, bin / n);
        fs::permissions(bin / n, fs::perms(0755));
      }
    }
    // Goes straight to the install step, without manifest, download or signature.
    auto r = install_package(c.kind, package);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(read_file(work / "captured"), package);
    }
    std::vector<std::string> words;
    std::istringstream lines(calls());
    // Keeps the text before the first space; a line without one is kept whole.
    for (std::string line; std::getline(lines, line);) words.push_back(line.substr(0, line.find(' ')));
    EXPECT_EQ(words, c.calls) << calls();
    // Arguments are visible to other users in the process list. A single word is searched for, so
    // a password split into pieces would be noticed too.
    EXPECT_EQ(calls().find("horse"), std::string::npos) << "the password is never an argument";
    if (std::find(words.begin(), words.end(), "kdialog") != words.end()) {
      EXPECT_NE(calls().find("kdialog --password Enter your password to install the update:"), std::string::npos);
    }
    // Must hold after failures and cancelled dialogs as well as after success.
    EXPECT_TRUE(fs::is_empty(work / "tmp")) << "the package file is removed afterwards";
  }
  EXPECT_FALSE(fs::exists("/tmp/pwned"));
}

}  // namespace
}  // namespace platform::updater
