/*
 * Narrows failures from the inner handshake, the replay window and reply framing into the one
 * error type that callers of the channel see. The case chosen matters beyond its text, since it
 * also carries the cause and retry answers. Detail that the chosen case cannot hold is logged
 * before it is dropped.
 */
#include "link/e2e/e2e_error.hpp"

#include "error/variant_error_bodies.hpp"
#include "log/log.hpp"

#include <fmt/format.h>

namespace quillon::link::e2e {

namespace {
using Prepare = wire::e2e_channel::PrepareE2eResponseError;

// The HSM's codes for running out of memory while it handles a record.
constexpr std::uint32_t kServerMemoryIssues[] = {0x44400084, 0x44400085};

E2eEncryptionError from_response_code(std::uint32_t code) {
  // Checked before the general lookup so that these codes become Disconnected, which answers no to
  // retry; 0x44400085, for instance, matches the second entry.
  for (std::uint32_t memory : kServerMemoryIssues) {
    if (code == memory) return E2eEncryptionError::Disconnected{"Server reported memory issues. Disconnecting."};
  }
  auto category = wire::from_u32_to_qv1_firmware_error(code);
  if (!category) {
    log::error(kResponseErrorTarget, "{}", category.error().to_string());
    return E2eEncryptionError::E2eResponseHeaderFailed{};
  }
  return E2eEncryptionError(std::move(*category));
}
}  // namespace

std::string hsm_ca_file_unusable(std::string_view why) {
  return fmt::format("The file named by hsm_ca_file cannot be used: {}.", why);
}

E2eEncryptionError E2eEncryptionError::from(EstablishE2eError error) {
  using E = EstablishE2eError;
  if (const auto* unusable = error.get_if<E::CertFileUnusable>()) {
    return InvalidCACertPath{unusable->path, hsm_ca_file_unusable(unusable->error)};
  }
  // The whole error moves into the new case, whose text and cause answer are computed from it.
  if (error.is<E::MinTlsVersion>()) return InvalidTlsVersion{std::move(error)};
  if (const auto* library = error.get_if<E::TlsLibrary>()) return NegotiateFailed{library->error};
  // InvalidFutureState ends here and keeps its full text.
  return NegotiateFailed{error.to_string()};
}

E2eEncryptionError E2eEncryptionError::from(const SetSequenceNumberError& error) {
  // A repeated number, say 5, gives Disconnected, which is not retryable; one above or below the
  // window gives DecryptFailed, which is.
  if (error.is<SetSequenceNumberError::AlreadyProcessed>()) {
    return Disconnected{fmt::format("Unordered sequence number handling failed. Error: {}", error.to_string())};
  }
  log::error(kErrorTarget, "{}", error.to_string());
  return DecryptFailed{};
}

E2eEncryptionError from_prepare_e2e_response_error_to_e2e_encryption_error(Prepare error) {
  // Logged first because the results below drop the framing error's own text.
  log::error(kResponseErrorTarget, "Failed to prepare E2E response. Error: {}", error.to_string());
  if (const auto* code = error.get_if<Prepare::ErrorResponseCode>()) return from_response_code(code->code);
  if (error.is<Prepare::InvalidResponseSize>()) return E2eEncryptionError::E2eResponseLengthExceeded{};
  return E2eEncryptionError::E2eResponseHeaderFailed{};
}

}  // namespace quillon::link::e2e

// The compiled bodies of the error types declared in the header.
#include "link/e2e/e2e_encryption_error.gen.inc"
#include "link/e2e/e2e_error.gen.inc"
