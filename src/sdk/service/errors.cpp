/*
 * Renders service errors as text, leaving out the code or message when there is none, and
 * completes error metadata with the request id from the response headers.
 */
#include "sdk/service/errors.hpp"

#include "sdk/config/types.hpp"

namespace quillon::sdk::service {

void Unhandled::display(Formatter& f) const {
  if (auto code = meta_.code()) {
    f.write("unhandled error (");
    f.write(*code);
    f.write(")");
  } else {
    f.write("unhandled error");
  }
}

void ModeledException::display(Formatter& f) const {
  f.write(display_name_);
  if (message_) {
    f.write(": ");
    f.write(*message_);
  }
}

void ModeledException::debug(Formatter& f) const {
  // The two OAuth fields are printed only for exceptions marked as such.
  auto s = f.debug_struct(name_);
  if (oauth_) s.field("error", error_).field("error_description", error_description_);
  s.field("message", message_).field("meta", meta_).finish();
}

void apply_request_id_and_build(metadata::Builder builder, const http::Headers& headers, ErrorMetadata& out) {
  // Must precede build(), or the metadata would lack the request id.
  config::apply_request_id(builder, headers);
  out = builder.build();
}

}  // namespace quillon::sdk::service
