/*
 * Makes fresh keys with OpenSSL's EVP interface and returns signatures, key encodings and TLS PRF
 * output as plain byte vectors. Signing and private key export both start in generate and pass the
 * key through encode, so the documents and the signature of one call belong to the same key. No
 * key outlives its call. A failure seen by check surfaces as a std::runtime_error carrying a short
 * tag.
 */
#include "tests/crypto/api/openssl_oracle.hpp"

#include <openssl/core_names.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>

namespace quillon::crypto::test {

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

// The default selection exports the public half alone; EVP_PKEY_KEYPAIR includes the private half.
// The encoder allocates the DER buffer itself, so it is copied out and then released with
// OPENSSL_free.
Bytes encode(EVP_PKEY* key, const char* structure, int selection = EVP_PKEY_PUBLIC_KEY) {
  OSSL_ENCODER_CTX* ctx = OSSL_ENCODER_CTX_new_for_pkey(key, selection, "DER", structure, nullptr);
  check(ctx != nullptr, "encoder");
  unsigned char* data = nullptr;
  std::size_t len = 0;
  check(OSSL_ENCODER_to_data(ctx, &data, &len) == 1, "encode");
  Bytes out(data, data + len);
  OPENSSL_free(data);
  OSSL_ENCODER_CTX_free(ctx);
  return out;
}

Pkey generate(const std::string& kind, int bits, const std::string& curve) {
  Pkey key;
  if (kind == "ed25519") {
    key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  } else if (kind == "ec") {
    key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve.c_str()));
  } else {
    // Every other kind, "rsa-pkcs1" and "rsa-pss" included, lands here. The function is variadic
    // and reads a size_t for RSA, hence the cast.
    key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<std::size_t>(bits)));
  }
  check(key != nullptr, "keygen");
  return key;
}

}  // namespace

SignedMessage openssl_sign(const std::string& kind, int bits, const std::string& curve, const std::string& digest,
                           const Bytes& msg, int salt_len) {
  Pkey key = generate(kind, bits, curve);
  SignedMessage out;
  out.spki = encode(key.get(), "SubjectPublicKeyInfo");
  if (kind == "ed25519") {
    std::size_t len = 32;
    out.public_key.resize(len);
    check(EVP_PKEY_get_raw_public_key(key.get(), out.public_key.data(), &len) == 1, "raw");
  } else if (kind == "ec") {
    std::size_t len = 0;
    // The call without a buffer only reports the length, which depends on the curve.
    check(EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, nullptr, 0, &len) == 1, "pt");
    out.public_key.resize(len);
    check(EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, out.public_key.data(), len,
                                          &len) == 1,
          "pt");
  } else {
    out.public_key = encode(key.get(), "type-specific");
  }
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  // Ed25519 hashes inside the signature scheme, so its digest name must be null.
  check(EVP_DigestSignInit_ex(md, &pctx, kind == "ed25519" ? nullptr : digest.c_str(), nullptr, nullptr, key.get(),
                              nullptr) == 1,
        "sign init");
  if (kind == "rsa-pss") {
    check(EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1, "pss");
    // Zero is a valid salt length, so only a negative value selects the digest's length.
    check(EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, salt_len >= 0 ? salt_len : RSA_PSS_SALTLEN_DIGEST) == 1, "salt");
  }
  std::size_t len = 0;
  check(EVP_DigestSign(md, nullptr, &len, msg.data(), msg.size()) == 1, "size");
  out.signature.resize(len);
  check(EVP_DigestSign(md, out.signature.data(), &len, msg.data(), msg.size()) == 1, "sign");
  // The size query gives an upper bound. A DER-encoded ECDSA signature can come out shorter, so
  // the unused tail is cut off.
  out.signature.resize(len);
  EVP_MD_CTX_free(md);
  return out;
}

PrivateKeyDocuments openssl_private_key(const std::string& kind, int bits, const std::string& curve) {
  Pkey key = generate(kind, bits, curve);
  PrivateKeyDocuments out;
  out.pkcs8 = encode(key.get(), "PrivateKeyInfo", EVP_PKEY_KEYPAIR);
  if (kind != "ed25519") out.type_specific = encode(key.get(), "type-specific", EVP_PKEY_KEYPAIR);
  return out;
}

Bytes openssl_tls1_prf(const std::string& digest, const Bytes& secret, const std::string& label, const Bytes& seed,
                       std::size_t len) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "TLS1-PRF", nullptr);
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  // The KDF takes one seed parameter, and the TLS PRF is defined over label followed by seed, so
  // the two are joined in that order.
  Bytes joined(label.begin(), label.end());
  joined.insert(joined.end(), seed.begin(), seed.end());
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>(digest.c_str()), 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SECRET, const_cast<std::uint8_t*>(secret.data()), secret.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SEED, joined.data(), joined.size()),
      OSSL_PARAM_construct_end(),
  };
  Bytes out(len);
  check(EVP_KDF_derive(ctx, out.data(), out.size(), params) == 1, "prf");
  EVP_KDF_CTX_free(ctx);
  EVP_KDF_free(kdf);
  return out;
}

}  // namespace quillon::crypto::test
