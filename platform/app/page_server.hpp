#pragma once

#include <string>
#include <string_view>

#include "platform/app/context.hpp"
#include "platform/content/serve.hpp"

namespace platform {

using PageResponse = content::Response;

// Answers one request on the content origin from the context's asset table.
// Runs on a worker thread.
PageResponse serve_page(const Context& context, std::string_view url);

}  // namespace platform
