// One download into memory, then its peak RSS: the updater's http_get
// ("grow") or a plain std::string appended to from curl's write callback
// ("string", the usual way, as a baseline). Prints one JSON line.
#include <curl/curl.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/plugins/updater/http.hpp"

namespace {

// On Linux the value is in KiB and is a high-water mark that never falls, so a process can measure
// just one download meaningfully.
long peak_rss_kib() {
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

struct Sink {
  std::string body;
  std::size_t max = 0;
};

// curl calls this once per received chunk. Returning fewer bytes than were offered makes curl
// abort the transfer: with a maximum of 1000 and 900 bytes held, a chunk of 200 is refused whole
// and the 900 stay.
std::size_t append(char* data, std::size_t size, std::size_t count, void* user) {
  auto* s = static_cast<Sink*>(user);
  if (s->body.size() + size * count > s->max) return 0;
  s->body.append(data, size * count);
  return size * count;
}

std::size_t string_download(const std::string& url, std::size_t max) {
  Sink s;
  s.max = max;
  CURL* c = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // The curl command line tool reads this variable by itself, but libcurl doesn't, so it is passed
  // on here.
  if (const char* ca = std::getenv("CURL_CA_BUNDLE")) curl_easy_setopt(c, CURLOPT_CAINFO, ca);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, append);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &s);
  curl_easy_perform(c);
  curl_easy_cleanup(c);
  return s.body.size();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_download grow|string URL MAX_BYTES\n");
    return 2;
  }
  const std::string mode = argv[1], url = argv[2];
  const std::size_t max = std::stoull(argv[3]);
  const long before = peak_rss_kib();
  const auto t0 = std::chrono::steady_clock::now();
  std::size_t bytes = 0;
  std::string error;
  if (mode == "grow") {
    platform::updater::HttpRequest req;
    req.url = url;
    req.accept = "application/octet-stream";
    req.max_bytes = max;
    platform::updater::HttpLimits limits;
    // The request and the limits each carry a cap; both get the command line value.
    limits.download_max_bytes = max;
    auto r = platform::updater::http_get(req, limits);
    if (r)
      bytes = r->body.size();
    else
      error = r.error();
  } else {
    bytes = string_download(url, max);
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // The body from http_get is already destroyed here, yet its memory still shows in the peak. A
  // failed download prints 0 bytes and the extra "stopped" member.
  std::printf(
      "{\"mode\": \"%s\", \"bytes\": %zu, \"seconds\": %.3f, \"rss_before_kib\": %ld, \"peak_rss_kib\": %ld%s}\n",
      mode.c_str(), bytes, s, before, peak_rss_kib(), error.empty() ? "" : ", \"stopped\": true");
  return 0;
}
