// Finishing custom-scheme requests. Main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace platform {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Answers the request with a status, headers (Content-Type among them) and a
// body. Takes over nothing: the caller keeps its own reference.
void finish_scheme_request(WebKitURISchemeRequest* request, int status, const HeaderList& headers, std::string body);
void finish_scheme_request(WebKitURISchemeRequest* request, int status, const HeaderList& headers,
                           std::vector<std::uint8_t> body);

// One request header, or "" when absent.
std::string scheme_request_header(WebKitURISchemeRequest* request, const char* name);

}  // namespace platform
