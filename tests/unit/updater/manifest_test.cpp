/*
 * Feeds literal JSON, dates, URLs and settings to the updater's parsers and checks both the values
 * and the wording of refusals. A manifest goes through `parse_release_manifest` first, and
 * `select_download` then picks one download for a package kind from the parsed result. Most tests
 * are tables: a row holds an input and its outcome, and the loop below prints the input when a row
 * fails. Error texts are mostly matched by a fragment, so the rest of a message can be reworded.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/plugins/updater/manifest.hpp"
#include "platform/plugins/updater/settings.hpp"

namespace platform::updater {
namespace {

using nlohmann::json;

TEST(ReleaseManifest, ParsesTheFields) {
  // The leading `v` of the version is dropped in the parsed form, and the unknown key `extra` is
  // ignored. The body also carries a top-level `url` and `signature`, which must lose to
  // `platforms`.
  auto m = parse_release_manifest(R"({
    "version": "v1.0.2", "notes": "Fixes", "pub_date": "2024-05-01T12:00:00Z",
    "platforms": {
      "linux-x86_64-appimage": {"url": "https://kewo.example/k.AppImage", "signature": "c2ln"},
      "windows-x86_64": {"url": "https://kewo.example/k.msi", "signature": "d2lu", "extra": 1}
    },
    "url": "https://ignored.example/", "signature": "ignored"
  })");
  // The streamed text is evaluated only when the assertion fails, so `error()` is not called on a
  // result that holds a value.
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->version.to_string(), "1.0.2");
  EXPECT_EQ(m->notes, "Fixes");
  EXPECT_EQ(m->pub_date, "2024-05-01T12:00:00Z");
  ASSERT_TRUE(m->platforms);
  EXPECT_EQ(m->platforms->size(), 2u);
  EXPECT_EQ(m->platforms->at("linux-x86_64-appimage").url, "https://kewo.example/k.AppImage");
  EXPECT_EQ(m->platforms->at("linux-x86_64-appimage").signature, "c2ln");
  EXPECT_FALSE(m->download) << "the top-level pair only counts without platforms";
}

TEST(ReleaseManifest, OptionalFields) {
  struct Case {
    const char* body;
    const char* notes;
    bool has_date;
    bool has_top_level;
  };
  // A null counts as absent for `notes`, `pub_date` and `platforms`, and missing notes become an
  // empty string rather than an error. The last row has a leap second, a fraction and an offset in
  // one date, which must still pass.
  const Case cases[] = {
      {R"({"version":"1.0.2"})", "", false, false},
      {R"({"version":"1.0.2","notes":null,"pub_date":null,"platforms":null})", "", false, false},
      {R"({"version":"1.0.2","notes":"","url":"https://a.example/x","signature":"s"})", "", false, true},
      {R"({"version":"1.0.2","notes":"n","pub_date":"2024-02-29T23:59:60.123+05:30"})", "n", true, false},
  };
  for (const auto& c : cases) {
    auto m = parse_release_manifest(c.body);
    ASSERT_TRUE(m) << c.body << ": " << m.error();
    EXPECT_EQ(m->notes, c.notes) << c.body;
    EXPECT_EQ(m->pub_date.has_value(), c.has_date) << c.body;
    EXPECT_EQ(m->download.has_value(), c.has_top_level) << c.body;
  }
}

TEST(ReleaseManifest, Refusals) {
  struct Case {
    const char* body;
    const char* message;
  };
  // The number `1e99999` follows the JSON grammar but overflows a double, so it gets a message of
  // its own. A `url` at top level without a `signature` is an error, not a missing download, and a
  // faulty platform entry makes the whole manifest invalid, with the platform named in the text.
  const Case cases[] = {
      {"", "not JSON"},
      {"<html>404</html>", "not JSON"},
      {R"({"version":"1.0.2",})", "not JSON"},
      {R"({"version":"1.0.2","size":1e99999})", "not JSON that can be read"},
      {"[1,2]", "not a JSON object"},
      {R"("1.0.2")", "not a JSON object"},
      {R"({})", "`version` is missing"},
      {R"({"version":102})", "`version` must be a string"},
      {R"({"version":"1.0"})", "is not a semantic version"},
      {R"({"version":"1.0.2","notes":5})", "`notes` must be a string"},
      {R"({"version":"1.0.2","pub_date":"yesterday"})", "`pub_date` is not an RFC 3339"},
      {R"({"version":"1.0.2","pub_date":7})", "`pub_date` must be a string"},
      {R"({"version":"1.0.2","platforms":[]})", "`platforms` must be an object"},
      {R"({"version":"1.0.2","platforms":{"linux-x86_64":"https://a.example"}})",
       "platform `linux-x86_64`: must be an object"},
      {R"({"version":"1.0.2","platforms":{"linux-x86_64":{"signature":"s"}}})",
       "platform `linux-x86_64`: `url` is missing"},
      {R"({"version":"1.0.2","platforms":{"linux-x86_64":{"url":"u"}}})", "`signature` is missing"},
      {R"({"version":"1.0.2","platforms":{"linux-x86_64":{"url":1,"signature":"s"}}})", "`url` must be a string"},
      {R"({"version":"1.0.2","url":"https://a.example/x"})", "`signature` is missing"},
  };
  for (const auto& c : cases) {
    auto m = parse_release_manifest(c.body);
    ASSERT_FALSE(m) << "accepted " << c.body;
    // The common prefix and the specific fragment are checked apart, because the fragment may
    // stand anywhere after the prefix.
    EXPECT_TRUE(m.error().starts_with("The release manifest is invalid: ")) << m.error();
    EXPECT_NE(m.error().find(c.message), std::string::npos) << c.body << " -> " << m.error();
  }
}

// Both calls must return instead of exhausting the stack at 100000 levels. The first text is
// refused because its root is an array; the second is accepted because the deep value sits in the
// unknown field `x`, which is ignored.
TEST(ReleaseManifest, DeepNestingIsJustInvalid) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_FALSE(parse_release_manifest(deep));
  const std::string deep_field = R"({"version":"1.0.2","x":)" + deep + "}";
  EXPECT_TRUE(parse_release_manifest(deep_field));
}

// The lookup tries `linux-x86_64-` plus the kind, then plain `linux-x86_64`. In `full` there is no
// rpm entry, so rpm ends at the generic URL. The unknown kind goes straight to the generic entry
// and must not match the key `linux-x86_64-unknown`.
TEST(SelectDownload, PlatformChoice) {
  const std::string full = R"({"version":"1.0.2","platforms":{
      "linux-x86_64-appimage":{"url":"https://a.example/appimage","signature":"A"},
      "linux-x86_64-deb":{"url":"https://a.example/deb","signature":"D"},
      "linux-x86_64":{"url":"https://a.example/generic","signature":"G"},
      "linux-x86_64-unknown":{"url":"https://a.example/never","signature":"N"}}})";
  const std::string generic = R"({"version":"1.0.2","platforms":{
      "linux-x86_64":{"url":"https://a.example/generic","signature":"G"},
      "darwin-aarch64":{"url":"https://a.example/mac","signature":"M"}}})";
  const std::string top = R"({"version":"1.0.2","url":"https://a.example/top","signature":"T"})";
  // Neither key fits: one is another system, and the other has the right kind but the wrong
  // architecture, so deb finds nothing.
  const std::string other = R"({"version":"1.0.2","platforms":{
      "windows-x86_64":{"url":"https://a.example/win","signature":"W"},
      "linux-aarch64-deb":{"url":"https://a.example/arm","signature":"R"}}})";
  // An empty `platforms` object still counts as present. The top-level pair is therefore not used
  // as a fallback, unlike in `top`, where the key is absent.
  const std::string empty_platforms =
      R"({"version":"1.0.2","platforms":{},"url":"https://a.example/top","signature":"T"})";
  struct Case {
    const std::string* body;
    PackageKind kind;
    const char* url;  // nullptr: no download
  };
  const Case cases[] = {
      {&full, PackageKind::appimage, "https://a.example/appimage"},
      {&full, PackageKind::deb, "https://a.example/deb"},
      {&full, PackageKind::rpm, "https://a.example/generic"},
      {&full, PackageKind::unknown, "https://a.example/generic"},
      {&generic, PackageKind::appimage, "https://a.example/generic"},
      {&generic, PackageKind::deb, "https://a.example/generic"},
      {&generic, PackageKind::rpm, "https://a.example/generic"},
      {&generic, PackageKind::unknown, "https://a.example/generic"},
      {&top, PackageKind::appimage, "https://a.example/top"},
      {&top, PackageKind::unknown, "https://a.example/top"},
      {&other, PackageKind::deb, nullptr},
      {&empty_platforms, PackageKind::deb, nullptr},
  };
  for (const auto& c : cases) {
    auto m = parse_release_manifest(*c.body);
    ASSERT_TRUE(m) << m.error();
    // Parsing succeeds for these bodies even where no download fits; only the selection step
    // fails.
    auto d = select_download(*m, c.kind);
    if (c.url) {
      ASSERT_TRUE(d) << to_string(c.kind) << ": " << d.error();
      EXPECT_EQ(d->url, c.url) << to_string(c.kind);
    } else {
      ASSERT_FALSE(d) << to_string(c.kind);
    }
  }
}

TEST(SelectDownload, ErrorNamesThePlatformsLookedFor) {
  auto m = parse_release_manifest(R"({"version":"1.0.2","platforms":{}})");
  ASSERT_TRUE(m);
  auto deb = select_download(*m, PackageKind::deb);
  ASSERT_FALSE(deb);
  // The message lists the names in lookup order, specific before generic.
  EXPECT_NE(deb.error().find("`linux-x86_64-deb`, `linux-x86_64`"), std::string::npos) << deb.error();
  auto bare = parse_release_manifest(R"({"version":"1.0.2"})");
  auto unknown = select_download(*bare, PackageKind::unknown);
  ASSERT_FALSE(unknown);
  // With the unknown kind the generic name stands directly before "is". This manifest has no
  // `platforms` at all, and still yields an error naming the platform.
  EXPECT_NE(unknown.error().find("`linux-x86_64` is"), std::string::npos) << unknown.error();
}

TEST(Rfc3339, Table) {
  // February 29 follows the Gregorian rule: 2024 is divisible by 4 and 2000 by 400, but 1900 is
  // divisible by 100 and not by 400. Second 60 is allowed for leap seconds and 61 is not. A dot
  // needs at least one digit after it, the offset needs its colon and an hour below 24, and a time
  // without `Z` or an offset is refused.
  const std::pair<const char*, bool> cases[] = {
      {"2024-05-01T12:00:00Z", true},
      {"2024-05-01t12:00:00z", true},
      {"2024-05-01T12:00:00.123456Z", true},
      {"2024-05-01T12:00:00+02:00", true},
      {"2024-05-01T12:00:00-11:30", true},
      {"2024-02-29T00:00:00Z", true},
      {"2000-02-29T00:00:00Z", true},
      {"2016-12-31T23:59:60Z", true},
      {"1900-02-29T00:00:00Z", false},
      {"2023-02-29T00:00:00Z", false},
      {"2024-04-31T00:00:00Z", false},
      {"2024-13-01T00:00:00Z", false},
      {"2024-00-01T00:00:00Z", false},
      {"2024-05-00T00:00:00Z", false},
      {"2024-05-01T24:00:00Z", false},
      {"2024-05-01T12:60:00Z", false},
      {"2024-05-01T12:00:61Z", false},
      {"2024-05-01T12:00:00", false},
      {"2024-05-01 12:00:00Z", false},
      {"2024-05-01T12:00:00.Z", false},
      {"2024-05-01T12:00:00+0200", false},
      {"2024-05-01T12:00:00+24:00", false},
      {"2024-05-01T12:00:00Zjunk", false},
      {"2024-05-01", false},
      {"", false},
  };
  for (const auto& [s, ok] : cases) EXPECT_EQ(is_rfc3339(s), ok) << s;
}

TEST(ExpandEndpoint, Placeholders) {
  const EndpointVariables vars{"1.0.1", "linux", "x86_64", "appimage"};
  // Braces may be written plainly, percent-encoded in either case, or mixed within one
  // placeholder. Unknown names and unclosed placeholders stay as they are. With three braces the
  // inner pair is the placeholder, so `{{{target}}}` becomes `{linux}`.
  const std::pair<const char*, const char*> cases[] = {
      {"https://kewo.example/desktop/latest.json", "https://kewo.example/desktop/latest.json"},
      {"https://u.example/{{target}}/{{arch}}/{{current_version}}?kind={{bundle_type}}",
       "https://u.example/linux/x86_64/1.0.1?kind=appimage"},
      {"https://u.example/%7B%7Btarget%7D%7D-%7b%7barch%7d%7d", "https://u.example/linux-x86_64"},
      {"https://u.example/{%7Bcurrent_version%7D}", "https://u.example/1.0.1"},
      {"https://u.example/{{target}}{{target}}", "https://u.example/linuxlinux"},
      {"https://u.example/{{unknown}}/{{target}", "https://u.example/{{unknown}}/{{target}"},
      {"https://u.example/{{{target}}}", "https://u.example/{linux}"},
      {"https://u.example/%7B{target}}", "https://u.example/linux"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(expand_endpoint(in, vars), out) << in;
  // Inserted values are percent-encoded, so `+` becomes `%2B` and `/` becomes `%2F`. Otherwise the
  // slash in the version would add a path segment to the URL.
  const EndpointVariables odd{"1.0.1+b/7", "linux", "x86_64", "deb"};
  EXPECT_EQ(expand_endpoint("https://u.example/v/{{current_version}}", odd), "https://u.example/v/1.0.1%2Bb%2F7");
}

TEST(UpdaterSettings, FromConfiguration) {
  const std::string key = "a2V5";
  // nlohmann/json reads a braced list of pairs that start with a string as an object, and other
  // lists as arrays. The `windows` section is accepted here without affecting the endpoints or the
  // key.
  auto ok = parse_settings(json{{"endpoints", {"https://kewo.example/desktop/latest.json"}},
                                {"pubkey", key},
                                {"windows", {{"installMode", "passive"}}}});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->endpoints, std::vector<std::string>{"https://kewo.example/desktop/latest.json"});
  EXPECT_EQ(ok->pubkey, key);

  struct Case {
    json section;
    const char* message;
  };
  // One endpoint without https spoils the whole list, as the row with the ftp URL shows. A URL
  // with no scheme and one with an empty host get the same message. An empty `pubkey` is treated
  // like a missing one.
  const Case cases[] = {
      {json{{"pubkey", key}}, "Updater does not have any endpoints set."},
      {json{{"endpoints", json::array()}, {"pubkey", key}}, "Updater does not have any endpoints set."},
      {json{{"endpoints", {"http://kewo.example/latest.json"}}, {"pubkey", key}},
       "The configured updater endpoint must use a secure protocol like `https`."},
      {json{{"endpoints", {"https://kewo.example/a", "ftp://kewo.example/b"}}, {"pubkey", key}},
       "The configured updater endpoint must use a secure protocol like `https`."},
      {json{{"endpoints", {"kewo.example/latest.json"}}, {"pubkey", key}},
       "The configured updater endpoint must use a secure protocol like `https`."},
      {json{{"endpoints", {"https:///latest.json"}}, {"pubkey", key}},
       "The configured updater endpoint must use a secure protocol like `https`."},
      {json{{"endpoints", {1}}, {"pubkey", key}}, "`endpoints` must be an array of strings"},
      {json{{"endpoints", "https://kewo.example/"}, {"pubkey", key}}, "`endpoints` must be an array of strings"},
      {json{{"endpoints", {"https://kewo.example/"}}}, "no public key"},
      {json{{"endpoints", {"https://kewo.example/"}}, {"pubkey", ""}}, "no public key"},
      {json::array(), "must be a JSON object"},
  };
  for (const auto& c : cases) {
    auto r = parse_settings(c.section);
    ASSERT_FALSE(r) << c.section.dump();
    EXPECT_NE(r.error().find(c.message), std::string::npos) << c.section.dump() << " -> " << r.error();
  }
  // URL schemes are case-insensitive, so upper case must pass too.
  EXPECT_TRUE(is_https_url("HTTPS://kewo.example/x"));
}

TEST(PackageKinds, RoundTrip) {
  for (auto k : {PackageKind::unknown, PackageKind::appimage, PackageKind::deb, PackageKind::rpm})
    EXPECT_EQ(*parse_package_kind(to_string(k)), k);
  EXPECT_FALSE(parse_package_kind("snap"));
  // The order matters, since the selection takes the first name that the manifest has.
  EXPECT_EQ(platform_names(PackageKind::rpm), (std::vector<std::string>{"linux-x86_64-rpm", "linux-x86_64"}));
}

}  // namespace
}  // namespace platform::updater
