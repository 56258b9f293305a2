// Fuzzes the release-manifest parser, the version and endpoint helpers, and
// the minisign public-key and signature parsers and verifier. The first
// byte picks the target. Beyond "no crash": nothing may verify against the
// fixed key except the two genuine signatures of the sample data, and a
// foreign key may never verify them.
#include <sodium.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/plugins/updater/manifest.hpp"
#include "platform/plugins/updater/minisign.hpp"
#include "platform/plugins/updater/semver.hpp"
#include "platform/plugins/updater/verify.hpp"

namespace {

using namespace platform::updater;

// Made with the minisign tool; the secret key is gone.
const std::string kData = "kewo update payload\n";
// Plain text, as the tool writes it; fixed() puts the whole of it through base64 once more,
// because the parsers are given the encoded form.
const std::string kKey =
    "untrusted comment: minisign public key C29637D90BFF4380\n"
    "RWSAQ/8L2TeWwhhSweHrbjYSouaqL8P4rqtQAWsIZoUvmGcqAnYTtREC\n";
const std::string kPrehashed =
    "untrusted comment: signature from minisign secret key\n"
    "RUSAQ/8L2TeWwhENQNnnxLpf+dav7g07Nz9DAmfZp714PxWCJPHEN2OPGfpExLWElzXTtEB5eEErP+/lpDgbJE43puxA0W5Bwgg=\n"
    "trusted comment: timestamp:1700000000 file:kewo.AppImage version:1.0.2\n"
    "6zhX8eRnz3eks+KmU4F+XfyfotOzVCMJS1Tc9iNIDwsDqBc4bGo7WL9RhGPkEsIbBSVSCP6XppTzz+EgIJ7gCw==\n";
// Signs the same kData as kPrehashed, but has tabs instead of spaces between the fields of its
// trusted comment.
const std::string kLegacy =
    "untrusted comment: signature from minisign secret key\n"
    "RWSAQ/8L2TeWwkPa+jML6zcCgZQIcQQoc8jEnC7lmZrZJB4zKaaiaZAq5w3wKb8kwAs1+sao7rSe07mOJB680WXeADu9VtGC7Aw=\n"
    "trusted comment: timestamp:1700000000\tfile:kewo.AppImage\tversion:1.0.2\n"
    "1Cu2+eThROexhuH5WGid9jtk6L3dIhx8N/4u+zoCEnS6CTtiSqTuxN/QmgeTTKQ8irPt087t7g+g19yU/5M1Ag==\n";

std::string b64(const std::string& s) {
  // The encoded length counts a terminating NUL: 20 input bytes give 28 characters plus the NUL,
  // 29 in all, and pop_back() then trims the string to 28.
  std::string out(sodium_base64_ENCODED_LEN(s.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(s.data()), s.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

struct Fixed {
  minisign::PublicKey key;
  minisign::Signature genuine[2];
};

// Parses the constants once, on first use, and shares the result between runs. The parse results
// are dereferenced unchecked, so an edit to the constants must leave them parseable.
const Fixed& fixed() {
  static const Fixed f = [] {
    Fixed x;
    x.key = *minisign::parse_public_key(b64(kKey));
    x.genuine[0] = *minisign::parse_signature(b64(kPrehashed));
    x.genuine[1] = *minisign::parse_signature(b64(kLegacy));
    return x;
  }();
  return f;
}

// Compares parsed fields rather than text, so two texts that parse to the same values count as one
// signature.
bool same(const minisign::Signature& a, const minisign::Signature& b) {
  return a.prehashed == b.prehashed && a.key_id == b.key_id && a.signature == b.signature &&
         a.trusted_comment == b.trusted_comment && a.global_signature == b.global_signature;
}

// Aborts rather than using assert, so the checks stay active in builds that define NDEBUG.
void check(bool ok) {
  if (!ok) std::abort();
}

void fuzz_manifest(std::string_view in) {
  auto m = parse_release_manifest(in);
  if (!m) return;
  for (auto kind : {PackageKind::unknown, PackageKind::appimage, PackageKind::deb, PackageKind::rpm})
    (void)select_download(*m, kind);
  auto again = parse_version(m->version.to_string());
  check(again && identical(*again, m->version));
  if (m->pub_date) check(is_rfc3339(*m->pub_date));
}

void fuzz_public_key(std::string_view in) {
  auto key = minisign::parse_public_key(in);
  if (!key) return;
  for (const auto& sig : fixed().genuine) {
    // Once a signature verifies, both the key bytes and the key id must equal the fixed ones; a
    // failed verification passes without a check.
    if (minisign::verify(*key, sig, kData)) check(key->key == fixed().key.key && key->key_id == fixed().key.key_id);
  }
}

void fuzz_signature(std::string_view in) {
  const std::size_t nul = in.find('\0');
  const std::string_view text = in.substr(0, nul);
  // Without the test for npos, nul + 1 would wrap to 0 and the whole input would become the data.
  // "sig", NUL, "abc" splits into "sig" and "abc"; input without a NUL is all signature, with
  // empty data.
  const std::string_view data = nul == std::string_view::npos ? std::string_view() : in.substr(nul + 1);
  auto sig = minisign::parse_signature(text);
  if (!sig) return;
  if (minisign::verify(fixed().key, *sig, data)) {
    check(data == kData && (same(*sig, fixed().genuine[0]) || same(*sig, fixed().genuine[1])));
  }
  static const Version announced = *parse_version("1.0.2");
  if (verify_release(data, text, fixed().key, announced)) check(data == kData);
}

void fuzz_text(std::string_view in) {
  auto v = parse_version(in);
  if (v) {
    auto again = parse_version(v->to_string());
    check(again && identical(*again, *v));
    static const Version one = *parse_version("1.0.1");
    const auto c = compare(*v, one);
    // Swapping the operands must reverse the ordering: for 1.0.2, c is greater, 0 <=> c is less,
    // and compare(one, *v) must be less too.
    check(compare(one, *v) == (0 <=> c));
  }
  (void)signed_version(in);
  (void)is_rfc3339(in);
  (void)expand_endpoint(in, EndpointVariables{"1.0.1", "linux", "x86_64", "appimage"});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  // Must come before bytes[0] is read and before size - 1, which would wrap at 0. A first byte of
  // 6 gives 6 % 4 = 2, the signature target.
  if (size == 0) return 0;
  const std::string_view in(reinterpret_cast<const char*>(bytes) + 1, size - 1);
  switch (bytes[0] % 4) {
    case 0:
      fuzz_manifest(in);
      break;
    case 1:
      fuzz_public_key(in);
      break;
    case 2:
      fuzz_signature(in);
      break;
    default:
      fuzz_text(in);
      break;
  }
  return 0;
}
