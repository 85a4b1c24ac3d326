/*
 * Encodes the ECDSA sign and verify commands and turns the HSM's answers into signatures, verdicts
 * or typed errors. The builders run a Qox2 encoder inside HsmRequest::from_qox2_fn and return the
 * filled request or their own error type. The sign probe comes first when the prime length is not
 * yet known: its answer yields the value that EcdsaSign::create_request takes. A sign answer is
 * split into r and s and becomes a Qv1EcdsaSignature, whose into_ methods use it up. Probes read
 * the status the other way round: a plain success is an error, while an expected refusal proves
 * the key.
 */
#include "wire/crypto/ecdsa.hpp"

#include "error/variant_error_bodies.hpp"
#include "log/log.hpp"
#include "support/openssl/ecdsa_signature.hpp"
#include "wire/encoders/asymmetric.hpp"
#include "wire/return_values.hpp"

#include <fmt/format.h>

#include <array>
#include <limits>

namespace quillon::wire::ecdsa::sign_verify {
namespace {

using crypto::Bytes;

// Largest digest that reaches an encoder: 65535 bytes pass on, 65536 are refused here as
// DataBufferTooLarge.
constexpr std::size_t kU16Limit = std::numeric_limits<std::uint16_t>::max();
// Size of the zero-filled area that a real sign request carries; the sign probe passes none.
constexpr std::size_t kAuxiliaryArea = 80;

// The encoder's refusal of the digest length is the caller's fault; any
// other failure is held whole.
template <class E>
E request_error(const HsmRequestFfiError& error) {
  // Shared by the sign and verify builders, so E needs both a DataBufferLengthInvalid and an
  // Internal case. A return code that from_i64 does not know falls through to Internal like any
  // other failure.
  if (auto rc = error.get_if<HsmRequestFfiError::FfiUnhandledRc>()) {
    if (auto general = ondrel_general_error_type::from_i64(rc->code);
        general && general->value == codes::ERR_UNSUPPORTED_INPUT_LENGTH) {
      return E(typename E::DataBufferLengthInvalid{});
    }
  }
  return E(typename E::Internal{core::box_error(error)});
}

}  // namespace

// Equal length is tested first, then the minimum. By the time of the resize both blocks hold at
// least prime_length bytes, so resize can only cut the tail and never adds zeros. With prime
// length 66, blocks of 72 bytes lose their last 6, and blocks of 60 are refused.
std::expected<Qv1EcdsaSignature, Qv1EcdsaSignatureCreationError> Qv1EcdsaSignature::create(Bytes r, Bytes s,
                                                                                           std::uint16_t prime_length) {
  using E = Qv1EcdsaSignatureCreationError;
  if (r.size() != s.size()) return std::unexpected(E(E::ComponentLengthsDiffer{r.size(), s.size()}));
  if (r.size() < prime_length) return std::unexpected(E(E::RShorterThanPrime{r.size(), prime_length}));
  if (s.size() < prime_length) return std::unexpected(E(E::SShorterThanPrime{s.size(), prime_length}));
  r.resize(prime_length);
  s.resize(prime_length);
  return Qv1EcdsaSignature(std::move(r), std::move(s), prime_length);
}

std::string Qv1EcdsaSignature::debug_string() const {
  return fmt::format("Qv1EcdsaSignature {{ prime_length: {} }}", prime_length_);
}

std::expected<core::EcdsaSignature::Bytes, core::BoxedError>
Qv1EcdsaSignature::into_concatenated_non_der_encoded_byte_array() && {
  // Reuses r's buffer and appends s, giving 2 * prime_length bytes, 64 for a prime length of 32.
  // Both halves have fixed width, so a reader can split the result in the middle.
  Bytes out = std::move(r_);
  out.insert(out.end(), s_.begin(), s_.end());
  return out;
}

std::expected<core::EcdsaSignature::Bytes, core::BoxedError>
Qv1EcdsaSignature::into_concatenated_der_encoded_byte_array() && {
  // DER integers have no fixed width, so unlike the joined form the length of this result varies
  // with the values of r and s. An encoding failure comes back boxed.
  auto der = support::EcdsaDecodedSignature::from_components(std::move(r_), std::move(s_)).into_der_encoded_signature();
  if (!der) return std::unexpected(core::box_error(der.error()));
  return std::move(*der);
}

std::pair<core::EcdsaSignature::Bytes, core::EcdsaSignature::Bytes> Qv1EcdsaSignature::into_r_and_s() && {
  return {std::move(r_), std::move(s_)};
}

// The prime length must be known beforehand, normally from EcdsaSignInit. A digest of an
// unsupported hash length is left for the encoder to refuse, and request_error turns that into
// DataBufferLengthInvalid.
std::expected<HsmRequest, CreateEcdsaSignRequestError> EcdsaSign::create_request(std::uint32_t session_handle,
                                                                                 std::uint64_t key_handle, Bytes digest,
                                                                                 std::uint16_t prime_length) {
  using E = CreateEcdsaSignRequestError;
  if (digest.size() > kU16Limit) return std::unexpected(E(E::DataBufferTooLarge{}));
  const std::array<std::uint8_t, kAuxiliaryArea> auxiliary{};
  // The lambda borrows the auxiliary area, the digest and prime_length by reference, so all three
  // have to stay alive until from_qox2_fn returns.
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Plain, [&](encoded_request* record) {
    return Qox2ECDSASign2(session_handle, 0, key_handle, OptBytes(ByteSpan(auxiliary)), &prime_length,
                          OptBytes(ByteSpan(digest)), ReplyBuffer::Given, ReplyBuffer::Given, nullptr, record);
  });
  if (!request) return std::unexpected(request_error<E>(request.error()));
  return std::move(*request);
}

// The payload is a two-byte length, then the r block and the s block, equally long. The length
// counts both primes together and may be smaller than the blocks. For example, 146 bytes led by
// the value 132 give prime length 66, 144 signature bytes and two blocks of 72, which create cuts
// to 66 each.
std::expected<Qv1EcdsaSignature, ProcessEcdsaSignResponseError> EcdsaSign::process_response(HsmResponse response) {
  using E = ProcessEcdsaSignResponseError;
  auto payload = crypto::checked_payload(std::move(response));
  if (!payload) return std::unexpected(E(payload.error()));
  auto double_prime = get_length_from_length_value_array(*payload);
  if (!double_prime) return std::unexpected(E(E::PayloadProcessing{double_prime.error().to_string()}));
  // An odd value cannot be shared equally by r and s, and the integer division below would
  // silently round it down.
  if (*double_prime % 2 != 0) {
    return std::unexpected(E(E::UnexpectedFailure{
        fmt::format("HSM returned double prime length {} which is not divided by 2", *double_prime)}));
  }
  const auto prime_length = static_cast<std::uint16_t>(*double_prime / 2);
  log::trace(kSignTarget, "Prime length is {}", prime_length);
  // The subtraction is unsigned and would wrap on a payload under two bytes, so it belongs after
  // the length read has succeeded.
  const std::size_t count = payload->size() - 2;
  log::trace(kSignTarget, "Signature length is {}", count);
  if (count % 2 != 0) {
    return std::unexpected(E(E::UnexpectedFailure{
        fmt::format("Expected length of HSM response signatures without prime length {} to be even", count)}));
  }
  const auto half = static_cast<std::ptrdiff_t>(count / 2);
  // s starts at half of the remaining bytes, not at prime_length: with padded blocks the latter
  // would take r's padding for the start of s.
  const auto blocks = payload->begin() + 2;
  auto signature =
      Qv1EcdsaSignature::create(Bytes(blocks, blocks + half), Bytes(blocks + half, payload->end()), prime_length);
  if (!signature) return std::unexpected(E(E::UnexpectedFailure{signature.error().to_string()}));
  return std::move(*signature);
}

std::expected<HsmRequest, CreateEcdsaSignInitRequestError> EcdsaSignInit::create_request(std::uint32_t session_handle,
                                                                                         std::uint64_t key_handle) {
  // The prime length is what this probe is meant to find out, so zero is sent, with no digest, no
  // auxiliary area and no reply buffers.
  const std::uint16_t no_prime = 0;
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Plain, [&](encoded_request* record) {
    return Qox2ECDSASign2(session_handle, 0, key_handle, std::nullopt, &no_prime, std::nullopt, ReplyBuffer::Absent,
                          ReplyBuffer::Absent, nullptr, record);
  });
  if (!request) return std::unexpected(CreateEcdsaSignInitRequestError(request.error()));
  return std::move(*request);
}

std::expected<std::uint16_t, ProcessEcdsaSignInitResponseError> EcdsaSignInit::process_response_and_get_prime_length(
    HsmResponse response) {
  using E = ProcessEcdsaSignInitResponseError;
  auto status = from_u32_to_firmware_error(response.header().status);
  // Nothing was given to sign, so a success status says nothing about the key and counts as a
  // failure.
  if (status) return std::unexpected(E(E::UnexpectedSignSuccess{}));
  switch (status.error().kind()) {
    case FirmwareErrorKind::InvalidLength: {
      log::trace(kSignInitTarget, "Received invalid length error from firmware. Key can be used for sign.");
      // The refusal itself carries the doubled prime length, so the payload is read directly
      // although the status is an error. A value of 64 yields 32, and an odd one such as 65 is
      // refused instead of being rounded down.
      auto double_prime = get_length_from_length_value_array(response.payload());
      if (!double_prime) return std::unexpected(E(double_prime.error()));
      if (*double_prime % 2 != 0) return std::unexpected(E(E::OddDoublePrimeLength{*double_prime}));
      return static_cast<std::uint16_t>(*double_prime / 2);
    }
    // An invalid-input answer to the probe is reported as a key size error; other kinds pass
    // unchanged.
    case FirmwareErrorKind::InvalidInputData: return std::unexpected(E(FirmwareError(FirmwareErrorKind::KeySize)));
    default: return std::unexpected(E(status.error()));
  }
}

std::expected<HsmRequest, CreateEcdsaVerifyRequestError> EcdsaVerify::create_request(std::uint32_t session_handle,
                                                                                     std::uint64_t key_handle,
                                                                                     Bytes digest, Bytes r, Bytes s,
                                                                                     std::uint16_t prime_length) {
  using E = CreateEcdsaVerifyRequestError;
  // Only the digest is measured here. r and s go to the encoder as given, with prime_length stated
  // beside them. Unlike the sign error, this one reports the offending size.
  if (digest.size() > kU16Limit) return std::unexpected(E(E::DataBufferTooLarge{digest.size()}));
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Plain, [&](encoded_request* record) {
    return Qox2ECDSAVerify2(session_handle, 0, prime_length, key_handle, OptBytes(ByteSpan(digest)),
                            OptBytes(ByteSpan(r)), OptBytes(ByteSpan(s)), 0, nullptr, record);
  });
  if (!request) return std::unexpected(request_error<E>(request.error()));
  return std::move(*request);
}

std::expected<void, FirmwareError> EcdsaVerify::process_response(HsmResponse response) {
  // The verdict is the status alone; a payload is not looked at.
  return from_u32_to_firmware_error(response.header().status);
}

std::expected<HsmRequest, CreateEcdsaVerifyInitRequestError> EcdsaVerifyInit::create_request(
    std::uint32_t session_handle, std::uint64_t key_handle) {
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Plain, [&](encoded_request* record) {
    // A prime length of zero, no buffers, and 1 in the argument before nullptr, where a real
    // verify passes 0.
    return Qox2ECDSAVerify2(session_handle, 0, 0, key_handle, std::nullopt, std::nullopt, std::nullopt, 1, nullptr,
                            record);
  });
  if (!request) return std::unexpected(CreateEcdsaVerifyInitRequestError(request.error()));
  return std::move(*request);
}

// Two answers prove the key: RET_KEY_OPERATION_SANITY_OK and an invalid-length refusal. Unlike the
// sign probe, this one learns no prime length.
std::expected<void, ProcessEcdsaVerifyInitResponseError> EcdsaVerifyInit::process_response(HsmResponse response) {
  using E = ProcessEcdsaVerifyInitResponseError;
  const std::uint32_t code = response.header().status;
  // The raw code is compared before it is mapped to a firmware error, because the switch below
  // accepts nothing but InvalidLength.
  if (auto value = HSMReturnValue::from_i64(code); value && value->value == codes::RET_KEY_OPERATION_SANITY_OK) {
    log::trace(kVerifyInitTarget, "Received RET_KEY_OPERATION_SANITY_OK. Key can be used for EC verify");
    return {};
  }
  auto status = from_u32_to_firmware_error(code);
  if (status) return std::unexpected(E(E::UnexpectedVerifySuccess{}));
  switch (status.error().kind()) {
    case FirmwareErrorKind::InvalidLength:
      log::trace(kVerifyInitTarget, "Received invalid length error from firmware. Key can be used for EC verify");
      return {};
    case FirmwareErrorKind::InvalidInputData: return std::unexpected(E(FirmwareError(FirmwareErrorKind::KeySize)));
    default: return std::unexpected(E(status.error()));
  }
}

}  // namespace quillon::wire::ecdsa::sign_verify

// The compiled bodies of the error types declared in the header.
#include "wire/crypto/ecdsa.gen.inc"
