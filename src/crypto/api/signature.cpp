/*
 * Turns encoded keys into library key objects and runs RSA, ECDSA and Ed25519 signing and
 * verification on them. Verification starts from a constant record, which parses the caller's
 * public key afresh on each call, checks its type, curve or size, and passes it to the detail
 * functions. Signing starts from a key pair, which a factory builds from DER once similar checks
 * have passed; its sign method then works from the stored key. Library objects sit in
 * ManagedPointer owners, and an owner gives its object up only after the library has accepted it,
 * so an early return releases what was built so far.
 */
#include "crypto/api/signature.hpp"

#include "crypto/api/internal.hpp"
#include "crypto/api/wipe.hpp"

#include <algorithm>

namespace quillon::crypto {

using detail::PkeyOwner;
using error::KeyRejected;
using error::Unspecified;

namespace {

// Returns a constant group that belongs to the library, so no owner wraps it. An unlisted number
// gives null, which both callers turn into KeyRejected::unspecified. P-224 can be reached only by
// passing its number to a parser directly, since curve_nid never yields it.
const EC_GROUP* group_for(int curve_nid) {
  switch (curve_nid) {
    case NID_X9_62_prime256v1: return EC_group_p256();
    case NID_secp224r1: return EC_group_p224();
    case NID_secp256k1: return EC_group_secp256k1();
    case NID_secp384r1: return EC_group_p384();
    case NID_secp521r1: return EC_group_p521();
    default: return nullptr;
  }
}

// The curve check every EC key construction ends with.
std::expected<void, KeyRejected> verify_ec_key_nid(const EC_KEY* key, int curve_nid) {
  // The group is borrowed from the key and must not be released here. A key that carries no group
  // is reported as unexpected_error, a different curve as wrong_algorithm.
  const EC_GROUP* group = EC_KEY_get0_group(key);
  if (group == nullptr) return std::unexpected(KeyRejected::unexpected_error());
  if (EC_GROUP_get_curve_name(group) != curve_nid) return std::unexpected(KeyRejected::wrong_algorithm());
  return {};
}

}  // namespace

namespace ec::encoding::sec1 {

// Builds the key from the inside out: point, then EC key, then the generic key object around it.
// The bytes carry no curve name of their own, so curve_nid decides how they are read; bytes that
// are not a point on that curve end as invalid_encoding.
std::expected<PkeyOwner, KeyRejected> parse_sec1_public_point(std::span<const std::uint8_t> bytes, int curve_nid) {
  const EC_GROUP* group = group_for(curve_nid);
  if (group == nullptr) return std::unexpected(KeyRejected::unspecified());
  auto point = ptr::ManagedPointer<EC_POINT>::wrap(EC_POINT_new(group));
  if (!point) return std::unexpected(KeyRejected::unexpected_error());
  if (EC_POINT_oct2point(group, point->get(), bytes.data(), bytes.size(), nullptr) != 1) {
    return std::unexpected(KeyRejected::invalid_encoding());
  }
  int curve_name = EC_GROUP_get_curve_name(group);
  auto ec_key = ptr::ManagedPointer<EC_KEY>::wrap(EC_KEY_new());
  if (!ec_key) return std::unexpected(KeyRejected::unexpected_error());
  // The group has to be set before the public key, because the library checks the point against
  // the key's group.
  if (EC_KEY_set_group(ec_key->get(), group) != 1) return std::unexpected(KeyRejected::unexpected_error());
  // The EC key takes its own copy of the point, so the point's owner still releases the original
  // on return.
  if (EC_KEY_set_public_key(ec_key->get(), point->get()) != 1) {
    return std::unexpected(KeyRejected::inconsistent_components());
  }
  auto key = PkeyOwner::wrap(EVP_PKEY_new());
  if (!key) return std::unexpected(KeyRejected::unexpected_error());
  if (EVP_PKEY_assign_EC_KEY(key->get(), ec_key->get()) != 1) return std::unexpected(KeyRejected::unexpected_error());
  // The assign call took over the EC key, so the owner lets go now. Doing this before the call
  // would leak the key when the call fails; not doing it would release the key twice.
  ec_key->release_to_library();
  // ec_key is empty after the transfer, so the last checks reach the EC key through the object
  // that now owns it.
  const EC_KEY* held = EVP_PKEY_get0_EC_KEY(key->get());
  if (held == nullptr) return std::unexpected(KeyRejected::unexpected_error());
  if (auto ok = verify_ec_key_nid(held, curve_name); !ok) return std::unexpected(ok.error());
  if (EC_KEY_check_key(held) != 1) return std::unexpected(KeyRejected::inconsistent_components());
  // The owner cannot be copied, and *key is an lvalue, so the explicit move is what hands the key
  // to the result.
  return std::move(*key);
}

namespace {
// Size of a SEC 1 point: one prefix byte plus one coordinate if compressed, two if not. With 256
// bits, 263 / 8 + 1 = 33 and (263 / 4) | 1 = 65. With 521 bits, 528 / 4 = 132, and the | 1
// supplies the prefix byte for 133. The builder can grow, so this only saves reallocation.
std::size_t initial_capacity(EVP_PKEY* key, bool compressed) {
  auto bits = static_cast<std::size_t>(EVP_PKEY_bits(key));
  return compressed ? (bits + 7) / 8 + 1 : ((bits + 7) / 4) | 1;
}

// Appends the point to a builder that the caller has initialised and must still finish or clean
// up. A key that is not an EC key, or lacks a group or public point, gives false.
bool write_point(CBB* cbb, EVP_PKEY* key, bool compressed) {
  const EC_KEY* ec_key = EVP_PKEY_get0_EC_KEY(key);
  if (ec_key == nullptr) return false;
  const EC_GROUP* group = EC_KEY_get0_group(ec_key);
  const EC_POINT* point = EC_KEY_get0_public_key(ec_key);
  if (group == nullptr || point == nullptr) return false;
  return EC_POINT_point2cbb(cbb, group, point, compressed ? POINT_CONVERSION_COMPRESSED : POINT_CONVERSION_UNCOMPRESSED,
                            nullptr) == 1;
}
}  // namespace

std::expected<std::vector<std::uint8_t>, Unspecified> marshal_sec1_public_point(ywk_evp_pkey* key, bool compressed) {
  CBB cbb;
  // A failed init leaves nothing to clean up; after a successful one, the failure path below has
  // to free the builder's storage.
  if (CBB_init(&cbb, initial_capacity(key, compressed)) != 1) return std::unexpected(Unspecified{});
  if (!write_point(&cbb, key, compressed)) {
    CBB_cleanup(&cbb);
    return std::unexpected(Unspecified{});
  }
  return detail::cbb_into_vec(&cbb);
}

std::expected<std::size_t, Unspecified> marshal_sec1_public_point_into_buffer(std::span<std::uint8_t> buffer,
                                                                              ywk_evp_pkey* key, bool compressed) {
  CBB cbb;
  // A fixed builder writes straight into the caller's buffer and cannot grow, so a short buffer
  // makes the call fail: an uncompressed P-256 point needs 65 bytes, and 64 are not enough.
  if (CBB_init_fixed(&cbb, buffer.data(), buffer.size()) != 1) return std::unexpected(Unspecified{});
  std::uint8_t* data = nullptr;
  std::size_t len = 0;
  if (!write_point(&cbb, key, compressed) || CBB_finish(&cbb, &data, &len) != 1) {
    CBB_cleanup(&cbb);
    return std::unexpected(Unspecified{});
  }
  // data points into the caller's own buffer, so the length is all the caller still needs.
  return len;
}

}  // namespace ec::encoding::sec1

namespace ec::encoding {

// Tries the SubjectPublicKeyInfo form first and falls back to a bare point. The fallback reads
// bytes from the start again, since the first parse has advanced cbs. The two forms do not
// collide: the DER structure starts with 0x30, an encoded point with 0x02, 0x03 or 0x04.
std::expected<PkeyOwner, KeyRejected> parse_ec_public_key(std::span<const std::uint8_t> bytes, int curve_nid) {
  CBS cbs;
  CBS_init(&cbs, bytes.data(), bytes.size());
  auto candidate = PkeyOwner::wrap(EVP_parse_public_key(&cbs));
  // Resetting the optional releases the parsed key, so an RSA or Ed25519 key takes the same
  // fallback as bytes that did not parse.
  if (candidate && EVP_PKEY_id(candidate->get()) != NID_X9_62_id_ecPublicKey) candidate.reset();
  if (!candidate) return sec1::parse_sec1_public_point(bytes, curve_nid);
  const EC_KEY* ec_key = EVP_PKEY_get0_EC_KEY(candidate->get());
  if (ec_key == nullptr) return std::unexpected(KeyRejected::unexpected_error());
  // An EC key on another curve is refused here and does not reach the fallback: a P-384 key with
  // the P-256 number gives wrong_algorithm.
  if (auto ok = verify_ec_key_nid(ec_key, curve_nid); !ok) return std::unexpected(ok.error());
  if (EC_KEY_check_key(ec_key) != 1) return std::unexpected(KeyRejected::inconsistent_components());
  return std::move(*candidate);
}

// The curve comes from the caller because an RFC 5915 structure may leave its parameters out.
std::expected<PkeyOwner, KeyRejected> rfc5915::parse_rfc5915_private_key(std::span<const std::uint8_t> bytes,
                                                                         int curve_nid) {
  const EC_GROUP* group = group_for(curve_nid);
  if (group == nullptr) return std::unexpected(KeyRejected::unspecified());
  CBS cbs;
  CBS_init(&cbs, bytes.data(), bytes.size());
  auto ec_key = ptr::ManagedPointer<EC_KEY>::wrap(EC_KEY_parse_private_key(&cbs, group));
  if (!ec_key) return std::unexpected(KeyRejected::unexpected_error());
  auto key = PkeyOwner::wrap(EVP_PKEY_new());
  if (!key) return std::unexpected(KeyRejected::unexpected_error());
  // Unlike the assign call in parse_sec1_public_point, set1 takes a reference of its own. The
  // local owner keeps its reference and drops it on return, so release_to_library must not be
  // called here.
  if (EVP_PKEY_set1_EC_KEY(key->get(), ec_key->get()) != 1) return std::unexpected(KeyRejected::unexpected_error());
  return std::move(*key);
}

}  // namespace ec::encoding

namespace signature {

namespace {
// Indexed by the numeric value of EcdsaCurve, so the order must follow the enum: P521 is 2 and
// finds ECDSA_P521. A new curve needs its entry at the matching place.
constexpr std::string_view kCurveNames[] = {"ECDSA_P256", "ECDSA_P384", "ECDSA_P521", "ECDSA_P256K1"};
// Indexed by EcdsaSignatureFormat in the same way: Asn1 is 0, Fixed is 1.
constexpr std::string_view kFormatNames[] = {"ASN1", "Fixed"};
}  // namespace

// The switch has no default, so compilers can warn when a new curve is not handled. A value
// outside the enum gives 0, for which group_for has no group.
int curve_nid(EcdsaCurve curve) {
  switch (curve) {
    case EcdsaCurve::P256: return NID_X9_62_prime256v1;
    case EcdsaCurve::P384: return NID_secp384r1;
    case EcdsaCurve::P521: return NID_secp521r1;
    case EcdsaCurve::P256K1: return NID_secp256k1;
  }
  return 0;
}

using digest::sha::SHA256;
using digest::sha::SHA384;
using digest::sha::SHA512;

// The two numbers are the smallest and largest modulus size in bits, both inclusive.
const RsaParameters RSA_PKCS1_2048_8192_SHA256{SHA256, RsaPadding::Pkcs1, 2048, 8192, "RSA_PKCS1_2048_8192_SHA256"};
const RsaParameters RSA_PKCS1_2048_8192_SHA384{SHA384, RsaPadding::Pkcs1, 2048, 8192, "RSA_PKCS1_2048_8192_SHA384"};
const RsaParameters RSA_PKCS1_2048_8192_SHA512{SHA512, RsaPadding::Pkcs1, 2048, 8192, "RSA_PKCS1_2048_8192_SHA512"};
// The stricter of the two PKCS #1 SHA-384 records: a 2048-bit key passes the one above and is
// refused by this one.
const RsaParameters RSA_PKCS1_3072_8192_SHA384{SHA384, RsaPadding::Pkcs1, 3072, 8192, "RSA_PKCS1_3072_8192_SHA384"};
const RsaParameters RSA_PSS_2048_8192_SHA256{SHA256, RsaPadding::Pss, 2048, 8192, "RSA_PSS_2048_8192_SHA256"};
const RsaParameters RSA_PSS_2048_8192_SHA384{SHA384, RsaPadding::Pss, 2048, 8192, "RSA_PSS_2048_8192_SHA384"};
const RsaParameters RSA_PSS_2048_8192_SHA512{SHA512, RsaPadding::Pss, 2048, 8192, "RSA_PSS_2048_8192_SHA512"};

const EcdsaVerificationAlgorithm ECDSA_P256_SHA256_ASN1{EcdsaCurve::P256, SHA256, EcdsaSignatureFormat::Asn1};
const EcdsaVerificationAlgorithm ECDSA_P256_SHA384_ASN1{EcdsaCurve::P256, SHA384, EcdsaSignatureFormat::Asn1};
const EcdsaVerificationAlgorithm ECDSA_P384_SHA256_ASN1{EcdsaCurve::P384, SHA256, EcdsaSignatureFormat::Asn1};
const EcdsaVerificationAlgorithm ECDSA_P384_SHA384_ASN1{EcdsaCurve::P384, SHA384, EcdsaSignatureFormat::Asn1};
const EcdsaVerificationAlgorithm ECDSA_P521_SHA256_ASN1{EcdsaCurve::P521, SHA256, EcdsaSignatureFormat::Asn1};
const EcdsaVerificationAlgorithm ECDSA_P521_SHA384_ASN1{EcdsaCurve::P521, SHA384, EcdsaSignatureFormat::Asn1};
const EcdsaVerificationAlgorithm ECDSA_P521_SHA512_ASN1{EcdsaCurve::P521, SHA512, EcdsaSignatureFormat::Asn1};

const EdDSAParameters ED25519{};

const RsaSignatureEncoding RSA_PSS_SHA256{&SHA256, RsaPadding::Pss, "RSA_PSS_SHA256"};
const RsaSignatureEncoding RSA_PSS_SHA384{&SHA384, RsaPadding::Pss, "RSA_PSS_SHA384"};
const RsaSignatureEncoding RSA_PSS_SHA512{&SHA512, RsaPadding::Pss, "RSA_PSS_SHA512"};
const RsaSignatureEncoding RSA_PKCS1_SHA256{&SHA256, RsaPadding::Pkcs1, "RSA_PKCS1_SHA256"};
const RsaSignatureEncoding RSA_PKCS1_SHA384{&SHA384, RsaPadding::Pkcs1, "RSA_PKCS1_SHA384"};
const RsaSignatureEncoding RSA_PKCS1_SHA512{&SHA512, RsaPadding::Pkcs1, "RSA_PKCS1_SHA512"};

// A signing algorithm has no curve or digest of its own; both are read through the verification
// record it points to.
const EcdsaSigningAlgorithm ECDSA_P256_SHA256_ASN1_SIGNING{&ECDSA_P256_SHA256_ASN1};
const EcdsaSigningAlgorithm ECDSA_P384_SHA384_ASN1_SIGNING{&ECDSA_P384_SHA384_ASN1};
const EcdsaSigningAlgorithm ECDSA_P521_SHA512_ASN1_SIGNING{&ECDSA_P521_SHA512_ASN1};

std::string RsaParameters::debug_string() const {
  return "{ " + std::string(id_) + " }";
}

// Parses the key, checks its modulus size, then verifies. A bad key, a size outside the limits and
// a bad signature all end in the same Unspecified, so callers cannot tell them apart.
std::expected<void, Unspecified> RsaParameters::verify_sig(std::span<const std::uint8_t> public_key,
                                                           std::span<const std::uint8_t> msg,
                                                           std::span<const std::uint8_t> sig) const {
  auto rsa = ptr::ManagedPointer<RSA>::wrap(RSA_public_key_from_bytes(public_key.data(), public_key.size()));
  if (!rsa) return std::unexpected(Unspecified{});
  auto key = PkeyOwner::wrap(EVP_PKEY_new());
  // The order of the two tests matters: the assign call may only run once the key object exists.
  // If it fails, rsa still owns the RSA key and releases it.
  if (!key || EVP_PKEY_assign_RSA(key->get(), rsa->get()) != 1) return std::unexpected(Unspecified{});
  rsa->release_to_library();
  auto bits = static_cast<unsigned>(EVP_PKEY_bits(key->get()));
  // The size is tested before any signature work. With limits 2048 and 8192, a 2048-bit key passes
  // and a 1024-bit key stops here.
  if (bits < min_bits_ || bits > max_bits_) return std::unexpected(Unspecified{});
  return detail::verify_rsa(key->get(), digest_, padding_ == RsaPadding::Pss, msg, sig);
}

// An example of the result for P-256 starts with "EcdsaVerificationAlgorithm { id: ECDSA_P256" and
// ends with "sig_format: ASN1 }".
std::string EcdsaVerificationAlgorithm::debug_string() const {
  return "EcdsaVerificationAlgorithm { id: " + std::string(kCurveNames[static_cast<int>(curve_)]) +
         ", digest: " + std::string(digest_->debug_string()) +
         ", sig_format: " + std::string(kFormatNames[static_cast<int>(format_)]) + " }";
}

std::expected<void, Unspecified> EcdsaVerificationAlgorithm::verify_sig(std::span<const std::uint8_t> public_key,
                                                                        std::span<const std::uint8_t> msg,
                                                                        std::span<const std::uint8_t> sig) const {
  // Only DER-encoded signatures are handled; a record with the Fixed format fails before the key
  // is read.
  if (format_ != EcdsaSignatureFormat::Asn1) return std::unexpected(Unspecified{});
  // The curve of the record goes into the parser, so a key on another curve fails here, before the
  // signature is looked at.
  auto key = ec::encoding::parse_ec_public_key(public_key, curve_nid(curve_));
  if (!key) return std::unexpected(Unspecified{});
  return detail::verify(key->get(), digest_, nullptr, msg, sig);
}

std::expected<void, Unspecified> EdDSAParameters::verify_sig(std::span<const std::uint8_t> public_key,
                                                             std::span<const std::uint8_t> msg,
                                                             std::span<const std::uint8_t> sig) const {
  std::optional<PkeyOwner> key;
  // The length alone picks the form: exactly 32 bytes is the raw key. An Ed25519
  // SubjectPublicKeyInfo is 44 bytes long, so it cannot be mistaken for one.
  if (public_key.size() == 32) {
    key = PkeyOwner::wrap(EVP_PKEY_new_raw_public_key(NID_ED25519, nullptr, public_key.data(), 32));
  } else {
    CBS cbs;
    CBS_init(&cbs, public_key.data(), public_key.size());
    key = PkeyOwner::wrap(EVP_parse_public_key(&cbs));
    if (key && EVP_PKEY_id(key->get()) != NID_ED25519) key.reset();
  }
  if (!key) return std::unexpected(Unspecified{});
  // No digest is passed, because PureEdDSA takes the message itself and not a hash of it.
  return detail::verify(key->get(), nullptr, nullptr, msg, sig);
}

// Copies at most kMaxLen bytes, so the fixed array cannot overflow; anything beyond that is not
// kept. An empty input gives a length of 0.
Signature::Signature(std::span<const std::uint8_t> bytes) : len_(std::min(bytes.size(), kMaxLen)) {
  std::copy_n(bytes.begin(), len_, bytes_.begin());
}

}  // namespace signature

namespace ec {

// The last step of both ECDSA factories. It takes the key over, so a failure here releases it. A
// P-384 key given with a P-256 algorithm ends as wrong_algorithm.
std::expected<EcdsaKeyPair, KeyRejected> EcdsaKeyPair::finish(const signature::EcdsaSigningAlgorithm& algorithm,
                                                              PkeyOwner key) {
  const EC_KEY* ec_key = EVP_PKEY_get0_EC_KEY(key.get());
  if (ec_key == nullptr) return std::unexpected(KeyRejected::unexpected_error());
  if (auto ok = verify_ec_key_nid(ec_key, signature::curve_nid(algorithm.verification->curve())); !ok) {
    return std::unexpected(ok.error());
  }
  // The point has to be encoded while key still holds the object; the move below empties it.
  auto point = encoding::sec1::marshal_sec1_public_point(key.get(), false);
  if (!point) return std::unexpected(KeyRejected::unexpected_error());
  return EcdsaKeyPair(algorithm, std::move(key), std::move(*point));
}

// Accepts PKCS #8 only. Bytes that do not parse give invalid_encoding, and a key of another type
// gives wrong_algorithm.
std::expected<EcdsaKeyPair, KeyRejected> EcdsaKeyPair::from_pkcs8(const signature::EcdsaSigningAlgorithm& algorithm,
                                                                  std::span<const std::uint8_t> der) {
  CBS cbs;
  CBS_init(&cbs, der.data(), der.size());
  auto key = PkeyOwner::wrap(EVP_parse_private_key(&cbs));
  if (!key) return std::unexpected(KeyRejected::invalid_encoding());
  if (EVP_PKEY_id(key->get()) != NID_X9_62_id_ecPublicKey) return std::unexpected(KeyRejected::wrong_algorithm());
  return finish(algorithm, std::move(*key));
}

std::expected<EcdsaKeyPair, KeyRejected> EcdsaKeyPair::from_private_key_der(
    const signature::EcdsaSigningAlgorithm& algorithm, std::span<const std::uint8_t> der) {
  CBS cbs;
  CBS_init(&cbs, der.data(), der.size());
  auto key = PkeyOwner::wrap(EVP_parse_private_key(&cbs));
  // A PKCS #8 key of another type is dropped and the bytes are tried as RFC 5915 instead. The
  // caller then sees the error of that second attempt: an RSA key gives unexpected_error here,
  // where from_pkcs8 gives wrong_algorithm.
  if (key && EVP_PKEY_id(key->get()) != NID_X9_62_id_ecPublicKey) key.reset();
  if (!key) {
    auto parsed =
        encoding::rfc5915::parse_rfc5915_private_key(der, signature::curve_nid(algorithm.verification->curve()));
    if (!parsed) return std::unexpected(parsed.error());
    key = std::move(*parsed);
  }
  return finish(algorithm, std::move(*key));
}

std::expected<signature::Signature, Unspecified> EcdsaKeyPair::sign(const rand::SecureRandom& /*rng*/,
                                                                    std::span<const std::uint8_t> msg) const {
  // The digest comes from the linked verification record, so that same record can check the
  // signature.
  auto sig = detail::sign(key_.get(), msg, &algorithm_->verification->digest(), false);
  if (!sig) return std::unexpected(sig.error());
  return signature::Signature(*sig);
}

}  // namespace ec

namespace rsa {

// Borrows the key and returns a copy of the encoding. The library allocates data, so it goes back
// through OPENSSL_free once the vector holds the bytes.
std::expected<std::vector<std::uint8_t>, Unspecified> encoding::rfc8017::encode_public_key_der(ywk_evp_pkey* key) {
  const RSA* rsa = EVP_PKEY_get0_RSA(key);
  if (rsa == nullptr) return std::unexpected(Unspecified{});
  std::uint8_t* data = nullptr;
  std::size_t len = 0;
  if (RSA_public_key_to_bytes(&data, &len, rsa) != 1 || data == nullptr) return std::unexpected(Unspecified{});
  std::vector<std::uint8_t> out(data, data + len);
  OPENSSL_free(data);
  return out;
}

KeyPair& KeyPair::operator=(KeyPair&& other) noexcept {
  // Without this guard, assigning a pair to itself would wipe its own encoding.
  if (this != &other) {
    // The wipe must come before the vector is moved into, since that move gives up the old storage
    // with its contents.
    wipe(public_key_.data(), public_key_.size());
    key_ = std::move(other.key_);
    public_key_ = std::move(other.public_key_);
  }
  return *this;
}

// A pair that was moved from by construction has an empty vector, so there is nothing left to
// wipe. The key object is released afterwards by its own owner.
KeyPair::~KeyPair() {
  wipe(public_key_.data(), public_key_.size());
}

// The gate both RSA factories pass through. It accepts 2048 to 8192 bits inclusive and stores the
// public encoding, so public_key() needs no library call. Each failure here is reported as
// unspecified, for instance a 1024-bit key.
std::expected<KeyPair, KeyRejected> KeyPair::create(PkeyOwner key) {
  int type = EVP_PKEY_id(key.get());
  int bits = EVP_PKEY_bits(key.get());
  if ((type != NID_rsaEncryption && type != NID_rsassaPss) || bits < 2048 || bits > 8192) {
    return std::unexpected(KeyRejected::unspecified());
  }
  auto der = encoding::rfc8017::encode_public_key_der(key.get());
  if (!der) return std::unexpected(KeyRejected::unspecified());
  return KeyPair(std::move(key), std::move(*der));
}

std::expected<KeyPair, KeyRejected> KeyPair::from_pkcs8(std::span<const std::uint8_t> der) {
  CBS cbs;
  CBS_init(&cbs, der.data(), der.size());
  auto key = PkeyOwner::wrap(EVP_parse_private_key(&cbs));
  if (!key) return std::unexpected(KeyRejected::invalid_encoding());
  // Narrower than create: a key marked as RSA-PSS in its PKCS #8 structure is refused here as
  // wrong_algorithm.
  if (EVP_PKEY_id(key->get()) != NID_rsaEncryption) return std::unexpected(KeyRejected::wrong_algorithm());
  return create(std::move(*key));
}

// Reads a bare RSA private key structure, without the PKCS #8 wrapping. It names no key type, so
// there is no type to compare before create runs.
std::expected<KeyPair, KeyRejected> KeyPair::from_der(std::span<const std::uint8_t> der) {
  CBS cbs;
  CBS_init(&cbs, der.data(), der.size());
  auto rsa = ptr::ManagedPointer<RSA>::wrap(RSA_parse_private_key(&cbs));
  if (!rsa) return std::unexpected(KeyRejected::unexpected_error());
  auto key = PkeyOwner::wrap(EVP_PKEY_new());
  if (!key) return std::unexpected(KeyRejected::unexpected_error());
  if (EVP_PKEY_assign_RSA(key->get(), rsa->get()) != 1) return std::unexpected(KeyRejected::unspecified());
  // Ownership has passed to the generic key object, as with the EC key in parse_sec1_public_point.
  rsa->release_to_library();
  return create(std::move(*key));
}

std::size_t KeyPair::public_modulus_len() const {
  const RSA* rsa = EVP_PKEY_get0_RSA(key_.get());
  // create has already read an RSA key out of this object, so a missing one is a broken invariant
  // and not an input error.
  if (rsa == nullptr) detail::stop("RSA key object without an RSA key");
  // The size is in bytes: 256 for a 2048-bit modulus.
  return RSA_size(rsa);
}

std::expected<void, Unspecified> KeyPair::sign(const signature::RsaSignatureEncoding& encoding,
                                               const rand::SecureRandom& /*rng*/, std::span<const std::uint8_t> msg,
                                               std::span<std::uint8_t> out) const {
  // The length is checked before signing, so a wrong buffer costs no private-key operation. For a
  // 2048-bit key, 256 is accepted and 255 or 257 is not.
  if (out.size() != public_modulus_len()) return std::unexpected(Unspecified{});
  auto sig = detail::sign(key_.get(), msg, encoding.digest, encoding.padding == signature::RsaPadding::Pss);
  if (!sig || sig->size() != out.size()) return std::unexpected(Unspecified{});
  // out is written only after both size checks, so a failed call leaves it as it was.
  std::copy(sig->begin(), sig->end(), out.begin());
  return {};
}

}  // namespace rsa

namespace ed25519 {

std::expected<Ed25519KeyPair, KeyRejected> Ed25519KeyPair::parse_pkcs8(std::span<const std::uint8_t> der) {
  CBS cbs;
  CBS_init(&cbs, der.data(), der.size());
  auto key = PkeyOwner::wrap(EVP_parse_private_key(&cbs));
  if (!key) return std::unexpected(KeyRejected::invalid_encoding());
  if (EVP_PKEY_id(key->get()) != NID_ED25519) return std::unexpected(KeyRejected::wrong_algorithm());
  int bits = EVP_PKEY_bits(key->get());
  // Sizes from 253 to 256 bits are accepted, both ends included.
  if (bits < 253) return std::unexpected(KeyRejected::too_small());
  if (bits > 256) return std::unexpected(KeyRejected::too_large());
  std::array<std::uint8_t, 32> pub{};
  // Goes in as the room in pub and comes back as the number of bytes written.
  std::size_t len = pub.size();
  if (EVP_PKEY_get_raw_public_key(key->get(), pub.data(), &len) != 1) {
    return std::unexpected(KeyRejected::unspecified());
  }
  // Made in a statement of its own, before the move. Inside the constructor call the order of the
  // arguments is not fixed, and key could already be empty.
  auto public_ref = detail::clone_key(key->get());
  return Ed25519KeyPair(std::move(*key), std::move(public_ref), pub);
}

std::expected<Ed25519KeyPair, KeyRejected> Ed25519KeyPair::from_pkcs8_maybe_unchecked(
    std::span<const std::uint8_t> der) {
  // The same parser with the same checks and errors, so the two entry points accept the same
  // input.
  return parse_pkcs8(der);
}

std::expected<signature::Signature, Unspecified> Ed25519KeyPair::sign(std::span<const std::uint8_t> msg) const {
  // The null digest makes this the counterpart of EdDSAParameters::verify_sig, which passes none
  // either.
  auto sig = detail::sign(key_.get(), msg, nullptr, false);
  if (!sig) return std::unexpected(sig.error());
  return signature::Signature(*sig);
}

}  // namespace ed25519

}  // namespace quillon::crypto
