/*
 * Puts OpenSSL's EVP calls behind small inline functions that exchange byte vectors and keep no
 * state between calls. Key pairs come from generate as an owning Pkey, go to DER through pkcs8 and
 * public_der, and come back through the two from_ functions; ecdh and ec_point only borrow the raw
 * pointer. The key wraps and the KDFs report an OpenSSL failure as an empty vector, so an empty
 * result means no answer rather than a value to compare.
 */
#pragma once
// Test helper: the system OpenSSL as an independent oracle for the key
// material the simulated HSM produces (key wrap, KDFs, ECDH, key pairs).

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quillon::integration::oracle {

using Bytes = std::vector<std::uint8_t>;

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// RFC 3394 wrap of `data` (a multiple of 8) with an 8-byte initial value.
inline Bytes aes_key_wrap(const Bytes& key, const Bytes& iv, const Bytes& data, bool wrap = true) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // OpenSSL refuses wrap-mode ciphers at init unless the context carries this flag, so it must be
  // set first.
  EVP_CIPHER_CTX_set_flags(ctx, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
  // The key must be 16 or 32 bytes: any size other than 16 selects AES-256, which reads 32 bytes
  // from the pointer.
  const EVP_CIPHER* cipher = key.size() == 16 ? EVP_aes_128_wrap() : EVP_aes_256_wrap();
  // Wrapping adds 8 bytes and unwrapping removes 8: 32 bytes in give 40 out of a buffer of 48, and
  // the resize below drops the rest.
  Bytes out(data.size() + 16);
  int length = 0, final_length = 0;
  const bool ok = EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), iv.data(), wrap ? 1 : 0) == 1 &&
                  EVP_CipherUpdate(ctx, out.data(), &length, data.data(), static_cast<int>(data.size())) == 1 &&
                  EVP_CipherFinal_ex(ctx, out.data() + length, &final_length) == 1;
  EVP_CIPHER_CTX_free(ctx);
  // When unwrapping, a recovered initial value that differs from `iv` also ends here.
  if (!ok) return {};
  out.resize(static_cast<std::size_t>(length + final_length));
  return out;
}

// RFC 5649 wrap of `data` (any length): zero padding, the length in the
// initial value.
inline Bytes aes_key_wrap_pad(const Bytes& key, const Bytes& data) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CIPHER_CTX_set_flags(ctx, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
  const EVP_CIPHER* cipher = key.size() == 16 ? EVP_aes_128_wrap_pad() : EVP_aes_256_wrap_pad();
  // Padding adds at most 7 bytes and the wrap 8 more, so 16 suffice: 20 bytes pad to 24 and wrap
  // to 32.
  Bytes out(data.size() + 16);
  int length = 0, final_length = 0;
  // The null initial value selects the cipher's default, into which OpenSSL puts the data length.
  const bool ok = EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), nullptr) == 1 &&
                  EVP_EncryptUpdate(ctx, out.data(), &length, data.data(), static_cast<int>(data.size())) == 1 &&
                  EVP_EncryptFinal_ex(ctx, out.data() + length, &final_length) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return {};
  out.resize(static_cast<std::size_t>(length + final_length));
  return out;
}

inline Bytes pkcs5_pad(Bytes data) {
  // The pad is 1 to 8 bytes, never none: 13 bytes get three bytes of 3, and 16 bytes get eight
  // bytes of 8.
  const auto pad = static_cast<std::uint8_t>(8 - data.size() % 8);
  data.insert(data.end(), pad, pad);
  return data;
}

// `params` must finish with the end marker, and the buffers it points to must live until this
// returns.
inline Bytes run_kdf(const char* name, OSSL_PARAM* params, std::size_t length) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, name, nullptr);
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  Bytes out(length);
  // An unknown KDF name gives a null `kdf` and then a null `ctx`, caught here; both free calls
  // accept null.
  const bool ok = ctx != nullptr && EVP_KDF_derive(ctx, out.data(), out.size(), params) == 1;
  EVP_KDF_CTX_free(ctx);
  EVP_KDF_free(kdf);
  return ok ? out : Bytes{};
}

// SP 800-108 counter mode, HMAC-SHA-256, 32-bit counter and length.
inline Bytes kbkdf_sha256(Bytes key, Bytes label, Bytes context, std::size_t length) {
  // The parameters store pointers to non-const data, hence local arrays and arguments taken by
  // value. A size of 0 below makes OpenSSL measure the string itself.
  char mode[] = "counter", mac[] = "HMAC", digest[] = "SHA256";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_MODE, mode, 0),
                         OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_MAC, mac, 0),
                         OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
                         OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, key.data(), key.size()),
                         OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, label.data(), label.size()),
                         OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, context.data(), context.size()),
                         OSSL_PARAM_construct_end()};
  return run_kdf("KBKDF", params, length);
}

inline Bytes x963_sha256(Bytes secret, Bytes info, std::size_t length) {
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
                         OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, secret.data(), secret.size()),
                         OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size()),
                         OSSL_PARAM_construct_end()};
  return run_kdf("X963KDF", params, length);
}

inline Pkey generate(const char* type, const char* group_or_null, unsigned bits) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
  // The init comes first because the group and the RSA size can only be set on a context prepared
  // for key generation.
  EVP_PKEY_keygen_init(ctx);
  if (group_or_null != nullptr) EVP_PKEY_CTX_set_group_name(ctx, group_or_null);
  if (bits != 0) EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, static_cast<int>(bits));
  EVP_PKEY* key = nullptr;
  EVP_PKEY_generate(ctx, &key);
  EVP_PKEY_CTX_free(ctx);
  return Pkey(key);
}

inline Bytes pkcs8(EVP_PKEY* key) {
  PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
  unsigned char* out = nullptr;
  // With `out` null, OpenSSL allocates the buffer, so it is copied and then released with
  // OPENSSL_free.
  const int length = i2d_PKCS8_PRIV_KEY_INFO(info, &out);
  Bytes der(out, out + length);
  OPENSSL_free(out);
  PKCS8_PRIV_KEY_INFO_free(info);
  return der;
}

inline Bytes public_der(EVP_PKEY* key) {
  unsigned char* out = nullptr;
  const int length = i2d_PUBKEY(key, &out);
  Bytes der(out, out + length);
  OPENSSL_free(out);
  return der;
}

inline Pkey from_public_der(const Bytes& der) {
  // The decoder advances the pointer it is given, so it gets a local copy. Bytes that do not parse
  // give an empty Pkey.
  const unsigned char* p = der.data();
  return Pkey(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())));
}

inline Pkey from_private_der(const Bytes& der) {
  const unsigned char* p = der.data();
  // The key type is detected from the DER, so the output of pkcs8 can be read back here.
  return Pkey(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size())));
}

inline Bytes ec_point(EVP_PKEY* key) {
  Bytes out(133);
  std::size_t length = 0;
  EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, out.data(), out.size(), &length);
  // An uncompressed P-256 point, for example, fills 1 + 2 * 32 = 65 of the 133 bytes.
  out.resize(length);
  return out;
}

inline Bytes ecdh(EVP_PKEY* own, EVP_PKEY* peer) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, own, nullptr);
  std::size_t length = 0;
  EVP_PKEY_derive_init(ctx);
  EVP_PKEY_derive_set_peer(ctx, peer);
  // The first derive, without a buffer, only asks for the size; the second writes the raw shared
  // secret, with no KDF applied, and updates the length.
  EVP_PKEY_derive(ctx, nullptr, &length);
  Bytes out(length);
  EVP_PKEY_derive(ctx, out.data(), &length);
  EVP_PKEY_CTX_free(ctx);
  out.resize(length);
  return out;
}

}  // namespace quillon::integration::oracle
