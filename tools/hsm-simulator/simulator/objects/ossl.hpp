/*
 * Gives OpenSSL's C objects owning handles and turns DER bytes into keys. Each alias pairs a raw
 * type with its free function, so a handle releases its object even when `check` or `fail` throws
 * halfway through a computation.
 */
#pragma once
// OpenSSL handles and the key readers the simulator's crypto sources share.
// Internal to the simulator; failures throw `CommandRefused`.

#include "simulator/objects/body.hpp"
#include "simulator/objects/status.hpp"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace quillon::simulator::objects::crypto {

// The free function is a template argument, so the deleter holds no state; `unique_ptr` does not
// call it for a null handle.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>>;
using Bn = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using BnCtx = std::unique_ptr<BN_CTX, Deleter<BN_CTX, BN_CTX_free>>;
using Group = std::unique_ptr<EC_GROUP, Deleter<EC_GROUP, EC_GROUP_free>>;
using Point = std::unique_ptr<EC_POINT, Deleter<EC_POINT, EC_POINT_free>>;
using Pkcs8 = std::unique_ptr<PKCS8_PRIV_KEY_INFO, Deleter<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>>;
using ParamBld = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM, OSSL_PARAM_free>>;

[[noreturn]] inline void fail(std::uint32_t status, std::string why) {
  throw CommandRefused{status, std::move(why)};
}
// `why` becomes a string only on failure.
inline void check(bool ok, std::uint32_t status, const char* why) {
  if (!ok) fail(status, why);
}

// OpenSSL advances the pointer it is given, hence the local `p`. A null result still goes into the
// handle before the test.
inline Pkey private_key_from(View der) {
  const unsigned char* p = der.data();
  Pkey key(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size())));
  check(key != nullptr, code::kBadInput, "not a private key");
  return key;
}

// Expects a SubjectPublicKeyInfo structure; a bare curve point is refused.
inline Pkey public_key_from(View der) {
  const unsigned char* p = der.data();
  Pkey key(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())));
  check(key != nullptr, code::kBadInput, "not a public key");
  return key;
}

}  // namespace quillon::simulator::objects::crypto
