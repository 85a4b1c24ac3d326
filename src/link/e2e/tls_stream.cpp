#include "link/e2e/tls_stream.hpp"

#include "link/e2e/record_checks.hpp"
#include "log/log.hpp"
#include "support/secure_wipe.hpp"
#include "wire/byte_order.hpp"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <utility>

namespace quillon::link::e2e {

namespace {
constexpr std::string_view kTlsStreamTarget =
    "quillon_provider_common::e2e_encryption::openssl_connector::e2e_connector";
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kAdditionalDataSize = 13;

const char* cipher_name(AeadCipher cipher) {
  switch (cipher) {
    case AeadCipher::Aes128Gcm: return "AES-128-GCM";
    case AeadCipher::Aes256Gcm: return "AES-256-GCM";
    case AeadCipher::ChaCha20Poly1305: return "ChaCha20-Poly1305";
  }
  return "";
}

bool is_gcm(AeadCipher cipher) {
  return cipher != AeadCipher::ChaCha20Poly1305;
}

std::size_t explicit_nonce_size(AeadCipher cipher) {
  return is_gcm(cipher) ? kGcmExplicitNonceSize : 0;
}

support::SecretVec secret_copy(std::span<const std::uint8_t> bytes) {
  auto out = support::SecretVec::with_capacity(bytes.size());
  out.extend_from_slice(bytes);
  return out;
}

// seq || type || version || plaintext length, as both directions compute it.
std::array<std::uint8_t, kAdditionalDataSize> additional_data(std::uint64_t sequence_number,
                                                              std::span<const std::uint8_t> record_header,
                                                              std::size_t plaintext_size) {
  std::array<std::uint8_t, kAdditionalDataSize> aad{};
  wire::put_be64(aad, 0, sequence_number);
  aad[8] = record_header[0];
  aad[9] = record_header[1];
  aad[10] = record_header[2];
  wire::put_be16(aad, 11, static_cast<std::uint16_t>(plaintext_size));
  return aad;
}

// One record through a context in the TLS record mode, in place: `body` is
// the explicit nonce (if any), the text and the tag. The length field of the
// additional data is the one the mode expects for the direction (it takes
// the explicit nonce and, when opening, the tag off it itself).
bool run_record_mode(EVP_CIPHER_CTX* context, std::array<std::uint8_t, kAdditionalDataSize>& aad,
                     std::span<std::uint8_t> body, bool sealing, std::size_t expected_output) {
  OSSL_PARAM params[] = {OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TLS1_AAD, aad.data(), aad.size()),
                         OSSL_PARAM_construct_end()};
  if (EVP_CIPHER_CTX_set_params(context, params) != 1) {
    ERR_clear_error();
    return false;
  }
  int length = 0;
  const int size = static_cast<int>(body.size());
  const int done = sealing ? EVP_EncryptUpdate(context, body.data(), &length, body.data(), size)
                           : EVP_DecryptUpdate(context, body.data(), &length, body.data(), size);
  if (done == 1 && static_cast<std::size_t>(length) == expected_output) return true;
  // A record that does not authenticate leaves the provider's error behind;
  // the thread's next TLS call must not find it and take it for its own.
  ERR_clear_error();
  return false;
}
}  // namespace

std::size_t aead_key_size(AeadCipher cipher) {
  return cipher == AeadCipher::Aes128Gcm ? 16 : 32;
}

std::size_t aead_fixed_iv_size(AeadCipher cipher) {
  return is_gcm(cipher) ? 4 : kNonceSize;
}

std::size_t aead_record_overhead(AeadCipher cipher) {
  return kRecordHeaderSize + explicit_nonce_size(cipher) + kAeadTagSize;
}

std::optional<SessionKeys> SessionKeys::from_key_block(AeadCipher cipher, std::span<const std::uint8_t> key_block) {
  const std::size_t key = aead_key_size(cipher);
  const std::size_t iv = aead_fixed_iv_size(cipher);
  if (key_block.size() != 2 * (key + iv)) return std::nullopt;
  return SessionKeys{cipher, secret_copy(key_block.subspan(0, key)), secret_copy(key_block.subspan(key, key)),
                     secret_copy(key_block.subspan(2 * key, iv)), secret_copy(key_block.subspan(2 * key + iv, iv))};
}

void TlsStream::CipherContextFree::operator()(evp_cipher_ctx_st* context) const noexcept {
  EVP_CIPHER_CTX_free(context);  // wipes the key schedule and the fixed IV
}

// Both contexts run in the cipher's TLS record mode, the one the TLS library's
// own record layer uses: keyed once, given the fixed IV once, and per record
// handed only the additional data, after which one call seals or opens the
// record in place, tag included. The per-record nonce then never passes
// through a cipher re-initialisation (a parameter look-up by name for the IV
// length, another for the tag): the provider derives it. AES-GCM seals under
// the salt and an explicit nonce the provider counts up from the first
// sequence number, so each record carries its own number as its nonce, and
// opens under the explicit nonce the record carries; ChaCha20-Poly1305 takes
// the fixed IV XOR the sequence number in the additional data.
std::optional<TlsStream> TlsStream::client(const SessionKeys& keys, std::uint64_t first_sequence_number) {
  const std::size_t key_size = aead_key_size(keys.cipher);
  const std::size_t iv_size = aead_fixed_iv_size(keys.cipher);
  if (keys.client_write_key.size() != key_size || keys.server_write_key.size() != key_size ||
      keys.client_write_iv.size() != iv_size || keys.server_write_iv.size() != iv_size) {
    return std::nullopt;
  }
  std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)> type(
      EVP_CIPHER_fetch(nullptr, cipher_name(keys.cipher), nullptr), &EVP_CIPHER_free);
  CipherContext sealer(EVP_CIPHER_CTX_new());
  CipherContext opener(EVP_CIPHER_CTX_new());
  if (!type || !sealer || !opener ||
      EVP_EncryptInit_ex2(sealer.get(), type.get(), keys.client_write_key.inner_secret().data(), nullptr, nullptr) !=
          1 ||
      EVP_DecryptInit_ex2(opener.get(), type.get(), keys.server_write_key.inner_secret().data(), nullptr, nullptr) !=
          1) {
    return std::nullopt;
  }
  bool fixed = false;
  if (is_gcm(keys.cipher)) {
    // The whole first nonce, salt and explicit part, so the provider counts
    // the explicit part on from there instead of from a random start.
    std::array<std::uint8_t, kNonceSize> first_nonce{};
    std::copy_n(keys.client_write_iv.inner_secret().begin(), iv_size, first_nonce.begin());
    wire::put_be64(first_nonce, iv_size, first_sequence_number);
    fixed = EVP_CIPHER_CTX_ctrl(sealer.get(), EVP_CTRL_GCM_SET_IV_FIXED, -1, first_nonce.data()) == 1 &&
            EVP_CIPHER_CTX_ctrl(opener.get(), EVP_CTRL_GCM_SET_IV_FIXED, static_cast<int>(iv_size),
                                const_cast<std::uint8_t*>(keys.server_write_iv.inner_secret().data())) == 1;
    support::secure_wipe(first_nonce.data(), first_nonce.size());
  } else {
    fixed = EVP_CIPHER_CTX_ctrl(sealer.get(), EVP_CTRL_AEAD_SET_IV_FIXED, static_cast<int>(iv_size),
                                const_cast<std::uint8_t*>(keys.client_write_iv.inner_secret().data())) == 1 &&
            EVP_CIPHER_CTX_ctrl(opener.get(), EVP_CTRL_AEAD_SET_IV_FIXED, static_cast<int>(iv_size),
                                const_cast<std::uint8_t*>(keys.server_write_iv.inner_secret().data())) == 1;
  }
  if (!fixed) return std::nullopt;
  TlsStream stream(keys.cipher, std::move(sealer), std::move(opener));
  stream.write_sequence_ = first_sequence_number;
  stream.read_sequence_ = first_sequence_number;
  return stream;
}

TlsStream::TlsStream(AeadCipher cipher, CipherContext sealer, CipherContext opener)
    : cipher_(cipher), sealer_(std::move(sealer)), opener_(std::move(opener)) {}

TlsStream::TlsStream(TlsStream&&) noexcept = default;
TlsStream& TlsStream::operator=(TlsStream&&) noexcept = default;
TlsStream::~TlsStream() = default;

std::uint64_t TlsStream::write_sequence_number() const {
  log::trace(kTlsStreamTarget, "Received write sequence number as: {}", write_sequence_);
  return write_sequence_;
}

void TlsStream::set_next_read_sequence_number(std::uint64_t value) {
  log::trace(kTlsStreamTarget, "Setting sequence number to {}", value);
  read_sequence_ = value;
}

bool TlsStream::seal(std::span<const std::uint8_t> plaintext, std::vector<std::uint8_t>& out) {
  if (plaintext.size() > kMaxRecordPlaintext) return false;
  const std::size_t explicit_size = explicit_nonce_size(cipher_);
  const std::size_t body_size = explicit_size + plaintext.size() + kAeadTagSize;
  const std::size_t start = out.size();
  out.resize(start + kRecordHeaderSize + body_size);
  std::span<std::uint8_t> record(out.data() + start, kRecordHeaderSize + body_size);
  record[0] = kRecordApplicationData;
  record[1] = 0x03;
  record[2] = 0x03;
  wire::put_be16(record, 3, static_cast<std::uint16_t>(body_size));
  std::copy(plaintext.begin(), plaintext.end(),
            record.begin() + static_cast<std::ptrdiff_t>(kRecordHeaderSize + explicit_size));

  // The length the record mode expects when sealing: what precedes the tag.
  auto aad = additional_data(write_sequence_, record, explicit_size + plaintext.size());
  auto body = record.subspan(kRecordHeaderSize);
  if (!run_record_mode(sealer_.get(), aad, body, true, body.size())) {
    support::secure_wipe(body.data(), body.size());
    out.resize(start);
    return false;
  }
  ++write_sequence_;
  return true;
}

std::optional<std::span<std::uint8_t>> TlsStream::open(std::span<std::uint8_t> record) {
  if (record.size() < kRecordHeaderSize || wire::get_be16(record, 3) != record.size() - kRecordHeaderSize) {
    return std::nullopt;
  }
  if (record.size() == kRecordHeaderSize) {
    ++read_sequence_;
    return record.subspan(kRecordHeaderSize);
  }
  const std::size_t explicit_size = explicit_nonce_size(cipher_);
  if (record.size() < kRecordHeaderSize + explicit_size + kAeadTagSize) return std::nullopt;
  const std::size_t plaintext_size = record.size() - kRecordHeaderSize - explicit_size - kAeadTagSize;

  // The length the record mode expects when opening: the whole body.
  auto aad = additional_data(read_sequence_, record, record.size() - kRecordHeaderSize);
  auto body = record.subspan(kRecordHeaderSize);
  auto text = body.subspan(explicit_size, plaintext_size);
  if (!run_record_mode(opener_.get(), aad, body, false, plaintext_size)) {
    // Whatever was deciphered is unauthenticated and stays unseen.
    support::secure_wipe(body.data(), body.size());
    return std::nullopt;
  }
  ++read_sequence_;
  return text;
}

}  // namespace quillon::link::e2e
