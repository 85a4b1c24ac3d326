/*
 * Computes reference answers for the tests by driving OpenSSL's EVP, BIGNUM and object-table
 * interfaces and returning plain byte vectors. Each call builds its own context, feeds it, copies
 * the result out and frees what it made, so calls share no state and may come in any order.
 * Missing digests and ciphers and refused raw keys raise std::runtime_error, whereas x25519
 * reports a failed derivation as an empty vector and ed25519_verify answers false. The small
 * helpers in the unnamed namespaces hold the common steps: running a KDF, importing a raw curve
 * key, and converting between little-endian bytes and big numbers.
 */
#include "tests/crypto/oracle.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/objects.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <stdexcept>

namespace oracle {

// A fixed-length digest ignores xof_len: SHA256 returns 32 bytes whatever is passed. An
// extendable-output digest returns exactly xof_len bytes, so its callers must pass a length.
Bytes digest(const std::string& name, const Bytes& data, size_t xof_len) {
  EVP_MD* md = EVP_MD_fetch(nullptr, name.c_str(), nullptr);
  if (md == nullptr) throw std::runtime_error("oracle has no digest " + name);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, md, nullptr);
  EVP_DigestUpdate(ctx, data.data(), data.size());
  Bytes out;
  // The two kinds need different final calls, because EVP_DigestFinal_ex has no argument for a
  // length chosen by the caller.
  if (EVP_MD_get_flags(md) & EVP_MD_FLAG_XOF) {
    out.resize(xof_len);
    EVP_DigestFinalXOF(ctx, out.data(), out.size());
  } else {
    out.resize(EVP_MD_get_size(md));
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, out.data(), &len);
  }
  EVP_MD_CTX_free(ctx);
  EVP_MD_free(md);
  return out;
}

namespace {

// The params array must close with an end marker. It only borrows the caller's buffers, so these
// have to stay alive until the derivation returns.
Bytes kdf_derive(const char* kdf_name, OSSL_PARAM* params, size_t len) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, kdf_name, nullptr);
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  Bytes out(len);
  // The length can be a reason to fail: HKDF yields at most 255 digest blocks, which is 255 * 32 =
  // 8160 bytes with SHA256.
  if (EVP_KDF_derive(ctx, out.data(), out.size(), params) != 1) throw std::runtime_error("oracle KDF failed");
  EVP_KDF_CTX_free(ctx);
  EVP_KDF_free(kdf);
  return out;
}

}  // namespace

Bytes hmac(const std::string& digest_name, const Bytes& key, const Bytes& data) {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  // A size of 0 makes OpenSSL measure the string itself. The cast is needed because the
  // constructor takes a non-const pointer, though the name is only read.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(digest_name.c_str()), 0),
      OSSL_PARAM_construct_end()};
  // An empty vector may have a null data pointer, and EVP_MAC_init reads a null key as no key
  // given. Pointing at this byte with length 0 passes a real empty key.
  const uint8_t empty = 0;
  EVP_MAC_init(ctx, key.empty() ? &empty : key.data(), key.size(), params);
  EVP_MAC_update(ctx, data.data(), data.size());
  // 64 bytes hold the longest SHA-2 or SHA-3 result. The length reported by the final call then
  // trims the buffer, to 32 for SHA256.
  Bytes out(64);
  size_t len = 0;
  EVP_MAC_final(ctx, out.data(), &len, out.size());
  out.resize(len);
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  return out;
}

// The direction comes from `encrypt`; a mode without an IV takes an empty `iv`, which is passed as
// null.
Bytes cipher(const std::string& name, const Bytes& key, const Bytes& iv, const Bytes& in, bool encrypt) {
  EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, name.c_str(), nullptr);
  if (c == nullptr) throw std::runtime_error("oracle has no cipher " + name);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, c, nullptr, key.data(), iv.empty() ? nullptr : iv.data(), encrypt ? 1 : 0);
  // Without padding the output is as long as the input. In a block mode such as CBC the input must
  // then be whole blocks: 20 bytes would make the final call fail and this function throw.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  // The slack leaves room for an update that writes up to one block more than it was given; the
  // resize below cuts it off.
  Bytes out(in.size() + 32);
  int len = 0, final_len = 0;
  if (EVP_CipherUpdate(ctx, out.data(), &len, in.data(), static_cast<int>(in.size())) != 1 ||
      EVP_CipherFinal_ex(ctx, out.data() + len, &final_len) != 1) {
    throw std::runtime_error("oracle cipher failed: " + name);
  }
  out.resize(static_cast<size_t>(len + final_len));
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(c);
  return out;
}

Bytes aead_seal(const std::string& name, const Bytes& key, const Bytes& nonce, const Bytes& aad, const Bytes& in,
                size_t tag_len) {
  EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, name.c_str(), nullptr);
  if (c == nullptr) throw std::runtime_error("oracle has no cipher " + name);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // The cipher is set first, without key or nonce, so that the nonce length can be changed before
  // the nonce is read. Given all at once, a 16-byte GCM nonce would be read at the default length
  // of 12.
  EVP_EncryptInit_ex(ctx, c, nullptr, nullptr, nullptr);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(nonce.size()), nullptr);
  EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), nonce.data());
  int len = 0;
  // A null output pointer marks the input as additional data, which has to go in before the
  // plaintext.
  if (!aad.empty()) EVP_EncryptUpdate(ctx, nullptr, &len, aad.data(), static_cast<int>(aad.size()));
  // Ciphertext and plaintext have the same length here, so 20 input bytes with a 16-byte tag give
  // 36 bytes with the tag at offset 20.
  Bytes out(in.size() + tag_len);
  // The tag exists only once the final call has run, which fixes the order of these three calls.
  // The final call may overwrite `len` because the tag's position is taken from in.size().
  if (EVP_EncryptUpdate(ctx, out.data(), &len, in.data(), static_cast<int>(in.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx, out.data() + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(tag_len), out.data() + in.size()) != 1) {
    throw std::runtime_error("oracle AEAD failed: " + name);
  }
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(c);
  return out;
}

// The key is the 32-byte one-time key. No parameters are needed, as the algorithm has neither a
// digest nor a cipher to choose.
Bytes poly1305(const Bytes& key, const Bytes& msg) {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "POLY1305", nullptr);
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  EVP_MAC_init(ctx, key.data(), key.size(), nullptr);
  EVP_MAC_update(ctx, msg.data(), msg.size());
  Bytes out(16);
  size_t len = 0;
  EVP_MAC_final(ctx, out.data(), &len, out.size());
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  return out;
}

Bytes hkdf(const std::string& digest_name, const Bytes& secret, const Bytes& salt, const Bytes& info, size_t len) {
  // Five slots cover digest, key, optional salt, info and the end marker. The marker lands in slot
  // 4 with a salt and in slot 3 without one.
  OSSL_PARAM params[5];
  int i = 0;
  params[i++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>(digest_name.c_str()), 0);
  params[i++] =
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(secret.data()), secret.size());
  // HKDF treats a missing salt as a block of zeros, and HMAC pads an empty key to the same block,
  // so leaving the parameter out gives the answer for an empty salt.
  if (!salt.empty()) {
    params[i++] =
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<uint8_t*>(salt.data()), salt.size());
  }
  params[i++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<uint8_t*>(info.data()), info.size());
  params[i] = OSSL_PARAM_construct_end();
  return kdf_derive("HKDF", params, len);
}

// The PRF's label has no argument of its own; a caller puts it in front of the seed, inside
// `seed`.
Bytes tls1_prf(const std::string& digest_name, const Bytes& secret, const Bytes& seed, size_t len) {
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>(digest_name.c_str()), 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SECRET, const_cast<uint8_t*>(secret.data()), secret.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SEED, const_cast<uint8_t*>(seed.data()), seed.size()),
      OSSL_PARAM_construct_end()};
  return kdf_derive("TLS1-PRF", params, len);
}

// A TEST-RAND parent hands out the given entropy in place of real randomness, which makes the DRBG
// repeatable. Only generate steps add to the result: generate, reseed, generate returns two
// vectors.
std::vector<Bytes> ctr_drbg(const Bytes& entropy, const Bytes& personalization, const std::vector<DrbgRequest>& steps) {
  EVP_RAND* test_rand = EVP_RAND_fetch(nullptr, "TEST-RAND", nullptr);
  EVP_RAND_CTX* parent = EVP_RAND_CTX_new(test_rand, nullptr);
  // AES-256 calls for 256 bits of strength, and the DRBG refuses a parent that offers less than
  // its own.
  unsigned int strength = 256;
  OSSL_PARAM parent_params[] = {OSSL_PARAM_construct_uint(OSSL_RAND_PARAM_STRENGTH, &strength),
                                OSSL_PARAM_construct_octet_string(OSSL_RAND_PARAM_TEST_ENTROPY,
                                                                  const_cast<uint8_t*>(entropy.data()), entropy.size()),
                                OSSL_PARAM_construct_end()};
  // The parent must be running first, because the DRBG draws its seed from it while being
  // instantiated. Without a derivation function that seed is exactly 48 bytes, a 32-byte key and a
  // 16-byte counter block.
  EVP_RAND_instantiate(parent, strength, 0, nullptr, 0, parent_params);

  EVP_RAND* drbg_rand = EVP_RAND_fetch(nullptr, "CTR-DRBG", nullptr);
  EVP_RAND_CTX* drbg = EVP_RAND_CTX_new(drbg_rand, parent);
  static const uint8_t strength_byte = 0;
  // Passed as USE_DF, the value 0 turns the derivation function off. It is set before
  // instantiation because it decides the seed lengths.
  int no_df = 0;
  OSSL_PARAM drbg_params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_DRBG_PARAM_CIPHER, const_cast<char*>("AES-256-CTR"), 0),
      OSSL_PARAM_construct_int(OSSL_DRBG_PARAM_USE_DF, &no_df), OSSL_PARAM_construct_end()};
  if (EVP_RAND_CTX_set_params(drbg, drbg_params) != 1 ||
      // A null personalization would select the oracle's own default string.
      EVP_RAND_instantiate(drbg, strength, 0, personalization.empty() ? &strength_byte : personalization.data(),
                           personalization.size(), nullptr) != 1) {
    throw std::runtime_error("oracle DRBG instantiation failed");
  }
  std::vector<Bytes> outputs;
  for (const auto& step : steps) {
    // Non-empty reseed entropy decides the kind of step; the step's `len` is then not read.
    if (!step.reseed_entropy.empty()) {
      OSSL_PARAM p[] = {OSSL_PARAM_construct_octet_string(OSSL_RAND_PARAM_TEST_ENTROPY,
                                                          const_cast<uint8_t*>(step.reseed_entropy.data()),
                                                          step.reseed_entropy.size()),
                        OSSL_PARAM_construct_end()};
      // The new entropy goes to the parent, from which the reseed below pulls it.
      EVP_RAND_CTX_set_params(parent, p);
      if (EVP_RAND_reseed(drbg, 0, nullptr, 0, step.additional.data(), step.additional.size()) != 1) {
        throw std::runtime_error("oracle DRBG reseed failed");
      }
      continue;
    }
    Bytes out(step.len);
    if (EVP_RAND_generate(drbg, out.data(), out.size(), strength, 0, step.additional.data(), step.additional.size()) !=
        1) {
      throw std::runtime_error("oracle DRBG generate failed");
    }
    outputs.push_back(out);
  }
  EVP_RAND_CTX_free(drbg);
  EVP_RAND_free(drbg_rand);
  EVP_RAND_CTX_free(parent);
  EVP_RAND_free(test_rand);
  return outputs;
}

namespace {

// The caller owns the returned key and must free it. Both key types use 32 bytes, and for Ed25519
// the private form is the seed, not the expanded key. A wrong length throws.
EVP_PKEY* raw_key(int type, const Bytes& bytes, bool is_private) {
  EVP_PKEY* key = is_private ? EVP_PKEY_new_raw_private_key(type, nullptr, bytes.data(), bytes.size())
                             : EVP_PKEY_new_raw_public_key(type, nullptr, bytes.data(), bytes.size());
  if (key == nullptr) throw std::runtime_error("oracle refused a raw key");
  return key;
}

Bytes raw_public_of(EVP_PKEY* key) {
  Bytes out(32);
  size_t len = out.size();
  EVP_PKEY_get_raw_public_key(key, out.data(), &len);
  return out;
}

// Only the exact string X25519 selects that type; every other name means Ed25519.
int type_by_name(const std::string& type) {
  return type == "X25519" ? EVP_PKEY_X25519 : EVP_PKEY_ED25519;
}

}  // namespace

Bytes x25519(const Bytes& private_key, const Bytes& peer_public_value) {
  EVP_PKEY* own = raw_key(EVP_PKEY_X25519, private_key, true);
  EVP_PKEY* peer = raw_key(EVP_PKEY_X25519, peer_public_value, false);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(own, nullptr);
  Bytes out(32);
  size_t len = out.size();
  // OpenSSL fails the derivation when the shared secret is all zero, as a small-order peer value
  // causes. The empty result lets a test tell that refusal from a secret.
  if (EVP_PKEY_derive_init(ctx) != 1 || EVP_PKEY_derive_set_peer(ctx, peer) != 1 ||
      EVP_PKEY_derive(ctx, out.data(), &len) != 1) {
    out.clear();
  }
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(peer);
  EVP_PKEY_free(own);
  return out;
}

Bytes x25519_public(const Bytes& private_key) {
  EVP_PKEY* key = raw_key(EVP_PKEY_X25519, private_key, true);
  Bytes out = raw_public_of(key);
  EVP_PKEY_free(key);
  return out;
}

Bytes ed25519_public(const Bytes& seed) {
  EVP_PKEY* key = raw_key(EVP_PKEY_ED25519, seed, true);
  Bytes out = raw_public_of(key);
  EVP_PKEY_free(key);
  return out;
}

Bytes ed25519_sign(const Bytes& seed, const Bytes& message) {
  EVP_PKEY* key = raw_key(EVP_PKEY_ED25519, seed, true);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  Bytes sig(64);
  size_t len = sig.size();
  // The digest stays null because Ed25519 fixes its own hash. It reads the message twice, so it is
  // signed in one call and not in pieces.
  if (EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key) != 1 ||
      EVP_DigestSign(ctx, sig.data(), &len, message.data(), message.size()) != 1) {
    throw std::runtime_error("oracle Ed25519 signing failed");
  }
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return sig;
}

// A bad signature, including one of the wrong length, gives false, but a public key of the wrong
// length throws in raw_key.
bool ed25519_verify(const Bytes& public_key, const Bytes& signature, const Bytes& message) {
  EVP_PKEY* key = raw_key(EVP_PKEY_ED25519, public_key, false);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok = EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
                  EVP_DigestVerify(ctx, signature.data(), signature.size(), message.data(), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

Bytes public_key_der(const std::string& type, const Bytes& public_key) {
  EVP_PKEY* key = raw_key(type_by_name(type), public_key, false);
  // A null pointer makes the encoder allocate the buffer, which is why it is copied out and
  // released with OPENSSL_free.
  unsigned char* der = nullptr;
  const int len = i2d_PUBKEY(key, &der);
  Bytes out(der, der + len);
  OPENSSL_free(der);
  EVP_PKEY_free(key);
  return out;
}

// Encodes as PKCS#8, where the 32 key bytes sit in an octet string nested in another: 48 bytes in
// all, against 44 for the public form.
Bytes private_key_der(const std::string& type, const Bytes& private_key) {
  EVP_PKEY* key = raw_key(type_by_name(type), private_key, true);
  PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
  unsigned char* der = nullptr;
  const int len = i2d_PKCS8_PRIV_KEY_INFO(info, &der);
  Bytes out(der, der + len);
  OPENSSL_free(der);
  PKCS8_PRIV_KEY_INFO_free(info);
  EVP_PKEY_free(key);
  return out;
}

namespace {

// The caller frees the result. An empty vector becomes zero, on which mod_le relies for its
// addend.
BIGNUM* bn_le(const Bytes& x) {
  return BN_lebin2bn(x.data(), static_cast<int>(x.size()), nullptr);
}

// Pads with zeros at the high end: 258 in 4 bytes is 02 01 00 00. The value must fit in `len`
// bytes.
Bytes le_of(const BIGNUM* x, size_t len) {
  Bytes out(len);
  BN_bn2lebinpad(x, out.data(), static_cast<int>(len));
  return out;
}

}  // namespace

Bytes mod_le(const Bytes& x, const Bytes& modulus) {
  return mod_mul_add_le(x, {1}, {}, modulus);
}

// Computes (a * b + c) mod modulus, as long as the modulus vector. With 5, 7, 3 and modulus 13 it
// is 38 mod 13 = 12. Reducing once at the end lets the inputs be longer than the modulus.
Bytes mod_mul_add_le(const Bytes& a, const Bytes& b, const Bytes& c, const Bytes& modulus) {
  BN_CTX* ctx = BN_CTX_new();
  BIGNUM *ba = bn_le(a), *bb = bn_le(b), *bc = bn_le(c), *m = bn_le(modulus), *r = BN_new();
  BN_mul(r, ba, bb, ctx);
  BN_add(r, r, bc);
  BN_nnmod(r, r, m, ctx);
  Bytes out = le_of(r, modulus.size());
  for (BIGNUM* v : {ba, bb, bc, m, r}) BN_free(v);
  BN_CTX_free(ctx);
  return out;
}

Bytes mod_inverse_le(const Bytes& a, const Bytes& modulus) {
  BN_CTX* ctx = BN_CTX_new();
  BIGNUM *ba = bn_le(a), *m = bn_le(modulus), *r = BN_new();
  // Reducing first makes multiples of the modulus count as zero too, such as 14 for modulus 7.
  // Zero has no inverse and is answered with zero; other values must be coprime to the modulus, as
  // 3 is to 7, giving 5.
  BN_nnmod(ba, ba, m, ctx);
  if (BN_is_zero(ba)) {
    BN_zero(r);
  } else {
    BN_mod_inverse(r, ba, m, ctx);
  }
  Bytes out = le_of(r, modulus.size());
  for (BIGNUM* v : {ba, m, r}) BN_free(v);
  BN_CTX_free(ctx);
  return out;
}

// An unknown name returns the default ObjectInfo, with `known` false and the rest empty. The
// lookup is case-sensitive.
ObjectInfo object_by_short_name(const std::string& short_name) {
  ObjectInfo info;
  const int nid = OBJ_sn2nid(short_name.c_str());
  if (nid == NID_undef) return info;
  info.known = true;
  info.short_name = OBJ_nid2sn(nid);
  info.long_name = OBJ_nid2ln(nid);
  const ASN1_OBJECT* obj = OBJ_nid2obj(nid);
  const size_t len = OBJ_length(obj);
  const unsigned char* data = OBJ_get0_data(obj);
  // Some table entries have no OID, and theirs stays empty. Otherwise these are the encoded
  // content bytes, without the DER tag and length.
  if (len != 0) info.oid.assign(data, data + len);
  return info;
}

}  // namespace oracle
