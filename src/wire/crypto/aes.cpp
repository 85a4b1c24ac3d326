/*
 * Builds the HSM requests for AES in CBC, ECB, CTR and GCM modes and reads the answers, and probes
 * whether an AES key can be used for encryption or decryption. A builder first refuses lengths
 * that do not fit the encoder's 16-bit fields, then gives HsmRequest::from_qox2_fn a callback that
 * runs the mode's Qox2 encoder on the record, and turns an encoder failure into the error type of
 * that operation. The readers of data take the response over and get its payload through
 * crypto::checked_payload; GCM encryption then cuts that payload into IV and ciphertext with tag.
 * The probe builders reuse the CBC builders with dummy data, and their readers count one
 * particular firmware error as the good answer. No state is kept between calls, so a caller has to
 * pair each response with the reader for its request.
 */
#include "wire/crypto/aes.hpp"

#include "error/variant_error_bodies.hpp"
#include "log/log.hpp"
#include "wire/crypto/convert.hpp"
#include "wire/encoders/symmetric.hpp"
#include "wire/firmware_error.hpp"

#include <limits>

namespace quillon::wire::aes_encrypt_decrypt {
namespace {

using crypto::Bytes;

// The largest length accepted, 65535; it is a std::size_t so that lengths are compared at full
// width, before anything is narrowed.
constexpr std::size_t kU16Limit = std::numeric_limits<std::uint16_t>::max();

// A length the encoder takes as 16 bits; logs the refusal.
bool fits_u16(std::string_view target, std::string_view what, std::size_t length) {
  // The limit itself passes: 65535 is accepted, 65536 is logged and refused. An empty input also
  // passes, so this check sets no lower bound.
  if (length <= kU16Limit) return true;
  log::error(target, "Failed to convert {} length {} into u16", what, length);
  return false;
}

// Both CBC builders: the encoder differs, the rest is one shape.
template <class E, class Encoder>
std::expected<HsmRequest, E> cbc_request(Encoder encoder, std::string_view what, std::string_view log_prefix,
                                         BodySecrecy secrecy, std::uint64_t key_handle, std::uint32_t session_handle,
                                         const Iv& iv, const Bytes& data, std::size_t output_length) {
  // E must have a TypeConversion case that takes no arguments, as both CBC error types do. The
  // input is checked before the output, so when both are too long the log names the input. The
  // error itself does not say which one it was; that is found only in the log line.
  if (!fits_u16(aes_cbc::kLogTarget, what, data.size())) return std::unexpected(E(typename E::TypeConversion{}));
  // The encoder keeps 16 bits of the output length: a longer one is refused,
  // not announced cut short.
  if (!fits_u16(aes_cbc::kLogTarget, "output", output_length)) return std::unexpected(E(typename E::TypeConversion{}));
  // The wording hangs on the exact text "plaintext" passed by the encrypt builder; any other word
  // is logged as ciphertext.
  log::trace(aes_cbc::kLogTarget, "{} length {}", what == "plaintext" ? "Plaintext" : "Ciphertext", data.size());
  // The encoder takes the output length by pointer, so it needs a 64-bit variable that lives
  // through the call. With an output length of 0 the reply buffer is announced as Absent although
  // the pointer is still passed; the key probes below go this way, while an output length of 32
  // announces a Given buffer with capacity 32.
  const std::uint64_t capacity = output_length;
  auto request = HsmRequest::from_qox2_fn(secrecy, [&](encoded_request* record) {
    // The data and the IV are passed as views, not copies, and the lambda captures by reference,
    // so it must run before this function returns.
    return encoder(session_handle, 0, OptBytes(ByteSpan(data)),
                   output_length != 0 ? ReplyBuffer::Given : ReplyBuffer::Absent, &capacity, OptBytes(ByteSpan(iv)),
                   key_handle, nullptr, record);
  });
  // The error is logged under the CBC target with the caller's prefix, then sorted into a case of
  // E, so E needs the cases logged_split chooses between.
  if (!request) return std::unexpected(crypto::logged_split<E>(aes_cbc::kLogTarget, log_prefix, request.error()));
  return std::move(*request);
}

}  // namespace

namespace aes_cbc {

std::expected<HsmRequest, CreateEncryptAesCbcRequestError> create_encrypt_aes_cbc_request(std::uint64_t key_handle,
                                                                                          std::uint32_t session_handle,
                                                                                          const Iv& iv, Bytes plaintext,
                                                                                          std::size_t output_length) {
  // The plaintext is taken by value, so the wipe reaches this function's own buffer: a caller that
  // copies its data in still has to clear the original, one that moves it in does not. Being a
  // local, the guard is destroyed before the parameter's memory is released, and it covers the
  // early error returns too.
  crypto::WipeOnExit wipe{plaintext};
  return cbc_request<CreateEncryptAesCbcRequestError>(
      Qox2EncryptAes2, "plaintext", "Encrypt Aes Cbc received HsmRequestFfiError. Error: ", BodySecrecy::Secret,
      key_handle, session_handle, iv, plaintext, output_length);
}

std::expected<Bytes, FirmwareError> process_cbc_encrypt_response(HsmResponse response) {
  return crypto::checked_payload(std::move(response), kLogTarget,
                                 "Successfully verified encrypt response packet. Payload length: ");
}

std::expected<HsmRequest, CreateDecryptAesCbcRequestError> create_decrypt_aes_cbc_request(
    std::uint64_t key_handle, std::uint32_t session_handle, const Iv& iv, Bytes ciphertext, std::size_t output_length) {
  // Ciphertext is not treated as secret: the body is marked Plain and the buffer is not wiped,
  // unlike in the encrypt builder.
  return cbc_request<CreateDecryptAesCbcRequestError>(
      Qox2DecryptAes2, "ciphertext", "Decrypt Aes Cbc received HsmRequestFfiError. Error: ", BodySecrecy::Plain,
      key_handle, session_handle, iv, ciphertext, output_length);
}

std::expected<Bytes, FirmwareError> process_cbc_decrypt_response(HsmResponse response) {
  return crypto::checked_payload(std::move(response), kLogTarget,
                                 "Successfully verified decrypt response packet. Payload length: ");
}

}  // namespace aes_cbc

namespace aes_ecb {

std::expected<HsmRequest, CreateEncryptAesEcbRequestError> create_encrypt_aes_ecb_request(
    std::uint64_t key_handle, std::uint32_t session_handle, std::span<const std::uint8_t> plaintext) {
  using E = CreateEncryptAesEcbRequestError;
  // The plaintext is a borrowed span here, so nothing is wiped on exit; clearing it stays with the
  // caller. There is no output length to check either, as the ECB encoder takes no capacity.
  if (!fits_u16(kLogTarget, "plaintext", plaintext.size())) return std::unexpected(E(E::TypeConversion{}));
  log::trace(kLogTarget, "Plaintext length {}", plaintext.size());
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Secret, [&](encoded_request* record) {
    return Qox2EncryptAesECB(session_handle, 0, OptBytes(plaintext), ReplyBuffer::Given, key_handle, nullptr, record);
  });
  if (!request) {
    return std::unexpected(crypto::logged_split<E>(
        kLogTarget, "Encrypt Aes Ecb received HsmRequestFfiError. Error: ", request.error(), true));
  }
  return std::move(*request);
}

std::expected<Bytes, FirmwareError> process_ecb_encrypt_response(HsmResponse response) {
  return crypto::checked_payload(std::move(response), kLogTarget,
                                 "Successfully verified encrypt response packet. Payload length: ");
}

std::expected<HsmRequest, CreateDecryptAesEcbRequestError> Qv1AesEcbDecryption::create_request(
    std::uint32_t session_handle, std::uint64_t key_handle, std::span<const std::uint8_t> ciphertext) {
  using E = CreateDecryptAesEcbRequestError;
  // The same check as for ECB encryption, but reported as CiphertextLengthToU16, since this error
  // type has no TypeConversion case.
  if (!fits_u16(kLogTarget, "ciphertext", ciphertext.size())) return std::unexpected(E(E::CiphertextLengthToU16{}));
  log::trace(kLogTarget, "Ciphertext length {}", ciphertext.size());
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Plain, [&](encoded_request* record) {
    return Qox2DecryptAesECB(session_handle, 0, OptBytes(ciphertext), ReplyBuffer::Given, key_handle, nullptr, record);
  });
  if (!request) {
    return std::unexpected(crypto::logged_split<E>(
        kLogTarget, "Error when creating request for AES-ECB decryption. Internal error: ", request.error(), true));
  }
  return std::move(*request);
}

std::expected<Bytes, FirmwareError> Qv1AesEcbDecryption::process_response(HsmResponse response) {
  return crypto::checked_payload(std::move(response), kLogTarget,
                                 "Successfully verified AES-ECB decryption response packet. Payload length: ");
}

}  // namespace aes_ecb

namespace common {
namespace {
// One AES block, so the probe data is itself a whole number of blocks and the missing output is
// what remains for the length complaint.
constexpr std::size_t kProbeData = 16;
}

std::expected<HsmRequest, CreateEncryptInitRequestError> create_encrypt_init_request_for_aes_key(
    std::uint64_t key_handle, std::uint32_t session_handle) {
  // A zero IV, 16 zero bytes and an output length of 0, which makes the CBC builder announce no
  // reply buffer. The request is meant to be refused for its length:
  // process_encrypt_init_response_for_aes_key takes that refusal as proof that the key is usable.
  // Giving a real output length here would break that pairing.
  auto request = aes_cbc::create_encrypt_aes_cbc_request(key_handle, session_handle, Iv{}, Bytes(kProbeData, 0), 0);
  // Whatever CBC error comes back is boxed whole into Internal, so its own case stays inside the
  // box and is not visible as a case of the init error.
  if (!request) return std::unexpected(CreateEncryptInitRequestError::Internal{core::box_error(request.error())});
  return std::move(*request);
}

std::expected<HsmRequest, CreateDecryptInitRequestError> create_decrypt_init_request_for_aes_key(
    std::uint64_t key_handle, std::uint32_t session_handle) {
  // The decrypt twin of the encryption probe, with the same dummy block and no reply buffer; its
  // answer belongs to process_decrypt_init_response_for_aes_key.
  auto request = aes_cbc::create_decrypt_aes_cbc_request(key_handle, session_handle, Iv{}, Bytes(kProbeData, 0), 0);
  if (!request) return std::unexpected(CreateDecryptInitRequestError::Internal{core::box_error(request.error())});
  return std::move(*request);
}

std::expected<void, ProcessEncryptInitResponseError> process_encrypt_init_response_for_aes_key(HsmResponse response) {
  using E = ProcessEncryptInitResponseError;
  // The usual meaning of the answer is turned round: an invalid length error returns success, a
  // success code returns UnexpectedEncryptSuccess, and another firmware error is passed on as it
  // is.
  const auto probe = crypto::read_probe(response, false, true);
  switch (probe.answer) {
    case crypto::ProbeAnswer::Usable:
      log::trace(kLogTarget, "Received invalid length error from firmware. Key can be used for encryption.");
      return {};
    case crypto::ProbeAnswer::UnexpectedSuccess: return std::unexpected(E(E::UnexpectedEncryptSuccess{}));
    case crypto::ProbeAnswer::Failed: break;
  }
  // Reached through the Failed case, where probe.firmware must hold a value because it is
  // dereferenced unchecked. A new ProbeAnswer value without a case of its own would also end up
  // here.
  return std::unexpected(E(*probe.firmware));
}

std::expected<void, ProcessDecryptInitResponseError> process_decrypt_init_response_for_aes_key(HsmResponse response) {
  using E = ProcessDecryptInitResponseError;
  // Reads the answer with the same arguments as the encryption probe; the two readers differ in
  // the log text and in the case used for an unexpected success.
  const auto probe = crypto::read_probe(response, false, true);
  switch (probe.answer) {
    case crypto::ProbeAnswer::Usable:
      log::trace(kLogTarget, "Received invalid length error from firmware. Key can be used for decryption.");
      return {};
    case crypto::ProbeAnswer::UnexpectedSuccess: return std::unexpected(E(E::UnexpectedDecryptSuccess{}));
    case crypto::ProbeAnswer::Failed: break;
  }
  return std::unexpected(E(*probe.firmware));
}

}  // namespace common

namespace aes_ctr {
namespace {

template <class E, class Encoder>
std::expected<HsmRequest, E> ctr_request(Encoder encoder, bool encrypt, std::uint64_t key_handle,
                                         std::uint32_t session_handle, const CounterBlock& counter_block,
                                         const Bytes& data) {
  const std::string_view what = encrypt ? "plaintext" : "ciphertext";
  // fits_u16 is not used because the CTR TypeConversion case carries its message: the text goes
  // into the error instead of the log. For 70000 bytes of plaintext it reads "Failed to convert
  // plaintext length 70000 into u16".
  if (data.size() > kU16Limit) {
    return std::unexpected(
        E(typename E::TypeConversion{fmt::format("Failed to convert {} length {} into u16", what, data.size())}));
  }
  log::trace(kLogTarget, "{} length {}", encrypt ? "Plaintext" : "Ciphertext", data.size());
  // The direction also picks the secrecy: a body with plaintext is marked Secret, one with
  // ciphertext Plain.
  auto request =
      HsmRequest::from_qox2_fn(encrypt ? BodySecrecy::Secret : BodySecrecy::Plain, [&](encoded_request* record) {
        return encoder(session_handle, 0, OptBytes(ByteSpan(data)), ReplyBuffer::Given,
                       OptBytes(ByteSpan(counter_block)), key_handle, nullptr, record);
      });
  if (!request) {
    if (encrypt) {
      return std::unexpected(
          crypto::logged_split<E>(kLogTarget, "Encrypt Aes Ctr received HsmRequestFfiError. Error: ", request.error()));
    }
    // A decryption failure is sorted into its case without the log line that encryption writes, so
    // the caller has to report it.
    return std::unexpected(crypto::split_encoder_error<E>(request.error()));
  }
  return std::move(*request);
}

}  // namespace

std::expected<HsmRequest, CreateEncryptAesCtrRequestError> create_aes_ctr_encrypt_request(
    std::uint64_t key_handle, std::uint32_t session_handle, const CounterBlock& counter_block, Bytes plaintext) {
  // Set up before ctr_request runs, so this copy of the plaintext is wiped after the request is
  // built and also when building fails.
  crypto::WipeOnExit wipe{plaintext};
  return ctr_request<CreateEncryptAesCtrRequestError>(Qox2EncryptAesCtr, true, key_handle, session_handle,
                                                      counter_block, plaintext);
}

std::expected<Bytes, FirmwareError> process_ctr_encrypt_response(HsmResponse response) {
  return crypto::checked_payload(std::move(response), kLogTarget,
                                 "Successfully verified encrypt response packet. Payload length: ");
}

std::expected<HsmRequest, DecryptAesCtrCommandError> create_aes_ctr_decrypt_request(std::uint64_t key_handle,
                                                                                    std::uint32_t session_handle,
                                                                                    const CounterBlock& counter_block,
                                                                                    Bytes ciphertext) {
  return ctr_request<DecryptAesCtrCommandError>(Qox2DecryptAesCtr, false, key_handle, session_handle, counter_block,
                                                ciphertext);
}

std::expected<Bytes, FirmwareError> process_ctr_decrypt_response(HsmResponse response) {
  return crypto::checked_payload(std::move(response), kLogTarget,
                                 "Successfully verified decrypt response packet. Payload length: ");
}

}  // namespace aes_ctr

namespace aes_gcm {
namespace {

// The IV the encoders take: the 12 bytes and four zero bytes.
Iv padded_iv(const Bytes& iv) {
  // Starting from an all-zero block is what supplies the four trailing zero bytes. The copy has no
  // bound of its own, so callers must check the length against kIvLength first, as both GCM
  // builders do.
  Iv out{};
  std::copy(iv.begin(), iv.end(), out.begin());
  return out;
}

// Absent or empty AAD: none. Nothing when it is too long for 16 bits.
std::optional<OptBytes> aad_bytes(const std::optional<Bytes>& aad) {
  // Two kinds of nothing must be kept apart: an engaged result holding an empty OptBytes means no
  // AAD, and a disengaged one means the AAD was refused. An empty vector is treated like a missing
  // one.
  if (!aad || aad->empty()) {
    log::trace(kLogTarget, "AAD length {}", 0);
    return OptBytes{};
  }
  if (!fits_u16(kLogTarget, "AAD", aad->size())) return std::nullopt;
  log::trace(kLogTarget, "AAD length {}", aad->size());
  // The result is a view into the caller's vector, so the AAD must outlive the encoder call; in
  // the builders it is a by-value parameter and does.
  return OptBytes(ByteSpan(*aad));
}

}  // namespace

std::expected<HsmRequest, CreateEncryptAesGcmRequestError> create_encrypt_aes_gcm_request(
    std::uint64_t key_handle, std::uint32_t session_handle, Bytes iv, std::optional<Bytes> aad, Bytes plaintext,
    std::size_t tag_length) {
  using E = CreateEncryptAesGcmRequestError;
  crypto::WipeOnExit wipe{plaintext};
  // This check has to come before padded_iv, which copies however many bytes it is given. The
  // error carries both the actual and the required length.
  if (iv.size() != kIvLength) return std::unexpected(E(E::InvalidIvLength{iv.size(), kIvLength}));
  const Iv iv_buffer = padded_iv(iv);
  auto aad_view = aad_bytes(aad);
  if (!aad_view) return std::unexpected(E(E::TypeConversion{}));
  if (!fits_u16(kLogTarget, "plaintext", plaintext.size())) return std::unexpected(E(E::TypeConversion{}));
  log::trace(kLogTarget, "Plaintext length {}", plaintext.size());
  // The output area only sizes the announced ciphertext; the tag length only
  // matters to the parser.
  (void)tag_length;
  // GCM ciphertext is as long as its plaintext, so one 16-bit check on the plaintext covers the
  // capacity too; the tag has a reply buffer of its own in the call.
  const std::uint64_t capacity = plaintext.size();
  log::trace(kLogTarget, "Ciphertext length {}", capacity);
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Secret, [&](encoded_request* record) {
    return Qox2EncryptAesGcm2(session_handle, 0, OptBytes(ByteSpan(iv_buffer)), key_handle, *aad_view,
                              OptBytes(ByteSpan(plaintext)), ReplyBuffer::Given, &capacity, ReplyBuffer::Given, nullptr,
                              record);
  });
  if (!request) {
    return std::unexpected(
        crypto::logged_split<E>(kLogTarget, "Encrypt Aes Gcm received HsmRequestFfiError. Error: ", request.error()));
  }
  return std::move(*request);
}

std::expected<std::pair<Bytes, Bytes>, FirmwareError> process_encrypt_response(HsmResponse response,
                                                                               std::size_t tag_length) {
  // Checked before the response is opened, so a bad request from the caller fails the same way
  // whatever the HSM answered. It also keeps the end of the slice below inside the payload, since
  // at most the whole tag field is taken.
  if (tag_length > kTagField) {
    log::error(kLogTarget, "Max tag length 16, get {}", tag_length);
    return std::unexpected(response_processing_error());
  }
  log::trace(kLogTarget, "Verified requested tag length.");
  auto payload = crypto::checked_payload(std::move(response), kLogTarget,
                                         "Successfully verified encrypt response packet. Payload length: ");
  if (!payload) return std::unexpected(payload.error());
  const std::size_t n = payload->size();
  // Guards the subtraction on the next line: the sizes are unsigned, so a payload of 10 bytes
  // would otherwise wrap to a huge tag index.
  if (n < kTagField) return std::unexpected(response_processing_error());
  const std::size_t tag_index = n - kTagField;
  // The payload is a 16-byte IV field, the ciphertext, then a 16-byte tag field, so the tag cannot
  // start before byte 16. A payload of 32 bytes passes with an empty ciphertext; one of 31 gives a
  // tag index of 15 and is refused.
  if (tag_index < kTagField) {
    log::error(kLogTarget, "Tag index should be at least 16, got {}", tag_index);
    return std::unexpected(response_processing_error());
  }
  // The first 12 bytes of the IV field are returned; the four after them are skipped, matching the
  // padding padded_iv adds on the way out.
  Bytes used_iv(payload->begin(), payload->begin() + kIvLength);
  // Ciphertext and tag are returned joined, with the tag cut to its leading tag_length bytes. For
  // a 48-byte payload and a tag length of 12, the tag index is 32 and bytes 16 to 43 are taken: 16
  // of ciphertext and 12 of tag.
  Bytes sealed(payload->begin() + kTagField, payload->begin() + static_cast<std::ptrdiff_t>(tag_index + tag_length));
  return std::pair{std::move(used_iv), std::move(sealed)};
}

std::expected<HsmRequest, DecryptAesGcmCommandError> create_decrypt_aes_gcm_request(std::uint64_t key_handle,
                                                                                    std::uint32_t session_handle,
                                                                                    Bytes iv, std::optional<Bytes> aad,
                                                                                    Bytes ciphertext, Bytes tag) {
  using E = DecryptAesGcmCommandError;
  // Same order as in encryption: IV length, AAD, then data. The tag, which arrives as a separate
  // buffer, is checked last.
  if (iv.size() != kIvLength) return std::unexpected(E(E::InvalidIvLength{iv.size(), kIvLength}));
  const Iv iv_buffer = padded_iv(iv);
  auto aad_view = aad_bytes(aad);
  if (!aad_view) return std::unexpected(E(E::TypeConversion{}));
  if (!fits_u16(kLogTarget, "ciphertext", ciphertext.size())) return std::unexpected(E(E::TypeConversion{}));
  log::trace(kLogTarget, "ciphertext length {}", ciphertext.size());
  if (!fits_u16(kLogTarget, "tag", tag.size())) return std::unexpected(E(E::TypeConversion{}));
  // The plaintext is as long as the ciphertext without its tag. The joined output of
  // process_encrypt_response must therefore be split again before it is passed in here.
  const std::uint64_t capacity = ciphertext.size();
  log::trace(kLogTarget, "Plaintext length {}", capacity);
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Plain, [&](encoded_request* record) {
    return Qox2DecryptAesGcm2(session_handle, 0, OptBytes(ByteSpan(iv_buffer)), key_handle, *aad_view,
                              OptBytes(ByteSpan(ciphertext)), OptBytes(ByteSpan(tag)), ReplyBuffer::Given, &capacity,
                              nullptr, record);
  });
  if (!request) {
    return std::unexpected(
        crypto::logged_split<E>(kLogTarget, "Decrypt Aes Gcm received HsmRequestFfiError. Error: ", request.error()));
  }
  return std::move(*request);
}

std::expected<Bytes, FirmwareError> process_decrypt_response(HsmResponse response) {
  // No log target or prefix is passed here, unlike in the other readers; the success line is
  // written below, without the payload length. A firmware error is returned unchanged.
  auto payload = crypto::checked_payload(std::move(response));
  if (payload) log::trace(kLogTarget, "Verified hsm response for decrypt request.");
  return payload;
}

}  // namespace aes_gcm

}  // namespace quillon::wire::aes_encrypt_decrypt

// The compiled bodies of the error types declared in the header.
#include "wire/crypto/aes.gen.inc"
