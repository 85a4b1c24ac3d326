/*
 * Turns core arguments into encoded store requests and encoded answers back into core results, as
 * one builder and one reader per operation. Builders convert attributes and extract the store
 * handle before encoding, so bad input ends as an error with no bytes produced. The readers share
 * one path: decode, accept the body type the operation expects, map an error body to the
 * operation's error type, and treat the rest as a failed function. No state is kept between
 * building a request and reading its answer.
 */
#include "provider/cert_store_marshaling.hpp"

#include "log/log.hpp"

#include <fmt/format.h>

#include <string_view>
#include <utility>

namespace quillon::provider::cert_store_marshaling {
namespace {

using core::AttributeKind;

// Which operation an answer belongs to: two error kinds mean different
// things to different operations.
enum class Operation : std::uint8_t { Create, Destroy, Search, ReadSelected, ReadAll, Set };

// E is the operation's own error type and must be constructible from the common provider error;
// that lets the shared helpers serve all operations.
template <class E>
E function_failed() {
  return E(core::CommonProviderError(core::CommonProviderError::FunctionFailed{}));
}

template <class E>
E not_store_certificate() {
  return E(core::CertificateObjectError(core::CertificateObjectError::NotStoreCertificate));
}

// The id is made here and not handed back to the builder, and read_answer goes by the type of the
// body.
Bytes encode(ext::RequestBody body) {
  const std::string json = ext::encode_request(ext::Request{ext::new_request_id(), std::move(body)});
  return Bytes(json.begin(), json.end());
}

// All or nothing: with a first and third attribute that convert and a second that does not, the
// error names the second, the third is not looked at and the converted first is dropped.
template <class E>
std::expected<std::vector<ext::Attribute>, E> convert_all(std::vector<core::Attribute> attributes) {
  std::vector<ext::Attribute> converted;
  converted.reserve(attributes.size());
  for (auto& attribute : attributes) {
    // The converter consumes its argument, so the error needs a copy made beforehand to carry the
    // refused attribute.
    auto copy = attribute;
    auto model = core_to_model_attribute(std::move(attribute));
    if (!model) {
      return std::unexpected(
          E(core::CommonAttributeError(core::CommonAttributeErrorCases::InvalidAttribute{std::move(copy)})));
    }
    converted.push_back(std::move(*model));
  }
  return converted;
}

// Nested types of E decide at compile time which errors an operation can express; a kind it cannot
// express falls back to a failed function.
template <class E>
E map_error_kind(const ext::ErrorKind& kind, Operation operation) {
  using K = ext::ErrorKindCase;
  switch (kind.kind) {
    case K::DuplicateAttribute:
      // The kinds named by the store are translated one for one, so a type without a core kind
      // shows up as Unknown in the error.
      return E(core::CommonAttributeError(
          core::CommonAttributeErrorCases::DuplicateAttributeSet{core_kinds(kind.attributes)}));
    case K::InvalidAttributeValue:
      return E(core::CommonAttributeError(
          core::CommonAttributeErrorCases::InvalidAttributeValueSet{core_kinds(kind.attributes)}));
    case K::ThroughputLimitExceeded: return E(core::CommonDeviceError(core::CommonDeviceError::Throttled));
    case K::ObjectNotFound:
      // Only an error type with an Object case can say that the certificate is missing.
      if constexpr (requires { typename E::Object; }) {
        return E(core::CertificateObjectError(core::CertificateObjectError::CertificateNotFound));
      }
      return function_failed<E>();
    case K::InvalidParameterValue:
      // Tried in this order: an error type with its own InvalidParameter case uses it, reading all
      // attributes reports an invalid template, and the others report a failed function.
      if constexpr (requires { typename E::InvalidParameter; }) return E(typename E::InvalidParameter{});
      if (operation == Operation::ReadAll) {
        return E(core::CommonAttributeError(core::CommonAttributeErrorCases::InvalidTemplate{}));
      }
      return function_failed<E>();
    default: return function_failed<E>();
  }
}

// Makes raw answer bytes printable for the log. For the bytes 41 C3 28 the lead C3 asks for two
// bytes but 28 is no continuation, so the result is "A", U+FFFD, "(".
std::string replacement_text(Answer answer) {
  // Invalid UTF-8 sequences become U+FFFD, one per offending byte.
  std::string out;
  std::size_t i = 0;
  while (i < answer.size()) {
    const std::uint8_t lead = answer[i];
    // The high bits of the lead byte give the sequence length; 0 marks a byte that cannot start
    // one, such as a stray continuation byte.
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    // The length test must come before the loop, which reads up to length - 1 bytes ahead. A
    // three-byte sequence cut to two bytes at the end fails here.
    bool valid = length != 0 && i + length <= answer.size();
    for (std::size_t k = 1; valid && k < length; ++k) valid = (answer[i + k] & 0xC0) == 0x80;
    if (!valid) {
      out += "\xEF\xBF\xBD";
      // Steps over one byte only, so the next byte is examined as a possible lead and valid text
      // after a bad byte survives.
      ++i;
      continue;
    }
    out.append(reinterpret_cast<const char*>(answer.data() + i), length);
    i += length;
  }
  return out;
}

std::string hex_of(Answer answer) {
  std::string out;
  out.reserve(answer.size() * 2);
  // Two digits per byte with a leading zero keep byte borders readable: 0A FF becomes "0aff".
  for (const std::uint8_t byte : answer) out += fmt::format("{:02x}", byte);
  return out;
}

// The answer's body when it is the operation's own case; the operation's
// error otherwise. The search logs what it could not use.
template <class Body, class E>
std::expected<Body, E> read_answer(Answer answer, Operation operation) {
  // Fails when the bytes are not a response the decoder accepts; the search logs them both as text
  // and as hex, since the text form loses the invalid bytes.
  auto decoded = ext::decode_response(answer);
  if (!decoded) {
    if (operation == Operation::Search) {
      log::error(kFindTarget,
                 "Find Certificates response JSON deserialization failed. Error: <{}>, response value: <{}>, hex: <{}>",
                 decoded.error().to_string(), replacement_text(answer), hex_of(answer));
    }
    return std::unexpected(function_failed<E>());
  }
  // The expected case is tested before the error case; a well-formed answer to some other
  // operation matches neither and falls through to the failure below.
  if (auto* body = std::get_if<Body>(&decoded->body)) return std::move(*body);
  if (auto* error = std::get_if<ext::ErrorResponse>(&decoded->body)) {
    return std::unexpected(map_error_kind<E>(error->kind, operation));
  }
  if (operation == Operation::Search) {
    log::error(kFindTarget, "Unexpected response body received for find certificates process response. Value: {}",
               replacement_text(answer));
  }
  return std::unexpected(function_failed<E>());
}

// One value per element in the same order; an element that cannot be represented still takes its
// place as a marker.
std::vector<core::AttributeValue> values_of(std::vector<ext::MaybeAttribute> attributes) {
  std::vector<core::AttributeValue> values;
  values.reserve(attributes.size());
  for (auto& attribute : attributes)
    values.push_back(model_attribute_value_to_core_attribute_value(std::move(attribute)));
  return values;
}

}  // namespace

namespace create_object {

std::expected<Bytes, core::CreateCertificateError> create_request(std::vector<core::Attribute> attributes) {
  auto converted = convert_all<core::CreateCertificateError>(std::move(attributes));
  if (!converted) return std::unexpected(std::move(converted.error()));
  return encode(ext::CreateObjectRequest{std::move(*converted)});
}

std::expected<core::BoxedCertificate, core::CreateCertificateError> process_response(Answer answer) {
  auto body = read_answer<ext::CreateObjectResponse, core::CreateCertificateError>(answer, Operation::Create);
  if (!body) return std::unexpected(std::move(body.error()));
  // The new certificate consists of the returned object id alone; its attributes have to be read
  // separately.
  return std::make_unique<ExternalCertificate>(body->object_id);
}

}  // namespace create_object

namespace destroy_object {

std::expected<Bytes, core::DestroyCertificateError> create_request(core::BoxedCertificate certificate) {
  // A null pointer and a certificate of another kind both end as no handle, and so as the same
  // error.
  const auto handle = certificate ? store_handle(*certificate) : std::nullopt;
  // The handle has been copied out, so the object is released here on the success path and on the
  // error path alike.
  certificate.reset();
  if (!handle) return std::unexpected(not_store_certificate<core::DestroyCertificateError>());
  return encode(ext::DestroyObjectRequest{*handle});
}

std::expected<void, core::DestroyCertificateError> process_response(Answer answer) {
  auto body = read_answer<ext::DestroyObjectResponse, core::DestroyCertificateError>(answer, Operation::Destroy);
  if (!body) return std::unexpected(std::move(body.error()));
  return {};
}

}  // namespace destroy_object

namespace find {

std::expected<std::optional<Bytes>, core::FindCertificatesError> create_request(
    std::vector<core::Attribute> template_attributes, std::optional<std::string> start_token,
    std::optional<std::uint64_t> max_items) {
  using E = core::FindCertificatesError;
  // Checked before the template, so too large a count is an error even when the template could
  // match nothing.
  if (max_items && *max_items > kMaxFindItems) {
    log::error(kFindTarget, "Set max certificates for find request to {}, but maximum is {}", *max_items,
               kMaxFindItems);
    return std::unexpected(function_failed<E>());
  }
  std::vector<ext::Attribute> converted;
  converted.reserve(template_attributes.size());
  for (auto& attribute : template_attributes) {
    auto model = core_to_model_attribute(std::move(attribute));
    // An empty optional inside a successful result, unlike convert_all, which makes an error of
    // the same case; callers must test both layers.
    if (!model) return std::optional<Bytes>{};
    converted.push_back(std::move(*model));
  }
  std::optional<std::int32_t> count;
  // The limit is the largest 32-bit signed value, so the cast loses nothing: 2147483647 passes and
  // 2147483648 was refused above. Without max_items the count stays empty.
  if (max_items) count = static_cast<std::int32_t>(*max_items);
  return std::optional<Bytes>(encode(ext::FindObjectsRequest{std::move(converted), std::move(start_token), count}));
}

std::expected<Page, core::FindCertificatesError> process_response(Answer answer) {
  auto body = read_answer<ext::FindObjectsResponse, core::FindCertificatesError>(answer, Operation::Search);
  if (!body) return std::unexpected(std::move(body.error()));
  Page page;
  page.certificates.reserve(body->object_handles.size());
  for (const auto handle : body->object_handles)
    page.certificates.push_back(std::make_unique<ExternalCertificate>(handle));
  // Passed on as the answer gave it, so a missing token stays missing.
  page.next_token = std::move(body->next_token);
  return page;
}

}  // namespace find

namespace get_attribute_values {

// Splits the wanted kinds in two: those with a store type go into the request, the others are
// returned for the caller to answer itself.
std::expected<AttributeRequest, core::GetCertificateAttributesError> create_request(
    const core::Certificate& certificate, std::vector<core::AttributeKind> kinds) {
  using E = core::GetCertificateAttributesError;
  const auto handle = store_handle(certificate);
  if (!handle) return std::unexpected(not_store_certificate<E>());
  std::vector<ext::AttributeType> types;
  AttributeRequest out;
  for (const auto kind : kinds) {
    if (auto type = model_type(kind)) {
      types.push_back(*type);
    } else {
      out.unsupported.push_back(kind);
    }
  }
  // Encoded even when no type was left, so the caller has to compare the counts to see that
  // sending is pointless.
  out.request = encode(ext::GetAttributeValuesRequest{*handle, std::move(types)});
  return out;
}

// Holds only what the store answered; markers for the unsupported kinds are added by the caller.
std::expected<std::vector<core::AttributeValue>, core::GetCertificateAttributesError> process_response(Answer answer) {
  auto body = read_answer<ext::GetAttributeValuesResponse, core::GetCertificateAttributesError>(
      answer, Operation::ReadSelected);
  if (!body) return std::unexpected(std::move(body.error()));
  return values_of(std::move(body->attributes));
}

}  // namespace get_attribute_values

namespace get_all_attribute_values {

std::expected<Bytes, core::GetAllCertificateAttributesError> create_request(const core::Certificate& certificate) {
  const auto handle = store_handle(certificate);
  if (!handle) return std::unexpected(not_store_certificate<core::GetAllCertificateAttributesError>());
  return encode(ext::GetAllAttributeValuesRequest{*handle});
}

std::expected<std::vector<core::AttributeValue>, core::GetAllCertificateAttributesError> process_response(
    Answer answer) {
  // ReadAll matters here: it turns an invalid parameter reported by the store into an invalid
  // template error, if E has no case of its own.
  auto body = read_answer<ext::GetAllAttributeValuesResponse, core::GetAllCertificateAttributesError>(
      answer, Operation::ReadAll);
  if (!body) return std::unexpected(std::move(body.error()));
  return values_of(std::move(body->attributes));
}

}  // namespace get_all_attribute_values

namespace set_attributes {

std::expected<Bytes, core::SetCertificateAttributesError> create_request(const core::Certificate& certificate,
                                                                         std::vector<core::Attribute> attributes) {
  using E = core::SetCertificateAttributesError;
  // Attributes are converted before the certificate is examined, so when both are unfit the caller
  // gets the attribute error.
  auto converted = convert_all<E>(std::move(attributes));
  if (!converted) return std::unexpected(std::move(converted.error()));
  const auto handle = store_handle(certificate);
  if (!handle) return std::unexpected(not_store_certificate<E>());
  return encode(ext::SetAttributeValuesRequest{*handle, std::move(*converted)});
}

std::expected<void, core::SetCertificateAttributesError> process_response(Answer answer) {
  auto body = read_answer<ext::SetAttributeValuesResponse, core::SetCertificateAttributesError>(answer, Operation::Set);
  // The body carries nothing to return; that it has the expected type is the confirmation.
  if (!body) return std::unexpected(std::move(body.error()));
  return {};
}

}  // namespace set_attributes

}  // namespace quillon::provider::cert_store_marshaling
