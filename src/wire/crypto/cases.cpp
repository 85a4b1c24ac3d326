/*
 * Supports the crypto reply parsers: it maps hashes to vendor ids and digest lengths, turns a
 * reply's status into a payload or a firmware error, and sorts key probe replies into usable,
 * unexpected success or failed.
 */
#include "wire/crypto/cases.hpp"

#include "log/log.hpp"
#include "wire/encoders/key_object.hpp"
#include "wire/key_mgmt/wrap_unwrap.hpp"
#include "wire/return_values.hpp"

namespace quillon::wire::crypto {

std::uint32_t hash_id(core::HashAlgorithm hash) {
  return vendor_hash_id(hash);
}

std::size_t digest_length(core::HashAlgorithm hash) {
  return hash_digest_length(vendor_hash_id(hash));
}

std::expected<Bytes, FirmwareError> checked_payload(HsmResponse response) {
  // The payload is moved out only after the status has passed, so a refused reply yields its error
  // and no bytes.
  if (auto status = from_u32_to_firmware_error(response.header().status); !status) {
    return std::unexpected(status.error());
  }
  return std::move(response.payload_mut());
}

std::expected<Bytes, FirmwareError> checked_payload(HsmResponse response, std::string_view target,
                                                    std::string_view success_text) {
  auto payload = checked_payload(std::move(response));
  if (payload) log::trace(target, "{}{}", success_text, payload->size());
  return payload;
}

ProbeReading read_probe(const HsmResponse& response, bool sanity_ok, bool invalid_length_ok) {
  const std::uint32_t status = response.header().status;
  // This route to Usable carries no firmware error; the length refusal below is Usable too but
  // keeps its error.
  if (sanity_ok) {
    if (auto value = HSMReturnValue::from_i64(status); value && value->value == codes::RET_KEY_OPERATION_SANITY_OK) {
      return {ProbeAnswer::Usable, std::nullopt};
    }
  }
  auto mapped = from_u32_to_firmware_error(status);
  if (mapped) return {ProbeAnswer::UnexpectedSuccess, std::nullopt};
  if (invalid_length_ok && mapped.error().kind() == FirmwareErrorKind::InvalidLength) {
    return {ProbeAnswer::Usable, mapped.error()};
  }
  // Failed comes with the error filled in, so callers may dereference it.
  return {ProbeAnswer::Failed, mapped.error()};
}

}  // namespace quillon::wire::crypto
