/*
 * Moves HTTP messages part by part between the client's types and the two library generations'
 * shapes. The step that can be refused comes first, headers on the way in and extensions on the
 * way out, and the other parts are moved only after it succeeds. Responses of both generations
 * share one template. Cases that the types' own rules exclude go to internal_fault instead of
 * being returned as errors.
 */
#include "sdk/runtime/message.hpp"

#include "sdk/types/fault.hpp"

namespace quillon::sdk::http {

std::expected<StatusCode, HttpError> StatusCode::try_from(std::uint16_t code) {
  // Both ends are included: 100 and 999 pass, 99 and 1000 are refused.
  if (code < 100 || code > 999) return std::unexpected(HttpError(HttpError::Kind::InvalidStatusCode));
  return StatusCode(code);
}

std::expected<ExtensionMap, HttpError> Extensions::try_into_h0() && {
  // Refuses when this map would lose values that only the other holds. Comparing counts is enough,
  // because insert writes to both maps and so one map's types always include the other's. Starting
  // from_h0 with 3 entries and inserting one new type gives 4 here and 1 there: this conversion
  // passes and try_into_h1 is refused.
  if (size_1x() > size_02x()) return std::unexpected(HttpError(HttpError::Kind::InvalidExtensions));
  return extensions_02x_ ? std::move(*extensions_02x_) : ExtensionMap{};
}

std::expected<ExtensionMap, HttpError> Extensions::try_into_h1() && {
  if (size_02x() > size_1x()) return std::unexpected(HttpError(HttpError::Kind::InvalidExtensions));
  return extensions_1x_ ? std::move(*extensions_1x_) : ExtensionMap{};
}

void Extensions::debug(Formatter& f) const {
  f.debug_struct("Extensions").field("extensions_02x", extensions_02x_).field("extensions_1x", extensions_1x_).finish();
}

std::optional<Method> Method::from_text(std::string_view text) {
  // Method names and header names are both HTTP tokens, hence the shared check. The text is stored
  // with its letter case unchanged.
  if (!is_valid_header_name(text)) return std::nullopt;
  return Method(std::string(text));
}

std::expected<Request, HttpError> Request::try_from(LibRequest<Generation::Legacy> request) {
  auto headers = Headers::try_from(std::move(request.headers));
  if (!headers) return std::unexpected(std::move(headers.error()));
  Request out(std::move(request.body), Uri::from_h0_uri(std::move(request.uri)), std::move(request.method));
  out.headers_ = std::move(*headers);
  out.extensions_ = Extensions::from_h0(std::move(request.extensions));
  return out;
}

std::expected<LibRequest<Generation::Legacy>, HttpError> Request::try_into_h0() && {
  auto extensions = std::move(extensions_).try_into_h0();
  // Returns before any member is moved out, so a refused request still has all its parts.
  if (!extensions) return std::unexpected(std::move(extensions.error()));
  LibRequest<Generation::Legacy> out;
  out.method = std::move(method_);
  out.uri = std::move(uri_).into_h0();
  out.headers = std::move(headers_).h0_headermap();
  out.extensions = std::move(*extensions);
  out.body = std::move(body_);
  return out;
}

std::expected<LibRequest<Generation::Current>, HttpError> Request::try_into_h1() && {
  auto extensions = std::move(extensions_).try_into_h1();
  if (!extensions) return std::unexpected(std::move(extensions.error()));
  LibRequest<Generation::Current> out;
  // The URI is parsed again from its text, and before the members are moved into the result.
  auto uri = ParsedUri::parse(uri_.as_string());
  if (!uri) internal_fault("a stored URI text always parses");
  out.method = std::move(method_);
  out.uri = std::move(*uri);
  out.headers = std::move(headers_).h1_headermap();
  out.extensions = std::move(*extensions);
  out.body = std::move(body_);
  return out;
}

std::optional<Request> Request::try_clone() const {
  auto body = body_.try_clone();
  if (!body) return std::nullopt;
  // The extension maps stay absent in the copy, so both count 0 and neither conversion refuses it
  // for its extensions.
  Request copy(std::move(*body), uri_, method_);
  copy.headers_ = headers_;
  return copy;
}

void Request::debug(Formatter& f) const {
  f.debug_struct("Request")
      .field("body", body_)
      .field("uri", uri_)
      .field("method", method_)
      .field("extensions", extensions_)
      .field("headers", headers_)
      .finish();
}

template <Generation G>
std::expected<Response, HttpError> Response::from_lib(LibResponse<G> response) {
  auto headers = Headers::try_from(std::move(response.headers));
  if (!headers) return std::unexpected(std::move(headers.error()));
  auto status = StatusCode::try_from(response.status);
  if (!status) internal_fault("library statuses are within 100..999");
  Response out(*status, std::move(response.body));
  out.headers_ = std::move(*headers);
  // G picks the map to fill, and only the chosen branch runs, so the extensions are moved once.
  out.extensions_ = G == Generation::Legacy ? Extensions::from_h0(std::move(response.extensions))
                                            : Extensions::from_h1(std::move(response.extensions));
  return out;
}

std::expected<Response, HttpError> Response::try_from(LibResponse<Generation::Legacy> response) {
  return from_lib(std::move(response));
}

std::expected<Response, HttpError> Response::try_from(LibResponse<Generation::Current> response) {
  return from_lib(std::move(response));
}

void Response::debug(Formatter& f) const {
  f.debug_struct("Response")
      .field("status", status_)
      .field("headers", headers_)
      .field("body", body_)
      .field("extensions", extensions_)
      .finish();
}

}  // namespace quillon::sdk::http
