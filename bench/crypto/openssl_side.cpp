#include "openssl_side.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

namespace bench_openssl {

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
  EVP_MAC_final(ctx, out, &out_len, 64);
}

}  // namespace bench_openssl
