// HTTPS GET over libcurl for the updater: https only (redirects included),
// certificates always verified, bounded time and size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/core/result.hpp"
#include "platform/plugins/updater/buffer.hpp"

namespace platform::updater {

struct HttpLimits {
  long connect_timeout_s = 30;
  long manifest_timeout_s = 120;              // a whole manifest request
  std::size_t manifest_max_bytes = 1u << 20;  // 1 MiB
  std::size_t download_max_bytes = 1u << 30;  // 1 GiB, held in memory
  long low_speed_bytes_per_s = 1024;          // abort below this rate ...
  long low_speed_time_s = 60;                 // ... sustained this long
};

// Called per received chunk with its size and the announced Content-Length.
using ChunkReport = std::function<void(std::size_t chunk, std::optional<std::uint64_t> content_length)>;

struct HttpRequest {
  std::string url;
  std::string accept;
  std::string user_agent;
  std::size_t max_bytes = 0;
  long timeout_s = 0;  // 0: no overall limit (the low-speed abort still applies)
  ChunkReport on_chunk;
};

struct HttpResponse {
  long status = 0;
  GrowBuffer body;
};

// A transport failure (refused address, TLS, time-out, too large) is an
// error; any HTTP status is a response.
Result<HttpResponse> http_get(const HttpRequest& request, const HttpLimits& limits);

}  // namespace platform::updater
