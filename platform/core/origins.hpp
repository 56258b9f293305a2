// The framework's own origins.
#pragma once

namespace platform {

// Pages are served on this scheme, host "localhost".
inline constexpr const char* kContentScheme = "kewoapp";
inline constexpr const char* kContentOrigin = "kewoapp://localhost";
// The http and https forms of the content origin use this host.
inline constexpr const char* kContentLocalHost = "kewoapp.localhost";
// The private scheme of the command bridge.
inline constexpr const char* kIpcScheme = "ipc";

}  // namespace platform
