/*
 * Answers a page request from the context's asset table under its policy and origin, or with a
 * plain-text status 500 when the context has no table.
 */
#include "platform/app/page_server.hpp"

#include "platform/content/serve.hpp"

namespace platform {

PageResponse serve_page(const Context& context, std::string_view url) {
  if (!context.assets) {
    PageResponse out;
    out.status = 500;
    out.headers = {{"Content-Type", "text/plain"}};
    const std::string_view text = "no web client is embedded";
    out.body.assign(text.begin(), text.end());
    return out;
  }
  return content::serve(*context.assets, context.security.csp, context.identity.origin(), url,
                        context.identity.nonce_placeholder);
}

}  // namespace platform
