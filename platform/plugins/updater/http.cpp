/*
 * Performs one blocking HTTPS GET with libcurl and returns the status and the body in memory.
 * `http_get` sets up a fresh handle and lends it a `Transfer` on its own stack; during
 * `curl_easy_perform`, curl calls `on_data` for the chunks of the body. `on_data` can only stop
 * curl by its return value, so it leaves the reason in the `Transfer`, where `http_get` looks
 * before it considers curl's own code.
 */
#include "platform/plugins/updater/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/plugins/updater/settings.hpp"

namespace platform::updater {
namespace {

// Global set-up must not race with itself, and transfers may start on several threads, so it runs
// once for the process.
void ensure_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  CURL* curl = nullptr;
  const HttpRequest* request = nullptr;
  GrowBuffer body;
  bool too_large = false;
  // Set at the first chunk, so the announced length is used for sizing only once.
  bool reserved = false;
  std::string failure;  // e.g. out of memory
};

// Returning anything other than the number of bytes offered makes curl abort with a write error.
std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  curl_off_t length = -1;
  curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  // Counts what really arrives, so the limit also holds when no length was announced or the
  // announced one was too small. With `max_bytes` left at 0, any body byte is refused.
  if (t->body.size() + n > t->request->max_bytes) {
    t->too_large = true;
    return 0;  // aborts the transfer
  }
  // With a Content-Length the buffer is sized once; without one it grows
  // by doubling up to the limit, by remapping (no copy).
  std::size_t want = 0;
  if (!t->reserved) {
    t->reserved = true;
    if (length > 0 && static_cast<std::uint64_t>(length) <= t->request->max_bytes)
      want = static_cast<std::size_t>(length);
  }
  // Without a length, a first chunk of 16384 bytes asks for 16384 and `reserve` makes that 65536;
  // when those are full, 131072 is asked for. Capping at `max_bytes` still leaves room for this
  // chunk, as the sum was checked above.
  if (t->body.size() + n > std::max(want, t->body.capacity()))
    want = std::min(std::max(t->body.capacity() * 2, t->body.size() + n), t->request->max_bytes);
  if (want > t->body.capacity()) {
    if (auto r = t->body.reserve(want); !r) {
      t->failure = r.error();
      return 0;
    }
  }
  if (auto r = t->body.append(data, n); !r) {
    t->failure = r.error();
    return 0;
  }
  if (t->request->on_chunk)
    t->request->on_chunk(n,
                         length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt);
  return n;
}

// Treats an empty variable as unset, so an empty CURL_CA_BUNDLE still lets SSL_CERT_FILE apply.
const char* env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

}  // namespace

Result<HttpResponse> http_get(const HttpRequest& request, const HttpLimits& limits) {
  if (!is_https_url(request.url))
    return fail("Refusing to fetch `" + request.url + "`: only https addresses are allowed");
  ensure_curl();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return fail("Could not start an HTTP transfer");
  const std::string accept = "Accept: " + request.accept;
  // curl keeps a pointer to this list and does not copy it, so it has to live until the transfer
  // is over.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(curl_slist_append(nullptr, accept.c_str()),
                                                                      curl_slist_free_all);
  Transfer t;
  t.curl = curl.get();
  t.request = &request;
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // Like the curl tool: a CA bundle named in the environment replaces the
  // system's (this is how a private deployment or a test trusts its own CA).
  if (const char* ca = env("CURL_CA_BUNDLE") ? env("CURL_CA_BUNDLE") : env("SSL_CERT_FILE"))
    curl_easy_setopt(c, CURLOPT_CAINFO, ca);
  // Keeps curl from using signals for its time-outs, which would not suit a process with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, limits.connect_timeout_s);
  if (request.timeout_s > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT, request.timeout_s);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes_per_s);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, limits.low_speed_time_s);
  // Lets curl give up early when the announced length is already over the limit; `on_data` does
  // the exact count.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_bytes));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  if (!request.user_agent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);

  const CURLcode rc = curl_easy_perform(c);
  // An abort from `on_data` reaches us as a plain write error, so its recorded reasons are tested
  // before `rc` to keep the message precise.
  if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED)
    return fail("The answer of `" + request.url + "` is larger than the limit of " + std::to_string(request.max_bytes) +
                " bytes");
  if (!t.failure.empty()) return fail("The request to `" + request.url + "` failed: " + t.failure);
  // The requested address passed the https check above, so this code is put down to a redirect.
  if (rc == CURLE_UNSUPPORTED_PROTOCOL)
    return fail("Refusing to follow a redirect of `" + request.url + "` to an address that is not https");
  if (rc != CURLE_OK)
    return fail("The request to `" + request.url + "` failed: " + (errbuf[0] ? errbuf : curl_easy_strerror(rc)));
  HttpResponse r;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  r.body = std::move(t.body);
  return r;
}

}  // namespace platform::updater
