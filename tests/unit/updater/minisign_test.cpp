// Vectors made with the minisign 0.11 tool: key A signed `kData` prehashed
// and legacy with a trusted comment naming version 1.0.2; key B signed it
// too; "plain" is minisign's default trusted comment.
#include <gtest/gtest.h>
#include <sodium.h>

#include "platform/plugins/updater/minisign.hpp"
#include "platform/plugins/updater/verify.hpp"

namespace platform::updater {
namespace {

// The trailing newline belongs to the signed bytes; changing a byte here invalidates the
// signatures below.
const std::string kData = "kewo update payload\n";
const std::string kKeyA =
    "untrusted comment: minisign public key C29637D90BFF4380\n"
    "RWSAQ/8L2TeWwhhSweHrbjYSouaqL8P4rqtQAWsIZoUvmGcqAnYTtREC\n";
const std::string kKeyB =
    "untrusted comment: minisign public key 608BEE621B0FE860\n"
    "RWRg6A8bYu6LYAp1SSLTx/9zBdo3L2b0GJ2Iaa8wsxJJiRwiMSPGE0ag\n";
// A signature file has four lines: an untrusted comment, the signature of the data, the trusted
// comment, and a global signature. The global one covers the data signature together with the
// trusted comment, so neither can be edited alone.
const std::string kPrehashed =
    "untrusted comment: signature from minisign secret key\n"
    "RUSAQ/8L2TeWwhENQNnnxLpf+dav7g07Nz9DAmfZp714PxWCJPHEN2OPGfpExLWElzXTtEB5eEErP+/lpDgbJE43puxA0W5Bwgg=\n"
    "trusted comment: timestamp:1700000000 file:kewo.AppImage version:1.0.2\n"
    "6zhX8eRnz3eks+KmU4F+XfyfotOzVCMJS1Tc9iNIDwsDqBc4bGo7WL9RhGPkEsIbBSVSCP6XppTzz+EgIJ7gCw==\n";
// Legacy signatures cover the data itself, while prehashed ones cover its BLAKE2b hash. The fields
// of this trusted comment are separated by tabs, those of `kPrehashed` by blanks, so both
// separators are exercised.
const std::string kLegacy =
    "untrusted comment: signature from minisign secret key\n"
    "RWSAQ/8L2TeWwkPa+jML6zcCgZQIcQQoc8jEnC7lmZrZJB4zKaaiaZAq5w3wKb8kwAs1+sao7rSe07mOJB680WXeADu9VtGC7Aw=\n"
    "trusted comment: timestamp:1700000000\tfile:kewo.AppImage\tversion:1.0.2\n"
    "1Cu2+eThROexhuH5WGid9jtk6L3dIhx8N/4u+zoCEnS6CTtiSqTuxN/QmgeTTKQ8irPt087t7g+g19yU/5M1Ag==\n";
const std::string kByKeyB =
    "untrusted comment: signature from minisign secret key\n"
    "RURg6A8bYu6LYDh0wY7KaiByxcXN/CAOm0mCuECvB9/u/HNRkcq7k89RR4GRRsbdi9aiMIqTZIwj23TlPPwT0hxwkqxgSdV08gY=\n"
    "trusted comment: version:1.0.2\n"
    "f0YZTEQhoHMq2XftuiGNvCCuOa7fS2jp4/6V2saotqiKfWUj2P3YcCfAoXR37sKJsXBBT8NH2Resrmblkf2kBQ==\n";
// The signature line equals that of `kPrehashed`, because Ed25519 is deterministic and key and
// data are the same. Only the trusted comment and the global signature differ.
const std::string kPlain =
    "untrusted comment: signature from minisign secret key\n"
    "RUSAQ/8L2TeWwhENQNnnxLpf+dav7g07Nz9DAmfZp714PxWCJPHEN2OPGfpExLWElzXTtEB5eEErP+/lpDgbJE43puxA0W5Bwgg=\n"
    "trusted comment: timestamp:1797650138\tfile:data\thashed\n"
    "lJP8uD8995KsqD7u5KPC83ByRYpoQ5ptGhf0uuW26IU+fKNNl/dK9zWsyJODzJn3RVgl5YcnVYUeOzLNh3rRCg==\n";

// The parsers take the whole minisign file as one base64 text, so the vectors pass through here
// first. The length macro counts a terminator: the 113 bytes of `kKeyA` need 38 groups of 4, which
// makes a buffer of 153 and a result of 152 characters.
std::string b64(const std::string& s) {
  std::string out(sodium_base64_ENCODED_LEN(s.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(s.data()), s.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

// Changes the first match only. If `from` is absent, the expectation fails and `replace` then
// throws `std::out_of_range`, so a mistyped pattern cannot leave a vector silently unmodified.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
  const auto at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return s.replace(at, from.size(), to);
}

// On a parse failure the test is marked failed and a default key is returned, so the caller does
// not dereference an empty result.
minisign::PublicKey key(const std::string& file) {
  auto k = minisign::parse_public_key(b64(file));
  EXPECT_TRUE(k) << k.error();
  return k ? *k : minisign::PublicKey{};
}

TEST(Minisign, PublicKeyFile) {
  const auto k = key(kKeyA);
  // The id is printed in the same hexadecimal form that minisign writes into the comment line of
  // the key file.
  EXPECT_EQ(minisign::key_id_text(k.key_id), "C29637D90BFF4380");
  EXPECT_EQ(b64(kKeyA).size(), 152u);
  // Line breaks around the base64 text do not matter; CRLF files are fine.
  EXPECT_TRUE(minisign::parse_public_key(b64(kKeyA) + "\n"));
  EXPECT_TRUE(minisign::parse_public_key(b64(replaced(kKeyA, "\n", "\r\n"))));
}

TEST(Minisign, MalformedPublicKeys) {
  const std::string line2 = "RWSAQ/8L2TeWwhhSweHrbjYSouaqL8P4rqtQAWsIZoUvmGcqAnYTtREC";
  // A key decodes to 42 bytes: 2 for the algorithm, 8 for the key id and 32 for the key. The short
  // row has 16 base64 characters, which give 12 bytes. Changing `RW` to `RU` keeps the length but
  // alters the algorithm, which signatures may carry and public keys may not. The last row passes
  // the file without the outer base64 layer.
  const std::pair<std::string, const char*> cases[] = {
      {"not base64!", "not valid base64"},
      {b64("RWSAQ/8L2TeWwhhSweHrbjYSouaqL8P4rqtQAWsIZoUvmGcqAnYTtREC\n"), "not a minisign public key"},
      {b64("untrusted comment: x\n"), "not a minisign public key"},
      {b64("untrusted comment: x\nRWSAQ/8L2TeWwhhS\n"), "bytes instead of 42"},
      {b64("untrusted comment: x\n" + line2 + "!\n"), "not valid base64"},
      {b64("untrusted comment: x\n" + replaced(line2, "RW", "RU") + "\n"), "unsupported signature algorithm"},
      {b64(kKeyA + "more\n"), "unexpected text"},
      {kKeyA, "not valid base64"},
  };
  for (const auto& [text, message] : cases) {
    auto r = minisign::parse_public_key(text);
    ASSERT_FALSE(r) << text;
    EXPECT_NE(r.error().find(message), std::string::npos) << r.error();
    EXPECT_TRUE(r.error().starts_with("The updater public key is invalid: "));
  }
}

TEST(Minisign, GoodSignaturesVerify) {
  const std::pair<const std::string*, const char*> cases[] = {
      {&kPrehashed, "timestamp:1700000000 file:kewo.AppImage version:1.0.2"},
      {&kLegacy, "timestamp:1700000000\tfile:kewo.AppImage\tversion:1.0.2"},
      {&kPlain, "timestamp:1797650138\tfile:data\thashed"},
  };
  for (const auto& [sig_file, comment] : cases) {
    auto sig = minisign::parse_signature(b64(*sig_file));
    ASSERT_TRUE(sig) << sig.error();
    // Compares addresses, not contents: the table points at the constants, and `kLegacy` is the
    // only row that is not prehashed.
    EXPECT_EQ(sig->prehashed, sig_file != &kLegacy);
    auto ok = minisign::verify(key(kKeyA), *sig, kData);
    ASSERT_TRUE(ok) << ok.error();
    // On success `verify` returns the trusted comment, with its tabs kept.
    EXPECT_EQ(*ok, comment);
  }
}

TEST(Minisign, Refusals) {
  struct Case {
    const char* name;
    std::string key_file;
    std::string sig_file;
    std::string data;
    const char* message;
  };
  // These files all parse; the refusal has to come from `verify`. A relabelled signature fails
  // because the data is then hashed when it was signed raw, or the reverse. In the trusted comment
  // rows the data signature is still good and only the global one fails, hence the separate
  // message. The added blank shows that the comment is checked without trimming.
  const Case cases[] = {
      {"other key", kKeyA, kByKeyB, kData, "The signature was created with a different key than the one provided"},
      {"other key, key B given", kKeyB, kPrehashed, kData,
       "The signature was created with a different key than the one provided"},
      {"modified data, prehashed", kKeyA, kPrehashed, "kewo update payload!\n", "The signature verification failed"},
      {"modified data, legacy", kKeyA, kLegacy, "Kewo update payload\n", "The signature verification failed"},
      {"empty data", kKeyA, kPrehashed, "", "The signature verification failed"},
      {"legacy signature relabelled prehashed", kKeyA, replaced(kLegacy, "\nRWSAQ", "\nRUSAQ"), kData,
       "The signature verification failed"},
      {"prehashed signature relabelled legacy", kKeyA, replaced(kPrehashed, "\nRUSAQ", "\nRWSAQ"), kData,
       "The signature verification failed"},
      {"modified trusted comment", kKeyA, replaced(kPrehashed, "version:1.0.2", "version:9.9.9"), kData,
       "The signature's trusted comment failed verification"},
      {"trusted comment with a blank added", kKeyA, replaced(kPrehashed, "version:1.0.2\n", "version:1.0.2 \n"), kData,
       "The signature's trusted comment failed verification"},
      {"trusted comment of another signature", kKeyA,
       replaced(kPrehashed, "6zhX8eRnz3eks+KmU4F+XfyfotOzVCMJS1Tc9iNIDwsDqBc4bGo7WL9RhGPkEsIbBSVSCP6XppTzz+EgIJ7gCw==",
                "lJP8uD8995KsqD7u5KPC83ByRYpoQ5ptGhf0uuW26IU+fKNNl/dK9zWsyJODzJn3RVgl5YcnVYUeOzLNh3rRCg=="),
       kData, "The signature's trusted comment failed verification"},
  };
  for (const auto& c : cases) {
    auto sig = minisign::parse_signature(b64(c.sig_file));
    ASSERT_TRUE(sig) << c.name << ": " << sig.error();
    auto r = minisign::verify(key(c.key_file), *sig, c.data);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.message) << c.name;
  }
}

TEST(Minisign, MalformedSignatures) {
  // A data signature decodes to 74 bytes, 2 + 8 + 64. Removing `hENQ` takes 4 characters or 3
  // bytes, leaving 71. For the global signature, dropping one character breaks the base64
  // grouping, while dropping 16 keeps it valid but leaves 52 of 64 bytes. An empty text is valid
  // base64, so it fails at the file layout instead.
  const std::pair<std::string, const char*> cases[] = {
      {"", "not a minisign signature"},
      {"%%%%", "not valid base64"},
      {b64("untrusted comment: x\n"), "not a minisign signature"},
      {b64(replaced(kPrehashed, "trusted comment: ", "comment: ")), "not a minisign signature"},
      {b64(replaced(kPrehashed, "untrusted comment:", "comment:")), "not a minisign signature"},
      {b64(replaced(kPrehashed, "\nRUSAQ/8L2TeWwhENQNnnx", "\nRUSAQ/8L2TeWwNnnx")), "bytes instead of 74"},
      {b64(replaced(kPrehashed, "\nRUSAQ", "\nRXSAQ")), "unsupported signature algorithm"},
      {b64(replaced(kPrehashed, "6zhX8eRnz3eks+Km", "6zhX8eRnz3eks+K")), "global signature is not valid base64"},
      {b64(replaced(kPrehashed, "6zhX8eRnz3eks+Km", "")), "bytes instead of 64"},
      {b64(kPrehashed + "extra\n"), "unexpected text"},
  };
  for (const auto& [text, message] : cases) {
    auto r = minisign::parse_signature(text);
    ASSERT_FALSE(r) << message;
    EXPECT_NE(r.error().find(message), std::string::npos) << r.error();
    EXPECT_TRUE(r.error().starts_with("The update signature is invalid: "));
  }
}

// There are three outcomes: a version, no version, or an error when two stated versions disagree.
TEST(SignedVersion, FromTheTrustedComment) {
  struct Case {
    const char* comment;
    std::optional<std::string> version;
    bool ok = true;
  };
  // The comment is split at blanks and tabs, and a field counts only if it begins with `version:`.
  // So `myversion:1.0.2` and `file:version:1.0.2` state nothing. A bare `version:` gives an empty
  // string, which is not the same as no version. Repeating the same version is fine.
  const Case cases[] = {
      {"timestamp:1 file:kewo.AppImage version:1.0.2", "1.0.2"},
      {"version:1.0.2", "1.0.2"},
      {"timestamp:1\tfile:x\tversion:1.0.2-rc.1\thashed", "1.0.2-rc.1"},
      {"  version:1.0.2  ", "1.0.2"},
      {"version:1.0.2 version:1.0.2", "1.0.2"},
      {"timestamp:1797650138\tfile:data\thashed", std::nullopt},
      {"", std::nullopt},
      {"myversion:1.0.2 file:version:1.0.2", std::nullopt},
      {"version:", ""},
      {"version:1.0.2 version:1.0.3", std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto r = signed_version(c.comment);
    ASSERT_EQ(r.has_value(), c.ok) << c.comment;
    if (c.ok) {
      EXPECT_EQ(*r, c.version) << c.comment;
    }
  }
}

TEST(VerifyRelease, BindsTheSignatureToTheAnnouncedVersion) {
  struct Case {
    const char* name;
    std::string sig_file;
    const char* announced;
    const char* error;  // nullptr: accepted
  };
  // The signed and the announced version are compared in parsed form, so `v1.0.2` matches `1.0.2`,
  // while `1.0.2-rc.1` does not. The row for key B states the right version and must still fail,
  // on the key.
  const Case cases[] = {
      {"prehashed, same version", kPrehashed, "1.0.2", nullptr},
      {"legacy, same version", kLegacy, "1.0.2", nullptr},
      {"announced with a leading v", kPrehashed, "v1.0.2", nullptr},
      {"other version announced", kPrehashed, "1.0.3",
       "The update was signed for version 1.0.2 but the update endpoint announced version 1.0.3. The endpoint "
       "response may have been tampered with to force installing a different release."},
      {"pre-release announced", kLegacy, "1.0.2-rc.1",
       "The update was signed for version 1.0.2 but the update endpoint announced version 1.0.2-rc.1. The endpoint "
       "response may have been tampered with to force installing a different release."},
      // A plain signature (no version stated) is checked by key and data alone.
      {"no version in the trusted comment", kPlain, "1.0.2", nullptr},
      {"no version in the trusted comment, any announced version", kPlain, "7.0.0-beta", nullptr},
      {"signed by another key", kByKeyB, "1.0.2",
       "The signature was created with a different key than the one provided"},
      {"not a signature", "nonsense", "1.0.2", "The update signature is invalid: it is not a minisign signature"},
  };
  const auto k = key(kKeyA);
  for (const auto& c : cases) {
    auto announced = parse_version(c.announced);
    ASSERT_TRUE(announced);
    const std::string text = c.sig_file == "nonsense" ? b64("nonsense") : b64(c.sig_file);
    auto r = verify_release(kData, text, k, *announced);
    if (!c.error) {
      EXPECT_TRUE(r) << c.name << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.name;
      // Only the beginning of the message is compared, so text may follow it.
      EXPECT_TRUE(r.error().starts_with(c.error)) << c.name << ": " << r.error();
    }
  }
}

}  // namespace
}  // namespace platform::updater
