// Any URL text, as given and as a path under our origin, is answered with 200
// or 500 and a content type; nothing crashes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "assets/kewo_test_assets.hpp"
#include "platform/content/content_type.hpp"
#include "platform/content/serve.hpp"
#include "src/manifest/csp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto policy = kewo::manifest::content_security_policy("api.kewo.example", "rtc.kewo.example");
  constexpr std::string_view origin = "kewoapp://localhost";
  const std::string input(reinterpret_cast<const char*>(data), size);
  for (const std::string& url : {input, std::string(origin) + "/" + input}) {
    const auto r = platform::content::serve(kewo_test_assets(), policy, origin, url, "__KEWO_SCRIPT_NONCE__");
    if (r.status != 200 && r.status != 500) __builtin_trap();
    if (r.header("Content-Type") == nullptr || r.header("Access-Control-Allow-Origin") == nullptr) __builtin_trap();
    if (r.status == 200 && r.body.empty()) __builtin_trap();
  }
  // The signatures read only what is there.
  (void)platform::content::content_type(input, {data, size});
  return 0;
}
