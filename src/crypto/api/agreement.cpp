/*
 * Generates ephemeral keys, exports their public halves and computes shared secrets through the
 * library's EVP_PKEY interface. X25519 branches off at each stage, because its public key is a
 * plain byte string while the NIST curves use encoded points and a curve NID. An agreement starts
 * in internal::agree, which consumes the private key, compares algorithms, has the peer's bytes
 * parsed and lets derive write the secret into the caller's buffer.
 */
#include "crypto/api/agreement.hpp"

#include "crypto/api/internal.hpp"
#include "crypto/api/signature.hpp"

namespace quillon::crypto::agreement {

// The last two numbers are the public key and shared secret lengths. An uncompressed point is one
// prefix byte and two coordinates, and the secret is one coordinate: for P-521, 1 + 2 * 66 = 133
// and 66.
const Algorithm ECDH_P256{AlgorithmId::EcdhP256, NID_X9_62_prime256v1, 65, 32};
const Algorithm ECDH_P384{AlgorithmId::EcdhP384, NID_secp384r1, 97, 48};
const Algorithm ECDH_P521{AlgorithmId::EcdhP521, NID_secp521r1, 133, 66};
const Algorithm X25519{AlgorithmId::X25519, NID_X25519, 32, 32};

std::span<const std::uint8_t> PublicKey::as_bytes() const {
  if (len_ > bytes_.size()) detail::stop("agreement public key length out of bounds");
  return {bytes_.data(), len_};
}

std::expected<EphemeralPrivateKey, error::Unspecified> EphemeralPrivateKey::generate(
    const Algorithm& algorithm, const rand::SecureRandom& /*rng*/) {
  // X25519 is a key type of its own and takes no curve; the NIST curves share one key type and
  // need the curve NID as a parameter.
  auto key = algorithm == X25519 ? detail::generate(NID_X25519, std::nullopt)
                                 : detail::generate(NID_X9_62_id_ecPublicKey, algorithm.curve_nid);
  if (!key) return std::unexpected(key.error());
  return EphemeralPrivateKey(PrivateKey(algorithm, std::move(*key)));
}

std::expected<PublicKey, error::Unspecified> PrivateKey::compute_public_key() const {
  PublicKey pub(*algorithm_, detail::clone_key(key_.get()));
  if (*algorithm_ == X25519) {
    // Goes in as the capacity, 133, and comes back as the bytes written, 32 for X25519.
    std::size_t len = pub.bytes_.size();
    if (EVP_PKEY_get_raw_public_key(key_.get(), pub.bytes_.data(), &len) != 1) {
      return std::unexpected(error::Unspecified{});
    }
    pub.len_ = len;
  } else {
    auto len = ec::encoding::sec1::marshal_sec1_public_point_into_buffer(pub.bytes_, key_.get(), false);
    if (!len) return std::unexpected(len.error());
    pub.len_ = *len;
  }
  return pub;
}

std::expected<ptr::ManagedPointer<ywk_evp_pkey>, error::KeyRejected> try_parse_x25519_public_key_bytes(
    std::span<const std::uint8_t> bytes) {
  std::optional<detail::PkeyOwner> candidate;
  // Reported only if both forms fail. It turns into wrong_algorithm when the bytes parse as a
  // public key of another type.
  error::KeyRejected pending = error::KeyRejected::invalid_encoding();
  CBS cbs;
  CBS_init(&cbs, bytes.data(), bytes.size());
  if (auto parsed = detail::PkeyOwner::wrap(EVP_parse_public_key(&cbs))) {
    if (EVP_PKEY_id(parsed->get()) == NID_X25519) {
      candidate = std::move(*parsed);
    } else {
      pending = error::KeyRejected::wrong_algorithm();
    }
  }
  if (candidate) return std::move(*candidate);
  if (bytes.size() == 32) {
    if (auto raw = detail::PkeyOwner::wrap(EVP_PKEY_new_raw_public_key(NID_X25519, nullptr, bytes.data(), 32))) {
      return std::move(*raw);
    }
  }
  return std::unexpected(pending);
}

namespace {

std::expected<std::size_t, error::Unspecified> derive(EVP_PKEY* own, EVP_PKEY* peer, SharedSecretBuffer& buffer) {
  auto ctx = detail::create_EVP_PKEY_CTX(own);
  if (!ctx || EVP_PKEY_derive_init(ctx->get()) != 1 || EVP_PKEY_derive_set_peer(ctx->get(), peer) != 1) {
    return std::unexpected(error::Unspecified{});
  }
  // Capacity on the way in, secret length on the way out; an empty secret counts as failure.
  std::size_t len = buffer.size();
  if (EVP_PKEY_derive(ctx->get(), buffer.data(), &len) != 1 || len == 0) return std::unexpected(error::Unspecified{});
  return len;
}

std::expected<std::size_t, error::Unspecified> ec_key_ecdh(SharedSecretBuffer& buffer, EVP_PKEY* own,
                                                           std::span<const std::uint8_t> peer_bytes, int curve_nid) {
  auto peer = ec::encoding::parse_ec_public_key(peer_bytes, curve_nid);
  if (!peer) return std::unexpected(error::Unspecified{});
  return derive(own, peer->get(), buffer);
}

std::expected<std::size_t, error::Unspecified> x25519_diffie_hellman(SharedSecretBuffer& buffer, EVP_PKEY* own,
                                                                     std::span<const std::uint8_t> peer_bytes) {
  auto peer = try_parse_x25519_public_key_bytes(peer_bytes);
  if (!peer) return std::unexpected(error::Unspecified{});
  auto len = derive(own, peer->get(), buffer);
  if (!len) return std::unexpected(len.error());
  return std::size_t{32};
}

}  // namespace

std::expected<std::size_t, error::Unspecified> internal::agree(EphemeralPrivateKey&& own, const UnparsedPublicKey& peer,
                                                               SharedSecretBuffer& buffer) {
  // Moving the key into a local releases it on every return path, so a failed agreement spends it
  // too.
  EphemeralPrivateKey consumed(std::move(own));
  // Must come before parsing, because the peer's bytes are read according to the own key's
  // algorithm.
  if (!(*peer.algorithm == consumed.algorithm())) return std::unexpected(error::Unspecified{});
  EVP_PKEY* key = consumed.private_key().key();
  if (consumed.algorithm() == X25519) return x25519_diffie_hellman(buffer, key, peer.bytes);
  return ec_key_ecdh(buffer, key, peer.bytes, consumed.algorithm().curve_nid);
}

}  // namespace quillon::crypto::agreement
