/*
 * Reads a key's attributes from an HSM and returns an element for each attribute asked for, then
 * one for each entry of the templates asked for. The builder gathers what to read; `fetch` hands
 * it to `run_fetch`, which picks a connection and may start over when the link is lost.
 * `fetch_inner` takes the attributes one at a time and `fetch_one` picks the reader for each kind.
 * Failures go two ways: an element holding an error lets the read go on, while the unexpected side
 * of `Element` or `Elements` ends it and drops what was gathered.
 */
#include "provider/keys/get_attributes_builder.hpp"

#include "error/variant_error_bodies.hpp"
#include "log/log.hpp"
#include "provider/connection_metrics.hpp"
#include "provider/error_wrapping.hpp"
#include "provider/hsm_connection.hpp"
#include "provider/hsm_connection_error.hpp"
#include "provider/join_all.hpp"
#include "provider/keys/key_availability.hpp"
#include "provider/keys/key_host.hpp"
#include "support/async/asio_alias.hpp"
#include "support/async/process_exit.hpp"
#include "support/openssl/ec_point.hpp"
#include "wire/key_mgmt/attribute_codec.hpp"
#include "wire/key_mgmt/get_attribute.hpp"
#include "wire/key_mgmt/key_info.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <utility>
#include <variant>

namespace quillon::provider {

using core::Attribute;
using core::AttributeKind;
using core::GetAttributeError;
using core::GetAttributeErrorResponse;
using core::GetAttributeResponse;
using core::GetAttributeResult;
using core::GetObjectAttributesError;
using core::SubTemplateAttribute;
using support::CurveId;
using RequestError = GetAttributeRequestError;
using FirmwareKind = wire::FirmwareErrorKind;

namespace {

// An element or the end of the whole read.
using Element = std::expected<GetAttributeResult, GetObjectAttributesError>;
using Elements = std::expected<std::vector<GetAttributeResult>, GetObjectAttributesError>;

// Private and secret components are refused_attribute without asking the HSM.
constexpr std::array kSensitiveKinds{
    AttributeKind::Value,  AttributeKind::Coefficient, AttributeKind::Exponent1,      AttributeKind::Exponent2,
    AttributeKind::Prime1, AttributeKind::Prime2,      AttributeKind::PrivateExponent};

// The HSM names an EC key's curve by its OpenSSL number; the parameters
// returned are the curve's DER object identifier.
struct CurveRow {
  std::int32_t nid;
  CurveId curve;
  std::vector<std::uint8_t> oid;
};
// Searched both ways: `get_ec_curve` goes from the HSM's number to the curve, `get_ec_params` from
// the curve to its identifier. A curve must have its row here for either to work. The rows are
// built on the first call and shared from then on, so the references handed out stay good.
const std::array<CurveRow, 6>& curve_table() {
  static const std::array<CurveRow, 6> rows{{
      {409, CurveId::Prime192v1, {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x01}},
      {415, CurveId::Prime256v1, {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07}},
      {714, CurveId::Secp256k1, {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x0A}},
      {713, CurveId::Secp224r1, {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x21}},
      {715, CurveId::Secp384r1, {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x22}},
      {716, CurveId::Secp521r1, {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x23}},
  }};
  return rows;
}

// `sub_template` stays empty for an attribute of the key itself and names the template for an
// entry of one, which is how a caller tells the two apart in the one flat list.
GetAttributeResult answered(Attribute attribute, std::optional<SubTemplateAttribute> sub_template = std::nullopt) {
  return GetAttributeResponse{std::move(attribute), sub_template};
}

// The HSM returns a label as a C string, with its terminating zero (the
// codec keeps it); the caller gets the label as set, as the all-attributes
// read gives it.
Attribute without_terminator(Attribute attribute) {
  // Null for every kind but a label, so other attributes pass through unchanged.
  const auto* label = attribute.get<AttributeKind::Label>();
  if (label == nullptr || label->empty() || label->back() != '\0') return attribute;
  std::string text = *label;
  // Drops the whole run of zeros at the end, not just one: "ab\0\0" becomes "ab". For a label of
  // zeros alone the search gives `npos`, which plus one wraps to 0, and the label becomes empty.
  text.erase(text.find_last_not_of('\0') + 1);
  return Attribute::Label(std::move(text));
}
GetAttributeResult refused_attribute(GetAttributeError error, AttributeKind kind,
                                     std::optional<SubTemplateAttribute> sub_template = std::nullopt) {
  return GetAttributeErrorResponse{std::move(error), kind, sub_template};
}
// Turns a failure into the answer for one attribute, with its cause boxed inside, so the other
// attributes are still read.
template <class E>
GetAttributeResult internal_attribute_result(E error, AttributeKind kind) {
  return refused_attribute(GetAttributeError(GetAttributeError::Internal{core::box_error(std::move(error))}), kind);
}

// Used before anything is sent. A key that no HSM holds is told apart from every other failure to
// get a connection, which the caller sees as a disconnected device.
GetObjectAttributesError from_connection_choice(const GetHsmConnectionError& error) {
  if (error.kind() == GetHsmConnectionError::NoMatchingHsmFound) {
    return GetObjectAttributesError(core::CommonKeyUsageError(core::CommonKeyUsageError::KeyNotFound{}));
  }
  return GetObjectAttributesError(core::CommonDeviceError(core::CommonDeviceError::Disconnected));
}

RequestError from_builder(wire::get_attribute::CreateGetAttributeRequestError error) {
  using E = wire::get_attribute::CreateGetAttributeRequestError;
  if (error.is<E::DataBufferTooLarge>()) return RequestError(RequestError::DataBufferTooLarge{});
  if (error.is<E::DataBufferTooSmall>()) return RequestError(RequestError::DataBufferTooSmall{});
  if (error.is<E::UnsupportedAttribute>()) {
    // Logged here because the error returned carries no text of its own: which attribute was
    // unsupported would be lost.
    log::error(kGetAttributesTarget, "{}", error.to_string());
    return RequestError(RequestError::AttributeTypeInvalid{});
  }
  return provider_internal<RequestError>(core::box_error(std::move(error)));
}

RequestError from_reader(wire::get_attribute::GetAttributeResponseError error) {
  using E = wire::get_attribute::GetAttributeResponseError;
  if (error.is<E::DataBufferTooSmall>()) return RequestError(RequestError::DataBufferTooSmall{});
  // Points into `error`, so `error` may be moved from only on the path where this is null;
  // `refusal` below refers into it as well.
  const auto* firmware = error.get_if<E::FirmwareError>();
  if (firmware == nullptr) return provider_internal<RequestError>(core::box_error(std::move(error)));
  const wire::FirmwareError& refusal = firmware->error;
  // The refusals that say something of the key, the caller or the HSM are
  // logged; any other keeps its text in the internal failure it becomes.
  switch (refusal.kind()) {
    case FirmwareKind::FunctionFailed:
    case FirmwareKind::DeviceFailure:
    case FirmwareKind::UserNotLoggedIn:
    case FirmwareKind::InvalidObject:
    case FirmwareKind::InvalidKey:
    case FirmwareKind::KeyNotFound:
    case FirmwareKind::AttributeTypeInvalid:
    case FirmwareKind::TokenNotPresent: log::error(kGetAttributesTarget, "{}", refusal.to_string()); break;
    default: break;
  }
  // Three refusals (invalid object, invalid key, key not found) come out as one `InvalidObject`:
  // to the caller each means that the handle names no usable key. An unknown attribute keeps its
  // own case, because `answer_request_error` makes it an element rather than the end of the read.
  switch (refusal.kind()) {
    case FirmwareKind::FunctionFailed:
      return RequestError(core::CommonProviderError(core::CommonProviderError::FunctionFailed{}));
    case FirmwareKind::DeviceFailure:
      return RequestError(core::CommonDeviceError(core::CommonDeviceError::DeviceError));
    case FirmwareKind::UserNotLoggedIn:
      return RequestError(core::CommonAuthenticationError(core::CommonAuthenticationError::UserNotLoggedIn{}));
    case FirmwareKind::InvalidObject:
    case FirmwareKind::InvalidKey:
    case FirmwareKind::KeyNotFound: return RequestError(RequestError::InvalidObject{});
    case FirmwareKind::AttributeTypeInvalid: return RequestError(RequestError::AttributeTypeInvalid{});
    case FirmwareKind::TokenNotPresent:
      return RequestError(core::CommonDeviceError(core::CommonDeviceError::Disconnected));
    default: return provider_internal<RequestError>(core::box_error(refusal));
  }
}

// A refused_attribute or unknown attribute is that attribute's answer; anything else
// ends the whole read.
Element answer_request_error(RequestError error, AttributeKind kind) {
  if (error.is<RequestError::AttributeTypeSensitive>()) {
    return refused_attribute(GetAttributeError(GetAttributeError::AttributeSensitive{}), kind);
  }
  if (error.is<RequestError::AttributeTypeInvalid>()) {
    // The HSM does not know the attribute on keys that are always
    // modifiable.
    if (kind == AttributeKind::Modifiable) return answered(Attribute::Modifiable(true));
    return refused_attribute(GetAttributeError(GetAttributeError::AttributeInvalid{}), kind);
  }
  return std::unexpected(to_get_object_attributes_error(std::move(error)));
}

// What a request needs to reach one key on one HSM. The session handle was given by this very
// connection and means nothing on another, so the three are replaced together when a read moves to
// another HSM.
struct Target {
  std::shared_ptr<HsmConnection> connection;
  std::uint32_t session_handle;
  std::uint64_t key_handle;
};

// The plain reader, which the others build on. The attribute passed in says what to read, and the
// answer is a new one built from the reply's value. Request, transport and reply errors are all
// brought to `RequestError` first, so that `answer_request_error` alone decides whether they end
// the read.
asio::awaitable<Element> get_attribute(Target target, Attribute attribute) {
  // Taken first, as every failure below has to name the kind it answers for.
  const auto kind = attribute.kind();
  log::trace(kGetAttributesTarget, "Generating a request packet to send over e2e");
  auto request = wire::get_attribute::create_get_attribute_request(target.session_handle, target.key_handle, attribute);
  if (!request) co_return answer_request_error(from_builder(std::move(request).error()), kind);
  log::trace(kGetAttributesTarget, "Sending request over e2e");
  auto reply = co_await target.connection->send_to_cryptographic_e2e(std::move(*request));
  if (!reply) co_return answer_request_error(map_common_errors<RequestError>(std::move(reply).error()), kind);
  auto value = wire::get_attribute::process_get_attribute_response(std::move(*reply));
  if (!value) co_return answer_request_error(from_reader(std::move(value).error()), kind);
  // A value that does not fit its attribute spoils this answer alone: the HSM did reply, so the
  // read goes on.
  auto built = wire::attribute::build_attribute_with_value(attribute, *value);
  if (!built) {
    log::error(kGetAttributesTarget, "Error creating new Attribute with returned data: {}", built.error().to_string());
    co_return internal_attribute_result(std::move(built).error(), kind);
  }
  co_return answered(without_terminator(std::move(*built)));
}

// The key's curve, or the element that says why there is none.
using CurveOrElement = std::variant<CurveId, GetAttributeResult>;

// For an EC key the HSM gives the curve's number where an RSA key has its bit count, so this asks
// for `ModulusBits`. There are three outcomes: the end of the whole read, an element to hand on as
// the answer, or the curve. Callers must test them in that order.
asio::awaitable<std::expected<CurveOrElement, GetObjectAttributesError>> get_ec_curve(Target target) {
  // Named, not a temporary of the awaited call: GCC 12 destroys such
  // temporaries twice.
  Attribute modulus_bits = Attribute::ModulusBits(0);
  auto read = co_await get_attribute(target, std::move(modulus_bits));
  if (!read) co_return std::unexpected(std::move(read).error());
  if (std::holds_alternative<GetAttributeErrorResponse>(*read)) co_return CurveOrElement(std::move(*read));
  const auto* value = std::get<GetAttributeResponse>(*read).attribute.get<AttributeKind::ModulusBits>();
  auto curve_error = [](GetEcCurveError error) {
    return CurveOrElement(internal_attribute_result(error, AttributeKind::EcParams));
  };
  if (value == nullptr) co_return curve_error(GetEcCurveError(GetEcCurveError::IncorrectAttributeResponse{}));
  // Checked before the cast: a number above 2147483647 would turn negative as an `int32_t`. The
  // error keeps the number as the HSM sent it.
  if (*value > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
    co_return curve_error(GetEcCurveError(GetEcCurveError::CurveIdInvalid{*value}));
  }
  const auto nid = static_cast<std::int32_t>(*value);
  // For example 415 gives `Prime256v1`. An RSA key that reports 2048 bits matches no row and ends
  // in `NidInvalid`, so asking for EC parameters of such a key yields an error element, not a
  // wrong curve.
  for (const auto& row : curve_table()) {
    if (row.nid == nid) co_return CurveOrElement(row.curve);
  }
  co_return curve_error(GetEcCurveError(GetEcCurveError::NidInvalid{nid}));
}

asio::awaitable<Element> get_ec_params(Target target) {
  auto curve = co_await get_ec_curve(std::move(target));
  if (!curve) co_return std::unexpected(std::move(curve).error());
  if (auto* element = std::get_if<GetAttributeResult>(&*curve)) co_return std::move(*element);
  const auto id = std::get<CurveId>(*curve);
  // The result is used without a check for the end: the curve came out of this same table in
  // `get_ec_curve`, so its row exists. A curve obtained in another way would need that check.
  const auto row = std::find_if(curve_table().begin(), curve_table().end(), [&](auto& r) { return r.curve == id; });
  co_return answered(Attribute::EcParams(row->oid));
}

// The point as the HSM exports it when that is already the DER form of an
// uncompressed point on the key's curve, otherwise its DER form; checked to
// lie on the curve either way.
asio::awaitable<Element> get_ec_point(Target target) {
  constexpr auto kKind = AttributeKind::EcPoint;
  // This request takes the key handle first and the session handle second, the other way round
  // from the attribute requests. Both are integers, so a swap would still compile.
  auto request = wire::export_public_key::create_export_public_key_request(target.key_handle, target.session_handle);
  if (!request) co_return internal_attribute_result(std::move(request).error(), kKind);
  auto reply = co_await target.connection->send_to_cryptographic_e2e(std::move(*request));
  if (!reply) co_return internal_attribute_result(std::move(reply).error(), kKind);
  auto bytes = wire::export_public_key::process_export_public_key_response(std::move(*reply));
  if (!bytes) co_return internal_attribute_result(std::move(bytes).error(), kKind);
  // The curve costs a second round trip and is read after the export, since both parsers below
  // need it to judge the bytes.
  auto curve = co_await get_ec_curve(target);
  if (!curve) co_return std::unexpected(std::move(curve).error());
  if (auto* element = std::get_if<GetAttributeResult>(&*curve)) co_return std::move(*element);
  const auto id = std::get<CurveId>(*curve);

  using support::UnCompressedEcPoint;
  // The bytes are still needed after this attempt: line for line as the answer when they are DER
  // already, or as input to the raw parser when they are not.
  auto der = UnCompressedEcPoint::try_from_der_encoded_uncompressed_ec_point_bytes(id, *bytes);
  if (der) {
    log::trace(kGetAttributesTarget, "EC Point already encoded");
    if (auto checked = der->check_public_key(); !checked)
      co_return internal_attribute_result(std::move(checked).error(), kKind);
    log::trace(kGetAttributesTarget, "Successfully validated the public key point.");
    co_return answered(Attribute::EcPoint(std::move(*bytes)));
  }
  // Just one error means "try the raw form". Any other says the input was taken as DER but is
  // wrong in some way, and parsing it again as a raw point would hide that cause.
  if (!der.error().is<support::ec_point_cases::InputNotDerEncodedEcPoint>()) {
    co_return internal_attribute_result(std::move(der).error(), kKind);
  }
  log::trace(kGetAttributesTarget, "DER encoding EC Point");
  auto point = UnCompressedEcPoint::try_from_uncompressed_ec_point_bytes(id, *bytes);
  if (!point) co_return internal_attribute_result(std::move(point).error(), kKind);
  // The check comes before the encoding because the encoding consumes the point.
  if (auto checked = point->check_public_key(); !checked)
    co_return internal_attribute_result(std::move(checked).error(), kKind);
  log::trace(kGetAttributesTarget, "Successfully validated the public key point.");
  auto encoded = std::move(*point).try_into_der_encoded_ec_point();
  if (!encoded) co_return internal_attribute_result(std::move(encoded).error(), kKind);
  log::trace(kGetAttributesTarget, "Successfully DER encoded ec point value.");
  co_return answered(Attribute::EcPoint(std::move(*encoded)));
}

// The bit count of an RSA key only: the key type and the bit count are read
// side by side.
asio::awaitable<Element> get_modulus_bits(Target target) {
  std::vector<asio::awaitable<Element>> reads;
  reads.push_back(get_attribute(target, Attribute::KeyType(core::KeyType::Rsa)));
  reads.push_back(get_attribute(target, Attribute::ModulusBits(0)));
  auto results = co_await join_all(std::move(reads));
  // Results are taken by position: 0 is the key type, 1 the bit count, in the order they were
  // pushed.
  auto& key_type = results[0];
  if (!key_type) co_return std::unexpected(std::move(key_type).error());
  if (auto* failed = std::get_if<GetAttributeErrorResponse>(&*key_type)) {
    // The caller did not ask for the key type, so its failure is given under `ModulusBits`, the
    // kind that was asked for.
    co_return refused_attribute(std::move(failed->error), AttributeKind::ModulusBits);
  }
  const auto* type = std::get<GetAttributeResponse>(*key_type).attribute.get<AttributeKind::KeyType>();
  if (type == nullptr || *type != core::KeyType::Rsa) {
    co_return refused_attribute(GetAttributeError(GetAttributeError::AttributeInvalid{}), AttributeKind::ModulusBits);
  }
  // Handed on as it is, so it may be the count, an error element or the end of the read. For a key
  // that is not RSA it is dropped unseen, even if it failed.
  co_return std::move(results[1]);
}

// One request brings the whole template, and each entry becomes an element marked with `kind`. A
// failure of the request itself ends the read, even an unknown attribute, which for a single
// attribute would be an element: here there is no entry to pin it on.
asio::awaitable<Elements> get_sub_template(Target target, SubTemplateAttribute kind) {
  constexpr std::uint32_t kTemplateReplyBytes = 8192;
  auto fail = [](RequestError error) { return std::unexpected(to_get_object_attributes_error(std::move(error))); };
  log::trace(kGetAttributesTarget, "Generating a request packet to send over e2e for sub template");
  // The flag picks between two templates: true for the wrap template, false for any other kind.
  auto request = wire::get_attribute::create_get_attribute_request_for_template(
      target.session_handle, target.key_handle, kind == SubTemplateAttribute::WrapTemplate, kTemplateReplyBytes);
  if (!request) co_return fail(from_builder(std::move(request).error()));
  log::trace(kGetAttributesTarget, "Sending request for sub template over e2e");
  auto reply = co_await target.connection->send_to_cryptographic_e2e(std::move(*request));
  if (!reply) co_return fail(map_common_errors<RequestError>(std::move(reply).error()));
  auto value = wire::get_attribute::process_get_attribute_response(std::move(*reply));
  if (!value) co_return fail(from_reader(std::move(value).error()));
  auto entries = wire::get_attribute::build_template_from(std::move(*value));
  if (!entries) {
    co_return std::unexpected(
        GetObjectAttributesError(GetObjectAttributesError::Internal{core::box_error(std::move(entries).error())}));
  }
  std::vector<GetAttributeResult> elements;
  elements.reserve(entries->size());
  // Entries succeed or fail one by one. An entry of an unsupported kind is reported as invalid
  // under that kind and the rest are kept; any other entry error means the template could not be
  // read properly and ends the read.
  for (auto& entry : *entries) {
    if (entry) {
      elements.push_back(answered(without_terminator(std::move(*entry)), kind));
    } else if (const auto* unsupported =
                   entry.error().get_if<wire::attribute::CopyAttributeError::UnsupportedAttribute>()) {
      elements.push_back(refused_attribute(GetAttributeError(GetAttributeError::AttributeInvalid{}),
                                           unsupported->attribute.kind(), kind));
    } else {
      co_return std::unexpected(
          GetObjectAttributesError(GetObjectAttributesError::Internal{core::box_error(std::move(entry).error())}));
    }
  }
  co_return elements;
}

asio::awaitable<Element> fetch_one(Target target, Attribute attribute) {
  const auto kind = attribute.kind();
  // Comes before the switch so that no request for a private component leaves the process,
  // whatever reader its kind might get later.
  if (std::ranges::find(kSensitiveKinds, kind) != kSensitiveKinds.end()) {
    co_return refused_attribute(GetAttributeError(GetAttributeError::AttributeSensitive{}), kind);
  }
  switch (kind) {
    case AttributeKind::EcParams: co_return co_await get_ec_params(std::move(target));
    case AttributeKind::EcPoint: co_return co_await get_ec_point(std::move(target));
    case AttributeKind::ModulusBits: co_return co_await get_modulus_bits(std::move(target));
    default: co_return co_await get_attribute(std::move(target), std::move(attribute));
  }
}

// Elements come in a fixed order: the attributes as they were added, then the entries of each
// template as it was added. The first failure that ends the read discards the elements before it,
// so a caller gets a full list or none.
asio::awaitable<Elements> fetch_inner(Target target, std::vector<Attribute> attributes,
                                      std::vector<SubTemplateAttribute> sub_templates) {
  std::vector<GetAttributeResult> elements;
  elements.reserve(attributes.size());
  for (auto& attribute : attributes) {
    // `target` is copied for each attribute, as each reader consumes its own; the attributes are
    // this coroutine's own copy and can be moved from.
    auto element = co_await fetch_one(target, std::move(attribute));
    if (!element) co_return std::unexpected(std::move(element).error());
    elements.push_back(std::move(*element));
  }
  for (const auto kind : sub_templates) {
    auto read = co_await get_sub_template(target, kind);
    if (!read) co_return std::unexpected(std::move(read).error());
    std::ranges::move(*read, std::back_inserter(elements));
  }
  co_return elements;
}

// Two steps come before the loop: the key's handle is awaited once, and an empty one means the key
// did not reach the availability it needs. The same handle then serves every try, while
// connection, session handle and `Target` are made anew each time. The loop has no condition of
// its own and ends by one of its returns.
asio::awaitable<Elements> run_fetch(std::shared_ptr<KeySession> session, HsmKey key, std::vector<Attribute> attributes,
                                    std::vector<SubTemplateAttribute> sub_templates) {
  auto handle = co_await get_hsm_handle(session, key);
  if (!handle) co_return std::unexpected(from_connection_choice(handle.error()));
  if (!*handle) {
    co_return std::unexpected(
        GetObjectAttributesError(core::CommonKeyUsageError(core::CommonKeyUsageErrorCases::KeyAvailabilityCheckFailed{
            std::to_string(key.handle()), kMinimumKeyAvailability})));
  }
  // A read changes nothing: one its link's loss cut off is made again on
  // another holder of a persistent key (the key's route leaves the lost HSM
  // out while it is not usable), `kAttributeReadTries` times at most.
  const std::size_t tries = key.is_persistent() ? kAttributeReadTries : 1;
  for (std::size_t tried = 1;; ++tried) {
    auto connection = co_await KeySession::get_hsm_connection_for_key(session, key);
    if (!connection) co_return std::unexpected(from_connection_choice(connection.error()));
    // Noted before the first request on this connection. A link that drops and is up again by the
    // time the read fails looks healthy, and the changed serial is then the one sign that it was
    // lost.
    const std::uint64_t serial = (*connection)->live_serial();
    auto session_handle = co_await (*connection)->get_hsm_cryptographic_session_handle();
    std::optional<Elements> read;
    if (!session_handle) {
      // Put into `read` rather than returned, so that a link lost at this point goes through the
      // same loss check and may be tried again.
      read.emplace(std::unexpected(GetObjectAttributesError(GetObjectAttributesError::Disconnected{})));
    } else {
      Target target{*connection, *session_handle, **handle};
      // Attributes and template kinds are copied, not moved: another try needs them whole.
      read.emplace(co_await fetch_inner(std::move(target), attributes, sub_templates));
      if (!*read) co_await update_connection_metrics_from_quillon_inner_error(read->error(), *connection);
    }
    // A list that holds refused attributes counts as success and is not read again.
    if (*read) co_return std::move(*read);
    // An error on a link that stayed up is the HSM's real answer, and asking again would not
    // change it. On the last try the error goes back even if the link was lost.
    const bool lost = !(*connection)->healthy_now() || (*connection)->live_serial() != serial;
    if (!lost || tried == tries) co_return std::move(*read);
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    // When the process is stopping, a failure that the stop itself caused is returned at once, as
    // another try would just hold up the shutdown.
    if (support::caused_by_stop(read->error(), executor)) co_return std::move(*read);
    log::debug(kGetAttributesTarget, "The link to {} was lost as it read attributes of key {}: reading them again",
               (*connection)->to_string(), key.handle());
  }
}

}  // namespace

// Five causes have no case of their own in the result and fall to the end: the two buffer sizes, a
// sensitive or unknown attribute, and a login error other than `UserNotLoggedIn`. They become an
// internal error with the original boxed inside. The pointers above look into `error`, so it is
// moved from last.
GetObjectAttributesError to_get_object_attributes_error(GetAttributeRequestError error) {
  if (error.is<RequestError::InvalidObject>())
    return GetObjectAttributesError(GetObjectAttributesError::InvalidObject{});
  if (const auto* device = error.get_if<RequestError::Device>()) return GetObjectAttributesError(device->error);
  if (const auto* provider = error.get_if<RequestError::Provider>()) return GetObjectAttributesError(provider->error);
  if (const auto* login = error.get_if<RequestError::Authentication>();
      login != nullptr && login->error.is<core::CommonAuthenticationError::UserNotLoggedIn>()) {
    return GetObjectAttributesError(GetObjectAttributesError::UserNotLoggedIn{});
  }
  return GetObjectAttributesError(
      core::CommonProviderError(core::CommonProviderError::InternalError{core::box_error(std::move(error))}));
}

std::expected<void, core::AddAttributeError> GetSubAttributesBuilder::add_attribute(Attribute attribute) {
  attributes_.push_back(std::move(attribute));
  return {};
}

// Accepts any attribute, repeated ones too, and each gets its own element. Whether the key has it,
// or may show it, comes out during the fetch.
std::expected<void, core::AddAttributeError> GetAttributesBuilder::add_attribute(Attribute attribute) {
  attributes_.push_back(std::move(attribute));
  return {};
}

// Each template kind can be added once. The reference returned points into this builder and must
// not be used after the builder is gone.
std::expected<std::reference_wrapper<core::AddAttribute>, core::AddSubTemplateError>
GetAttributesBuilder::add_sub_template(SubTemplateAttribute kind) {
  for (const auto& added : sub_templates_) {
    if (added->kind() == kind) {
      return std::unexpected(core::AddSubTemplateError(core::AddSubTemplateErrorCases::DuplicateSubTemplate{kind}));
    }
  }
  // Held by pointer, so a reference returned earlier stays good when the vector grows for the next
  // template.
  sub_templates_.push_back(std::make_unique<GetSubAttributesBuilder>(kind));
  return std::ref(static_cast<core::AddAttribute&>(*sub_templates_.back()));
}

// Uses the builder up: session, key and attributes are moved out, so it must not be fetched from
// again.
core::AsyncResult<std::vector<GetAttributeResult>, GetObjectAttributesError> GetAttributesBuilder::fetch() && {
  // The read owns everything it needs: the builder may go before it ends.
  std::vector<SubTemplateAttribute> kinds;
  for (const auto& sub : sub_templates_) kinds.push_back(sub->kind());
  return run_fetch(std::move(session_), std::move(key_), std::move(attributes_), std::move(kinds));
}

// A key of another kind is turned away here, before a builder exists; nothing is sent to an HSM
// until `fetch`.
std::expected<std::unique_ptr<core::GetAttributesBuilder>, core::CreateGetAttributesBuilderError>
build_get_attribute_collection_builder(std::shared_ptr<KeySession> session, const core::Key& key) {
  const HsmKey* ours = as_hsm_key(key);
  if (ours == nullptr) {
    return std::unexpected(
        core::CreateGetAttributesBuilderError(core::CreateGetAttributesBuilderError::InvalidObject{}));
  }
  return std::make_unique<GetAttributesBuilder>(*ours, std::move(session));
}

}  // namespace quillon::provider

// The compiled bodies of the error types declared in the header.
#include "provider/keys/get_attributes_builder.gen.inc"
