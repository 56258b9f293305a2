// Where the running program lives.
#pragma once

#include <string>

#include "platform/core/result.hpp"

namespace platform {

// This executable, as /proc/self/exe names it.
Result<std::string> executable_path();

// The program file a desktop should start to run this program again: the
// AppImage file when running from one (APPIMAGE, absolute), else this
// executable.
Result<std::string> program_file_path();

}  // namespace platform
