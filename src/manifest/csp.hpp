// The content security policy of the main window's pages.
#pragma once

#include <string_view>

#include "platform/content/policy.hpp"

namespace kewo::manifest {

// The thirteen directives in alphabetical order, with `connect-src` limited to
// the page itself, the command bridge and the two servers (https and wss by
// origin), and `style-src` exempt from added hashes and nonces. The hosts are
// the build settings KEWO_API_HOST and KEWO_MEDIA_HOST.
platform::content::Policy content_security_policy(std::string_view api_host, std::string_view media_host);

}  // namespace kewo::manifest
