/*
 * Runs X25519 and Ed25519 through OpenSSL's EVP calls for the benchmarks to time. Constructors
 * create the keys and contexts and keep them as void pointers, which the methods cast back, so
 * OpenSSL's types stay out of the header. X25519 contexts are fully initialised in advance, while
 * the Ed25519 context is initialised again for each signature or verification. Objects own what
 * they hold and release it in their destructors.
 */
#include "openssl_curve25519.hpp"

#include <openssl/evp.h>

namespace bench_openssl {

namespace {

EVP_PKEY* generate(int type) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(type, nullptr);
  EVP_PKEY* key = nullptr;
  EVP_PKEY_keygen_init(ctx);
  EVP_PKEY_keygen(ctx, &key);
  EVP_PKEY_CTX_free(ctx);
  return key;
}

}  // namespace

X25519Pair::X25519Pair() {
  EVP_PKEY* own = generate(EVP_PKEY_X25519);
  EVP_PKEY* peer = generate(EVP_PKEY_X25519);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(own, nullptr);
  EVP_PKEY_derive_init(ctx);
  EVP_PKEY_derive_set_peer(ctx, peer);
  // Key generation gets a context of its own, made from the type alone, so it does not disturb the
  // one prepared for derivation.
  EVP_PKEY_CTX* keygen = EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr);
  EVP_PKEY_keygen_init(keygen);
  own_ = own;
  peer_ = peer;
  derive_ctx_ = ctx;
  keygen_ctx_ = keygen;
}

X25519Pair::~X25519Pair() {
  EVP_PKEY_CTX_free(static_cast<EVP_PKEY_CTX*>(keygen_ctx_));
  EVP_PKEY_CTX_free(static_cast<EVP_PKEY_CTX*>(derive_ctx_));
  EVP_PKEY_free(static_cast<EVP_PKEY*>(peer_));
  EVP_PKEY_free(static_cast<EVP_PKEY*>(own_));
}

void X25519Pair::derive(uint8_t out[32]) {
  // Tells OpenSSL the capacity of out; an X25519 secret fills exactly these 32 bytes.
  size_t len = 32;
  EVP_PKEY_derive(static_cast<EVP_PKEY_CTX*>(derive_ctx_), out, &len);
}

void X25519Pair::keygen() {
  EVP_PKEY* key = nullptr;
  EVP_PKEY_keygen(static_cast<EVP_PKEY_CTX*>(keygen_ctx_), &key);
  // Frees the key at once, so repeated calls do not accumulate memory and own_ stays as it was.
  EVP_PKEY_free(key);
}

Ed25519Key::Ed25519Key(const uint8_t seed[32]) {
  key_ = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, 32);
  md_ctx_ = EVP_MD_CTX_new();
}

Ed25519Key::~Ed25519Key() {
  EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(md_ctx_));
  EVP_PKEY_free(static_cast<EVP_PKEY*>(key_));
}

void Ed25519Key::sign(const uint8_t* msg, size_t len, uint8_t sig[64]) {
  EVP_MD_CTX* ctx = static_cast<EVP_MD_CTX*>(md_ctx_);
  size_t sig_len = 64;
  // Starts a new one-shot signature in the reused context. The digest stays null because Ed25519
  // fixes its own hash.
  EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(key_));
  EVP_DigestSign(ctx, sig, &sig_len, msg, len);
}

bool Ed25519Key::verify(const uint8_t* msg, size_t len, const uint8_t sig[64]) {
  EVP_MD_CTX* ctx = static_cast<EVP_MD_CTX*>(md_ctx_);
  EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(key_));
  // Compared with 1 because EVP can also return a negative value for an error, which would
  // otherwise count as true.
  return EVP_DigestVerify(ctx, sig, 64, msg, len) == 1;
}

}  // namespace bench_openssl
