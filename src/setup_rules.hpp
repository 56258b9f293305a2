// The pure rules of the setup step: which addresses the main web view may
// navigate to, and the start-hidden option.
#pragma once

#include <string>
#include <vector>

#include "platform/url/url.hpp"

namespace kewo {

// The local development server, admitted only when `development` is on.
inline constexpr int kDevServerPort = 5173;

// True for the content scheme on host "localhost", and for https or http on
// the content scheme's ".localhost" host; with `development`, also
// http://localhost:5173. Everything else is refused.
bool allow_navigation(const platform::url::Url& address, bool development = false);

// Whether any argument (the program path included) is exactly "--hidden".
bool has_hidden_flag(const std::vector<std::string>& args);

}  // namespace kewo
