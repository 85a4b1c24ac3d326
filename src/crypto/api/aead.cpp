/*
 * Wraps the EVP AEAD interface as keys that seal and open in place, and builds QUIC header
 * protection masks. An Algorithm constant carries an init function that checks the key length and
 * returns an initialised AeadCtx, which UnboundKey then holds and uses in both directions. The TLS
 * record keys skip that init function, because their contexts are bound to a protocol version and
 * to one direction. Header protection uses no AEAD: it runs the raw AES block function or ChaCha20
 * over a sample of ciphertext. Failures come back as the same empty error::Unspecified, so a
 * caller cannot tell a bad length from a failed authentication.
 */
#include "crypto/api/aead.hpp"

#include "crypto/api/internal.hpp"

#include <algorithm>
#include <limits>

namespace quillon::crypto::aead {

namespace {

// The largest 64-bit value, so the max_input_len comparisons below reject nothing for these
// algorithms, and a tighter cipher limit has to come from the library call itself.
constexpr std::uint64_t kMaxInput = std::numeric_limits<std::uint64_t>::max();

using AeadOwner = ptr::ManagedPointer<EVP_AEAD_CTX>;

std::expected<AeadOwner, error::Unspecified> new_ctx() {
  auto* raw = static_cast<EVP_AEAD_CTX*>(OPENSSL_malloc(sizeof(EVP_AEAD_CTX)));
  if (raw == nullptr) return std::unexpected(error::Unspecified{});
  // The zero state can be cleaned up before any init has succeeded, so callers may simply drop the
  // owner when their init fails.
  EVP_AEAD_CTX_zero(raw);
  return std::move(*AeadOwner::wrap(raw));
}

// There is no default label, so a compiler can warn when an enumerator is added without a case;
// nullptr is reached just for a value outside the list.
const EVP_AEAD* library_aead(AeadCtxKind kind) {
  switch (kind) {
    case AeadCtxKind::Aes128Gcm: return EVP_aead_aes_128_gcm();
    case AeadCtxKind::Aes256Gcm: return EVP_aead_aes_256_gcm();
    case AeadCtxKind::Chacha20Poly1305: return EVP_aead_chacha20_poly1305();
    case AeadCtxKind::Aes128GcmTls12: return EVP_aead_aes_128_gcm_tls12();
    case AeadCtxKind::Aes256GcmTls12: return EVP_aead_aes_256_gcm_tls12();
    case AeadCtxKind::Aes128GcmTls13: return EVP_aead_aes_128_gcm_tls13();
    case AeadCtxKind::Aes256GcmTls13: return EVP_aead_aes_256_gcm_tls13();
  }
  return nullptr;
}

}  // namespace

// The length is checked before anything is allocated. tag_len goes to the library unchanged, and a
// refused value surfaces as the same error as any other init failure.
std::expected<AeadCtx, error::Unspecified> AeadCtx::plain(AeadCtxKind kind, std::size_t key_len,
                                                          std::span<const std::uint8_t> key, std::size_t tag_len) {
  if (key.size() != key_len) return std::unexpected(error::Unspecified{});
  auto ctx = new_ctx();
  if (!ctx) return std::unexpected(ctx.error());
  if (EVP_AEAD_CTX_init(ctx->get(), library_aead(kind), key.data(), key.size(), tag_len, nullptr) != 1) {
    return std::unexpected(error::Unspecified{});
  }
  return AeadCtx(kind, std::move(*ctx));
}

std::expected<AeadCtx, error::Unspecified> AeadCtx::aes_128_gcm(std::span<const std::uint8_t> key,
                                                                std::size_t tag_len) {
  return plain(AeadCtxKind::Aes128Gcm, 16, key, tag_len);
}

std::expected<AeadCtx, error::Unspecified> AeadCtx::aes_256_gcm(std::span<const std::uint8_t> key,
                                                                std::size_t tag_len) {
  return plain(AeadCtxKind::Aes256Gcm, 32, key, tag_len);
}

std::expected<AeadCtx, error::Unspecified> AeadCtx::chacha20(std::span<const std::uint8_t> key, std::size_t tag_len) {
  return plain(AeadCtxKind::Chacha20Poly1305, 32, key, tag_len);
}

// Does not check the key length itself; tls_ctx has already matched it to the algorithm. The
// context is tied to sealing or opening at this point, so a connection needs one for each
// direction.
std::expected<AeadCtx, error::Unspecified> AeadCtx::tls(AeadCtxKind kind, std::span<const std::uint8_t> key,
                                                        bool seal) {
  auto ctx = new_ctx();
  if (!ctx) return std::unexpected(ctx.error());
  if (EVP_AEAD_CTX_init_with_direction(ctx->get(), library_aead(kind), key.data(), key.size(), kTagLen,
                                       seal ? evp_aead_seal : evp_aead_open) != 1) {
    return std::unexpected(error::Unspecified{});
  }
  return AeadCtx(kind, std::move(*ctx));
}

namespace aes_gcm {
// Free functions with the signature that the init slot of the Algorithm constants below expects.
std::expected<AeadCtx, error::Unspecified> init_128_aead(std::span<const std::uint8_t> key, std::size_t tag_len) {
  return AeadCtx::aes_128_gcm(key, tag_len);
}
std::expected<AeadCtx, error::Unspecified> init_256_aead(std::span<const std::uint8_t> key, std::size_t tag_len) {
  return AeadCtx::aes_256_gcm(key, tag_len);
}
}  // namespace aes_gcm

namespace chacha {
std::expected<AeadCtx, error::Unspecified> init_chacha_aead(std::span<const std::uint8_t> key, std::size_t tag_len) {
  return AeadCtx::chacha20(key, tag_len);
}
}  // namespace chacha

// The key length given here repeats the one that the init function enforces through
// AeadCtx::plain, so the two must change together.
const Algorithm AES_128_GCM{aes_gcm::init_128_aead, 16, kMaxInput, AlgorithmId::Aes128Gcm};
const Algorithm AES_256_GCM{aes_gcm::init_256_aead, 32, kMaxInput, AlgorithmId::Aes256Gcm};
const Algorithm CHACHA20_POLY1305{chacha::init_chacha_aead, 32, kMaxInput, AlgorithmId::Chacha20Poly1305};

// Checks the length and nothing else. That the value is never used twice with one key is the
// caller's promise, and GCM and Poly1305 both lose their protection if it is broken.
std::expected<Nonce, error::Unspecified> Nonce::try_assume_unique_for_key(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != kNonceLen) return std::unexpected(error::Unspecified{});
  std::array<std::uint8_t, kNonceLen> copy{};
  std::copy(bytes.begin(), bytes.end(), copy.begin());
  Nonce nonce(copy);
  // The Nonce has been built by now, so the local bytes are erased rather than left on the stack.
  wipe(copy.data(), copy.size());
  return nonce;
}

std::expected<UnboundKey, error::Unspecified> UnboundKey::create(const Algorithm& algorithm,
                                                                 std::span<const std::uint8_t> key) {
  auto ctx = algorithm.init(key, kTagLen);
  if (!ctx) return std::unexpected(ctx.error());
  return UnboundKey(std::move(*ctx), algorithm);
}

// Turns header | plaintext into header | ciphertext | tag within one vector. The header bytes are
// neither encrypted nor authenticated here; they are covered by the tag only if the caller also
// passes them in aad. On success the nonce is handed back. After a failed seal the record keeps
// its enlarged size and must not be sent.
std::expected<Nonce, error::Unspecified> UnboundKey::seal_in_place_append_tag(Nonce nonce,
                                                                              std::span<const std::uint8_t> aad,
                                                                              std::vector<std::uint8_t>& record) const {
  // Must come before the subtraction, which would wrap to a huge length for a record shorter than
  // its header.
  if (record.size() < kRecordHeaderLen) return std::unexpected(error::Unspecified{});
  std::size_t plaintext_len = record.size() - kRecordHeaderLen;
  if (plaintext_len > algorithm_->max_input_len) return std::unexpected(error::Unspecified{});
  // Growing may move the storage, so the text pointer is taken only afterwards. A 100-byte
  // plaintext gives the seal call 100 + kTagLen bytes of room, header excluded.
  record.resize(record.size() + kTagLen, 0);
  std::uint8_t* text = record.data() + kRecordHeaderLen;
  std::size_t out_len = 0;
  if (EVP_AEAD_CTX_seal(ctx_.get(), text, &out_len, plaintext_len + kTagLen, nonce.data(), kNonceLen, text,
                        plaintext_len, aad.data(), aad.size()) != 1) {
    return std::unexpected(error::Unspecified{});
  }
  return nonce;
}

// The ciphertext replaces the plaintext at the same length, and the tag goes to its own array, so
// the caller needs no spare room. The nullptr and 0 say that there is no extra input to encrypt
// behind the main text.
std::expected<Tag, error::Unspecified> UnboundKey::seal_in_place_separate_tag(Nonce nonce,
                                                                              std::span<const std::uint8_t> aad,
                                                                              std::span<std::uint8_t> in_out) const {
  if (in_out.size() > algorithm_->max_input_len) return std::unexpected(error::Unspecified{});
  std::array<std::uint8_t, kTagLen> tag{};
  std::size_t tag_len = 0;
  if (EVP_AEAD_CTX_seal_scatter(ctx_.get(), in_out.data(), tag.data(), &tag_len, kTagLen, nonce.data(), kNonceLen,
                                in_out.data(), in_out.size(), nullptr, 0, aad.data(), aad.size()) != 1) {
    return std::unexpected(error::Unspecified{});
  }
  return Tag(tag, tag_len);
}

// Expects ciphertext | tag and decrypts over it. The returned span points into in_out, so it lives
// no longer than that buffer, and the tag bytes stay behind it. After a failure the buffer may
// have been overwritten, so the same bytes cannot be tried again with another key.
std::expected<std::span<std::uint8_t>, error::Unspecified> UnboundKey::open_within(
    Nonce nonce, std::span<const std::uint8_t> aad, std::span<std::uint8_t> in_out) const {
  // The first test guards the subtraction in the second from wrapping. An input of exactly kTagLen
  // bytes is valid and opens to an empty plaintext.
  if (in_out.size() < kTagLen || in_out.size() - kTagLen > algorithm_->max_input_len) {
    return std::unexpected(error::Unspecified{});
  }
  std::size_t plaintext_len = in_out.size() - kTagLen;
  std::size_t out_len = 0;
  if (EVP_AEAD_CTX_open(ctx_.get(), in_out.data(), &out_len, plaintext_len, nonce.data(), kNonceLen, in_out.data(),
                        in_out.size(), aad.data(), aad.size()) != 1) {
    return std::unexpected(error::Unspecified{});
  }
  return in_out.first(plaintext_len);
}

namespace {

// Picks the TLS variant by algorithm and key length together, so a 32-byte key with AES_128_GCM is
// refused. CHACHA20_POLY1305 has no branch and fails as well. A protocol other than Tls12 gets the
// TLS 1.3 variant.
std::expected<AeadCtx, error::Unspecified> tls_ctx(const Algorithm& algorithm, TlsProtocolId protocol,
                                                   std::span<const std::uint8_t> key, bool seal) {
  bool tls12 = protocol == TlsProtocolId::Tls12;
  if (algorithm == AES_128_GCM && key.size() == 16) {
    return AeadCtx::tls(tls12 ? AeadCtxKind::Aes128GcmTls12 : AeadCtxKind::Aes128GcmTls13, key, seal);
  }
  if (algorithm == AES_256_GCM && key.size() == 32) {
    return AeadCtx::tls(tls12 ? AeadCtxKind::Aes256GcmTls12 : AeadCtxKind::Aes256GcmTls13, key, seal);
  }
  return std::unexpected(error::Unspecified{});
}

}  // namespace

std::expected<TlsRecordSealingKey, error::Unspecified> TlsRecordSealingKey::create(const Algorithm& algorithm,
                                                                                   TlsProtocolId protocol,
                                                                                   std::span<const std::uint8_t> key) {
  auto ctx = tls_ctx(algorithm, protocol, key, true);
  if (!ctx) return std::unexpected(ctx.error());
  // UnboundKey is constructed directly because UnboundKey::create would build a plain context
  // through algorithm.init.
  return TlsRecordSealingKey(UnboundKey(std::move(*ctx), algorithm), protocol);
}

std::expected<TlsRecordOpeningKey, error::Unspecified> TlsRecordOpeningKey::create(const Algorithm& algorithm,
                                                                                   TlsProtocolId protocol,
                                                                                   std::span<const std::uint8_t> key) {
  auto ctx = tls_ctx(algorithm, protocol, key, false);
  if (!ctx) return std::unexpected(ctx.error());
  return TlsRecordOpeningKey(UnboundKey(std::move(*ctx), algorithm), protocol);
}

}  // namespace quillon::crypto::aead

namespace quillon::crypto::cipher {

// The schedules are written into byte storage that is cast to AES_KEY, so growth of that struct
// has to be caught at compile time. It is 244 bytes now, which leaves 12 to spare.
static_assert(sizeof(AES_KEY) <= 256 && alignof(AES_KEY) <= 16);

std::expected<SymmetricCipherKey, error::Unspecified> SymmetricCipherKey::aes(std::span<const std::uint8_t> key,
                                                                              unsigned bits) {
  // Keeps the key setup from reading past the span: 16 bytes give 128 and pass for aes128, while
  // 24 give 192 and fail for both callers.
  if (key.size() * 8 != bits) return std::unexpected(error::Unspecified{});
  AesSchedules schedules;
  // These calls report success as 0, unlike the EVP calls above, which return 1.
  if (AES_set_encrypt_key(key.data(), bits, reinterpret_cast<AES_KEY*>(schedules.encrypt.data())) != 0 ||
      AES_set_decrypt_key(key.data(), bits, reinterpret_cast<AES_KEY*>(schedules.decrypt.data())) != 0) {
    return std::unexpected(error::Unspecified{});
  }
  return SymmetricCipherKey(std::move(schedules));
}

std::expected<SymmetricCipherKey, error::Unspecified> SymmetricCipherKey::aes128(std::span<const std::uint8_t> key) {
  return aes(key, 128);
}
std::expected<SymmetricCipherKey, error::Unspecified> SymmetricCipherKey::aes256(std::span<const std::uint8_t> key) {
  return aes(key, 256);
}
std::expected<SymmetricCipherKey, error::Unspecified> SymmetricCipherKey::chacha20(std::span<const std::uint8_t> key) {
  if (key.size() != 32) return std::unexpected(error::Unspecified{});
  ChaCha20Key chacha;
  std::copy(key.begin(), key.end(), chacha.bytes.data());
  return SymmetricCipherKey(std::move(chacha));
}

// For AES the mask is the start of the encrypted sample; for ChaCha20 it is the start of the
// keystream that the sample selects. Only five of the sixteen bytes produced are returned.
std::array<std::uint8_t, 5> SymmetricCipherKey::header_protection_mask(std::span<const std::uint8_t, 16> sample) const {
  SecretArray<16> block;
  if (const auto* aes = std::get_if<AesSchedules>(&key_)) {
    std::copy(sample.begin(), sample.end(), block.data());
    AES_ecb_encrypt(block.data(), block.data(), reinterpret_cast<const AES_KEY*>(aes->encrypt.data()), AES_ENCRYPT);
  } else {
    const auto& chacha = std::get<ChaCha20Key>(key_);
    // Encrypting zeros leaves the bare keystream in block.
    std::array<std::uint8_t, 16> zeros{};
    // The sample splits into a 4-byte little-endian counter and a 12-byte nonce. Leading bytes 01
    // 02 00 00 give counter 0x0201, or 513. Each byte is widened before its shift, since a plain
    // uint8_t would promote to signed int and a high bit moved by 24 would land in the sign.
    std::uint32_t counter = std::uint32_t{sample[0]} | std::uint32_t{sample[1]} << 8 | std::uint32_t{sample[2]} << 16 |
                            std::uint32_t{sample[3]} << 24;
    CRYPTO_chacha_20(block.data(), zeros.data(), zeros.size(), chacha.bytes.data(), sample.data() + 4, counter);
  }
  return {block.data()[0], block.data()[1], block.data()[2], block.data()[3], block.data()[4]};
}

}  // namespace quillon::crypto::cipher

namespace quillon::crypto::aead::quic {

// This Algorithm is the quic namespace's own type: its init takes just a key, as there is no tag
// length to choose and no input limit to hold.
const Algorithm AES_128{cipher::SymmetricCipherKey::aes128, 16, AlgorithmId::Aes128};
const Algorithm AES_256{cipher::SymmetricCipherKey::aes256, 32, AlgorithmId::Aes256};
const Algorithm CHACHA20{cipher::SymmetricCipherKey::chacha20, 32, AlgorithmId::Chacha20};

std::expected<HeaderProtectionKey, error::Unspecified> HeaderProtectionKey::create(const Algorithm& algorithm,
                                                                                   std::span<const std::uint8_t> key) {
  auto made = algorithm.init(key);
  if (!made) return std::unexpected(made.error());
  return HeaderProtectionKey(algorithm, std::move(*made));
}

std::expected<std::array<std::uint8_t, 5>, error::Unspecified> HeaderProtectionKey::new_mask(
    std::span<const std::uint8_t> sample) const {
  // first<16>() requires at least 16 elements and is undefined on a shorter span, so the length is
  // tested first; longer samples are refused too, not cut.
  if (sample.size() != 16) return std::unexpected(error::Unspecified{});
  return key_.header_protection_mask(sample.first<16>());
}

}  // namespace quillon::crypto::aead::quic
