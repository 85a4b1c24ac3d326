/*
 * Runs ECDSA and ECDH through OpenSSL's EVP calls on a curve chosen by its identifier. The
 * constructor generates two keys and prepares one context per operation, so the timed methods only
 * make the final call. Signing and verifying use the same key, and derivation combines it with the
 * second key. The handles are kept as void pointers and released by the destructor.
 */
#include "openssl_ec.hpp"

#include <openssl/ec.h>
#include <openssl/evp.h>

namespace bench_openssl {

namespace {

EVP_PKEY* generate(int nid) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr);
  EVP_PKEY* key = nullptr;
  EVP_PKEY_keygen_init(ctx);
  // Must fall between keygen_init and keygen: the first selects the operation this setting applies
  // to, and the second needs a curve.
  EVP_PKEY_CTX_set_ec_paramgen_curve_nid(ctx, nid);
  EVP_PKEY_keygen(ctx, &key);
  EVP_PKEY_CTX_free(ctx);
  return key;
}

}  // namespace

EcKeyPair::EcKeyPair(int nid) {
  EVP_PKEY* own = generate(nid);
  EVP_PKEY* peer = generate(nid);
  // Built through typed locals and stored as void pointers at the end; each operation needs its
  // own context because initialising one for another operation would replace the first.
  EVP_PKEY_CTX* sign = EVP_PKEY_CTX_new(own, nullptr);
  EVP_PKEY_sign_init(sign);
  EVP_PKEY_CTX* verify = EVP_PKEY_CTX_new(own, nullptr);
  EVP_PKEY_verify_init(verify);
  EVP_PKEY_CTX* derive = EVP_PKEY_CTX_new(own, nullptr);
  EVP_PKEY_derive_init(derive);
  EVP_PKEY_derive_set_peer(derive, peer);
  own_ = own;
  peer_ = peer;
  sign_ctx_ = sign;
  verify_ctx_ = verify;
  derive_ctx_ = derive;
}

EcKeyPair::~EcKeyPair() {
  EVP_PKEY_CTX_free(static_cast<EVP_PKEY_CTX*>(derive_ctx_));
  EVP_PKEY_CTX_free(static_cast<EVP_PKEY_CTX*>(verify_ctx_));
  EVP_PKEY_CTX_free(static_cast<EVP_PKEY_CTX*>(sign_ctx_));
  EVP_PKEY_free(static_cast<EVP_PKEY*>(peer_));
  EVP_PKEY_free(static_cast<EVP_PKEY*>(own_));
}

size_t EcKeyPair::sign(const uint8_t* digest, size_t len, uint8_t* sig, size_t max_sig) {
  // Capacity on the way in and the actual length on the way out. The caller gets 0 on failure,
  // which no real signature has as its length.
  size_t sig_len = max_sig;
  if (EVP_PKEY_sign(static_cast<EVP_PKEY_CTX*>(sign_ctx_), sig, &sig_len, digest, len) != 1) return 0;
  return sig_len;
}

bool EcKeyPair::verify(const uint8_t* digest, size_t len, const uint8_t* sig, size_t sig_len) {
  return EVP_PKEY_verify(static_cast<EVP_PKEY_CTX*>(verify_ctx_), sig, sig_len, digest, len) == 1;
}

size_t EcKeyPair::derive(uint8_t* out, size_t max_out) {
  // As in sign, the capacity is replaced by the bytes written, for example 32 on P-256.
  size_t len = max_out;
  if (EVP_PKEY_derive(static_cast<EVP_PKEY_CTX*>(derive_ctx_), out, &len) != 1) return 0;
  return len;
}

}  // namespace bench_openssl
