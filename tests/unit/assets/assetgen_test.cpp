// The generator's parts: folder scanning, inline-script extraction as the
// browser sees it, hashing and compression, and the program's exit status.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sys/wait.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "platform/assets/table.hpp"
#include "tests/support/cpp/fixtures.hpp"
#include "tests/unit/assets/fixture.hpp"
#include "tools/assetgen/assetgen.hpp"

namespace fs = std::filesystem;
using kewo::assetgen::inline_scripts;

namespace {

// Adds writing to the shared temporary folder, so a test can lay out a web folder in a few calls.
class TempDir : public kewo::testing::TempDir {
 public:
  TempDir() : kewo::testing::TempDir("assetgen") {}
  // Parent folders are made on the way, so deep/er/still/b.txt needs no preparation. The stream is
  // a temporary that closes at the end of its statement, which puts the bytes on disk before a
  // scan follows.
  void write(const std::string& rel, const std::string& bytes) const {
    fs::create_directories((path() / rel).parent_path());
    std::ofstream(path() / rel, std::ios::binary) << bytes;
  }
};

TEST(InlineScripts, FoundAsTheBrowserTokenizesThem) {
  struct Case {
    const char* name;
    // A std::string, because the NUL case needs its length given: 8 for the start tag, 3 for the
    // text and 9 for the end tag make 20.
    std::string html;
    // An empty list means no inline script at all, whereas a list with one empty string means a
    // script element without text.
    std::vector<std::string> scripts;
  };
  // The double escaped rows are the subtle ones. After <!-- an inner <script> makes the next
  // </script> end just that inner level, so the text runs on to the second end tag. If --> comes
  // first, the script is back in its plain state and the next end tag closes it.
  const std::vector<Case> cases = {
      {"none", "<!doctype html><p>hi</p>", {}},
      {"one", "<script>a()</script>", {"a()"}},
      {"with src is not inline", "<script src=\"/x.js\"></script><script>b()</script>", {"b()"}},
      {"empty src still external", "<script src></script><script SRC=''>x</script>", {}},
      {"upper-case tags", "<SCRIPT type=module>c()</SCRIPT >", {"c()"}},
      {"empty inline script", "<script></script>", {""}},
      {"\">\" inside a quoted attribute", "<script data-x=\"a>b\" data-y='>'>d()</script>", {"d()"}},
      {"src inside a value is no attribute", "<script data-note=\"src=x\">e()</script>", {"e()"}},
      {"CR LF and lone CR become LF", "<script>\r\nf()\rg()\r\n</script>", {"\nf()\ng()\n"}},
      {"NUL becomes U+FFFD",
       std::string("<script>a\0b</script>", 20),
       {"a\xEF\xBF\xBD"
        "b"}},
      {"invalid UTF-8 becomes U+FFFD", "<script>'\xFF'</script>", {"'\xEF\xBF\xBD'"}},
      {"in a comment it is no element", "<!-- <script>no()</script> --><script>yes()</script>", {"yes()"}},
      {"abrupt comments", "<!--><script>a</script><!---><script>b</script>", {"a", "b"}},
      {"in raw text it is no element",
       "<style>/* <script>no()</script> */</style><title><script>t</script></title>",
       {}},
      {"end tag needs a delimiter", "<script>x = '</scripts>'; y</script>", {"x = '</scripts>'; y"}},
      {"end tag may carry attributes", "<script>z</script foo=bar>", {"z"}},
      {"escaped text keeps one end tag", "<script><!-- a </script> b", {"<!-- a "}},
      {"double escaped text skips an inner end tag",
       "<script><!--<script>x</script>y--></script>",
       {"<!--<script>x</script>y-->"}},
      {"double escaped ends at -->", "<script><!--<script>--></script>", {"<!--<script>-->"}},
      {"unclosed script runs to the end", "<script>tail()", {"tail()"}},
      {"scripts elsewhere keep order", "<head><script>1</script></head><body><script>2</script>", {"1", "2"}},
      {"scripted doctype or pi is skipped", "<!DOCTYPE html><?xml x?><script>p</script>", {"p"}},
      {"not a tag", "a < b <3 <script>q</script>", {"q"}},
      {"plaintext swallows the rest", "<plaintext><script>no</script>", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(inline_scripts(c.html), c.scripts) << c.name;
}

// The single quotes inside the expected text are part of the result, as a content security policy
// writes hash sources in quotes. A SHA-256 digest is 32 bytes, hence 44 Base64 characters ending
// in one equals sign.
TEST(Sha256Source, HasThePolicyForm) {
  EXPECT_EQ(kewo::assetgen::sha256_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  EXPECT_EQ(kewo::assetgen::sha256_source("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
}

TEST(Compress, RoundTripsThroughTheLookupsDecoder) {
  // A fixed seed gives the same noise on each run, so a failure can be repeated. Random bytes
  // hardly shrink, which exercises output that may be no smaller than its input.
  std::mt19937 rng(3);
  std::string noise(300000, '\0');
  for (auto& c : noise) c = static_cast<char>(rng());
  const std::vector<std::pair<const char*, std::string>> inputs = {
      {"empty", ""},
      {"one byte", "x"},
      {"text", "<!doctype html><title>Kewo</title>\n"},
      {"repetitive 3 MB", std::string(3 << 20, 'k')},
      {"incompressible", noise},
  };
  for (const auto& [name, bytes] : inputs) {
    auto c = kewo::assetgen::compress(bytes);
    ASSERT_TRUE(c.has_value()) << name;
    // The decoder is given the length before compression along with the packed bytes, as the table
    // entry holds both.
    const auto back = platform::assets::decompress({"/x", *c, bytes.size()});
    ASSERT_TRUE(back.has_value()) << name;
    EXPECT_EQ(std::string(back->begin(), back->end()), bytes) << name;
  }
}

TEST(ScanFolder, TakesEveryFileAndSaysWhatItSkips) {
  TempDir d;
  d.write("index.html", "<!doctype html>");
  d.write("assets/a.js", "a");
  d.write("deep/er/still/b.txt", "b");
  d.write("name with space.txt", "c");
  d.write(".hidden", "x");
  d.write(".git/config", "x");
  d.write("assets/.cache/y", "y");
  std::vector<std::string> notes;
  auto files = kewo::assetgen::scan_folder(d.path(), notes);
  ASSERT_TRUE(files.has_value()) << files.error();
  std::vector<std::string> keys;
  for (const auto& f : *files) keys.push_back(f.key);
  // Compared without sorting first, so the scan itself must return its files ordered by key,
  // whatever order the disk lists them in.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"/assets/a.js", "/deep/er/still/b.txt", "/index.html", "/name with space.txt"}));
  EXPECT_EQ(files->at(0).bytes, "a");
  // The order of the notes is not part of what is tested, so they are sorted before comparing. A
  // hidden folder gives one note and is not entered: /.git/config is not mentioned.
  std::sort(notes.begin(), notes.end());
  EXPECT_EQ(notes, (std::vector<std::string>{"skipping hidden file /.hidden", "skipping hidden folder /.git",
                                             "skipping hidden folder /assets/.cache"}));
}

TEST(ScanFolder, RefusesWhatCannotBeEmbedded) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture and must do their work
    // through the folder they are given.
    void (*prepare)(const TempDir&);
    std::string error_part;
  };
  const std::vector<Case> cases = {
      {"no start page", [](const TempDir& d) { d.write("about.html", "x"); },
       "has no index.html; the start page is required"},
      {"start page only in a subfolder", [](const TempDir& d) { d.write("sub/index.html", "x"); }, "has no index.html"},
      {"link to a folder",
       [](const TempDir& d) {
         // The start page is written first in this and the following cases, so that its absence
         // cannot be the error that is found.
         d.write("index.html", "x");
         d.write("real/a.txt", "a");
         fs::create_directory_symlink(d.path() / "real", d.path() / "alias");
       },
       "links to a folder"},
      {"named pipe",
       [](const TempDir& d) {
         d.write("index.html", "x");
         // Opening a pipe for reading waits for a writer, so the kind of file has to be checked
         // before its contents are read.
         mkfifo((d.path() / "pipe").c_str(), 0600);
       },
       "is not a regular file"},
      {"file name not UTF-8",
       [](const TempDir& d) {
         d.write("index.html", "x");
         d.write("bad\xFF.txt", "x");
       },
       "not valid UTF-8"},
  };
  for (const auto& c : cases) {
    TempDir d;
    c.prepare(d);
    std::vector<std::string> notes;
    auto r = kewo::assetgen::scan_folder(d.path(), notes);
    ASSERT_FALSE(r.has_value()) << c.name;
    // Just a part is compared, since the full message can hold the path of the temporary folder.
    EXPECT_NE(r.error().find(c.error_part), std::string::npos) << c.name << ": " << r.error();
  }
  std::vector<std::string> notes;
  auto missing = kewo::assetgen::scan_folder("/nonexistent/web", notes);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "web folder /nonexistent/web is not a folder");
}

// A folder with nothing to embed is a success with no files, unlike one that has files but lacks
// index.html. A hidden file does not count as content, so .keep leaves the result empty.
TEST(ScanFolder, EmptyOrOnlyHiddenGivesNoFiles) {
  TempDir d;
  std::vector<std::string> notes;
  auto r = kewo::assetgen::scan_folder(d.path(), notes);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->empty());
  d.write(".keep", "");
  r = kewo::assetgen::scan_folder(d.path(), notes);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->empty());
}

// The file list is empty in these calls, so the name must be refused whatever there is to embed.
// The qualified name a::b is refused as well; a single plain identifier is wanted.
TEST(Generate, RefusesABadFunctionName) {
  for (const char* name : {"", "1abc", "a-b", "a b", "a::b"}) {
    auto r = kewo::assetgen::generate({}, name);
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_NE(r.error().find("not a C++ function name"), std::string::npos);
  }
}

struct Outcome {
  int status;
  std::string output;
};

// Runs a shell command and gathers its output. Error output is merged in, because popen reads
// standard output alone. The pipe is drained before pclose, so a long output cannot block the
// child, and a program ended by a signal gives -1, which no normal exit status can equal.
Outcome run(const std::string& cmd) {
  Outcome r{};
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) r.output.append(buf, n);
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// The steps build on the same two folders and must stay in order: a failing run, a first output,
// an unchanged run, a changed page, and last a faulty command line.
TEST(Program, FailsClearlyAndRewritesOnlyOnChange) {
  const char* tool = std::getenv("KEWO_ASSETGEN");
  ASSERT_NE(tool, nullptr);
  TempDir web, out;
  web.write("about.html", "x");
  const std::string cpp = (out.path() / "t.cpp").string();
  const std::string cmd =
      std::string(tool) + " --dir '" + web.path().string() + "' --function t --output '" + cpp + "'";

  Outcome r = run(cmd);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("kewo_assetgen: error: web folder " + web.path().string() + " has no index.html"),
            std::string::npos)
      << r.output;
  // A failed run must not leave an output file behind.
  EXPECT_FALSE(fs::exists(cpp));

  web.write("index.html", "<!doctype html>");
  web.write(".DS_Store", "junk");
  r = run(cmd);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("skipping hidden file /.DS_Store"), std::string::npos) << r.output;
  const std::string first = kewo::testing::read_bytes(cpp);
  EXPECT_NE(first.find("const platform::assets::AssetTable& t() { return table; }"), std::string::npos);

  const auto stamp = fs::last_write_time(cpp);
  // The time is set back an hour because a rewrite right after the first run could carry the same
  // timestamp on a coarse clock. After this, a rewrite would show as a jump of about an hour.
  fs::last_write_time(cpp, stamp - std::chrono::hours(1));
  ASSERT_EQ(run(cmd).status, 0);
  EXPECT_EQ(fs::last_write_time(cpp), stamp - std::chrono::hours(1)) << "unchanged output was rewritten";

  web.write("index.html", "<!doctype html><p>changed");
  ASSERT_EQ(run(cmd).status, 0);
  EXPECT_NE(kewo::testing::read_bytes(cpp), first);

  // Status 2 stands for a command line that cannot be used, here one without function and output,
  // apart from status 1 for a folder that is refused.
  EXPECT_EQ(run(std::string(tool) + " --dir only").status, 2);
}

}  // namespace
