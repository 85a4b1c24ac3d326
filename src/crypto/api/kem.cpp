/*
 * Runs ML-KEM through the library's generic key objects. One side generates a key and gives out
 * its encapsulation half as bytes; the other builds a key from those bytes and encapsulates, and
 * the first decapsulates the ciphertext to reach the same secret. Output buffers are sized from
 * the Algorithm record before the library call and shortened if it reports fewer bytes.
 */
#include "crypto/api/kem.hpp"

#include "crypto/api/internal.hpp"

namespace quillon::crypto::kem {

// Values match the fields by position: 1184 is the encapsulation key's length, 1088 the
// ciphertext's and 32 the shared secret's.
const Algorithm ML_KEM_768{2400, 1184, 1088, 32, 1, NID_MLKEM768};

void Ciphertext::wipe_owned() noexcept {
  if (auto* owned = std::get_if<std::vector<std::uint8_t>>(&bytes_)) {
    wipe(owned->data(), owned->size());
    owned->clear();
    // clear() keeps the allocation, so this pass also covers bytes past the old size, such as
    // those cut off by a resize. With no allocation the capacity is 0 and wipe does nothing.
    wipe(owned->data(), owned->capacity());
  }
}

Ciphertext& Ciphertext::operator=(Ciphertext&& other) noexcept {
  // Without this test a self-move would wipe the object's own bytes. Without the wipe, the old
  // vector's storage could be freed with its contents intact.
  if (this != &other) {
    wipe_owned();
    bytes_ = std::move(other.bytes_);
  }
  return *this;
}

Ciphertext::~Ciphertext() {
  wipe_owned();
}

std::span<const std::uint8_t> Ciphertext::as_bytes() const {
  if (const auto* view = std::get_if<std::span<const std::uint8_t>>(&bytes_)) return *view;
  return std::get<std::vector<std::uint8_t>>(bytes_);
}

std::expected<DecapsulationKey, error::Unspecified> DecapsulationKey::generate(const Algorithm& algorithm) {
  auto ctx = detail::PkeyCtxOwner::wrap(EVP_PKEY_CTX_new_id(NID_KEM, nullptr));
  // The context is made for KEMs in general, so the parameter set has to be chosen after
  // keygen_init and before keygen.
  if (!ctx || EVP_PKEY_keygen_init(ctx->get()) != 1 || EVP_PKEY_CTX_kem_set_params(ctx->get(), algorithm.nid) != 1) {
    return std::unexpected(error::Unspecified{});
  }
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_keygen(ctx->get(), &key) != 1) {
    EVP_PKEY_free(key);
    return std::unexpected(error::Unspecified{});
  }
  auto owner = detail::PkeyOwner::wrap(key);
  if (!owner) return std::unexpected(error::Unspecified{});
  return DecapsulationKey(algorithm, std::move(*owner));
}

// The result shares this key object through an added reference, so either key may be destroyed
// first. No error is ever returned here, since clone_key stops the process instead.
std::expected<EncapsulationKey, error::Unspecified> DecapsulationKey::encapsulation_key() const {
  return EncapsulationKey(*algorithm_, detail::clone_key(key_.get()));
}

std::expected<SharedSecret, error::Unspecified> DecapsulationKey::decapsulate(const Ciphertext& ciphertext) const {
  SecretBytes secret(algorithm_->shared_secret_len, 0);
  auto ctx = detail::create_EVP_PKEY_CTX(key_.get());
  if (!ctx) return std::unexpected(ctx.error());
  std::size_t len = secret.size();
  auto ct = ciphertext.as_bytes();
  // len goes in as the buffer's room and comes back as the bytes written. Under ML-KEM an altered
  // ciphertext of the right length still succeeds but yields an unrelated secret, so success does
  // not prove that both sides agree.
  if (EVP_PKEY_decapsulate(ctx->get(), secret.data(), &len, ct.data(), ct.size()) != 1) {
    return std::unexpected(error::Unspecified{});
  }
  if (len < secret.size()) secret.resize(len);
  return SharedSecret(std::move(secret));
}

std::expected<EncapsulationKey, error::KeyRejected> EncapsulationKey::create(const Algorithm& algorithm,
                                                                             std::span<const std::uint8_t> bytes) {
  // For ML_KEM_768, 1183 bytes fail here and 1184 go on to the library; a refusal there gives the
  // same reason, so callers cannot tell the two apart.
  if (bytes.size() != algorithm.encapsulate_key_len) return std::unexpected(error::KeyRejected::unspecified());
  auto key = detail::PkeyOwner::wrap(EVP_PKEY_kem_new_raw_public_key(algorithm.nid, bytes.data(), bytes.size()));
  if (!key) return std::unexpected(error::KeyRejected::unspecified());
  return EncapsulationKey(algorithm, std::move(*key));
}

std::expected<std::vector<std::uint8_t>, error::Unspecified> EncapsulationKey::key_bytes() const {
  std::vector<std::uint8_t> out(algorithm_->encapsulate_key_len, 0);
  auto len = detail::marshal_raw_public_to_buffer(key_.get(), out);
  if (!len) return std::unexpected(len.error());
  if (*len < out.size()) out.resize(*len);
  return out;
}

std::expected<EncapsulationKey::Encapsulated, error::Unspecified> EncapsulationKey::encapsulate() const {
  std::vector<std::uint8_t> ciphertext(algorithm_->ciphertext_len, 0);
  SecretBytes secret(algorithm_->shared_secret_len, 0);
  auto ctx = detail::create_EVP_PKEY_CTX(key_.get());
  if (!ctx) return std::unexpected(ctx.error());
  std::size_t ct_len = ciphertext.size();
  std::size_t secret_len = secret.size();
  // Both lengths are in-out: room on entry, bytes written on return.
  if (EVP_PKEY_encapsulate(ctx->get(), ciphertext.data(), &ct_len, secret.data(), &secret_len) != 1) {
    return std::unexpected(error::Unspecified{});
  }
  if (ct_len < ciphertext.size()) ciphertext.resize(ct_len);
  if (secret_len < secret.size()) secret.resize(secret_len);
  return Encapsulated{Ciphertext::owned(std::move(ciphertext)), SharedSecret(std::move(secret))};
}

}  // namespace quillon::crypto::kem
