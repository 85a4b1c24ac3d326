/*
 * Turns the inputs and failures of an RSA unwrap into typed results: a refused key type, an
 * unknown or mismatched hash number and an HSM refusal each become a core error. Nothing is kept
 * between calls; only the builder factory takes a session, and it moves it on to the common
 * factory once the key type has passed. The OAEP check runs the single-hash check on both numbers
 * before it compares them. The firmware mapping looks the kind up in a fixed table first, and that
 * lookup decides whether the shared mapper sees the error at all.
 */
#include "provider/operations/rsa_unwrap_errors.hpp"

#include "provider/operations/unwrap_builder_setup.hpp"
#include "provider/operations/unwrap_errors.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

namespace quillon::provider::operations {

namespace {

using Fw = wire::FirmwareErrorKind;

// The kinds the unwrap firmware map names; the rest fall to its last row.
constexpr auto kMappedKinds = std::to_array<Fw>({
    Fw::FunctionFailed,
    Fw::KeyNotPermitted,
    Fw::DeviceFailure,
    Fw::UserNotLoggedIn,
    Fw::InvalidObject,
    Fw::InvalidKey,
    Fw::KeyNotFound,
    Fw::UnwrappingKeyInvalid,
    Fw::KeyTypeInconsistent,
    Fw::UnwrappingKeyInconsistent,
    Fw::AttributeValueInvalid,
    Fw::AttributeTypeInvalid,
    Fw::AttributeReadOnly,
    Fw::TemplateInconsistent,
    Fw::TokenNotPresent,
    Fw::InvalidInputData,
});

}  // namespace

std::expected<ProviderKeyBuilder, core::UnwrapKeyBuilderError> create_rsa_unwrap_key_builder(
    std::shared_ptr<TavrinSession> session, core::KeyType key_type, core::ObjectClass object_class,
    core::ErrorWrapUnwrapMechanism mechanism, core::ShareUsers share_users,
    std::initializer_list<core::KeyType> refused) {
  // An empty `refused` list matches nothing, so every key type then goes on to the common factory.
  if (std::find(refused.begin(), refused.end(), key_type) != refused.end()) {
    return std::unexpected(core::UnwrapKeyBuilderError(
        core::UnwrapKeyBuilderError::KeyTypeObjectClassNotSupported{object_class, key_type, mechanism}));
  }
  return create_provider_key_builder_for_unwrap_common(std::move(session), key_type, object_class, mechanism,
                                                       std::move(share_users));
}

std::expected<core::HashAlgorithm, core::UnwrapKeyError> unwrap_hash_algorithm(std::uint8_t value,
                                                                               std::string_view mechanism) {
  const auto algorithm = core::hash_algorithm_from_selector(value);
  if (!algorithm) {
    return std::unexpected(core::UnwrapKeyError(core::UnwrapKeyErrorCases::InvalidParameter{
        "Unknown hash algorithm " + std::to_string(value) + " for " + std::string(mechanism) + " Unwrap"}));
  }
  return *algorithm;
}

std::expected<core::HashAlgorithm, core::UnwrapKeyError> unwrap_oaep_hash(std::uint8_t hash, std::uint8_t mgf_hash,
                                                                          std::string_view mechanism) {
  auto algorithm = unwrap_hash_algorithm(hash, mechanism);
  if (!algorithm) return algorithm;
  auto mask = unwrap_hash_algorithm(mgf_hash, mechanism);
  if (!mask) return mask;
  // With hash 2 and mgf_hash 2 that digest is returned; 2 with 1 is refused here, the mask's
  // digest named first; 2 with 9 has already returned above as an unknown number.
  if (*mask != *algorithm) {
    return std::unexpected(
        core::UnwrapKeyError(core::UnwrapKeyErrorCases::UnsupportedMaskGenerationFunctionForDigest{*mask, *algorithm}));
  }
  return *algorithm;
}

core::UnwrapKeyError map_rsa_unwrap_firmware_error(const wire::FirmwareError& error, std::string_view target) {
  // The table has to stay in step with the rows of the shared mapper: a kind given a row there but
  // left out here still ends as an internal error.
  if (std::find(kMappedKinds.begin(), kMappedKinds.end(), error.kind()) == kMappedKinds.end()) {
    return core::UnwrapKeyError(
        core::CommonProviderError(core::CommonProviderError::InternalError{core::box_error(error)}));
  }
  return map_firmware_error_to_unwrap_key_error(error, target);
}

}  // namespace quillon::provider::operations
