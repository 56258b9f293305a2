#include "platform/window/scheme.hpp"

#include <libsoup/soup.h>

#include "platform/core/glib.hpp"
#include "platform/core/runtime.hpp"

namespace platform {

namespace {

// The body is handed to WebKit without a copy.
template <class Body>
void finish_with(WebKitURISchemeRequest* request, int status, const HeaderList& headers, Body body) {
  assert_main_thread();
  const gsize size = body.size();
  auto* owned = new Body(std::move(body));
  glib::Bytes bytes(g_bytes_new_with_free_func(
      owned->data(), size, [](gpointer p) { delete static_cast<Body*>(p); }, owned));
  glib::Object<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  glib::Object<WebKitURISchemeResponse> owner(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  WebKitURISchemeResponse* response = owner.get();
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  // With explicit headers WebKit ignores set_content_type: Content-Type goes in here.
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) {
    soup_message_headers_append(h, name.c_str(), value.c_str());
    // Navigations take the MIME type from the response itself, not from its
    // headers; without it a page whose address has no suffix is refused.
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
      webkit_uri_scheme_response_set_content_type(response, value.c_str());
    }
  }
  webkit_uri_scheme_response_set_http_headers(response, h);
  webkit_uri_scheme_request_finish_with_response(request, response);
}

}  // namespace

void finish_scheme_request(WebKitURISchemeRequest* request, int status, const HeaderList& headers, std::string body) {
  finish_with(request, status, headers, std::move(body));
}

void finish_scheme_request(WebKitURISchemeRequest* request, int status, const HeaderList& headers,
                           std::vector<std::uint8_t> body) {
  finish_with(request, status, headers, std::move(body));
}

std::string scheme_request_header(WebKitURISchemeRequest* request, const char* name) {
  assert_main_thread();
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (!headers) return "";
  const char* value = soup_message_headers_get_one(headers, name);
  return value ? value : "";
}

}  // namespace platform
