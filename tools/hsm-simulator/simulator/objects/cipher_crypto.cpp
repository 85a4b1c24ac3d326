// The cryptography behind the simulated crypto commands, with OpenSSL's EVP
// interface. Failures throw `CommandRefused` with the status the HSM answers.

#include "simulator/objects/crypto.hpp"
#include "simulator/objects/ossl.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ecdsa.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>

#include <string>

namespace quillon::simulator::objects::crypto {
namespace {

using Cipher = std::unique_ptr<EVP_CIPHER, Deleter<EVP_CIPHER, EVP_CIPHER_free>>;
using EcdsaSig = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG, ECDSA_SIG_free>>;

// Builds the OpenSSL name from the key length, so 32 bytes in counter mode give "AES-256-CTR". The
// key length is checked before the fetch, so a wrong key is answered as a key type error and not
// as a missing cipher.
Cipher fetch_cipher(BlockCipher kind, CipherMode mode, std::size_t key_length) {
  std::string name;
  if (kind == BlockCipher::Des3) {
    check(key_length == 24, code::kKeyTypeInconsistent, "not a triple-DES key");
    check(mode != CipherMode::Ctr, code::kBadInput, "no triple-DES counter mode");
    name = mode == CipherMode::Cbc ? "DES-EDE3-CBC" : "DES-EDE3-ECB";
  } else {
    check(key_length == 16 || key_length == 24 || key_length == 32, code::kKeyTypeInconsistent, "not an AES key");
    name = "AES-" + std::to_string(key_length * 8) +
           (mode == CipherMode::Cbc   ? "-CBC"
            : mode == CipherMode::Ecb ? "-ECB"
                                      : "-CTR");
  }
  Cipher cipher(EVP_CIPHER_fetch(nullptr, name.c_str(), nullptr));
  check(cipher != nullptr, code::kFunctionFailed, "cipher not available");
  return cipher;
}

// Runs update and final on a context the caller has fully set up, for either direction. The buffer
// has 32 bytes of slack for what final may add and is cut to the bytes really written. For GCM
// decryption, final is also where the tag is checked, so a wrong tag ends here as bad input.
Bytes run(EVP_CIPHER_CTX* ctx, View data) {
  Bytes out(data.size() + 32);
  int length = 0, final_length = 0;
  check(EVP_CipherUpdate(ctx, out.data(), &length, data.data(), static_cast<int>(data.size())) == 1 &&
            EVP_CipherFinal_ex(ctx, out.data() + length, &final_length) == 1,
        code::kBadInput, "cipher refused the data");
  out.resize(static_cast<std::size_t>(length + final_length));
  return out;
}

PkeyCtx key_context(EVP_PKEY* key) {
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  check(ctx != nullptr, code::kFunctionFailed, "key context");
  return ctx;
}

// The length check must come first: `width - data.size()` is unsigned and would wrap for longer
// data. Leading zeros do not change a big-endian number.
Bytes left_padded(View data, std::size_t width) {
  check(data.size() <= width, code::kBadInput, "data longer than the modulus");
  Bytes out(width - data.size(), 0);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

}  // namespace

Bytes cipher(BlockCipher kind, CipherMode mode, View key, View iv, View data, bool encrypt) {
  Cipher algorithm = fetch_cipher(kind, mode, key.size());
  const auto block = static_cast<std::size_t>(EVP_CIPHER_get_block_size(algorithm.get()));
  // Padding is switched off below, so OpenSSL could not finish a partial block. Counter mode works
  // as a stream and takes any length; 20 bytes are fine there but refused in CBC and ECB.
  check(mode == CipherMode::Ctr || data.size() % block == 0, code::kBadInput, "data is not whole blocks");
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  check(ctx != nullptr &&
            EVP_CipherInit_ex2(ctx.get(), algorithm.get(), key.data(), mode == CipherMode::Ecb ? nullptr : iv.data(),
                               encrypt ? 1 : 0, nullptr) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1,
        code::kFunctionFailed, "cipher set-up");
  return run(ctx.get(), data);
}

// Returns the ciphertext with the tag directly behind it: 20 bytes of plaintext and a 16-byte tag
// give 36 bytes. `aes_gcm_decrypt` takes the two as separate arguments, so a caller has to split
// them again.
Bytes aes_gcm_encrypt(View key, View iv, View aad, View plaintext, std::size_t tag_length) {
  check(key.size() == 16 || key.size() == 24 || key.size() == 32, code::kKeyTypeInconsistent, "not an AES key");
  const std::string name = "AES-" + std::to_string(key.size() * 8) + "-GCM";
  Cipher algorithm(EVP_CIPHER_fetch(nullptr, name.c_str(), nullptr));
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  check(algorithm && ctx && EVP_EncryptInit_ex2(ctx.get(), algorithm.get(), key.data(), iv.data(), nullptr) == 1,
        code::kFunctionFailed, "GCM set-up");
  int length = 0;
  // A null output buffer tells OpenSSL that the bytes are associated data, authenticated but not
  // encrypted. They have to go in before any plaintext.
  check(aad.empty() || EVP_EncryptUpdate(ctx.get(), nullptr, &length, aad.data(), static_cast<int>(aad.size())) == 1,
        code::kFunctionFailed, "GCM AAD");
  Bytes out = run(ctx.get(), plaintext);
  Bytes tag(tag_length);
  // The tag exists only once final has run, which `run` did just above; asking earlier fails.
  check(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag_length), tag.data()) == 1,
        code::kFunctionFailed, "GCM tag");
  append(out, tag);
  return out;
}

Bytes aes_gcm_decrypt(View key, View iv, View aad, View ciphertext, View tag) {
  check(key.size() == 16 || key.size() == 24 || key.size() == 32, code::kKeyTypeInconsistent, "not an AES key");
  // GCM tags are at most 16 bytes. Shorter ones are accepted, and then only that many bytes are
  // compared.
  check(!tag.empty() && tag.size() <= 16, code::kBadInput, "GCM tag length");
  const std::string name = "AES-" + std::to_string(key.size() * 8) + "-GCM";
  Cipher algorithm(EVP_CIPHER_fetch(nullptr, name.c_str(), nullptr));
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  check(algorithm && ctx && EVP_DecryptInit_ex2(ctx.get(), algorithm.get(), key.data(), iv.data(), nullptr) == 1,
        code::kFunctionFailed, "GCM set-up");
  // A copy, because the control call takes a pointer to non-const data while the view is const.
  Bytes expected(tag.begin(), tag.end());
  check(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(expected.size()), expected.data()) == 1,
        code::kFunctionFailed, "GCM tag");
  int length = 0;
  check(aad.empty() || EVP_DecryptUpdate(ctx.get(), nullptr, &length, aad.data(), static_cast<int>(aad.size())) == 1,
        code::kFunctionFailed, "GCM AAD");
  // The tag was set beforehand because final compares it. On a mismatch `run` throws, so the
  // decrypted bytes never reach the caller.
  return run(ctx.get(), ciphertext);
}

// OpenSSL's CMAC takes its block cipher by the name of the CBC variant, chosen here by key length.
// The result is one full AES block of 16 bytes.
Bytes aes_cmac(View key, View data) {
  check(key.size() == 16 || key.size() == 24 || key.size() == 32, code::kKeyTypeInconsistent, "not an AES key");
  const std::string name = "AES-" + std::to_string(key.size() * 8) + "-CBC";
  Bytes out(16);
  std::size_t length = 0;
  check(EVP_Q_mac(nullptr, "CMAC", nullptr, name.c_str(), nullptr, key.data(), key.size(), data.data(), data.size(),
                  out.data(), out.size(), &length) != nullptr,
        code::kFunctionFailed, "CMAC failed");
  out.resize(length);
  return out;
}

// The overloads taking encoded keys parse the key on each call and pass it to the `EVP_PKEY`
// overload, which suits a caller that already holds a parsed key.
std::size_t rsa_modulus_length(View der, bool is_private) {
  Pkey key = is_private ? private_key_from(der) : public_key_from(der);
  return rsa_modulus_length(key.get());
}

std::size_t rsa_modulus_length(EVP_PKEY* key) {
  check(EVP_PKEY_is_a(key, "RSA") == 1, code::kKeyTypeInconsistent, "not an RSA key");
  // For RSA the key's size is the modulus length in bytes, so 256 for a 2048-bit key.
  return static_cast<std::size_t>(EVP_PKEY_get_size(key));
}

Bytes rsa_pkcs1_sign(View private_key, View data) {
  Pkey key = private_key_from(private_key);
  return rsa_pkcs1_sign(key.get(), data);
}

// No digest is set on the context, so the data is padded and signed exactly as given; nothing is
// hashed and no digest identifier is put in front. The padding takes at least 11 bytes, so a
// 2048-bit key accepts up to 245 bytes and longer data is answered as bad input.
Bytes rsa_pkcs1_sign(EVP_PKEY* key, View data) {
  PkeyCtx ctx = key_context(key);
  check(EVP_PKEY_sign_init(ctx.get()) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1,
        code::kKeyTypeInconsistent, "not an RSA key");
  std::size_t length = static_cast<std::size_t>(EVP_PKEY_get_size(key));
  Bytes out(length);
  check(EVP_PKEY_sign(ctx.get(), out.data(), &length, data.data(), data.size()) == 1, code::kBadInput,
        "data too long for the key");
  out.resize(length);
  return out;
}

// Applies the public key to a signature and returns what was signed. With `padded` the PKCS#1
// padding is checked and removed; without it the whole block comes back at modulus width, padding
// included.
Bytes rsa_public_recover(View public_key, View signature, bool padded) {
  Pkey key = public_key_from(public_key);
  PkeyCtx ctx = key_context(key.get());
  check(EVP_PKEY_verify_recover_init(ctx.get()) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padded ? RSA_PKCS1_PADDING : RSA_NO_PADDING) == 1,
        code::kKeyTypeInconsistent, "not an RSA key");
  std::size_t length = static_cast<std::size_t>(EVP_PKEY_get_size(key.get()));
  Bytes out(length);
  check(EVP_PKEY_verify_recover(ctx.get(), out.data(), &length, signature.data(), signature.size()) == 1,
        code::kBadInput, "signature does not open");
  out.resize(length);
  return out;
}

Bytes rsa_raw(View key_der, bool is_private, View data) {
  Pkey key = is_private ? private_key_from(key_der) : public_key_from(key_der);
  const auto width = static_cast<std::size_t>(EVP_PKEY_get_size(key.get()));
  // OpenSSL without padding wants input of exactly the modulus width, so 3 bytes under a 2048-bit
  // key get 253 zeros in front. Data longer than the modulus is refused here, and a number not
  // below the modulus by the operation itself.
  const Bytes input = left_padded(data, width);
  PkeyCtx ctx = key_context(key.get());
  Bytes out(width);
  std::size_t length = width;
  // Without padding, decrypt is the bare private-key operation and encrypt the bare public-key
  // one, so this branch serves raw signing as well as raw decryption.
  if (is_private) {
    check(EVP_PKEY_decrypt_init(ctx.get()) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) == 1,
          code::kKeyTypeInconsistent, "not an RSA key");
    check(EVP_PKEY_decrypt(ctx.get(), out.data(), &length, input.data(), input.size()) == 1, code::kBadInput,
          "raw RSA refused the data");
  } else {
    check(EVP_PKEY_encrypt_init(ctx.get()) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) == 1,
          code::kKeyTypeInconsistent, "not an RSA key");
    check(EVP_PKEY_encrypt(ctx.get(), out.data(), &length, input.data(), input.size()) == 1, code::kBadInput,
          "raw RSA refused the data");
  }
  // The result keeps the modulus width, leading zeros included.
  return left_padded(View(out).first(length), width);
}

Bytes rsa_pss_sign(View private_key, std::string_view digest_name, View digest, int salt_length) {
  Pkey key = private_key_from(private_key);
  return rsa_pss_sign(key.get(), digest_name, digest, salt_length);
}

// Takes a digest already computed; `digest_name` must name the hash that made it, since OpenSSL
// refuses a digest of another length. The padding mode has to be set before the salt length, which
// is accepted only for PSS. The same three settings are needed in `rsa_pss_verify` for a signature
// to match.
Bytes rsa_pss_sign(EVP_PKEY* key, std::string_view digest_name, View digest, int salt_length) {
  PkeyCtx ctx = key_context(key);
  const std::string md(digest_name);
  check(EVP_PKEY_sign_init(ctx.get()) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PSS_PADDING) == 1 &&
            EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_get_digestbyname(md.c_str())) == 1 &&
            EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), salt_length) == 1,
        code::kKeyTypeInconsistent, "PSS set-up");
  std::size_t length = static_cast<std::size_t>(EVP_PKEY_get_size(key));
  Bytes out(length);
  check(EVP_PKEY_sign(ctx.get(), out.data(), &length, digest.data(), digest.size()) == 1, code::kBadInput,
        "PSS refused the digest");
  out.resize(length);
  return out;
}

bool rsa_pss_verify(View public_key, std::string_view digest_name, View digest, View signature, int salt_length) {
  Pkey key = public_key_from(public_key);
  PkeyCtx ctx = key_context(key.get());
  const std::string md(digest_name);
  check(EVP_PKEY_verify_init(ctx.get()) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PSS_PADDING) == 1 &&
            EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_get_digestbyname(md.c_str())) == 1 &&
            EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), salt_length) == 1,
        code::kKeyTypeInconsistent, "PSS set-up");
  // Only 1 means a match. A wrong signature and one OpenSSL cannot process both give false, while
  // a key that does not fit has already thrown above.
  return EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), digest.data(), digest.size()) == 1;
}

std::pair<Bytes, Bytes> ecdsa_sign(View private_key, View digest) {
  Pkey key = private_key_from(private_key);
  return ecdsa_sign(key.get(), digest);
}

// Returns r and s apart, each at the fixed coordinate width of the curve. OpenSSL produces them as
// DER, whose integers vary in length, so the signature is decoded and written out again.
std::pair<Bytes, Bytes> ecdsa_sign(EVP_PKEY* key, View digest) {
  PkeyCtx ctx = key_context(key);
  check(EVP_PKEY_sign_init(ctx.get()) == 1, code::kKeyTypeInconsistent, "not an EC key");
  // This is the largest size a DER signature can have; the sign call lowers `length` to the real
  // one, which the decoding below relies on.
  std::size_t length = static_cast<std::size_t>(EVP_PKEY_get_size(key));
  Bytes der(length);
  check(EVP_PKEY_sign(ctx.get(), der.data(), &length, digest.data(), digest.size()) == 1, code::kBadInput,
        "ECDSA refused the digest");
  // `d2i_ECDSA_SIG` advances the pointer it is given, so it gets a copy of the buffer's start.
  const unsigned char* p = der.data();
  EcdsaSig sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(length)));
  check(sig != nullptr, code::kFunctionFailed, "ECDSA signature");
  char group[80] = {};
  std::size_t group_length = 0;
  EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof(group), &group_length);
  const std::size_t width = coordinate_length(OBJ_sn2nid(group));
  auto part = [&](const BIGNUM* bn) {
    Bytes out(width);
    // Pads with zeros on the left: on a curve with 32-byte coordinates, an r that needs only 31
    // bytes still fills 32, so a reader can split the halves by width.
    BN_bn2binpad(bn, out.data(), static_cast<int>(width));
    return out;
  };
  return {part(ECDSA_SIG_get0_r(sig.get())), part(ECDSA_SIG_get0_s(sig.get()))};
}

// The reverse of `ecdsa_sign`: r and s are read as unsigned big-endian numbers, so leading zeros
// make no difference, and are packed into DER, the form OpenSSL verifies.
bool ecdsa_verify(View public_key, View digest, View r, View s) {
  Pkey key = public_key_from(public_key);
  EcdsaSig sig(ECDSA_SIG_new());
  BIGNUM* rn = BN_bin2bn(r.data(), static_cast<int>(r.size()), nullptr);
  BIGNUM* sn = BN_bin2bn(s.data(), static_cast<int>(s.size()), nullptr);
  // On success `ECDSA_SIG_set0` takes over both numbers and `sig` frees them. In each case that
  // enters this branch they still belong to this function, so they are freed here; `BN_free`
  // accepts null.
  if (!sig || rn == nullptr || sn == nullptr || ECDSA_SIG_set0(sig.get(), rn, sn) != 1) {
    BN_free(rn);
    BN_free(sn);
    fail(code::kFunctionFailed, "ECDSA signature");
  }
  // Starting from null makes `i2d_ECDSA_SIG` allocate the buffer, which is why it is released with
  // `OPENSSL_free` below.
  unsigned char* der = nullptr;
  const int length = i2d_ECDSA_SIG(sig.get(), &der);
  check(length > 0, code::kFunctionFailed, "ECDSA signature");
  PkeyCtx ctx = key_context(key.get());
  // The result is kept in a variable so that the buffer can be freed before returning. A failed
  // set-up also yields false here, where `rsa_pss_verify` throws.
  const bool ok = EVP_PKEY_verify_init(ctx.get()) == 1 &&
                  EVP_PKEY_verify(ctx.get(), der, static_cast<std::size_t>(length), digest.data(), digest.size()) == 1;
  OPENSSL_free(der);
  return ok;
}

}  // namespace quillon::simulator::objects::crypto
