/*
 * Declares keys that seal and open data with AES-GCM or ChaCha20-Poly1305, and keys that yield
 * QUIC header-protection masks. An Algorithm descriptor carries an init function that turns raw
 * key bytes into an AeadCtx; an UnboundKey pairs that context with its descriptor, and the two TLS
 * record keys wrap an UnboundKey and forward their calls to it. The QUIC part repeats the pattern
 * with a descriptor whose init builds a SymmetricCipherKey. The create functions return
 * std::expected, so a key object exists only once its setup has succeeded.
 */
#pragma once
// Authenticated encryption: AES-GCM and ChaCha20-Poly1305 keys, TLS record
// keys that make the library enforce the record nonce rules, and the QUIC
// header-protection mask.

#include "crypto/api/error.hpp"
#include "crypto/api/ptr.hpp"
#include "crypto/api/wipe.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <variant>
#include <vector>

namespace quillon::crypto::aead {

inline constexpr std::size_t kNonceLen = 12;
inline constexpr std::size_t kTagLen = 16;
// Record buffers handed to seal_in_place_append_tag start with the record header.
inline constexpr std::size_t kRecordHeaderLen = 5;

// The values are explicit and have gaps, so they do not work as indexes into a dense table.
// Algorithm equality compares nothing but this id, so two different descriptors must not share
// one.
enum class AlgorithmId : std::uint8_t { Aes128Gcm = 0, Aes256Gcm = 2, Chacha20Poly1305 = 5 };

// Which library AEAD a context was set up with.
enum class AeadCtxKind : std::uint8_t {
  Aes128Gcm,
  Aes256Gcm,
  Chacha20Poly1305,
  // The kinds from here on are the TLS record variants. They cover AES-GCM only; ChaCha20-Poly1305
  // has no TLS kind.
  Aes128GcmTls12,
  Aes256GcmTls12,
  Aes128GcmTls13,
  Aes256GcmTls13,
};

// Declared early because the init pointer in Algorithm names AeadCtx in its return type. A
// function pointer type may do that while the class is still incomplete.
class AeadCtx;

// Keys keep a pointer to their descriptor instead of a copy, so a descriptor must outlive the keys
// made from it. The extern constants below have static storage and meet that.
struct Algorithm {
  std::expected<AeadCtx, error::Unspecified> (*init)(std::span<const std::uint8_t> key, std::size_t tag_len);
  std::size_t key_len;
  std::uint64_t max_input_len;
  AlgorithmId id;
  friend bool operator==(const Algorithm& a, const Algorithm& b) { return a.id == b.id; }
};
extern const Algorithm AES_128_GCM;
extern const Algorithm AES_256_GCM;
extern const Algorithm CHACHA20_POLY1305;

// A 12-byte nonce, passed by value and wiped when destroyed.
class Nonce {
 public:
  explicit Nonce(const std::array<std::uint8_t, kNonceLen>& bytes) { copy(bytes); }
  // Checks nothing: the caller vouches that these bytes were not used before with the same key.
  // With GCM and ChaCha20-Poly1305 alike, a repeated nonce exposes the XOR of two plaintexts and
  // makes forged tags possible.
  static Nonce assume_unique_for_key(const std::array<std::uint8_t, kNonceLen>& bytes) { return Nonce(bytes); }
  // Takes a span whose length is known only at run time, which is why this form can fail while the
  // array form cannot.
  static std::expected<Nonce, error::Unspecified> try_assume_unique_for_key(std::span<const std::uint8_t> bytes);
  [[nodiscard]] const std::uint8_t* data() const { return bytes_.data(); }
  [[nodiscard]] std::span<const std::uint8_t, kNonceLen> as_bytes() const { return bytes_.span(); }

 private:
  // The nonce owns its bytes and does not refer to the caller's array afterwards. Only this copy
  // is wiped; the caller's array stays as it was.
  void copy(const std::array<std::uint8_t, kNonceLen>& bytes) {
    for (std::size_t i = 0; i < kNonceLen; ++i) bytes_.data()[i] = bytes[i];
  }
  SecretArray<kNonceLen> bytes_;
};

// Holds the tag by value in a full 16-byte array, with a separate count of the bytes in use.
class Tag {
 public:
  Tag(const std::array<std::uint8_t, kTagLen>& bytes, std::size_t len) : bytes_(bytes), len_(len) {}
  [[nodiscard]] std::span<const std::uint8_t> as_bytes() const {
    // The constructor stores len unchecked, so the bound is applied here: a len of 12 gives a
    // 12-byte view, and a len of 20 is cut to 16 and does not read past the array. The view points
    // into this Tag and is valid only while it lives.
    return {bytes_.data(), len_ <= kTagLen ? len_ : kTagLen};
  }

 private:
  std::array<std::uint8_t, kTagLen> bytes_;
  std::size_t len_;
};

// The library context of one key, released (and wiped) with the library's free routine.
class AeadCtx {
 public:
  static std::expected<AeadCtx, error::Unspecified> aes_128_gcm(std::span<const std::uint8_t> key, std::size_t tag_len);
  static std::expected<AeadCtx, error::Unspecified> aes_256_gcm(std::span<const std::uint8_t> key, std::size_t tag_len);
  static std::expected<AeadCtx, error::Unspecified> chacha20(std::span<const std::uint8_t> key, std::size_t tag_len);
  // TLS record variants; seal says the direction.
  static std::expected<AeadCtx, error::Unspecified> tls(AeadCtxKind kind, std::span<const std::uint8_t> key, bool seal);
  [[nodiscard]] AeadCtxKind kind() const { return kind_; }
  // The pointer is borrowed; this object keeps ownership. It is non-const even on a const AeadCtx,
  // so const key methods can still pass it to library calls that change the context.
  [[nodiscard]] ywk_evp_aead_ctx* get() const { return ctx_.get(); }

 private:
  // Private, so outside code obtains a context through the static functions above, which can
  // report a failed setup.
  AeadCtx(AeadCtxKind kind, ptr::ManagedPointer<ywk_evp_aead_ctx> ctx) : kind_(kind), ctx_(std::move(ctx)) {}
  static std::expected<AeadCtx, error::Unspecified> plain(AeadCtxKind kind, std::size_t key_len,
                                                          std::span<const std::uint8_t> key, std::size_t tag_len);
  AeadCtxKind kind_;
  ptr::ManagedPointer<ywk_evp_aead_ctx> ctx_;
};

namespace aes_gcm {
// These free functions have the signature of Algorithm::init, so a descriptor can point straight
// at them.
std::expected<AeadCtx, error::Unspecified> init_128_aead(std::span<const std::uint8_t> key, std::size_t tag_len);
std::expected<AeadCtx, error::Unspecified> init_256_aead(std::span<const std::uint8_t> key, std::size_t tag_len);
}  // namespace aes_gcm
namespace chacha {
std::expected<AeadCtx, error::Unspecified> init_chacha_aead(std::span<const std::uint8_t> key, std::size_t tag_len);
}  // namespace chacha

// Offers sealing and opening on the same key. Which nonce rules apply depends on the kind of
// context inside, since these methods are the same for plain and TLS contexts.
class UnboundKey {
 public:
  static std::expected<UnboundKey, error::Unspecified> create(const Algorithm& algorithm,
                                                              std::span<const std::uint8_t> key);
  [[nodiscard]] const Algorithm& algorithm() const { return *algorithm_; }

  // The buffer holds the record header (kRecordHeaderLen bytes) and then the
  // plaintext; the ciphertext and the tag replace the plaintext in place.
  std::expected<Nonce, error::Unspecified> seal_in_place_append_tag(Nonce nonce, std::span<const std::uint8_t> aad,
                                                                    std::vector<std::uint8_t>& record) const;
  // A span cannot grow, so the tag is returned and not appended. The caller has to place it behind
  // the ciphertext before the result fits open_within.
  std::expected<Tag, error::Unspecified> seal_in_place_separate_tag(Nonce nonce, std::span<const std::uint8_t> aad,
                                                                    std::span<std::uint8_t> in_out) const;
  // in_out holds ciphertext ‖ tag; returns the plaintext view (a prefix).
  std::expected<std::span<std::uint8_t>, error::Unspecified> open_within(Nonce nonce, std::span<const std::uint8_t> aad,
                                                                         std::span<std::uint8_t> in_out) const;

 private:
  // The TLS key classes need the private constructor to wrap a context they chose themselves,
  // instead of the one create would set up.
  friend class TlsRecordSealingKey;
  friend class TlsRecordOpeningKey;
  UnboundKey(AeadCtx ctx, const Algorithm& algorithm) : ctx_(std::move(ctx)), algorithm_(&algorithm) {}
  AeadCtx ctx_;
  // A pointer and not a reference, so that the key stays assignable.
  const Algorithm* algorithm_;
};

enum class TlsProtocolId : std::uint8_t { Tls12, Tls13 };

// AES-GCM keys bound to a TLS version and a direction: the library refuses a
// sealing nonce whose record sequence number does not increase.
class TlsRecordSealingKey {
 public:
  static std::expected<TlsRecordSealingKey, error::Unspecified> create(const Algorithm& algorithm,
                                                                       TlsProtocolId protocol,
                                                                       std::span<const std::uint8_t> key);
  // Const here does not mean free of state: the sequence number check lives in the library context
  // behind the key. Calls must therefore follow record order; after a nonce for sequence number 7,
  // one for 5 is refused.
  std::expected<Nonce, error::Unspecified> seal_in_place_append_tag(Nonce nonce, std::span<const std::uint8_t> aad,
                                                                    std::vector<std::uint8_t>& record) const {
    return key_.seal_in_place_append_tag(std::move(nonce), aad, record);
  }
  std::expected<Tag, error::Unspecified> seal_in_place_separate_tag(Nonce nonce, std::span<const std::uint8_t> aad,
                                                                    std::span<std::uint8_t> in_out) const {
    return key_.seal_in_place_separate_tag(std::move(nonce), aad, in_out);
  }
  [[nodiscard]] TlsProtocolId protocol() const { return protocol_; }
  [[nodiscard]] const Algorithm& algorithm() const { return key_.algorithm(); }

 private:
  TlsRecordSealingKey(UnboundKey key, TlsProtocolId protocol) : key_(std::move(key)), protocol_(protocol) {}
  UnboundKey key_;
  // Kept only to answer protocol(); the sealing calls above do not consult it.
  TlsProtocolId protocol_;
};

// Offers no sealing method, so using a key for the wrong direction fails to compile.
class TlsRecordOpeningKey {
 public:
  static std::expected<TlsRecordOpeningKey, error::Unspecified> create(const Algorithm& algorithm,
                                                                       TlsProtocolId protocol,
                                                                       std::span<const std::uint8_t> key);
  // On success the returned span points into in_out, so the plaintext lives only as long as the
  // caller's buffer and is lost when that is reused.
  std::expected<std::span<std::uint8_t>, error::Unspecified> open_within(Nonce nonce, std::span<const std::uint8_t> aad,
                                                                         std::span<std::uint8_t> in_out) const {
    return key_.open_within(std::move(nonce), aad, in_out);
  }
  [[nodiscard]] TlsProtocolId protocol() const { return protocol_; }
  [[nodiscard]] const Algorithm& algorithm() const { return key_.algorithm(); }

 private:
  TlsRecordOpeningKey(UnboundKey key, TlsProtocolId protocol) : key_(std::move(key)), protocol_(protocol) {}
  UnboundKey key_;
  TlsProtocolId protocol_;
};

}  // namespace quillon::crypto::aead

namespace quillon::crypto::cipher {

// The 32 ChaCha20 key bytes, wiped when destroyed.
struct ChaCha20Key {
  SecretArray<32> bytes;
};

// AES encryption and decryption schedules (wiped when destroyed), or a ChaCha20 key.
class SymmetricCipherKey {
 public:
  static std::expected<SymmetricCipherKey, error::Unspecified> aes128(std::span<const std::uint8_t> key);
  static std::expected<SymmetricCipherKey, error::Unspecified> aes256(std::span<const std::uint8_t> key);
  static std::expected<SymmetricCipherKey, error::Unspecified> chacha20(std::span<const std::uint8_t> key);
  // The fixed extent of 16 moves the length check to the caller, which is why this returns a plain
  // array. Five bytes suffice for QUIC: one masks the first header byte, and up to four mask the
  // packet number.
  [[nodiscard]] std::array<std::uint8_t, 5> header_protection_mask(std::span<const std::uint8_t, 16> sample) const;

 private:
  // The library's AES_KEY is 244 bytes (60 round-key words and the round count).
  struct AesSchedules {
    // 256 bytes leave 12 to spare over the 244 of an AES_KEY. The size must not drop below 244, or
    // the library would write past the array.
    SecretArray<256> encrypt;
    SecretArray<256> decrypt;
  };
  explicit SymmetricCipherKey(std::variant<AesSchedules, ChaCha20Key> key) : key_(std::move(key)) {}
  static std::expected<SymmetricCipherKey, error::Unspecified> aes(std::span<const std::uint8_t> key, unsigned bits);
  // The active alternative is the only record of which cipher the key belongs to.
  std::variant<AesSchedules, ChaCha20Key> key_;
};

}  // namespace quillon::crypto::cipher

namespace quillon::crypto::aead::quic {

// Not interchangeable with aead::AlgorithmId, whose numbers differ: AES-256 is 1 here and 2 there,
// ChaCha20 is 2 here and 5 there. Do not cast between them.
enum class AlgorithmId : std::uint8_t { Aes128 = 0, Aes256 = 1, Chacha20 = 2 };

// Unlike the AEAD descriptor, init takes no tag length, since a mask has no tag.
struct Algorithm {
  std::expected<cipher::SymmetricCipherKey, error::Unspecified> (*init)(std::span<const std::uint8_t> key);
  std::size_t key_len;
  AlgorithmId id;
};
extern const Algorithm AES_128;
extern const Algorithm AES_256;
extern const Algorithm CHACHA20;

class HeaderProtectionKey {
 public:
  static std::expected<HeaderProtectionKey, error::Unspecified> create(const Algorithm& algorithm,
                                                                       std::span<const std::uint8_t> key);
  // Accepts a sample of any length and can fail, whereas the cipher key underneath takes exactly
  // 16 bytes.
  [[nodiscard]] std::expected<std::array<std::uint8_t, 5>, error::Unspecified> new_mask(
      std::span<const std::uint8_t> sample) const;

 private:
  HeaderProtectionKey(const Algorithm& algorithm, cipher::SymmetricCipherKey key)
      : algorithm_(&algorithm), key_(std::move(key)) {}
  [[maybe_unused]] const Algorithm* algorithm_;
  cipher::SymmetricCipherKey key_;
};

}  // namespace quillon::crypto::aead::quic
