/*
 * Builds Triple DES requests in CBC and ECB mode and reads their replies, including probes that
 * test whether a key can be used. A builder checks lengths against 16 bits, has the encoder fill a
 * record through `from_qox2_fn`, then passes the result to `finish`, which converts failures and
 * adds the extended header on request. The encrypt probe reuses the CBC builder, while the decrypt
 * probe calls the encoder itself. Ordinary replies go through one shared status check; probe
 * replies are read the other way round, with a length refusal as the good outcome.
 */
#include "wire/crypto/des3.hpp"

#include "error/variant_error_bodies.hpp"
#include "log/log.hpp"
#include "wire/crypto/convert.hpp"
#include "wire/encoders/symmetric.hpp"

#include <fmt/format.h>

#include <limits>

namespace quillon::wire::des3_encrypt_decrypt {
namespace {

using crypto::Bytes;

// Lengths are refused only above this value: 65535 bytes pass these checks, 65536 do not.
constexpr std::size_t kU16Limit = std::numeric_limits<std::uint16_t>::max();
// One Triple DES block, so a probe's input is itself of a valid length for CBC.
constexpr std::size_t kProbeData = 8;

// Adds the extended header when asked; its failure becomes `E::Internal`.
template <class E>
std::expected<HsmRequest, E> finish(std::expected<HsmRequest, HsmRequestFfiError> request, std::uint64_t key_handle,
                                    bool extended_header, E (*convert)(const HsmRequestFfiError&)) {
  // `convert` sees only encoder failures, so it alone decides whether an unhandled return code
  // keeps its own case and whether anything is logged.
  if (!request) return std::unexpected(convert(request.error()));
  // The header is added to the finished request in place, so this has to follow the check above. A
  // failure here is boxed as `Internal` whatever its kind, without passing through `convert`, and
  // the request is dropped.
  if (extended_header) {
    if (auto added = request->set_extended_header_from_key_handle(key_handle); !added) {
      return std::unexpected(E(typename E::Internal{core::box_error(added.error())}));
    }
  }
  return std::move(*request);
}

}  // namespace

namespace des3_cbc {

std::expected<HsmRequest, CreateEncryptDes3CbcRequestError> create_encrypt_des3_cbc_request(
    std::uint64_t key_handle, std::uint32_t session_handle, const Des3Iv& iv, Bytes data,
    std::size_t expected_output_length, bool extended_header) {
  using E = CreateEncryptDes3CbcRequestError;
  // Declared before the length checks so that the plaintext is wiped on refusals as well as after
  // encoding. It refers to the by-value parameter, so it covers the vector this call owns, not a
  // copy the caller kept.
  crypto::WipeOnExit wipe{data};
  if (data.size() > kU16Limit) {
    return std::unexpected(
        E(E::LengthTypeConversion{fmt::format("Failed to convert plaintext length {} into u16", data.size())}));
  }
  if (expected_output_length > kU16Limit) {
    return std::unexpected(E(E::LengthTypeConversion{
        fmt::format("Failed to convert expected output length {} into u16", expected_output_length)}));
  }
  log::trace(kLogTarget, "Plaintext length {}", data.size());
  const std::uint64_t capacity = expected_output_length;
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Secret, [&](encoded_request* record) {
    // An expected length of 0 announces no output buffer, which the encrypt probe relies on. For
    // example, 24 gives `Given` with capacity 24, and 0 gives `Absent` with capacity 0.
    return Qox2Encrypt3Des2(session_handle, 0, OptBytes(ByteSpan(data)),
                            expected_output_length != 0 ? ReplyBuffer::Given : ReplyBuffer::Absent, &capacity,
                            OptBytes(ByteSpan(iv)), key_handle, nullptr, record);
  });
  // The lambda captures nothing, so it converts to the plain function pointer `finish` takes. It
  // logs the error's debug form before splitting it.
  return finish<E>(std::move(request), key_handle, extended_header, [](const HsmRequestFfiError& error) {
    return crypto::logged_split<E>(kLogTarget, "Encrypt Des3 Cbc received HsmRequestFfiError. Error: ", error);
  });
}

std::expected<HsmRequest, CreateDecryptDes3CbcRequestError> create_decrypt_des3_cbc_request(
    std::uint64_t key_handle, std::uint32_t session_handle, const Des3Iv& iv, std::span<const std::uint8_t> ciphertext,
    bool extended_header) {
  using E = CreateDecryptDes3CbcRequestError;
  if (ciphertext.size() > kU16Limit) {
    return std::unexpected(
        E(E::LengthTypeConversion{fmt::format("Failed to convert ciphertext length {} into u16", ciphertext.size())}));
  }
  log::trace(kLogTarget, "Ciphertext length {}", ciphertext.size());
  // CBC decryption yields as many bytes as it is given before any padding is removed, so the
  // ciphertext length is enough capacity.
  const std::uint64_t capacity = ciphertext.size();
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Plain, [&](encoded_request* record) {
    return Qox2Decrypt3Des2(session_handle, 0, OptBytes(ciphertext), ReplyBuffer::Given, &capacity,
                            OptBytes(ByteSpan(iv)), key_handle, nullptr, record);
  });
  // Unlike the encrypt builder, this one converts an encoder failure without logging it.
  return finish<E>(std::move(request), key_handle, extended_header, crypto::split_encoder_error<E>);
}

}  // namespace des3_cbc

namespace des3_ecb {

std::expected<HsmRequest, CreateEncryptDes3EcbRequestError> create_encrypt_des3_ecb_request(
    std::uint64_t key_handle, std::uint32_t session_handle, std::span<const std::uint8_t> data, bool extended_header) {
  using E = CreateEncryptDes3EcbRequestError;
  // The ECB errors carry the bare length and format it themselves, where the CBC ones carry
  // finished text.
  if (data.size() > kU16Limit) return std::unexpected(E(E::TypeConversion{data.size()}));
  log::trace(kLogTarget, "Plaintext length {}", data.size());
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Secret, [&](encoded_request* record) {
    // ECB has no IV, and this encoder call takes no capacity either: only the presence of an
    // output buffer is announced.
    return Qox2Encrypt3DesECB(session_handle, 0, OptBytes(data), ReplyBuffer::Given, key_handle, nullptr, record);
  });
  return finish<E>(std::move(request), key_handle, extended_header, [](const HsmRequestFfiError& error) {
    // The final `true` logs the display text rather than the debug form used for CBC.
    return crypto::logged_split<E>(kLogTarget, "Encrypt Des3 Ecb received HsmRequestFfiError. Error: ", error, true);
  });
}

std::expected<HsmRequest, CreateDecryptDes3EcbRequestError> create_decrypt_des3_ecb_request(
    std::uint64_t key_handle, std::uint32_t session_handle, std::span<const std::uint8_t> ciphertext,
    bool extended_header) {
  using E = CreateDecryptDes3EcbRequestError;
  if (ciphertext.size() > kU16Limit) return std::unexpected(E(E::TypeConversion{ciphertext.size()}));
  log::trace(kLogTarget, "Ciphertext length {}", ciphertext.size());
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Plain, [&](encoded_request* record) {
    return Qox2Decrypt3DesECB(session_handle, 0, OptBytes(ciphertext), ReplyBuffer::Given, key_handle, nullptr, record);
  });
  return finish<E>(std::move(request), key_handle, extended_header, [](const HsmRequestFfiError& error) {
    return crypto::logged_split<E>(kLogTarget, "Decrypt Des3 Ecb received HsmRequestFfiError. Error: ", error, true);
  });
}

}  // namespace des3_ecb

namespace common {
namespace {

// Only an invalid-length refusal proves the key, since the sanity status is switched off in this
// call. A success status counts as an error: a reply with status 0 comes back as a conversion
// error holding 0.
std::expected<void, core::BoxedError> probe_reply(const HsmResponse& response, std::string_view usable_text) {
  const auto probe = crypto::read_probe(response, false, true);
  switch (probe.answer) {
    case crypto::ProbeAnswer::Usable: log::trace(kLogTarget, "{}", usable_text); return {};
    case crypto::ProbeAnswer::UnexpectedSuccess:
      return std::unexpected(core::box_error(ResponseCodeToFirmwareErrorConversionError(response.header().status)));
    case crypto::ProbeAnswer::Failed: break;
  }
  // Only `Failed` gets here, the answer for which `read_probe` supplies the firmware error;
  // `UnexpectedSuccess` has none to dereference.
  return std::unexpected(core::box_error(*probe.firmware));
}

}  // namespace

// Nothing here depends on mode or direction, and the payload is returned as received, with any
// padding still in place.
std::expected<Bytes, FirmwareError> process_des3_response(HsmResponse response) {
  return crypto::checked_payload(std::move(response), kLogTarget,
                                 "Successfully verified response packet. Payload length: ");
}

std::expected<HsmRequest, core::BoxedError> create_encrypt_init_request_for_des3_key(std::uint64_t key_handle,
                                                                                     std::uint32_t session_handle,
                                                                                     bool extended_header) {
  // The zero output length makes the builder announce no output buffer, which is what provokes the
  // length refusal `probe_reply` looks for. The body is still marked secret, although it holds
  // only zeros.
  auto request = des3_cbc::create_encrypt_des3_cbc_request(key_handle, session_handle, Des3Iv{}, Bytes(kProbeData, 0),
                                                           0, extended_header);
  if (!request) return std::unexpected(core::box_error(request.error()));
  return std::move(*request);
}

std::expected<HsmRequest, core::BoxedError> create_decrypt_init_request_for_des3_key(std::uint64_t key_handle,
                                                                                     std::uint32_t session_handle,
                                                                                     bool extended_header) {
  const Bytes data(kProbeData, 0);
  const Des3Iv iv{};
  const std::uint64_t capacity = 0;
  // The CBC decrypt builder can't serve here, because it always announces an output buffer as long
  // as its input: 8 bytes for this probe, leaving nothing to refuse for length.
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Plain, [&](encoded_request* record) {
    return Qox2Decrypt3Des2(session_handle, 0, OptBytes(ByteSpan(data)), ReplyBuffer::Absent, &capacity,
                            OptBytes(ByteSpan(iv)), key_handle, nullptr, record);
  });
  if (!request) return std::unexpected(core::box_error(request.error()));
  if (extended_header) {
    if (auto added = request->set_extended_header_from_key_handle(key_handle); !added) {
      // Boxed directly, so the caller finds the encoder's own error inside, whereas the encrypt
      // probe boxes the CBC builder's error around it.
      return std::unexpected(core::box_error(added.error()));
    }
  }
  return std::move(*request);
}

// Success means the key was accepted for encryption; no data comes back. The decrypt counterpart
// differs only in the text it logs.
std::expected<void, core::BoxedError> process_encrypt_init_response_for_des3_key(HsmResponse response) {
  return probe_reply(response, "Received invalid length error from firmware. Key can be used for encryption.");
}

std::expected<void, core::BoxedError> process_decrypt_init_response_for_des3_key(HsmResponse response) {
  return probe_reply(response, "Received invalid length error from firmware. Key can be used for decryption.");
}

}  // namespace common

}  // namespace quillon::wire::des3_encrypt_decrypt

// The compiled bodies of the error types declared in the header.
#include "wire/crypto/des3.gen.inc"
