/*
 * Encodes HMAC, CMAC and random-generation commands and reads their answers. The builders run an
 * encoder inside HsmRequest::from_qox2_fn and convert its failure into the command's own error
 * type. Requests that carry a message are marked Secret, and the builder's message buffer is wiped
 * on exit; the probes and the random request are Plain. Answers to real commands go through
 * checked_payload, while both CMAC probes share cmac_probe. No state is kept between calls, so a
 * caller must pair each response with the reader for its command.
 */
#include "wire/crypto/mac_random.hpp"

#include "error/variant_error_bodies.hpp"
#include "log/log.hpp"
#include "wire/crypto/convert.hpp"
#include "wire/encoders/asymmetric.hpp"
#include "wire/encoders/symmetric.hpp"
#include "wire/return_values.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace quillon::wire {
namespace {

// The CMAC sign and verify requests and both their probes send this same id, whereas HMAC derives
// its id from the chosen algorithm.
constexpr std::uint32_t kCmacHashId = 7;

// A CMAC probe's answer: RET_KEY_OPERATION_SANITY_OK proves the key.
template <class E, class Unexpected>
std::expected<void, E> cmac_probe(const HsmResponse& response, std::string_view target, std::string_view usable) {
  // Unexpected is the case of E that stands for a plain success, which lets the sign and verify
  // probes share this code and still report different errors.
  const auto probe = crypto::read_probe(response, true, false);
  switch (probe.answer) {
    case crypto::ProbeAnswer::Usable: log::trace(target, "{}", usable); return {};
    case crypto::ProbeAnswer::UnexpectedSuccess: return std::unexpected(E(Unexpected{}));
    case crypto::ProbeAnswer::Failed: break;
  }
  // Reached for a Failed answer, the one outcome for which the firmware error is dereferenced; the
  // other two have returned above.
  return std::unexpected(E(*probe.firmware));
}

}  // namespace

namespace hmac {

std::expected<HsmRequest, CreateHmacRequestError> create_hmac_request(std::uint32_t session_handle,
                                                                      std::uint64_t key_handle, crypto::Bytes message,
                                                                      core::HashAlgorithm algorithm) {
  using E = CreateHmacRequestError;
  // Declared ahead of the size check so that an early return wipes the message too. The message is
  // taken by value, so a caller that passes a copy still has its own buffer to clear.
  crypto::WipeOnExit wipe{message};
  // A message of 65535 bytes is accepted and one of 65536 is refused before the encoder runs.
  if (message.size() > std::numeric_limits<std::uint16_t>::max()) return std::unexpected(E(E::DataBufferTooLarge{}));
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Secret, [&](encoded_request* record) {
    return Qox2Hmac(session_handle, 0, crypto::hash_id(algorithm), key_handle, OptBytes(ByteSpan(message)),
                    ReplyBuffer::Given, nullptr, record);
  });
  // HMAC hands over its log target and a prefix along with the error; the CMAC builders use the
  // split that takes neither.
  if (!request) return std::unexpected(crypto::logged_split<E>(kLogTarget, "HsmRequestFfiError: ", request.error()));
  return std::move(*request);
}

std::expected<crypto::Bytes, FirmwareError> get_hmac_result(HsmResponse response) {
  // The whole payload is the MAC. Its length is not compared with the algorithm's digest size
  // here.
  return crypto::checked_payload(std::move(response));
}

}  // namespace hmac

namespace cmac::sign_verify {

std::expected<HsmRequest, CreateCmacSignRequestError> create_cmac_sign_request(std::uint32_t session_handle,
                                                                               std::uint64_t key_handle,
                                                                               crypto::Bytes message) {
  // Set up before encoding, so the message is wiped whether the encoder succeeds or fails. Message
  // length limits are left to the encoder.
  crypto::WipeOnExit wipe{message};
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Secret, [&](encoded_request* record) {
    return Qox2Mac(session_handle, 0, kMacKindCmac, kCmacHashId, key_handle, OptBytes(ByteSpan(message)),
                   ReplyBuffer::Given, nullptr, record);
  });
  if (!request) return std::unexpected(crypto::split_encoder_error<CreateCmacSignRequestError>(request.error()));
  return std::move(*request);
}

std::expected<crypto::Bytes, ProcessCmacSignResponseError> process_cmac_sign_response(HsmResponse response) {
  using E = ProcessCmacSignResponseError;
  auto mac = crypto::checked_payload(std::move(response));
  if (!mac) return std::unexpected(E(mac.error()));
  // kMaxMac is an upper bound, not an exact size: a MAC of just that length passes, and a shorter
  // one is returned at the length it came.
  if (mac->size() > kMaxMac) {
    return std::unexpected(E(E::UnexpectedFailure{
        fmt::format("Expected signature to be at most {} bytes but got {} bytes", kMaxMac, mac->size())}));
  }
  return std::move(*mac);
}

std::expected<HsmRequest, CreateCmacSignInitRequestError> CmacSignInit::create_request(std::uint32_t session_handle,
                                                                                       std::uint64_t key_handle) {
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Plain, [&](encoded_request* record) {
    // With neither message nor reply buffer the command asks about the key alone, and the body can
    // be Plain because it holds no message.
    return Qox2Mac(session_handle, 0, kMacKindCmac, kCmacHashId, key_handle, std::nullopt, ReplyBuffer::Absent, nullptr,
                   record);
  });
  if (!request) return std::unexpected(CreateCmacSignInitRequestError(request.error()));
  return std::move(*request);
}

// Success here means the key can sign. An ordinary success status is turned into
// UnexpectedSignSuccess, since no message was sent to sign.
std::expected<void, ProcessCmacSignInitResponseError> CmacSignInit::process_response(HsmResponse response) {
  using E = ProcessCmacSignInitResponseError;
  return cmac_probe<E, E::UnexpectedSignSuccess>(response, kSignInitTarget,
                                                 "Received RET_KEY_OPERATION_SANITY_OK. Key can be used for Cmac sign");
}

std::expected<HsmRequest, CreateCmacVerifyRequestError> CmacVerify::create_request(std::uint32_t session_handle,
                                                                                   std::uint64_t key_handle,
                                                                                   crypto::Bytes message,
                                                                                   crypto::Bytes mac) {
  using E = CreateCmacVerifyRequestError;
  crypto::WipeOnExit wipe{message};
  // This error is for sizes beyond 32 bits. Anything from 65536 bytes up to that limit goes on to
  // the encoder with its announced length capped.
  if (mac.size() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(E(E::SignatureBufferTooLarge{mac.size()}));
  }
  // The encoder reads 16 bits of the MAC length and refuses more than 16
  // bytes: a longer MAC is announced at the largest length, never cut down
  // to a length that would pass.
  const auto mac_length = static_cast<std::uint16_t>(std::min<std::size_t>(mac.size(), 0xFFFF));
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Secret, [&](encoded_request* record) {
    return Qox2MacVerify(session_handle, 0, kMacKindCmac, kCmacHashId, key_handle, OptBytes(ByteSpan(message)),
                         mac_length, OptBytes(ByteSpan(mac)), nullptr, record);
  });
  if (!request) return std::unexpected(crypto::split_encoder_error<E>(request.error()));
  return std::move(*request);
}

// A valid answer has a good status and an empty payload. Bytes after a good status are treated as
// an unexpected failure, not ignored as in the ECDSA verify reader.
std::expected<void, ProcessCmacVerifyResponseError> CmacVerify::process_response(HsmResponse response) {
  using E = ProcessCmacVerifyResponseError;
  auto payload = crypto::checked_payload(std::move(response));
  if (!payload) return std::unexpected(E(payload.error()));
  if (!payload->empty()) {
    return std::unexpected(E(E::UnexpectedFailure{
        fmt::format("Expected verification payload to be 0 length, but found length: {}", payload->size())}));
  }
  return {};
}

std::expected<HsmRequest, CreateCmacVerifyInitRequestError> CmacVerifyInit::create_request(std::uint32_t session_handle,
                                                                                           std::uint64_t key_handle) {
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Plain, [&](encoded_request* record) {
    // No message and no MAC bytes are given, yet a MAC length of kMaxMac is announced; a real
    // verify announces the length of the MAC it holds.
    return Qox2MacVerify(session_handle, 0, kMacKindCmac, kCmacHashId, key_handle, std::nullopt, kMaxMac, std::nullopt,
                         nullptr, record);
  });
  if (!request) return std::unexpected(CreateCmacVerifyInitRequestError(request.error()));
  return std::move(*request);
}

std::expected<void, ProcessCmacVerifyInitResponseError> CmacVerifyInit::process_response(HsmResponse response) {
  using E = ProcessCmacVerifyInitResponseError;
  // Reads the answer as the sign probe does, but reports a plain success as
  // UnexpectedVerifySuccess and logs under its own target.
  return cmac_probe<E, E::UnexpectedVerifySuccess>(
      response, kVerifyInitTarget, "Received RET_KEY_OPERATION_SANITY_OK. Key can be used for Cmac verify");
}

}  // namespace cmac::sign_verify

namespace generate_random {

// The 16-bit type caps a request at 65535 bytes, so larger amounts take several requests. A length
// of zero is passed to the encoder unchanged.
std::expected<HsmRequest, CreateRandomGenerationRequestError> create_generate_random_request(
    std::uint32_t session_handle, std::uint16_t length) {
  using E = CreateRandomGenerationRequestError;
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Plain, [&](encoded_request* record) {
    return GenerateFipsRandom(session_handle, ReplyBuffer::Given, length, record);
  });
  if (!request) {
    const auto& error = request.error();
    // Logged before the conversion because the FfiUnhandledRc case below keeps nothing but a text
    // with the code: code 5 becomes "ondrix_api Return Code: 5". Other failures are boxed whole.
    log::error(kLogTarget, "HsmRequestFfiError: {}", error.debug_string());
    if (auto rc = error.get_if<HsmRequestFfiError::FfiUnhandledRc>()) {
      return std::unexpected(E(E::FfiUnhandledRc{fmt::format("ondrix_api Return Code: {}", rc->code)}));
    }
    return std::unexpected(E(E::Internal{core::box_error(error)}));
  }
  return std::move(*request);
}

std::expected<crypto::Bytes, FirmwareError> get_generate_random_response(HsmResponse response) {
  // The requested length is not known here, so a caller that depends on an exact number of random
  // bytes has to compare the size itself.
  return crypto::checked_payload(std::move(response));
}

}  // namespace generate_random

}  // namespace quillon::wire

// The compiled bodies of the error types declared in the header.
#include "wire/crypto/mac_random.gen.inc"
