/*
 * Declares the constant records that verify signatures and the key pairs that make them. A caller
 * verifies through the VerificationAlgorithm interface, giving public key, message and signature
 * as bytes, with no key object to manage. To sign, it calls a static factory that returns either a
 * checked key pair or a KeyRejected, then calls sign on the pair. Key pairs own their library key
 * and can be moved but not copied. Records and algorithms are linked by plain pointers, so
 * whatever they point to must outlive them.
 */
#pragma once
// Signature verification records (RSA, ECDSA, Ed25519), the signing keys and
// the key encodings they share.

#include "crypto/api/digest.hpp"
#include "crypto/api/error.hpp"
#include "crypto/api/ptr.hpp"
#include "crypto/api/rand.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::crypto::signature {

// Common face of the RSA, ECDSA and Ed25519 records. verify_sig is const and receives everything
// it works on as arguments, so one record serves any number of keys.
class VerificationAlgorithm {
 public:
  virtual ~VerificationAlgorithm() = default;
  [[nodiscard]] virtual std::string debug_string() const = 0;
  // An empty success value means the signature matched. The implementations report a malformed key
  // and a wrong signature with the same error.
  [[nodiscard]] virtual std::expected<void, error::Unspecified> verify_sig(std::span<const std::uint8_t> public_key,
                                                                           std::span<const std::uint8_t> msg,
                                                                           std::span<const std::uint8_t> sig) const = 0;
};

// The signing and verifying code tests only for Pss and treats any other value as PKCS #1. A third
// value would be taken for PKCS #1 unless those tests change too.
enum class RsaPadding : std::uint8_t { Pkcs1 = 0, Pss = 1 };

// RSA verification: the public key is an RFC 8017 RSAPublicKey.
class RsaParameters final : public VerificationAlgorithm {
 public:
  // Keeps the address of digest, not a copy, so a temporary must not be passed.
  constexpr RsaParameters(const digest::Algorithm& digest, RsaPadding padding, unsigned min_bits, unsigned max_bits,
                          std::string_view id)
      : digest_(&digest), padding_(padding), min_bits_(min_bits), max_bits_(max_bits), id_(id) {}
  [[nodiscard]] std::string debug_string() const override;
  [[nodiscard]] std::expected<void, error::Unspecified> verify_sig(std::span<const std::uint8_t> public_key,
                                                                   std::span<const std::uint8_t> msg,
                                                                   std::span<const std::uint8_t> sig) const override;
  [[nodiscard]] const digest::Algorithm& digest() const { return *digest_; }
  [[nodiscard]] RsaPadding padding() const { return padding_; }

 private:
  const digest::Algorithm* digest_;
  RsaPadding padding_;
  // Inclusive limits on the modulus size in bits, compared in verify_sig after the key has been
  // parsed.
  unsigned min_bits_;
  unsigned max_bits_;
  // A view only, so the text must live as long as the record; the records here use string
  // literals.
  std::string_view id_;
};

// A const object at namespace scope is local to its source file by default. The extern
// declarations give the definitions external linkage, so every user shares one record.
extern const RsaParameters RSA_PKCS1_2048_8192_SHA256;
extern const RsaParameters RSA_PKCS1_2048_8192_SHA384;
extern const RsaParameters RSA_PKCS1_2048_8192_SHA512;
extern const RsaParameters RSA_PKCS1_3072_8192_SHA384;
extern const RsaParameters RSA_PSS_2048_8192_SHA256;
extern const RsaParameters RSA_PSS_2048_8192_SHA384;
extern const RsaParameters RSA_PSS_2048_8192_SHA512;

// The values index the curve name table used by debug_string, so they must stay consecutive from 0
// and in step with it.
enum class EcdsaCurve : std::uint8_t { P256 = 0, P384 = 1, P521 = 2, P256K1 = 3 };
enum class EcdsaSignatureFormat : std::uint8_t { Asn1 = 0, Fixed = 1 };

// The library's object number of a curve (415, 715, 716, 714).
[[nodiscard]] int curve_nid(EcdsaCurve curve);

// ECDSA verification: the public key is a SubjectPublicKeyInfo or a SEC 1 point.
class EcdsaVerificationAlgorithm final : public VerificationAlgorithm {
 public:
  // digest is stored by address here as well and must outlive the record.
  constexpr EcdsaVerificationAlgorithm(EcdsaCurve curve, const digest::Algorithm& digest, EcdsaSignatureFormat format)
      : curve_(curve), digest_(&digest), format_(format) {}
  [[nodiscard]] std::string debug_string() const override;
  [[nodiscard]] std::expected<void, error::Unspecified> verify_sig(std::span<const std::uint8_t> public_key,
                                                                   std::span<const std::uint8_t> msg,
                                                                   std::span<const std::uint8_t> sig) const override;
  [[nodiscard]] EcdsaCurve curve() const { return curve_; }
  [[nodiscard]] const digest::Algorithm& digest() const { return *digest_; }

 private:
  EcdsaCurve curve_;
  const digest::Algorithm* digest_;
  // Checked at the start of verify_sig, which goes on only for Asn1.
  EcdsaSignatureFormat format_;
};

extern const EcdsaVerificationAlgorithm ECDSA_P256_SHA256_ASN1;
extern const EcdsaVerificationAlgorithm ECDSA_P256_SHA384_ASN1;
extern const EcdsaVerificationAlgorithm ECDSA_P384_SHA256_ASN1;
extern const EcdsaVerificationAlgorithm ECDSA_P384_SHA384_ASN1;
extern const EcdsaVerificationAlgorithm ECDSA_P521_SHA256_ASN1;
extern const EcdsaVerificationAlgorithm ECDSA_P521_SHA384_ASN1;
extern const EcdsaVerificationAlgorithm ECDSA_P521_SHA512_ASN1;

// Ed25519 (PureEdDSA): the public key is 32 raw bytes or a SubjectPublicKeyInfo.
class EdDSAParameters final : public VerificationAlgorithm {
 public:
  [[nodiscard]] std::string debug_string() const override { return "EdDSAParameters"; }
  [[nodiscard]] std::expected<void, error::Unspecified> verify_sig(std::span<const std::uint8_t> public_key,
                                                                   std::span<const std::uint8_t> msg,
                                                                   std::span<const std::uint8_t> sig) const override;
};
extern const EdDSAParameters ED25519;

// A signature: at most 4627 bytes.
class Signature {
 public:
  static constexpr std::size_t kMaxLen = 4627;
  // Keeps the first kMaxLen bytes of a longer input.
  explicit Signature(std::span<const std::uint8_t> bytes);
  // The span points into this object, so it must not be used after the Signature is gone; take it
  // from a named object, not from a temporary.
  [[nodiscard]] std::span<const std::uint8_t> as_bytes() const { return {bytes_.data(), len_}; }

 private:
  // Stored inline, so no allocation is needed, but each copy or move of a Signature copies the
  // full array however short the signature is.
  std::array<std::uint8_t, kMaxLen> bytes_{};
  std::size_t len_ = 0;
};

// RSA signing encodings.
struct RsaSignatureEncoding {
  // Not owned. KeyPair::sign passes this pointer on as it is.
  const digest::Algorithm* digest;
  RsaPadding padding;
  std::string_view id;
  [[nodiscard]] std::string debug_string() const { return "{ " + std::string(id) + " }"; }
};
extern const RsaSignatureEncoding RSA_PSS_SHA256;
extern const RsaSignatureEncoding RSA_PSS_SHA384;
extern const RsaSignatureEncoding RSA_PSS_SHA512;
extern const RsaSignatureEncoding RSA_PKCS1_SHA256;
extern const RsaSignatureEncoding RSA_PKCS1_SHA384;
extern const RsaSignatureEncoding RSA_PKCS1_SHA512;

// ECDSA signing algorithms: each names its verification record.
struct EcdsaSigningAlgorithm {
  // Must not be null: the ECDSA factories and sign follow it without a test.
  const EcdsaVerificationAlgorithm* verification;
};
extern const EcdsaSigningAlgorithm ECDSA_P256_SHA256_ASN1_SIGNING;
extern const EcdsaSigningAlgorithm ECDSA_P384_SHA384_ASN1_SIGNING;
extern const EcdsaSigningAlgorithm ECDSA_P521_SHA512_ASN1_SIGNING;

}  // namespace quillon::crypto::signature

namespace quillon::crypto::ec {

using PkeyOwner = ptr::ManagedPointer<ywk_evp_pkey>;

namespace encoding {
// A SubjectPublicKeyInfo of an EC key on the curve, or a bare SEC 1 point on it.
std::expected<PkeyOwner, error::KeyRejected> parse_ec_public_key(std::span<const std::uint8_t> bytes, int curve_nid);
namespace sec1 {
// The key is built on the curve named by curve_nid. An unknown number gives unspecified, and bytes
// that do not decode to a point give invalid_encoding.
std::expected<PkeyOwner, error::KeyRejected> parse_sec1_public_point(std::span<const std::uint8_t> bytes,
                                                                     int curve_nid);
// Borrows the key. For P-256 the result is 33 bytes compressed or 65 uncompressed.
std::expected<std::vector<std::uint8_t>, error::Unspecified> marshal_sec1_public_point(ywk_evp_pkey* key,
                                                                                       bool compressed);
// Returns the number of bytes written, which can be less than the buffer holds. After a failure
// the contents of the buffer should not be used.
std::expected<std::size_t, error::Unspecified> marshal_sec1_public_point_into_buffer(std::span<std::uint8_t> buffer,
                                                                                     ywk_evp_pkey* key,
                                                                                     bool compressed);
}  // namespace sec1
namespace rfc5915 {
// Does not compare the key with an algorithm; EcdsaKeyPair::finish does that for keys that come
// through here.
std::expected<PkeyOwner, error::KeyRejected> parse_rfc5915_private_key(std::span<const std::uint8_t> bytes,
                                                                       int curve_nid);
}  // namespace rfc5915
}  // namespace encoding

// A private key tied to one signing algorithm. Its curve is checked against the algorithm before
// the pair exists, so sign does not check it again.
class EcdsaKeyPair {
 public:
  static std::expected<EcdsaKeyPair, error::KeyRejected> from_pkcs8(const signature::EcdsaSigningAlgorithm& algorithm,
                                                                    std::span<const std::uint8_t> der);
  // Accepts what from_pkcs8 accepts and also a bare RFC 5915 structure.
  static std::expected<EcdsaKeyPair, error::KeyRejected> from_private_key_der(
      const signature::EcdsaSigningAlgorithm& algorithm, std::span<const std::uint8_t> der);
  [[nodiscard]] std::expected<signature::Signature, error::Unspecified> sign(const rand::SecureRandom& rng,
                                                                             std::span<const std::uint8_t> msg) const;
  // The uncompressed SEC 1 point.
  [[nodiscard]] std::span<const std::uint8_t> public_key() const { return public_point_; }

 private:
  // Private, and called only by finish, so a pair cannot be made around the curve check.
  EcdsaKeyPair(const signature::EcdsaSigningAlgorithm& algorithm, PkeyOwner key, std::vector<std::uint8_t> point)
      : algorithm_(&algorithm), key_(std::move(key)), public_point_(std::move(point)) {}
  static std::expected<EcdsaKeyPair, error::KeyRejected> finish(const signature::EcdsaSigningAlgorithm& algorithm,
                                                                PkeyOwner key);
  // Points at the caller's algorithm, which must outlive the pair; the constants above do.
  const signature::EcdsaSigningAlgorithm* algorithm_;
  PkeyOwner key_;
  // Encoded once when the pair is made, so public_key() cannot fail. The span it returns is valid
  // only while the pair holds this vector.
  std::vector<std::uint8_t> public_point_;
};

}  // namespace quillon::crypto::ec

namespace quillon::crypto::rsa {

// An RSA private key of 2048 to 8192 bits with its public encoding. It is not tied to a padding or
// digest: the encoding passed to sign chooses both on each call.
class KeyPair {
 public:
  // Expects PKCS #8, while from_der expects the bare RSA structure. Neither tries the other form.
  static std::expected<KeyPair, error::KeyRejected> from_pkcs8(std::span<const std::uint8_t> der);
  static std::expected<KeyPair, error::KeyRejected> from_der(std::span<const std::uint8_t> der);
  // out must be exactly public_modulus_len() bytes.
  [[nodiscard]] std::expected<void, error::Unspecified> sign(const signature::RsaSignatureEncoding& encoding,
                                                             const rand::SecureRandom& rng,
                                                             std::span<const std::uint8_t> msg,
                                                             std::span<std::uint8_t> out) const;
  // The length in bytes of a signature by this key, and so the size to give the buffer passed to
  // sign.
  [[nodiscard]] std::size_t public_modulus_len() const;
  // The RFC 8017 RSAPublicKey.
  [[nodiscard]] std::span<const std::uint8_t> public_key() const { return public_key_; }
  // Has to be declared because the class declares a destructor, which suppresses the implicit
  // move. The source is left with a null key and an empty vector, so destroying it is harmless.
  KeyPair(KeyPair&&) noexcept = default;
  // The public-key encoding it held is wiped before it takes the other's.
  KeyPair& operator=(KeyPair&& other) noexcept;
  ~KeyPair();

 private:
  KeyPair(ec::PkeyOwner key, std::vector<std::uint8_t> public_key)
      : key_(std::move(key)), public_key_(std::move(public_key)) {}
  // Both factories end here, which makes it the one place for rules that apply to each RSA key.
  static std::expected<KeyPair, error::KeyRejected> create(ec::PkeyOwner key);
  ec::PkeyOwner key_;
  std::vector<std::uint8_t> public_key_;
};

namespace encoding::rfc8017 {
// The key is borrowed, and one that holds no RSA key gives an error. KeyPair::create relies on
// this for the bytes behind public_key().
std::expected<std::vector<std::uint8_t>, error::Unspecified> encode_public_key_der(ywk_evp_pkey* key);
}  // namespace encoding::rfc8017

}  // namespace quillon::crypto::rsa

namespace quillon::crypto::ed25519 {

// An Ed25519 private key with its 32 raw public bytes. Those bytes are read from the parsed key
// when the pair is made, so the form returned by public_key() is the raw one EdDSAParameters
// accepts.
class Ed25519KeyPair {
 public:
  static std::expected<Ed25519KeyPair, error::KeyRejected> from_pkcs8_maybe_unchecked(
      std::span<const std::uint8_t> der);
  static std::expected<Ed25519KeyPair, error::KeyRejected> parse_pkcs8(std::span<const std::uint8_t> der);
  // Takes the whole message and no digest choice, since Ed25519 fixes its own hashing.
  [[nodiscard]] std::expected<signature::Signature, error::Unspecified> sign(std::span<const std::uint8_t> msg) const;
  [[nodiscard]] std::span<const std::uint8_t> public_key() const { return public_key_; }

 private:
  // Takes both key owners by value and moves them in, so the pair releases them when it is
  // destroyed.
  Ed25519KeyPair(ec::PkeyOwner key, ec::PkeyOwner public_ref, const std::array<std::uint8_t, 32>& public_key)
      : key_(std::move(key)), public_ref_(std::move(public_ref)), public_key_(public_key) {}
  ec::PkeyOwner key_;
  ec::PkeyOwner public_ref_;
  std::array<std::uint8_t, 32> public_key_;
};

}  // namespace quillon::crypto::ed25519
