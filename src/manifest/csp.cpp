/*
 * Builds the page policy as a directive table, with the two server hosts filled into connect-src.
 */
#include "src/manifest/csp.hpp"

#include <string>

namespace kewo::manifest {

platform::content::Policy content_security_policy(std::string_view api_host, std::string_view media_host) {
  // Copied because a string_view cannot be joined to a literal with +.
  const std::string api(api_host), media(media_host);
  platform::content::Policy p;
  p.directives = {
      {"base-uri", "'none'"},
      {"connect-src",
       "'self' ipc: http://ipc.localhost https://" + api + " wss://" + api + " https://" + media + " wss://" + media},
      {"default-src", "'self'"},
      {"font-src", "'self'"},
      {"form-action", "'self'"},
      {"frame-ancestors", "'none'"},
      {"frame-src", "'none'"},
      {"img-src", "'self' blob: data:"},
      {"media-src", "'self' blob:"},
      {"object-src", "'none'"},
      {"script-src", "'self' 'wasm-unsafe-eval'"},
      {"style-src", "'self' 'unsafe-inline'"},
      {"worker-src", "'self' blob:"},
  };
  p.exempt = {"style-src"};
  return p;
}

}  // namespace kewo::manifest
