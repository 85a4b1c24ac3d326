#include "link/e2e/tls_stream.hpp"

#include "link/e2e/record_checks.hpp"
#include "log/log.hpp"
#include "support/secure_wipe.hpp"
#include "wire/byte_order.hpp"

#include <openssl/evp.h>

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
  EVP_CIPHER_CTX_free(context);  // wipes the key schedule
}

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
  TlsStream stream(keys.cipher, std::move(sealer), std::move(opener));
  std::copy_n(keys.client_write_iv.inner_secret().begin(), iv_size, stream.write_iv_.begin());
  std::copy_n(keys.server_write_iv.inner_secret().begin(), iv_size, stream.read_iv_.begin());
  stream.write_sequence_ = first_sequence_number;
  stream.read_sequence_ = first_sequence_number;
  return stream;
}

TlsStream::TlsStream(AeadCipher cipher, CipherContext sealer, CipherContext opener)
    : cipher_(cipher), sealer_(std::move(sealer)), opener_(std::move(opener)) {}

TlsStream::TlsStream(TlsStream&&) noexcept = default;
TlsStream& TlsStream::operator=(TlsStream&&) noexcept = default;

TlsStream::~TlsStream() {
  support::secure_wipe(write_iv_.data(), write_iv_.size());
  support::secure_wipe(read_iv_.data(), read_iv_.size());
}

std::uint64_t TlsStream::write_sequence_number() const {
  log::trace(kTlsStreamTarget, "Received write sequence number as: {}", write_sequence_);
  return write_sequence_;
}

void TlsStream::set_next_read_sequence_number(std::uint64_t value) {
  log::trace(kTlsStreamTarget, "Setting sequence number to {}", value);
  read_sequence_ = value;
}

void TlsStream::nonce_for(std::uint64_t sequence_number, std::span<const std::uint8_t> fixed_iv,
                          std::span<const std::uint8_t> explicit_nonce, std::span<std::uint8_t, 12> out) const {
  if (is_gcm(cipher_)) {
    std::copy_n(fixed_iv.begin(), 4, out.begin());
    std::copy_n(explicit_nonce.begin(), kGcmExplicitNonceSize, out.begin() + 4);
    return;
  }
  std::copy_n(fixed_iv.begin(), kNonceSize, out.begin());
  for (std::size_t i = 0; i < 8; ++i) out[4 + i] ^= static_cast<std::uint8_t>(sequence_number >> (56 - 8 * i));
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

  const std::uint64_t sequence = write_sequence_;
  // The explicit nonce only has to be unique under the key; the sequence
  // number is.
  auto explicit_nonce = record.subspan(kRecordHeaderSize, explicit_size);
  if (explicit_size != 0) wire::put_be64(explicit_nonce, 0, sequence);
  std::array<std::uint8_t, kNonceSize> nonce{};
  nonce_for(sequence, write_iv_, explicit_nonce, nonce);
  const auto aad = additional_data(sequence, record, plaintext.size());

  auto ciphertext = record.subspan(kRecordHeaderSize + explicit_size, plaintext.size());
  auto tag = record.last(kAeadTagSize);
  int length = 0;
  int final_length = 0;
  EVP_CIPHER_CTX* context = sealer_.get();
  const bool sealed =
      EVP_EncryptInit_ex2(context, nullptr, nullptr, nonce.data(), nullptr) == 1 &&
      EVP_EncryptUpdate(context, nullptr, &length, aad.data(), static_cast<int>(aad.size())) == 1 &&
      EVP_EncryptUpdate(context, ciphertext.data(), &length, plaintext.data(), static_cast<int>(plaintext.size())) ==
          1 &&
      EVP_EncryptFinal_ex(context, ciphertext.data() + length, &final_length) == 1 &&
      EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kAeadTagSize), tag.data()) == 1;
  if (!sealed) {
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
  const std::uint64_t sequence = read_sequence_;
  if (record.size() == kRecordHeaderSize) {
    ++read_sequence_;
    return record.subspan(kRecordHeaderSize);
  }
  const std::size_t explicit_size = explicit_nonce_size(cipher_);
  if (record.size() < kRecordHeaderSize + explicit_size + kAeadTagSize) return std::nullopt;
  const std::size_t plaintext_size = record.size() - kRecordHeaderSize - explicit_size - kAeadTagSize;

  std::array<std::uint8_t, kNonceSize> nonce{};
  nonce_for(sequence, read_iv_, record.subspan(kRecordHeaderSize, explicit_size), nonce);
  const auto aad = additional_data(sequence, record, plaintext_size);

  auto text = record.subspan(kRecordHeaderSize + explicit_size, plaintext_size);
  auto tag = record.last(kAeadTagSize);
  int length = 0;
  int final_length = 0;
  EVP_CIPHER_CTX* context = opener_.get();
  const bool opened =
      EVP_DecryptInit_ex2(context, nullptr, nullptr, nonce.data(), nullptr) == 1 &&
      EVP_DecryptUpdate(context, nullptr, &length, aad.data(), static_cast<int>(aad.size())) == 1 &&
      EVP_DecryptUpdate(context, text.data(), &length, text.data(), static_cast<int>(text.size())) == 1 &&
      EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(kAeadTagSize), tag.data()) == 1 &&
      EVP_DecryptFinal_ex(context, text.data() + length, &final_length) == 1;
  if (!opened) {
    // Whatever was deciphered is unauthenticated and stays unseen.
    support::secure_wipe(text.data(), text.size());
    return std::nullopt;
  }
  ++read_sequence_;
  return text;
}

}  // namespace quillon::link::e2e
