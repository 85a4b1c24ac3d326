/*
 * Both debug forms write a fixed marker in the body field and never read the body, while the
 * headers, the extensions and the uri, method or status are passed on to the formatter.
 */
#include "sdk/orchestrator/log_forms.hpp"

namespace quillon::sdk::orchestrator {

namespace {
constexpr std::string_view kRedacted = "** REDACTED **";
}

void BodilessRequest::debug(Formatter& f) const {
  f.debug_struct("Request")
      .field("body", kRedacted)
      .field("uri", r.uri())
      .field("method", r.method())
      .field("extensions", r.extensions())
      .field("headers", r.headers())
      .finish();
}

void BodilessResponse::debug(Formatter& f) const {
  f.debug_struct("Response")
      .field("status", r.status())
      .field("headers", r.headers())
      .field("body", kRedacted)
      .field("extensions", r.extensions())
      .finish();
}

}  // namespace quillon::sdk::orchestrator
