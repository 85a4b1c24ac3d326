/*
 * Builds the request for each RSA operation and reads its reply: PKCS #1 v1.5, raw RSA, OAEP, PSS
 * and key unwrapping. A builder checks sizes first, then hands HsmRequest::from_qox2_fn a lambda
 * that calls one encoder, and turns an encoder failure into the operation's own error type.
 * Replies take one of several paths: a length-value array is unpacked, a raw payload is returned
 * whole, a probe's refusal is read for a length, and a PSS verification yields success or an
 * error. Unwrapping is forwarded to the shared unwrap functions. Nothing is kept between calls, so
 * the caller must pair each reply with the matching process function.
 */
#include "wire/crypto/rsa.hpp"

#include "error/variant_error_bodies.hpp"
#include "log/log.hpp"
#include "wire/crypto/convert.hpp"
#include "wire/crypto/rsa.gen.inc"
#include "wire/encoders/asymmetric.hpp"

#include <limits>

namespace quillon::wire::rsa {
namespace {

using crypto::Bytes;

// Kept as size_t so that a size is compared before it is narrowed. The checks use "greater than",
// so 65535 passes and 65536 is refused.
constexpr std::size_t kU16Limit = std::numeric_limits<std::uint16_t>::max();
// The block type follows the purpose, not the direction: signing and verifying both use this one,
// encrypting and decrypting both use the next. The two sides of a pair must agree.
constexpr std::uint32_t kBlockTypeSign = 0;
constexpr std::uint32_t kBlockTypeEncrypt = 1;
// Size of the dummy input for the verify and decrypt probes. The sign and encrypt probes send no
// data at all.
constexpr std::size_t kProbeData = 50;
// Inclusive bounds, in bytes, for a PKCS #1 v1.5 signature to verify; the other operations do not
// apply them. A 128-byte (1024-bit) signature is just below the range and a 512-byte (4096-bit)
// one is the largest accepted.
constexpr std::size_t kMinModulus = 129;
constexpr std::size_t kMaxModulus = 512;

// Gives the encoders their optional-bytes argument from a buffer the caller still holds. The
// probes that have no input pass std::nullopt in the same position instead.
OptBytes bytes(std::span<const std::uint8_t> data) {
  return OptBytes(ByteSpan(data));
}

// The value of a length-value reply, or the command's error.
template <class E>
std::expected<Bytes, E> value_reply(HsmResponse response) {
  // The status check comes before any parsing, so a firmware error is reported as such and never
  // as a malformed payload. E must be constructible from that error and have a PayloadProcessing
  // case.
  auto payload = crypto::checked_payload(std::move(response));
  if (!payload) return std::unexpected(E(payload.error()));
  auto value = get_value_from_length_value_array(std::move(*payload));
  if (!value) return std::unexpected(E(typename E::PayloadProcessing{core::box_error(value.error())}));
  // The dereferenced value is an lvalue, so without the move the buffer would be copied into the
  // result.
  return std::move(*value);
}

// The output length a probe's refusal announces, or the probe's error.
template <class E>
std::expected<std::size_t, E> probe_reply(const HsmResponse& response, std::string_view usable_text) {
  // The response is only borrowed here, because its payload is read again below to find the
  // length.
  const auto probe = crypto::read_probe(response, false, true);
  // A probe asks for an operation that cannot complete, so the meaning of the reply is inverted:
  // the expected refusal shows that the key is usable, and a success is an error.
  switch (probe.answer) {
    case crypto::ProbeAnswer::Usable: {
      log::trace(rsa_pkcs::kLogTarget, "{}", usable_text);
      auto length = get_length_from_length_value_array(response.payload());
      // Even a usable key ends in an error if the refusal's payload has no readable length, since
      // the length is this function's result.
      if (!length) return std::unexpected(E(typename E::PayloadProcessing{core::box_error(length.error())}));
      // The braces reject a narrowing conversion at compile time, so the parsed length must have a
      // type that fits size_t.
      return std::size_t{*length};
    }
    case crypto::ProbeAnswer::UnexpectedSuccess: return std::unexpected(E(typename E::Unexpected{}));
    case crypto::ProbeAnswer::Failed: break;
  }
  // Reached for a Failed answer. The dereference relies on read_probe having filled in the
  // firmware error in that case.
  return std::unexpected(E(*probe.firmware));
}

// Probe builders log only the unhandled return code.
template <class E>
E probe_request_error(const HsmRequestFfiError& error) {
  if (error.is<HsmRequestFfiError::FfiUnhandledRc>()) {
    return crypto::logged_split<E>(rsa_pkcs::kLogTarget, "HsmRequestFfiError: ", error);
  }
  // Other failures are still mapped to E, but silently; standard_error below sends every failure
  // through the logging path.
  return crypto::split_encoder_error<E>(error);
}

// E cannot be deduced from the arguments, so callers must name it. They pass their own namespace's
// kLogTarget, which keeps the log line under the scheme that failed.
template <class E>
E standard_error(std::string_view target, const HsmRequestFfiError& error) {
  return crypto::logged_split<E>(target, "HsmRequestFfiError: ", error);
}

}  // namespace

namespace rsa_pkcs {

// Signing is the private-key encryption primitive with the signing block type. The data goes to
// the encoder as given: no hashing happens here, so the caller supplies exactly what is to be
// padded.
std::expected<HsmRequest, CreatePrivateKeyRsaPkcsSignRequestError> PrivateKeyRsaPkcsSign::create_sign_request(
    std::uint32_t session_handle, std::uint64_t key_handle, std::span<const std::uint8_t> data,
    std::size_t expected_output_length) {
  using E = CreatePrivateKeyRsaPkcsSignRequestError;
  if (data.size() > kU16Limit) return std::unexpected(E(E::DataBufferTooLarge{}));
  // The encoder keeps 16 bits of the length: a longer one would be cut.
  if (expected_output_length > kU16Limit) return std::unexpected(E(E::ModulusSizeTooLarge{expected_output_length}));
  // The encoder takes a pointer to a 64-bit length, so the value needs a named variable. The
  // lambda captures it and the data by reference, so it has to run before this function returns.
  const std::uint64_t expected = expected_output_length;
  // Plain marks a body without secret input. The public-key encryption builders pass Secret
  // instead, because their body carries plaintext.
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Plain, [&](encoded_request* record) {
    return Qox2Pkcs1v15CrtEnc2(session_handle, 0, key_handle, kBlockTypeSign, bytes(data), ReplyBuffer::Given,
                               &expected, nullptr, record);
  });
  if (!request) return std::unexpected(standard_error<E>(kLogTarget, request.error()));
  return std::move(*request);
}

std::expected<Bytes, ProcessPrivateKeyRsaPkcsSignResponseError> PrivateKeyRsaPkcsSign::process_response(
    HsmResponse response) {
  return value_reply<ProcessPrivateKeyRsaPkcsSignResponseError>(std::move(response));
}

std::expected<HsmRequest, CreatePublicKeyRsaPkcsVerifyRequestError> PublicKeyRsaPkcsVerify::create_request(
    std::uint32_t session_handle, std::uint64_t key_handle, Bytes signature) {
  using E = CreatePublicKeyRsaPkcsVerifyRequestError;
  // Both ends are inclusive: 129 and 512 pass, 128 and 513 give InvalidDataLength with the actual
  // size. This must precede the cast below, which relies on the range to lose nothing.
  if (signature.size() < kMinModulus || signature.size() > kMaxModulus) {
    return std::unexpected(E(E::InvalidDataLength{signature.size()}));
  }
  // Serves both as the input length and as the expected reply length: a 256-byte signature asks
  // for up to 256 bytes back.
  const auto length = static_cast<std::uint16_t>(signature.size());
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Plain, [&](encoded_request* record) {
    return Qox2Pkcs1v15Dec2(session_handle, 0, key_handle, kBlockTypeSign, length, bytes(signature), ReplyBuffer::Given,
                            0, &length, nullptr, record);
  });
  if (!request) return std::unexpected(standard_error<E>(kLogTarget, request.error()));
  return std::move(*request);
}

// Returns the bytes recovered from the signature, not a verdict. Nothing is compared here, so a
// successful result alone does not mean that the signature matches the caller's data.
std::expected<Bytes, ProcessPublicKeyRsaPkcsVerifyResponseError> PublicKeyRsaPkcsVerify::process_response(
    HsmResponse response) {
  return value_reply<ProcessPublicKeyRsaPkcsVerifyResponseError>(std::move(response));
}

std::expected<HsmRequest, CreateRsaPkcsEncryptRequestError> RsaPkcsEncrypt::create_request(
    std::uint32_t session_handle, std::uint64_t key_handle, Bytes data, std::size_t expected_output_length) {
  using E = CreateRsaPkcsEncryptRequestError;
  // Set up before the size checks so that the early error returns wipe the plaintext too. The
  // parameter is taken by value, so a caller that passes a copy still has its own buffer to clear.
  crypto::WipeOnExit wipe{data};
  if (data.size() > kU16Limit) return std::unexpected(E(E::DataBufferTooLarge{}));
  if (expected_output_length > kU16Limit) return std::unexpected(E(E::ModulusSizeTooLarge{expected_output_length}));
  const std::uint64_t expected = expected_output_length;
  // The body contains the plaintext, hence Secret. Changing it to Plain would drop that marking
  // even though the local copy is still wiped.
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Secret, [&](encoded_request* record) {
    return Qox2Pkcs1v15Enc2(session_handle, 0, key_handle, kBlockTypeEncrypt, bytes(data), ReplyBuffer::Given,
                            &expected, nullptr, record);
  });
  if (!request) return std::unexpected(standard_error<E>(kLogTarget, request.error()));
  return std::move(*request);
}

std::expected<Bytes, ProcessRsaPkcsEncryptResponseError> RsaPkcsEncrypt::process_response(HsmResponse response) {
  return value_reply<ProcessRsaPkcsEncryptResponseError>(std::move(response));
}

std::expected<HsmRequest, CreateRsaPkcsDecryptRequestError> RsaPkcsDecrypt::create_request(
    std::uint32_t session_handle, std::uint64_t key_handle, Bytes ciphertext, std::size_t expected_output_length) {
  using E = CreateRsaPkcsDecryptRequestError;
  if (ciphertext.size() > kU16Limit) return std::unexpected(E(E::DataBufferTooLarge{}));
  if (expected_output_length > kU16Limit) return std::unexpected(E(E::ModulusSizeTooLarge{expected_output_length}));
  // This encoder takes a pointer to a 16-bit length, unlike the 64-bit one used for encryption.
  // The check above makes the cast exact; without it 65536 would become 0.
  const auto expected = static_cast<std::uint16_t>(expected_output_length);
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Plain, [&](encoded_request* record) {
    return Qox2Pkcs1v15CrtDec2(session_handle, 0, key_handle, kBlockTypeEncrypt,
                               static_cast<std::uint16_t>(ciphertext.size()), bytes(ciphertext), ReplyBuffer::Given, 0,
                               &expected, nullptr, record);
  });
  if (!request) return std::unexpected(standard_error<E>(kLogTarget, request.error()));
  return std::move(*request);
}

std::expected<Bytes, ProcessRsaPkcsDecryptResponseError> RsaPkcsDecrypt::process_response(HsmResponse response) {
  return value_reply<ProcessRsaPkcsDecryptResponseError>(std::move(response));
}

// Asks whether the key can sign without signing anything. The request has no data, no reply buffer
// and an expected length of zero, so the firmware should refuse it over the length;
// process_response then reads that refusal.
std::expected<HsmRequest, CreatePrivateKeyRsaPkcsSignInitRequestError> PrivateKeyRsaPkcsSignInit::create_request(
    std::uint32_t session_handle, std::uint64_t key_handle) {
  const std::uint64_t none = 0;
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Plain, [&](encoded_request* record) {
    return Qox2Pkcs1v15CrtEnc2(session_handle, 0, key_handle, kBlockTypeSign, std::nullopt, ReplyBuffer::Absent, &none,
                               nullptr, record);
  });
  // Probe requests use probe_request_error rather than standard_error, so an ordinary encoder
  // failure here leaves no log line from this code.
  if (!request) {
    return std::unexpected(probe_request_error<CreatePrivateKeyRsaPkcsSignInitRequestError>(request.error()));
  }
  return std::move(*request);
}

// The number returned is the output length announced in the refusal, which a caller can use to
// size its buffer for the real operation. It is not a status code.
std::expected<std::size_t, ProcessPrivateKeyRsaPkcsSignInitResponseError> PrivateKeyRsaPkcsSignInit::process_response(
    HsmResponse response) {
  return probe_reply<ProcessPrivateKeyRsaPkcsSignInitResponseError>(
      response, "Received invalid length error from firmware. Key can be used for sign.");
}

std::expected<HsmRequest, CreatePublicKeyRsaPkcsVerifyInitRequestError> PublicKeyRsaPkcsVerifyInit::create_request(
    std::uint32_t session_handle, std::uint64_t key_handle) {
  // This encoder takes a length beside its data, so the probe sends filler instead of nothing. The
  // buffer must hold exactly kProbeData bytes to agree with the length passed, and it lives
  // outside the lambda so that the view stays valid.
  const Bytes zeros(kProbeData, 0);
  const std::uint16_t none = 0;
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Plain, [&](encoded_request* record) {
    return Qox2Pkcs1v15Dec2(session_handle, 0, key_handle, kBlockTypeSign, kProbeData, bytes(zeros),
                            ReplyBuffer::Absent, 0, &none, nullptr, record);
  });
  if (!request) {
    return std::unexpected(probe_request_error<CreatePublicKeyRsaPkcsVerifyInitRequestError>(request.error()));
  }
  return std::move(*request);
}

// A usable key is again reported through the refusal. If the firmware accepted the zero-filled
// input, probe_reply would return the Unexpected case rather than a length.
std::expected<std::size_t, ProcessPublicKeyRsaPkcsVerifyInitResponseError> PublicKeyRsaPkcsVerifyInit::process_response(
    HsmResponse response) {
  return probe_reply<ProcessPublicKeyRsaPkcsVerifyInitResponseError>(
      response, "Received invalid length error from firmware. Key can be used for verify.");
}

std::expected<HsmRequest, CreateRsaPkcsEncryptInitRequestError> RsaPkcsEncryptInit::create_encrypt_init_request(
    std::uint32_t session_handle, std::uint64_t key_handle) {
  // A zero length together with ReplyBuffer::Absent leaves the firmware nowhere to put a result,
  // which is what provokes the length refusal the reply reader looks for.
  const std::uint64_t none = 0;
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Plain, [&](encoded_request* record) {
    return Qox2Pkcs1v15CrtEnc2(session_handle, 0, key_handle, kBlockTypeEncrypt, std::nullopt, ReplyBuffer::Absent,
                               &none, nullptr, record);
  });
  if (!request) return std::unexpected(probe_request_error<CreateRsaPkcsEncryptInitRequestError>(request.error()));
  return std::move(*request);
}

std::expected<std::size_t, ProcessRsaPkcsEncryptInitResponseError> RsaPkcsEncryptInit::process_encrypt_init_response(
    HsmResponse response) {
  return probe_reply<ProcessRsaPkcsEncryptInitResponseError>(
      response, "Received invalid length error from firmware. Key can be used for encryption.");
}

// Has the shape of the verify probe, with zeros in place of a ciphertext, but uses the encryption
// block type and the private-key decrypt encoder. No plaintext is expected back.
std::expected<HsmRequest, CreateRsaPkcsDecryptInitRequestError> RsaPkcsDecryptInit::create_decrypt_init_request(
    std::uint32_t session_handle, std::uint64_t key_handle) {
  const Bytes zeros(kProbeData, 0);
  const std::uint16_t none = 0;
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Plain, [&](encoded_request* record) {
    return Qox2Pkcs1v15CrtDec2(session_handle, 0, key_handle, kBlockTypeEncrypt, kProbeData, bytes(zeros),
                               ReplyBuffer::Absent, 0, &none, nullptr, record);
  });
  if (!request) return std::unexpected(probe_request_error<CreateRsaPkcsDecryptInitRequestError>(request.error()));
  return std::move(*request);
}

std::expected<std::size_t, ProcessRsaPkcsDecryptInitResponseError> RsaPkcsDecryptInit::process_response(
    HsmResponse response) {
  return probe_reply<ProcessRsaPkcsDecryptInitResponseError>(
      response, "Received invalid length error from firmware. Key can be used for decryption.");
}

std::expected<HsmRequest, unwrap::CreateUnwrapKeyRequestError> RsaPkcsUnwrapKey::create_request(
    std::uint32_t session_handle, Bytes wrapped_key, std::uint64_t unwrapping_key_handle,
    std::vector<core::Attribute> attributes, SubTemplates sub_templates, ShareUserIds share_users) {
  // The mechanism number tells the shared unwrap code which scheme applies. The unwrap builders
  // differ in it: 1 here, 9 for OAEP and 0x1054 for RSA with AES.
  constexpr std::uint32_t kMechanism = 1;
  // This scheme has no hash parameter, so kNoHash fills the slot. The OAEP and RSA-AES builders
  // take a hash from their caller and go through a different shared function.
  return unwrap::create_request_inner(session_handle, wrapped_key, unwrapping_key_handle, unwrap::kNoHash, kMechanism,
                                      std::nullopt, std::move(attributes), std::move(sub_templates),
                                      std::move(share_users));
}

// The result is a 64-bit number and not key bytes; the unwrapped key itself is not handed back to
// the caller.
std::expected<std::uint64_t, FirmwareError> RsaPkcsUnwrapKey::process_response(HsmResponse response) {
  return unwrap::process_unwrap_key_response_common(std::move(response));
}

}  // namespace rsa_pkcs

namespace rsa_no_padding {
namespace {

// Chooses which half of the key pair the modular exponentiation uses. It is the private_flag
// argument of mod_exp, so swapping the two constants would exchange signing with verifying.
constexpr std::uint8_t kPublic = 0;
constexpr std::uint8_t kPrivate = 1;

// Shared by the four unpadded operations, which differ in key half, secrecy and output length. It
// returns the encoder's error untouched so that each caller can map it to its own type and log it
// in its own way.
std::expected<HsmRequest, HsmRequestFfiError> mod_exp(BodySecrecy secrecy, std::uint32_t session_handle,
                                                      std::uint64_t key_handle, std::uint8_t private_flag,
                                                      const Bytes& data, std::size_t output_length) {
  return HsmRequest::from_qox2_fn(secrecy, [&](encoded_request* record) {
    // The cast has no check of its own: callers must first make sure that output_length is at most
    // 65535. Three of them pass the size of an input they have already checked, and the fourth
    // checks the requested length separately.
    return Qox2ModExpWithKeyOnHSM(session_handle, 0, key_handle, private_flag, bytes(data),
                                  static_cast<std::uint16_t>(output_length), ReplyBuffer::Given, record);
  });
}

// Unpadded replies have no length prefix, so the whole checked payload is the result. With no
// parsing step that could fail, a plain FirmwareError is enough.
std::expected<Bytes, FirmwareError> raw_reply(HsmResponse response) {
  return crypto::checked_payload(std::move(response));
}

}  // namespace

std::expected<HsmRequest, CreatePrivateKeyRsaNoPaddingEncryptRequestError>
PrivateKeyRsaNoPaddingEncrypt::create_request(std::uint32_t session_handle, std::uint64_t key_handle, Bytes data) {
  using E = CreatePrivateKeyRsaNoPaddingEncryptRequestError;
  if (data.size() > kU16Limit) return std::unexpected(E(E::DataBufferTooLarge{}));
  // The input size doubles as the output size, since raw RSA adds no padding: 256 bytes in
  // requests 256 bytes out. The caller must therefore pad the data to the modulus size beforehand.
  auto request = mod_exp(BodySecrecy::Plain, session_handle, key_handle, kPrivate, data, data.size());
  if (!request) return std::unexpected(standard_error<E>(kLogTarget, request.error()));
  return std::move(*request);
}

std::expected<Bytes, FirmwareError> PrivateKeyRsaNoPaddingEncrypt::process_response(HsmResponse response) {
  return raw_reply(std::move(response));
}

std::expected<HsmRequest, CreatePublicKeyRsaNoPaddingDecryptRequestError> PublicKeyRsaNoPaddingDecrypt::create_request(
    std::uint32_t session_handle, std::uint64_t key_handle, Bytes signature) {
  using E = CreatePublicKeyRsaNoPaddingDecryptRequestError;
  if (signature.size() > kU16Limit) return std::unexpected(E(E::DataBufferTooLarge{}));
  // The public half undoes the private-key operation. The reply still contains whatever padding
  // the signer applied, and removing or checking it is left to the caller.
  auto request = mod_exp(BodySecrecy::Plain, session_handle, key_handle, kPublic, signature, signature.size());
  if (!request) return std::unexpected(standard_error<E>(kLogTarget, request.error()));
  return std::move(*request);
}

std::expected<Bytes, FirmwareError> PublicKeyRsaNoPaddingDecrypt::process_response(HsmResponse response) {
  return raw_reply(std::move(response));
}

std::expected<HsmRequest, CreatePublicKeyRsaNoPaddingEncryptRequestError> PublicKeyRsaNoPaddingEncrypt::create_request(
    std::uint32_t session_handle, std::uint64_t key_handle, Bytes data, std::size_t expected_output_length) {
  using E = CreatePublicKeyRsaNoPaddingEncryptRequestError;
  // Placed first for the same reason as in RsaPkcsEncrypt: an input refused for its size is
  // plaintext too and must not outlive the call.
  crypto::WipeOnExit wipe{data};
  if (data.size() > kU16Limit) return std::unexpected(E(E::DataBufferTooLarge{}));
  if (expected_output_length > kU16Limit) return std::unexpected(E(E::ModulusSizeTooLarge{expected_output_length}));
  // Here the output length is independent of the input size, so 100 bytes of data can go with a
  // requested 256. That is why both values need their own check above.
  auto request = mod_exp(BodySecrecy::Secret, session_handle, key_handle, kPublic, data, expected_output_length);
  if (!request) {
    // The encoder error is logged with its full debug text and then boxed, instead of going
    // through standard_error. The log line is written first, while the original error is at hand.
    log::error(kLogTarget, "HsmRequestFfiError for Public Key Rsa No Padding Encrypt: {}",
               request.error().debug_string());
    return std::unexpected(crypto::boxed_encoder_error<E>(request.error()));
  }
  return std::move(*request);
}

std::expected<Bytes, FirmwareError> PublicKeyRsaNoPaddingEncrypt::process_response(HsmResponse response) {
  return raw_reply(std::move(response));
}

std::expected<HsmRequest, CreatePrivateKeyRsaNoPaddingDecryptRequestError>
PrivateKeyRsaNoPaddingDecrypt::create_request(std::uint32_t session_handle, std::uint64_t key_handle,
                                              Bytes ciphertext) {
  using E = CreatePrivateKeyRsaNoPaddingDecryptRequestError;
  if (ciphertext.size() > kU16Limit) return std::unexpected(E(E::DataBufferTooLarge{}));
  // The private half with the ciphertext's own size as output length. The reply is the raw block,
  // so any padding inside it comes back along with the message.
  auto request = mod_exp(BodySecrecy::Plain, session_handle, key_handle, kPrivate, ciphertext, ciphertext.size());
  if (!request) {
    log::error(kLogTarget, "HsmRequestFfiError for Private Rsa No Padding Decrypt: {}", request.error().debug_string());
    return std::unexpected(crypto::boxed_encoder_error<E>(request.error()));
  }
  return std::move(*request);
}

std::expected<Bytes, FirmwareError> PrivateKeyRsaNoPaddingDecrypt::process_response(HsmResponse response) {
  return raw_reply(std::move(response));
}

}  // namespace rsa_no_padding

namespace rsa_pkcs_oaep {
namespace {
// Goes in the padding argument of the Qox2Pkcs1v22 encoders; the PSS functions pass 3 in the same
// position.
constexpr std::uint32_t kOaepPadding = 2;
}

// The key handle comes before the session handle, the reverse of the other builders' order. Both
// are plain integers, so swapped arguments would still compile.
std::expected<HsmRequest, RsaPkcsOaepEncryptionRequestError> create_rsa_pkcs_oaep_encryption_request(
    std::uint64_t key_handle, std::uint32_t session_handle, std::span<const std::uint8_t> data,
    core::HashAlgorithm hash, std::size_t expected_output_length) {
  using E = RsaPkcsOaepEncryptionRequestError;
  const std::uint32_t id = crypto::hash_id(hash);
  if (data.size() > kU16Limit) {
    log::error(kLogTarget, "Failed to convert plaintext length {} into u16", data.size());
    return std::unexpected(E(E::InvalidPlainTextLength{data.size()}));
  }
  // Unlike the plaintext check, this refusal is not logged; the offending length travels only in
  // the error.
  if (expected_output_length > kU16Limit) return std::unexpected(E(E::InvalidModulusLength{expected_output_length}));
  const std::uint64_t expected = expected_output_length;
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Secret, [&](encoded_request* record) {
    return Qox2Pkcs1v22Enc2(session_handle, 0, key_handle, kOaepPadding, id, 0, bytes(data), ReplyBuffer::Given,
                            &expected, nullptr, record);
  });
  // The encoder error is boxed whole into one case. It is neither logged nor split into separate
  // cases as standard_error does, so the caller has to look inside the box for the cause.
  if (!request) return std::unexpected(E(E::FfiError{core::box_error(request.error())}));
  return std::move(*request);
}

std::expected<Bytes, RsaPkcsOaepEncryptionResultError> process_rsa_pkcs_oaep_encryption_response(HsmResponse response) {
  using E = RsaPkcsOaepEncryptionResultError;
  // The extra arguments give checked_payload a log target and a message for the payload length,
  // which the PKCS #1 v1.5 replies do without.
  auto payload = crypto::checked_payload(std::move(response), kLogTarget,
                                         "Successfully verified encrypt response packet. Payload length: ");
  if (!payload) return std::unexpected(E(E::Firmware{payload.error()}));
  auto value = get_value_from_length_value_array(std::move(*payload));
  if (!value) return std::unexpected(E(E::InternalError{core::box_error(value.error())}));
  return std::move(*value);
}

// Takes the key handle first, like the OAEP encryption builder, although the encoder call below
// puts the session first.
std::expected<HsmRequest, RsaPkcsOaepDecryptionRequestError> create_rsa_pkcs_oaep_decryption_request(
    std::uint64_t key_handle, std::uint32_t session_handle, std::span<const std::uint8_t> ciphertext,
    core::HashAlgorithm hash) {
  using E = RsaPkcsOaepDecryptionRequestError;
  const std::uint32_t id = crypto::hash_id(hash);
  if (ciphertext.size() > kU16Limit) {
    log::error(kLogTarget, "Failed to convert ciphertext length {} into u16", ciphertext.size());
    // TypeConversion carries no value, so the log line above is the one place where the refused
    // length is recorded.
    return std::unexpected(E(E::TypeConversion{}));
  }
  // The ciphertext size is a sufficient upper bound for the plaintext: with a 256-byte modulus and
  // a 32-byte hash, OAEP carries at most 256 - 2 * 32 - 2 = 190 bytes. The caller therefore needs
  // no length argument.
  const std::uint64_t expected = ciphertext.size();
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Plain, [&](encoded_request* record) {
    return Qox2Pkcs1v22Dec2(session_handle, 0, key_handle, kOaepPadding, id, 1, bytes(ciphertext), ReplyBuffer::Given,
                            &expected, 0, nullptr, record);
  });
  if (!request) return std::unexpected(E(E::FfiError{core::box_error(request.error())}));
  return std::move(*request);
}

std::expected<Bytes, ProcessRsaPkcsOaepDecryptResponseError> process_rsa_pkcs_oaep_decryption_response(
    HsmResponse response) {
  using E = ProcessRsaPkcsOaepDecryptResponseError;
  auto payload = crypto::checked_payload(std::move(response), kLogTarget,
                                         "Successfully verified decrypt response packet. Payload length: ");
  if (!payload) return std::unexpected(E(payload.error()));
  // The real plaintext length comes from the reply's length prefix and not from the requested
  // maximum, so the result is normally shorter than the ciphertext.
  auto value = get_value_from_length_value_array(std::move(*payload));
  if (!value) return std::unexpected(E(E::PayloadProcessing{core::box_error(value.error())}));
  return std::move(*value);
}

std::expected<HsmRequest, unwrap::CreateUnwrapKeyRequestError> RsaPkcsOaepUnwrapKey::create_request(
    std::uint32_t session_handle, Bytes wrapped_key, std::uint64_t unwrapping_key_handle, core::HashAlgorithm hash,
    std::vector<core::Attribute> attributes, SubTemplates sub_templates, ShareUserIds share_users) {
  constexpr std::uint32_t kMechanism = 9;
  return unwrap::create_request_with_hash_algorithm_and_mechanism_type(
      session_handle, wrapped_key, unwrapping_key_handle, hash, kMechanism, std::move(attributes),
      std::move(sub_templates), std::move(share_users));
}

std::expected<std::uint64_t, FirmwareError> RsaPkcsOaepUnwrapKey::process_response(HsmResponse response) {
  return unwrap::process_unwrap_key_response_common(std::move(response));
}

}  // namespace rsa_pkcs_oaep

namespace rsa_pkcs_pss {
namespace {
constexpr std::uint32_t kPssPadding = 3;
constexpr std::uint8_t kWithSalt = 1;
}  // namespace

std::expected<HsmRequest, CreatePrivateKeyRsaPkcsPssSignRequestError> PrivateKeyRsaPkcsPssSign::create_request(
    std::uint32_t session_handle, std::uint64_t key_handle, std::span<const std::uint8_t> data,
    core::HashAlgorithm hash, std::size_t salt_length, std::size_t expected_output_length) {
  using E = CreatePrivateKeyRsaPkcsPssSignRequestError;
  if (data.size() > kU16Limit) return std::unexpected(E(E::DataBufferTooLarge{}));
  // The encoder takes a 32-bit salt length, so a larger value is refused here instead of being cut
  // by the cast in the lambda. A salt length of zero passes.
  if (salt_length > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(E(E::SaltLengthTooLarge{salt_length}));
  }
  if (expected_output_length > kU16Limit) return std::unexpected(E(E::ModulusSizeTooLarge{expected_output_length}));
  const std::uint64_t expected = expected_output_length;
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Plain, [&](encoded_request* record) {
    return Qox2Pkcs1v22SignWithSalt(session_handle, 0, key_handle, kPssPadding, crypto::hash_id(hash), 1, bytes(data),
                                    kWithSalt, static_cast<std::uint32_t>(salt_length), ReplyBuffer::Given, &expected,
                                    nullptr, record);
  });
  if (!request) return std::unexpected(standard_error<E>(kLogTarget, request.error()));
  return std::move(*request);
}

std::expected<Bytes, ProcessPrivateKeyRsaPkcsPssSignResponseError> PrivateKeyRsaPkcsPssSign::process_response(
    HsmResponse response) {
  return value_reply<ProcessPrivateKeyRsaPkcsPssSignResponseError>(std::move(response));
}

std::expected<HsmRequest, CreatePublicKeyRsaPkcsPssVerifyRequestError> PublicKeyRsaPkcsPssVerify::create_request(
    std::uint32_t session_handle, std::uint64_t key_handle, std::span<const std::uint8_t> digest,
    std::span<const std::uint8_t> signature, core::HashAlgorithm hash, std::size_t salt_length) {
  using E = CreatePublicKeyRsaPkcsPssVerifyRequestError;
  // Checked before the comparison with the hash, so the error depends on the size: 70000 bytes
  // give DataBufferTooLarge, while 20 bytes where the hash needs 32 give InvalidDigestLength with
  // both numbers.
  if (digest.size() > kU16Limit) return std::unexpected(E(E::DataBufferTooLarge{digest.size()}));
  if (digest.size() != crypto::digest_length(hash)) {
    return std::unexpected(E(E::InvalidDigestLength{digest.size(), crypto::digest_length(hash)}));
  }
  if (salt_length > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(E(E::SaltLengthTooLarge{salt_length}));
  }
  if (signature.size() > kU16Limit) return std::unexpected(E(E::SignatureBufferTooLarge{signature.size()}));
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Plain, [&](encoded_request* record) {
    // No reply buffer or expected length is passed, because verification asks for a verdict and
    // not for data.
    return Qox2Pkcs1v22VerifyWithSalt2(session_handle, 0, key_handle, kPssPadding, crypto::hash_id(hash), bytes(digest),
                                       kWithSalt, static_cast<std::uint32_t>(salt_length), bytes(signature), nullptr,
                                       record);
  });
  if (!request) return std::unexpected(standard_error<E>(kLogTarget, request.error()));
  return std::move(*request);
}

std::expected<void, ProcessPublicKeyRsaPkcsPssVerifyResponseError> PublicKeyRsaPkcsPssVerify::process_response(
    HsmResponse response) {
  // The status check is the whole verdict: whatever checked_payload reports as an error becomes
  // the caller's error. The payload is not examined further and is dropped.
  auto payload = crypto::checked_payload(std::move(response), kLogTarget, "Verify Payload length: ");
  if (!payload) return std::unexpected(ProcessPublicKeyRsaPkcsPssVerifyResponseError(payload.error()));
  // Empty braces build the success state of an expected that holds no value.
  return {};
}

}  // namespace rsa_pkcs_pss

namespace rsa_aes {

std::expected<HsmRequest, unwrap::CreateUnwrapKeyRequestError> RsaAesUnwrapKey::create_request(
    std::uint32_t session_handle, Bytes wrapped_key, std::uint64_t unwrapping_key_handle, core::HashAlgorithm hash,
    std::vector<core::Attribute> attributes, SubTemplates sub_templates, ShareUserIds share_users) {
  constexpr std::uint32_t kMechanism = 0x1054;
  // The wrapped key is passed as an lvalue, while the attributes, sub-templates and share users
  // are moved on. Those three must not be used after this call.
  return unwrap::create_request_with_hash_algorithm_and_mechanism_type(
      session_handle, wrapped_key, unwrapping_key_handle, hash, kMechanism, std::move(attributes),
      std::move(sub_templates), std::move(share_users));
}

std::expected<std::uint64_t, FirmwareError> RsaAesUnwrapKey::process_response(HsmResponse response) {
  return unwrap::process_unwrap_key_response_common(std::move(response));
}

}  // namespace rsa_aes

}  // namespace quillon::wire::rsa
