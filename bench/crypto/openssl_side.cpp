/*
 * Wraps OpenSSL's digests, MACs, AEADs and a stream cipher so that each can be timed on one
 * message at a time. Constructors fetch the algorithm and allocate a context, and all but Digest
 * also set the key there. Digest, Hmac, Gmac and Aead start each message with a fresh
 * initialisation that reuses what is already loaded, while Stream simply carries on. Destructors
 * free the context and then the fetched algorithm.
 */
#include "openssl_side.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

namespace bench_openssl {

// Fetching here avoids repeating the provider lookup for each message, which an implicit fetch
// during initialisation could cost.
Digest::Digest(const char* name) : md_(EVP_MD_fetch(nullptr, name, nullptr)), ctx_(EVP_MD_CTX_new()) {}
Digest::~Digest() {
  EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_));
  EVP_MD_free(static_cast<EVP_MD*>(md_));
}
void Digest::run(const uint8_t* data, size_t len, uint8_t* out) {
  auto* ctx = static_cast<EVP_MD_CTX*>(ctx_);
  EVP_DigestInit_ex(ctx, static_cast<EVP_MD*>(md_), nullptr);
  EVP_DigestUpdate(ctx, data, len);
  EVP_DigestFinal_ex(ctx, out, nullptr);
}

// The keyed context is set up once and re-initialised per message without a
// key, the cheapest way OpenSSL 3 offers to MAC many messages with one key.
Hmac::Hmac(const char* digest, const uint8_t* key, size_t key_len)
    : mac_(EVP_MAC_fetch(nullptr, "HMAC", nullptr)), ctx_(EVP_MAC_CTX_new(static_cast<EVP_MAC*>(mac_))) {
  // The length 0 tells OpenSSL to measure the string itself. The digest travels as a parameter
  // because the fetched HMAC is not tied to one.
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(digest), 0),
                         OSSL_PARAM_construct_end()};
  EVP_MAC_init(static_cast<EVP_MAC_CTX*>(ctx_), key, key_len, params);
}
Hmac::~Hmac() {
  EVP_MAC_CTX_free(static_cast<EVP_MAC_CTX*>(ctx_));
  EVP_MAC_free(static_cast<EVP_MAC*>(mac_));
}
void Hmac::run(const uint8_t* data, size_t len, uint8_t* out) {
  auto* ctx = static_cast<EVP_MAC_CTX*>(ctx_);
  EVP_MAC_init(ctx, nullptr, 0, nullptr);
  EVP_MAC_update(ctx, data, len);
  size_t out_len = 0;
  // The last argument is the capacity claimed for out, so callers must provide 64 bytes even
  // though SHA-256 writes only 32.
  EVP_MAC_final(ctx, out, &out_len, 64);
}

Aead::Aead(const char* name, const uint8_t* key)
    : cipher_(EVP_CIPHER_fetch(nullptr, name, nullptr)), ctx_(EVP_CIPHER_CTX_new()) {
  // Loads the cipher and key but no nonce; seal and open supply that, with the direction, for each
  // message.
  EVP_CipherInit_ex(static_cast<EVP_CIPHER_CTX*>(ctx_), static_cast<EVP_CIPHER*>(cipher_), nullptr, key, nullptr, 1);
}
Aead::~Aead() {
  EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(ctx_));
  EVP_CIPHER_free(static_cast<EVP_CIPHER*>(cipher_));
}
void Aead::seal(const uint8_t* nonce, const uint8_t* ad, size_t ad_len, const uint8_t* in, size_t len, uint8_t* out) {
  auto* ctx = static_cast<EVP_CIPHER_CTX*>(ctx_);
  int n = 0;
  // Null cipher and key keep the loaded ones, so only the nonce and direction change.
  EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, nonce, 1);
  // A null output marks this input as associated data, which must go in before the message.
  EVP_CipherUpdate(ctx, nullptr, &n, ad, static_cast<int>(ad_len));
  EVP_CipherUpdate(ctx, out, &n, in, static_cast<int>(len));
  EVP_CipherFinal_ex(ctx, out + n, &n);
  // The tag goes straight after the ciphertext. The offset is len because n no longer holds the
  // message length after the final call.
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, out + len);
}
bool Aead::open(const uint8_t* nonce, const uint8_t* ad, size_t ad_len, const uint8_t* in, size_t len, uint8_t* out) {
  auto* ctx = static_cast<EVP_CIPHER_CTX*>(ctx_);
  int n = 0;
  EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, nonce, 0);
  EVP_CipherUpdate(ctx, nullptr, &n, ad, static_cast<int>(ad_len));
  // len includes the tag and must be at least 16: a 1040-byte input has 1024 bytes of ciphertext,
  // with the tag starting at in + 1024.
  EVP_CipherUpdate(ctx, out, &n, in, static_cast<int>(len - 16));
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16, const_cast<uint8_t*>(in + len - 16));
  // The final call compares the tag set just above. Plaintext has already been written to out by
  // then, so callers must disregard it when this returns false.
  return EVP_CipherFinal_ex(ctx, out + n, &n) == 1;
}

Stream::Stream(const char* name, const uint8_t* key, const uint8_t* iv)
    : cipher_(EVP_CIPHER_fetch(nullptr, name, nullptr)), ctx_(EVP_CIPHER_CTX_new()) {
  EVP_EncryptInit_ex(static_cast<EVP_CIPHER_CTX*>(ctx_), static_cast<EVP_CIPHER*>(cipher_), nullptr, key, iv);
}
Stream::~Stream() {
  EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(ctx_));
  EVP_CIPHER_free(static_cast<EVP_CIPHER*>(cipher_));
}
void Stream::run(const uint8_t* in, size_t len, uint8_t* out) {
  int n = 0;
  // No initialisation here, so the counter runs on from the previous call; a fresh keystream needs
  // a new Stream.
  EVP_EncryptUpdate(static_cast<EVP_CIPHER_CTX*>(ctx_), out, &n, in, static_cast<int>(len));
}

Gmac::Gmac(const uint8_t* key) : mac_(EVP_MAC_fetch(nullptr, "GMAC", nullptr)), ctx_(nullptr) {
  ctx_ = EVP_MAC_CTX_new(static_cast<EVP_MAC*>(mac_));
  static uint8_t iv[12] = {1};
  // The MAC needs the underlying cipher named, and its IV is given once here with the 16-byte
  // AES-128 key; run passes neither.
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, const_cast<char*>("AES-128-GCM"), 0),
                         OSSL_PARAM_construct_octet_string(OSSL_MAC_PARAM_IV, iv, sizeof(iv)),
                         OSSL_PARAM_construct_end()};
  EVP_MAC_init(static_cast<EVP_MAC_CTX*>(ctx_), key, 16, params);
}
Gmac::~Gmac() {
  EVP_MAC_CTX_free(static_cast<EVP_MAC_CTX*>(ctx_));
  EVP_MAC_free(static_cast<EVP_MAC*>(mac_));
}
void Gmac::run(const uint8_t* data, size_t len, uint8_t* out) {
  auto* ctx = static_cast<EVP_MAC_CTX*>(ctx_);
  EVP_MAC_init(ctx, nullptr, 0, nullptr);
  EVP_MAC_update(ctx, data, len);
  size_t out_len = 0;
  EVP_MAC_final(ctx, out, &out_len, 16);
}

}  // namespace bench_openssl
