/*
 * Seals a password together with its session handle and application id under AES-256-CBC.
 * encrypt_password gathers the inputs, awaiting key and application id from the connection and
 * drawing a random IV, then hands them to encrypt_password_inner, which does the work without
 * suspending. The inner function pads by hand and switches the cipher's own padding off, and these
 * two choices must be changed together.
 */
#include "provider/password_encryption.hpp"

#include "error/variant_error_bodies.hpp"
#include "log/log.hpp"
#include "provider/hsm_connection.hpp"
#include "support/async/asio_alias.hpp"
#include "support/secure_wipe.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace quillon::provider {
namespace {

using EncryptResult = std::expected<std::vector<std::uint8_t>, EncryptPasswordError>;

// Lets unique_ptr release the context on each return path, the early error returns included.
struct CipherContextDeleter {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// Most significant byte first: 0x00000102 is appended as 00 00 01 02.
void append_be32(support::SecretVec& out, std::uint32_t value) {
  const std::array<std::uint8_t, 4> bytes{static_cast<std::uint8_t>(value >> 24),
                                          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
                                          static_cast<std::uint8_t>(value)};
  out.extend_from_slice(bytes);
}

}  // namespace

EncryptResult encrypt_password_inner(const support::SecretString& password, std::uint32_t session_handle,
                                     std::uint32_t app_id, std::span<const std::uint8_t, kPasswordIvLength> iv,
                                     std::span<const std::uint8_t> pek) {
  log::trace(kPasswordEncryptionTarget, "length of PEK: {}", pek.size());
  // The 8 is the two 4-byte integers appended after the password.
  const std::size_t unpadded = password.size() + 8;
  // Never 0: a 7-byte password gives 15 bytes and 1 of padding, an 8-byte one gives 16 and a full
  // block of 16, 32 in all.
  const std::size_t padding = 16 - unpadded % 16;
  // Sized once, so the plaintext never moves to a new block.
  support::SecretVec plain = support::SecretVec::with_capacity(unpadded + padding);
  const std::string_view text = password.inner_secret();
  plain.extend_from_slice(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  append_be32(plain, session_handle);
  append_be32(plain, app_id);
  std::array<std::uint8_t, 16> scratch{};
  scratch.fill(static_cast<std::uint8_t>(padding));
  plain.extend_from_slice(std::span(scratch).first(padding));
  support::secure_wipe(scratch.data(), scratch.size());

  std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> context(EVP_CIPHER_CTX_new());
  // The length test must precede the init call, which gets a bare pointer and reads 32 key bytes
  // from it.
  if (!context || pek.size() != kPasswordKeyLength ||
      EVP_EncryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, pek.data(), iv.data()) != 1 ||
      EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1) {
    return std::unexpected(EncryptPasswordError(EncryptPasswordError::InvalidKeyIv{}));
  }
  // IV, ciphertext and 32 spare bytes for the cipher to write into. With an 8-byte password that
  // is 16 + 32 + 32 = 80, cut to 48 below.
  std::vector<std::uint8_t> out(kPasswordIvLength + plain.size() + 32);
  std::copy(iv.begin(), iv.end(), out.begin());
  int written = 0;
  int finished = 0;
  const auto input = plain.inner_secret();
  if (EVP_EncryptUpdate(context.get(), out.data() + kPasswordIvLength, &written, input.data(),
                        static_cast<int>(input.size())) != 1 ||
      EVP_EncryptFinal_ex(context.get(), out.data() + kPasswordIvLength + written, &finished) != 1) {
    return std::unexpected(EncryptPasswordError(EncryptPasswordError::Encryption{}));
  }
  out.resize(kPasswordIvLength + static_cast<std::size_t>(written) + static_cast<std::size_t>(finished));
  return out;
}

// The password is held by reference across the awaits, so the caller must keep it alive until the
// coroutine completes.
asio::awaitable<EncryptResult> encrypt_password(std::shared_ptr<HsmConnection> connection,
                                                const support::SecretString& password, std::uint32_t session_handle) {
  auto pek = co_await connection->pek();
  if (!pek) co_return std::unexpected(map_common_errors<EncryptPasswordError>(std::move(pek.error())));
  auto app_id = co_await connection->app_id();
  if (!app_id) co_return std::unexpected(map_common_errors<EncryptPasswordError>(std::move(app_id.error())));
  std::array<std::uint8_t, kPasswordIvLength> iv{};
  // A failed draw is an error, so the all-zero initial IV is not used for sealing.
  if (RAND_bytes(iv.data(), static_cast<int>(iv.size())) != 1) {
    co_return std::unexpected(EncryptPasswordError(EncryptPasswordError::InvalidKeyIv{}));
  }
  co_return encrypt_password_inner(password, session_handle, *app_id, iv, pek->inner_secret());
}

}  // namespace quillon::provider

// The compiled bodies of the error types declared in the header.
#include "provider/password_encryption.gen.inc"
