/*
 * Reads all attributes of a key, writes a single attribute and fetches a key's hash over an HSM
 * connection. Each exchange builds a request for a session handle, sends it on the connection's
 * cryptographic or management channel and parses the reply. Failures split in two: a refusal by
 * the HSM is mapped by a code table first and by error kind second, while other connection
 * failures go to map_common_errors. An attribute read that outgrows its buffer is repeated once at
 * the size the HSM named. Apart from the exchanges, merge_key_attributes combines several answers
 * into one list and marks where they differ.
 */
#include "provider/key_attributes.hpp"

#include "error/variant_error_bodies.hpp"
#include "log/log.hpp"
#include "provider/code_readings.hpp"
#include "provider/connection_metrics.hpp"
#include "provider/hsm_connection.hpp"
#include "provider/hsm_connection_error.hpp"
#include "provider/key_attribute_store.hpp"
#include "provider/user_support.hpp"
#include "support/async/asio_alias.hpp"
#include "wire/key_mgmt/key_share.hpp"

#include <utility>

namespace quillon::provider {

using core::CommonAttributeError;
using core::CommonAttributeErrorCases;
using core::CommonKeyUsageError;
using core::CommonKeyUsageErrorCases;
using core::CommonProviderError;
using core::GetObjectAttributesError;
using core::SetKeyAttributesError;
using FirmwareKind = wire::FirmwareErrorKind;

namespace {

namespace codes = wire::codes;

CommonProviderError internal_error(core::BoxedError error) {
  return CommonProviderError(CommonProviderError::InternalError{std::move(error)});
}

// Boxes an error of any type, so the firmware mappings can keep a refusal that none of their cases
// names without losing its detail.
template <class E>
CommonProviderError internal_error_of(E error) {
  return internal_error(core::box_error(std::move(error)));
}

// Wraps twice: the case goes into a CommonKeyUsageError and that into E, which must be
// constructible from it. No parameter mentions E, so the call has to name it.
template <class E, class Case>
E key_usage_error(Case usage) {
  return E(CommonKeyUsageError(std::move(usage)));
}

// A reply that did not fit the buffer offered, a key not there, a key the
// user may not read.
constexpr CodeReading<GetObjectAttributesError> kGetAllAttributesCodes[] = {
    {codes::RET_RESULT_SIZE,
     [] {
       return GetObjectAttributesError(
           core::GetObjectAttributesErrorCases::UnexpectedError{"Invalid response buffer length"});
     }},
    {codes::RET_KEY_DOES_NOT_EXIST,
     [] { return key_usage_error<GetObjectAttributesError>(CommonKeyUsageErrorCases::KeyHandleInvalid{}); }},
    {codes::RET_KEY_ACCESS_DENIED,
     [] { return key_usage_error<GetObjectAttributesError>(CommonKeyUsageErrorCases::InadequateKeyPermissions{}); }},
};

// The attribute is the one the refusal names, its value redacted.
constexpr CodeReading<SetKeyAttributesError, const core::Attribute&> kSetAttributesCodes[] = {
    {codes::RET_CONFIG_NOT_ALLOWED,
     [](const core::Attribute& named) {
       return SetKeyAttributesError(CommonAttributeError(CommonAttributeErrorCases::InvalidAttributeValue{named}));
     }},
    {codes::RET_KEY_ACCESS_DENIED,
     [](const core::Attribute&) {
       return key_usage_error<SetKeyAttributesError>(CommonKeyUsageErrorCases::InadequateKeyPermissions{});
     }},
    {codes::RET_KEY_DOES_NOT_EXIST,
     [](const core::Attribute&) {
       return key_usage_error<SetKeyAttributesError>(CommonKeyUsageErrorCases::KeyHandleInvalid{});
     }},
};

// A key that does not exist is KeyNotFound here, where the two tables above read the same code as
// KeyHandleInvalid. Code that looks for a missing key has to know which of the mappings produced
// the error.
constexpr CodeReading<GetSingleKeyHashError> kKeyHashCodes[] = {
    {codes::RET_KEY_ACCESS_DENIED,
     [] { return key_usage_error<GetSingleKeyHashError>(CommonKeyUsageErrorCases::InadequateKeyPermissions{}); }},
    {codes::RET_KEY_DOES_NOT_EXIST,
     [] { return key_usage_error<GetSingleKeyHashError>(CommonKeyUsageErrorCases::KeyNotFound{}); }},
};

}  // namespace

// Separates an error the HSM itself returned, handed back as a copy, from any other connection
// failure, for which the result is empty. Callers must test for the empty result first, since only
// a refusal has a firmware error that the mappings can read.
std::optional<wire::FirmwareError> hsm_refusal(const HsmConnectionError& error) {
  if (const auto* refused = error.get_if<HsmConnectionError::ServerResponseError>()) return refused->error;
  return std::nullopt;
}

// --- reading every attribute -----------------------------------------------

GetObjectAttributesError map_firmware_error_to_get_object_attributes_error(const wire::FirmwareError& error) {
  using G = core::GetObjectAttributesErrorCases;
  // Tried before the switch, so a reading by return code wins over the broader error kind.
  if (auto read = read_code(kGetAllAttributesCodes, error)) return std::move(*read);
  switch (error.kind()) {
    case FirmwareKind::FunctionFailed:
      return GetObjectAttributesError(CommonProviderError(CommonProviderError::FunctionFailed{}));
    case FirmwareKind::DeviceFailure:
      return GetObjectAttributesError(core::CommonDeviceError(core::CommonDeviceError::DeviceError));
    case FirmwareKind::UserNotLoggedIn: return GetObjectAttributesError(G::UserNotLoggedIn{});
    // Both kinds become KeyHandleInvalid, the case is_no_such_key looks for. Mapping either one
    // differently would change which refusals get_all_key_attributes_if_held reports as an absent
    // key.
    case FirmwareKind::InvalidObject:
    case FirmwareKind::InvalidKey:
      return GetObjectAttributesError(CommonKeyUsageError(CommonKeyUsageErrorCases::KeyHandleInvalid{}));
    default: break;
  }
  // A refusal that neither the table nor the switch names is kept whole inside an internal error.
  return GetObjectAttributesError(internal_error_of(error));
}

// Gives a refused attribute read its full treatment: it is mapped, logged and passed to the
// connection's metrics before it is returned. The parameters are taken by value so that the
// coroutine's frame owns them while it is suspended.
asio::awaitable<GetObjectAttributesError> map_process_response_error(wire::FirmwareError error,
                                                                     std::shared_ptr<HsmConnection> connection) {
  auto mapped = map_firmware_error_to_get_object_attributes_error(error);
  log::error(kKeyAttributesTarget, "Received error on connection {}:{}", connection->debug_string(),
             mapped.to_string());
  co_await update_connection_metrics_from_quillon_inner_error(mapped, connection);
  co_return mapped;
}

// Makes one exchange and never retries. A successful result may still lack the attributes: its
// value is then the Size the HSM asks for, and the caller has to test for that. The session handle
// is a parameter, so both attempts of one read can share it.
asio::awaitable<std::expected<wire::get_all_attributes::GetAllAttributesResponse, GetObjectAttributesError>>
get_all_key_attributes_inner(std::optional<std::uint32_t> buffer_size, std::shared_ptr<HsmConnection> connection,
                             std::uint64_t key_handle, std::uint32_t session_handle) {
  if (!buffer_size) {
    log::trace(kKeyAttributesTarget,
               "Generating a get all attributes request packet with default buffer size to send over e2e");
  }
  auto request = wire::get_all_attributes::create_request(session_handle, key_handle,
                                                          buffer_size.value_or(kDefaultAllAttributesBufferSize));
  // Nothing has been sent at this point, so the failure is returned directly and does not touch
  // the connection's metrics.
  if (!request) co_return std::unexpected(GetObjectAttributesError(internal_error_of(std::move(request).error())));
  log::trace(kKeyAttributesTarget, "Sending get all attributes request over e2e");
  auto reply = co_await connection->send_to_cryptographic_e2e(std::move(*request));
  if (!reply) {
    auto refusal = hsm_refusal(reply.error());
    if (!refusal) co_return std::unexpected(map_common_errors<GetObjectAttributesError>(std::move(reply).error()));
    auto mapped = co_await map_process_response_error(std::move(*refusal), connection);
    co_return std::unexpected(std::move(mapped));
  }
  log::trace(kKeyAttributesTarget, "Processing get all attributes response");
  auto parsed = wire::get_all_attributes::process_response(std::move(*reply));
  // The HSM can also refuse within a reply that arrived normally. Parsing then yields a firmware
  // error, which takes the same path as a refusal reported by the connection.
  if (!parsed) {
    auto mapped = co_await map_process_response_error(std::move(parsed).error(), connection);
    co_return std::unexpected(std::move(mapped));
  }
  co_return std::move(*parsed);
}

// Asks with the default buffer first and at most once more. If the first answer is a Size of, say,
// 9000, the second request offers 9000, and another Size after that ends in an error.
asio::awaitable<std::expected<std::vector<core::ReadAttribute>, GetObjectAttributesError>>
get_all_key_attributes_for_connection(std::shared_ptr<HsmConnection> connection, std::uint64_t key_handle) {
  using Size = wire::get_all_attributes::GetAllAttributesResponse::Size;
  auto session = co_await connection->get_hsm_cryptographic_session_handle();
  if (!session) co_return std::unexpected(map_common_errors<GetObjectAttributesError>(std::move(session).error()));
  auto first = co_await get_all_key_attributes_inner(std::nullopt, connection, key_handle, *session);
  if (!first) co_return std::unexpected(std::move(first).error());
  const auto* needed = std::get_if<Size>(&first->value);
  if (needed == nullptr) co_return std::get<std::vector<core::ReadAttribute>>(std::move(first->value));

  log::trace(kKeyAttributesTarget, "Attribute buffer size was insufficent for all attributes");
  // The pointer refers into the first result, which stays alive in the coroutine's frame, so that
  // result must not be moved from before this call.
  auto second = co_await get_all_key_attributes_inner(needed->size, connection, key_handle, *session);
  if (!second) co_return std::unexpected(std::move(second).error());
  if (std::holds_alternative<Size>(second->value)) {
    // Asked once at the size it named, the HSM still finds the buffer too
    // small: growing it again would not end.
    auto mapped = co_await map_process_response_error(
        wire::FirmwareError(FirmwareKind::InvalidLength, codes::RET_RESULT_SIZE), connection);
    // The error made by hand above carries RET_RESULT_SIZE, the code kGetAllAttributesCodes lists
    // for an invalid response buffer length. It is thereby mapped, logged and counted like a
    // refusal the HSM sent.
    co_return std::unexpected(std::move(mapped));
  }
  co_return std::get<std::vector<core::ReadAttribute>>(std::move(second->value));
}

// Keeps the first value seen for a kind and counts how often that same value turns up. A different
// value is dropped without being counted, which is what later shows the disagreement.
void fold_key_attributes(AttributeMergeMap& map, core::ReadAttribute attribute) {
  auto it = map.find(attribute.kind());
  if (it == map.end()) {
    // Copied out first because the attribute is moved in the next statement, and the order in
    // which call arguments are evaluated is not fixed.
    const auto kind = attribute.kind();
    map.emplace(kind, AttributeData{std::move(attribute), 1});
  } else if (it->second.attribute == attribute) {
    ++it->second.count;
  }
}

// A merged entry is marked when its value was counted fewer times than there are answers, so a
// kind absent from one answer is marked just like a differing value. With three answers giving A,
// A and B, the entry keeps A with a count of 2, and 2 < 3 marks it. The count is per occurrence,
// so each answer must list a kind at most once. No answers give an empty list.
std::vector<core::ClusterAttribute> merge_key_attributes(std::vector<std::vector<core::ReadAttribute>> answers) {
  AttributeMergeMap map;
  for (auto& answer : answers) {
    for (auto& attribute : answer) fold_key_attributes(map, std::move(attribute));
  }
  std::vector<core::ClusterAttribute> merged;
  merged.reserve(map.size());
  for (auto& [kind, data] : map) {
    // The size is still the number of answers, since only the attributes inside them were moved
    // out.
    merged.push_back(core::ClusterAttribute{std::move(data.attribute), data.count < answers.size()});
  }
  return merged;
}

namespace {

// Works on the mapped error, so it covers the return code for a missing key as well as the
// InvalidObject and InvalidKey kinds. The null test comes first because an error of another case
// has no key usage to look into.
bool is_no_such_key(const GetObjectAttributesError& error) {
  const auto* usage = error.get_if<core::GetObjectAttributesErrorCases::KeyUsage>();
  return usage != nullptr && usage->error.is<core::CommonKeyUsageErrorCases::KeyHandleInvalid>();
}

}  // namespace

// Does the same read as get_all_key_attributes_for_connection, except that a key the HSM does not
// know gives an empty optional and not an error. The first exchange is written out here because
// get_all_key_attributes_inner would log that refusal and update the metrics before the absent key
// could be recognised.
asio::awaitable<std::expected<std::optional<std::vector<core::ReadAttribute>>, GetObjectAttributesError>>
get_all_key_attributes_if_held(std::shared_ptr<HsmConnection> connection, std::uint64_t handle) {
  using Size = wire::get_all_attributes::GetAllAttributesResponse::Size;
  auto session = co_await connection->get_hsm_cryptographic_session_handle();
  if (!session) co_return std::unexpected(map_common_errors<GetObjectAttributesError>(std::move(session).error()));
  auto request = wire::get_all_attributes::create_request(*session, handle, kDefaultAllAttributesBufferSize);
  if (!request) {
    co_return std::unexpected(GetObjectAttributesError(core::CommonProviderError(
        core::CommonProviderError::InternalError{core::box_error(std::move(request).error())})));
  }
  auto reply = co_await connection->send_to_cryptographic_e2e(std::move(*request));
  // Filled by a refusal from either route, the connection's error or the parsed reply. Each other
  // outcome returns inside the branches, so it is set whenever the code after them dereferences
  // it.
  std::optional<wire::FirmwareError> refusal;
  if (!reply) {
    refusal = hsm_refusal(reply.error());
    if (!refusal) co_return std::unexpected(map_common_errors<GetObjectAttributesError>(std::move(reply).error()));
  } else {
    auto parsed = wire::get_all_attributes::process_response(std::move(*reply));
    if (!parsed) {
      refusal = std::move(parsed).error();
    } else if (const auto* needed = std::get_if<Size>(&parsed->value)) {
      // A key whose attributes did not fit: asked once more at the size the
      // HSM named, as every attribute read does.
      auto again = co_await get_all_key_attributes_inner(needed->size, connection, handle, *session);
      // An absent key is reported as an empty optional only when the first request is refused; a
      // refusal of this second one is returned as an error.
      if (!again) co_return std::unexpected(std::move(again).error());
      auto* attributes = std::get_if<std::vector<core::ReadAttribute>>(&again->value);
      if (attributes == nullptr) {
        co_return std::unexpected(GetObjectAttributesError(
            core::GetObjectAttributesErrorCases::UnexpectedError{"Invalid response buffer length"}));
      }
      co_return std::move(*attributes);
    } else {
      co_return std::get<std::vector<core::ReadAttribute>>(std::move(parsed->value));
    }
  }
  // This mapping serves just to recognise an absent key and its result is then discarded. Other
  // refusals are mapped again on the next line, where they are also logged and counted in the
  // metrics.
  if (is_no_such_key(map_firmware_error_to_get_object_attributes_error(*refusal))) co_return std::nullopt;
  auto mapped = co_await map_process_response_error(std::move(*refusal), connection);
  co_return std::unexpected(std::move(mapped));
}

// --- writing one attribute -------------------------------------------------

SetKeyAttributesError map_firmware_error_to_set_attributes_error(const wire::FirmwareError& error,
                                                                 const core::Attribute& attribute) {
  auto key_usage = [](auto c) { return SetKeyAttributesError(CommonKeyUsageError(c)); };
  auto attribute_error = [](auto c) { return SetKeyAttributesError(CommonAttributeError(std::move(c))); };
  // Redacted once, before either lookup, so the errors below that name the attribute use this
  // copy. That matters because set_attribute_for_connection writes the error's text to the log.
  const core::Attribute named = redacted_attribute(attribute);
  if (auto read = read_code(kSetAttributesCodes, error, named)) return std::move(*read);
  switch (error.kind()) {
    // A missing officer login is reported as a lack of permission on the key, while a missing user
    // login below becomes an authentication error.
    case FirmwareKind::OfficerNotLoggedIn: return key_usage(CommonKeyUsageErrorCases::InadequateKeyPermissions{});
    case FirmwareKind::FunctionFailed:
      return SetKeyAttributesError(CommonProviderError(CommonProviderError::FunctionFailed{}));
    case FirmwareKind::DeviceFailure:
      return SetKeyAttributesError(core::CommonDeviceError(core::CommonDeviceError::DeviceError));
    case FirmwareKind::UserNotLoggedIn:
      return SetKeyAttributesError(
          core::CommonAuthenticationError(core::CommonAuthenticationErrorCases::UserNotLoggedIn{}));
    case FirmwareKind::InvalidObject:
    case FirmwareKind::InvalidKey: return key_usage(CommonKeyUsageErrorCases::KeyHandleInvalid{});
    // These two kinds blame the attribute itself, and the next two blame the value given for it,
    // so a caller can tell which of them to change.
    case FirmwareKind::KeySize:
    case FirmwareKind::AttributeTypeInvalid: return attribute_error(CommonAttributeErrorCases::InvalidAttribute{named});
    case FirmwareKind::AttributeValueInvalid:
    case FirmwareKind::InvalidInputData:
      return attribute_error(CommonAttributeErrorCases::InvalidAttributeValue{named});
    case FirmwareKind::AttributeReadOnly: return attribute_error(CommonAttributeErrorCases::AttributeReadOnly{named});
    default: break;
  }
  return SetKeyAttributesError(internal_error_of(error));
}

// Maps failures that occur while the request is being built, before the HSM has seen anything.
// Cases not tested for here fall through to an invalid value, so a new request error takes that
// meaning unless it gets a branch of its own.
SetKeyAttributesError map_set_attribute_request_error_to_set_attributes_error(wire::set_attribute::RequestError error,
                                                                              const core::Attribute& attribute) {
  using R = wire::set_attribute::RequestErrorCases;
  if (error.is<R::UnsupportedAttribute>()) {
    // The error is left without an attribute here, unlike the invalid value below, which names a
    // redacted one.
    return SetKeyAttributesError(CommonAttributeError(CommonAttributeErrorCases::InvalidAttribute{}));
  }
  if (error.is<R::InternalError>() || error.is<R::ObjectClassConversionError>()) {
    return SetKeyAttributesError(internal_error_of(std::move(error)));
  }
  return SetKeyAttributesError(
      CommonAttributeError(CommonAttributeErrorCases::InvalidAttributeValue{redacted_attribute(attribute)}));
}

// Uses the management session and channel, where the reads use the cryptographic ones; a handle
// from one must not be paired with the other's send. The attribute is held by value because it is
// needed again after the exchange, to be named in a refusal.
asio::awaitable<std::expected<void, SetKeyAttributesError>> set_attribute_for_connection(
    std::shared_ptr<HsmConnection> connection, std::uint64_t key_handle, core::Attribute attribute) {
  auto session = co_await connection->get_hsm_management_session_handle();
  if (!session) co_return std::unexpected(map_common_errors<SetKeyAttributesError>(std::move(session).error()));
  log::trace(kKeyAttributesTarget, "Generating a set attribute request packet for connection {}",
             connection->debug_string());
  auto request = wire::set_attribute::create_request(*session, key_handle, attribute);
  if (!request) {
    co_return std::unexpected(
        map_set_attribute_request_error_to_set_attributes_error(std::move(request).error(), attribute));
  }
  log::trace(kKeyAttributesTarget, "Sending set attribute request over e2e");
  auto reply = co_await connection->send_to_management_e2e(std::move(*request));
  std::optional<wire::FirmwareError> refusal;
  if (!reply) {
    refusal = hsm_refusal(reply.error());
    if (!refusal) co_return std::unexpected(map_common_errors<SetKeyAttributesError>(std::move(reply).error()));
  } else {
    log::trace(kKeyAttributesTarget, "Processing set attribute response");
    auto accepted = wire::set_attribute::process_response(std::move(*reply));
    // Success leaves here, so the code after the branches runs only with a refusal to map.
    if (accepted) co_return std::expected<void, SetKeyAttributesError>{};
    refusal = accepted.error();
  }
  auto mapped = map_firmware_error_to_set_attributes_error(*refusal, attribute);
  log::error(kKeyAttributesTarget, "Received error on connection {}:{}", connection->debug_string(),
             mapped.to_string());
  // Only refusals get this far. Failures to obtain a session, build the request or complete the
  // exchange have returned earlier, without this update.
  co_await update_connection_metrics_from_quillon_inner_error(mapped, connection);
  co_return std::unexpected(std::move(mapped));
}

// --- the hash of a key -----------------------------------------------------

GetSingleKeyHashError map_firmware_error_to_get_single_key_hash_error(const wire::FirmwareError& error) {
  auto key_usage = [](auto c) { return GetSingleKeyHashError(CommonKeyUsageError(c)); };
  if (auto read = read_code(kKeyHashCodes, error)) return std::move(*read);
  switch (error.kind()) {
    // Either missing login gives the same authentication error here, whereas the mapping for
    // writes tells the two apart.
    case FirmwareKind::OfficerNotLoggedIn:
    case FirmwareKind::UserNotLoggedIn:
      return GetSingleKeyHashError(
          core::CommonAuthenticationError(core::CommonAuthenticationErrorCases::UserNotLoggedIn{}));
    case FirmwareKind::FunctionFailed:
      return GetSingleKeyHashError(CommonProviderError(CommonProviderError::FunctionFailed{}));
    case FirmwareKind::DeviceFailure:
      return GetSingleKeyHashError(core::CommonDeviceError(core::CommonDeviceError::DeviceError));
    case FirmwareKind::InvalidObject: return key_usage(CommonKeyUsageErrorCases::KeyNotFound{});
    default: break;
  }
  return GetSingleKeyHashError(internal_error_of(error));
}

// Lets a caller tell an absent key from a failed request. The mapping above reports absence as
// KeyNotFound; KeyHandleInvalid is accepted too, as the attribute mappings use it for the same
// condition.
bool holds_nothing_there(const GetSingleKeyHashError& error) {
  const auto* usage = error.get_if<GetSingleKeyHashError::KeyUsage>();
  return usage != nullptr && (usage->error.is<core::CommonKeyUsageErrorCases::KeyNotFound>() ||
                              usage->error.is<core::CommonKeyUsageErrorCases::KeyHandleInvalid>());
}

// Takes the session handle from its caller and does not fetch one, unlike the attribute functions
// above. A refusal is mapped and returned without an error log or a metrics update, so a caller
// that wants either has to do it.
asio::awaitable<std::expected<KeyHash, GetSingleKeyHashError>> get_single_key_hash_for_handle(
    std::uint64_t key_handle, std::shared_ptr<HsmConnection> connection, std::uint32_t session_handle) {
  auto request = wire::get_single_key_hash::create_get_single_key_hash_request(session_handle, key_handle);
  if (!request) co_return std::unexpected(GetSingleKeyHashError(internal_error_of(std::move(request).error())));
  log::trace(kKeyAttributesTarget, "Created get single key hash request");
  auto reply = co_await connection->send_to_cryptographic_e2e(std::move(*request));
  if (!reply) {
    auto refusal = hsm_refusal(reply.error());
    if (!refusal) co_return std::unexpected(map_common_errors<GetSingleKeyHashError>(std::move(reply).error()));
    co_return std::unexpected(map_firmware_error_to_get_single_key_hash_error(*refusal));
  }
  log::trace(kKeyAttributesTarget, "Processing get single key hash response");
  auto hash = wire::get_single_key_hash::process_get_single_key_hash_response(std::move(*reply));
  // A refusal found while parsing goes through the same mapping as one reported by the connection,
  // so an absent key looks the same on both routes.
  if (!hash) co_return std::unexpected(map_firmware_error_to_get_single_key_hash_error(hash.error()));
  log::trace(kKeyAttributesTarget, "Get single key hash successful");
  co_return KeyHash(hash->begin(), hash->end());
}

}  // namespace quillon::provider

// The compiled bodies of the error types declared in the header.
#include "provider/key_attributes.gen.inc"
