#include "wire/crypto/cases.hpp"

#include "log/log.hpp"
#include "wire/return_values.hpp"

namespace quillon::wire::crypto {

std::uint32_t hash_id(core::HashAlgorithm hash) {
  switch (hash) {
    case core::HashAlgorithm::Sha1: return 2;
    case core::HashAlgorithm::Sha224: return 6;
    case core::HashAlgorithm::Sha256: return 3;
    case core::HashAlgorithm::Sha384: return 4;
    case core::HashAlgorithm::Sha512: return 5;
  }
  return 3;
}

std::size_t digest_length(core::HashAlgorithm hash) {
  switch (hash) {
    case core::HashAlgorithm::Sha1: return 20;
    case core::HashAlgorithm::Sha224: return 28;
    case core::HashAlgorithm::Sha256: return 32;
    case core::HashAlgorithm::Sha384: return 48;
    case core::HashAlgorithm::Sha512: return 64;
  }
  return 32;
}

std::expected<Bytes, FirmwareError> checked_payload(HsmResponse response) {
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
  return {ProbeAnswer::Failed, mapped.error()};
}

}  // namespace quillon::wire::crypto
