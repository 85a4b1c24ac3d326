/*
 * Thin layer over OpenSSL's EVP, BIGNUM and EC interfaces that turns byte strings into byte
 * strings. A typical call decodes a DER key into an owning handle, runs one OpenSSL operation in a
 * fresh context, and copies the result into Bytes trimmed to the length OpenSSL reported. The
 * helpers in the unnamed namespace do the shared work: one AES key wrap, one GCM and one RSA
 * encryption routine serve both directions, and the public functions add the size checks. No state
 * survives a call, so the functions depend on each other only through their arguments. Each check
 * names the status reported when its step fails, which separates bad caller input from a failure
 * inside OpenSSL.
 */
#include "simulator/objects/crypto.hpp"

#include "simulator/objects/ossl.hpp"
#include "simulator/objects/status.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace quillon::simulator::objects::crypto {
namespace {

// Converts through an owned PKCS#8 structure, so the result has the same outer form whatever
// encoding the key was loaded from.
Bytes pkcs8_der(EVP_PKEY* key) {
  Pkcs8 info(EVP_PKEY2PKCS8(key));
  check(info != nullptr, code::kFunctionFailed, "PKCS#8 encoding failed");
  unsigned char* out = nullptr;
  // With `out` null, OpenSSL allocates the buffer itself and hands it over. It has to go back
  // through OPENSSL_free once the bytes are copied.
  const int length = i2d_PKCS8_PRIV_KEY_INFO(info.get(), &out);
  check(length > 0, code::kFunctionFailed, "PKCS#8 encoding failed");
  Bytes der(out, out + length);
  OPENSSL_free(out);
  return der;
}

Bytes public_der(EVP_PKEY* key) {
  unsigned char* out = nullptr;
  const int length = i2d_PUBKEY(key, &out);
  check(length > 0, code::kFunctionFailed, "public key encoding failed");
  Bytes der(out, out + length);
  OPENSSL_free(out);
  return der;
}

// Big-endian bytes of `bn`. `width` is a minimum, not a limit: a 31-byte value with width 32 gets
// one leading zero byte, while width 0 gives the shortest form.
Bytes bn_bytes(const BIGNUM* bn, std::size_t width = 0) {
  const auto length = static_cast<std::size_t>(BN_num_bytes(bn));
  Bytes out(std::max(width, length));
  // The padded variant fills the whole buffer, so the leading zeros come from here.
  BN_bn2binpad(bn, out.data(), static_cast<int>(out.size()));
  return out;
}

// `bn` starts null so that OpenSSL allocates the number; the returned Bn takes ownership of it.
Bn bn_param(EVP_PKEY* key, const char* name) {
  BIGNUM* bn = nullptr;
  check(EVP_PKEY_get_bn_param(key, name, &bn) == 1, code::kFunctionFailed, "key parameter missing");
  return Bn(bn);
}

KeyPairDer pair_of(EVP_PKEY* key) {
  return {pkcs8_der(key), public_der(key)};
}

// The curve of an EC key, found through its group name. A key without that parameter, such as an
// RSA key, is refused as the wrong type, which lets callers use this as their EC check.
int nid_of(EVP_PKEY* key) {
  char name[80] = {};
  std::size_t length = 0;
  check(EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, name, sizeof(name), &length) == 1,
        code::kKeyTypeInconsistent, "not an EC key");
  // OpenSSL reports the group by short name, such as prime256v1. A name outside its object table
  // gives NID_undef, which is 0.
  return OBJ_sn2nid(name);
}

// `mode`: 0 key wrap, 1 GCM, 2 key wrap with padding.
const EVP_CIPHER* aes(std::size_t key_length, int mode) {
  switch (key_length) {
    case 16: return mode == 0 ? EVP_aes_128_wrap() : mode == 1 ? EVP_aes_128_gcm() : EVP_aes_128_wrap_pad();
    case 24: return mode == 0 ? EVP_aes_192_wrap() : mode == 1 ? EVP_aes_192_gcm() : EVP_aes_192_wrap_pad();
    case 32: return mode == 0 ? EVP_aes_256_wrap() : mode == 1 ? EVP_aes_256_gcm() : EVP_aes_256_wrap_pad();
    default: fail(code::kKeyTypeInconsistent, "not an AES key");
  }
}

// An empty `iv`: the mode's default initial value.
Bytes key_wrap(View key, View iv, View data, bool wrap, int mode = 0) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  check(ctx != nullptr, code::kFunctionFailed, "cipher context");
  // OpenSSL's flag for permitting wrap-mode ciphers on a context; it is set before the cipher is
  // chosen.
  EVP_CIPHER_CTX_set_flags(ctx.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
  check(EVP_CipherInit_ex(ctx.get(), aes(key.size(), mode), nullptr, key.data(), iv.empty() ? nullptr : iv.data(),
                          wrap ? 1 : 0) == 1,
        code::kFunctionFailed, "key wrap set-up");
  // Wrapping adds an 8-byte integrity block, and the padded mode up to 7 bytes more, so 16 spare
  // bytes cover both. With padding, 20 bytes become 24 + 8 = 32, within the 36 reserved.
  Bytes out(data.size() + 16);
  int length = 0;
  // When unwrapping, a wrong key or altered data fails the integrity check, so a failure counts as
  // bad input, not as an internal error.
  check(EVP_CipherUpdate(ctx.get(), out.data(), &length, data.data(), static_cast<int>(data.size())) == 1 && length > 0,
        code::kBadInput, "key wrap refused the data");
  int final_length = 0;
  check(EVP_CipherFinal_ex(ctx.get(), out.data() + length, &final_length) == 1, code::kBadInput, "key wrap failed");
  out.resize(static_cast<std::size_t>(length + final_length));
  return out;
}

// Opening: `input` ends with a tag of `tag_length` bytes.
Bytes gcm(View key, View iv, View aad, View input, bool seal, std::size_t tag_length = 16) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  check(ctx != nullptr, code::kFunctionFailed, "cipher context");
  // Set-up takes three steps because the IV length must be known before the IV is loaded: choose
  // the cipher, set the length, then supply key and IV. Without the middle step OpenSSL would
  // assume 12 bytes.
  check(EVP_CipherInit_ex(ctx.get(), aes(key.size(), 1), nullptr, nullptr, nullptr, seal ? 1 : 0) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr) == 1 &&
            EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), iv.data(), seal ? 1 : 0) == 1,
        code::kFunctionFailed, "GCM set-up");
  View body = input;
  if (!seal) {
    // Keeps the subtraction below from wrapping around. Input of exactly `tag_length` bytes is
    // allowed and means an empty ciphertext.
    check(input.size() >= tag_length, code::kBadInput, "GCM input shorter than its tag");
    // Splits the input: 20 bytes with a 16-byte tag leave a 4-byte body.
    body = input.first(input.size() - tag_length);
    Bytes tag(input.end() - static_cast<std::ptrdiff_t>(tag_length), input.end());
    // The expected tag must be in the context before the final call, which is where it is
    // compared.
    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag_length), tag.data());
  }
  int length = 0;
  if (!aad.empty()) {
    // A null output buffer marks these bytes as additional data: authenticated but not encrypted.
    // They have to go in before the body.
    check(EVP_CipherUpdate(ctx.get(), nullptr, &length, aad.data(), static_cast<int>(aad.size())) == 1,
          code::kFunctionFailed, "GCM AAD");
  }
  Bytes out(body.size() + 16);
  check(EVP_CipherUpdate(ctx.get(), out.data(), &length, body.data(), static_cast<int>(body.size())) == 1,
        code::kFunctionFailed, "GCM update");
  int final_length = 0;
  // When opening, the decrypted bytes in `out` are unverified until this succeeds. A mismatch
  // throws, so they never reach the caller.
  check(EVP_CipherFinal_ex(ctx.get(), out.data() + length, &final_length) == 1, code::kBadInput,
        "GCM tag does not match");
  out.resize(static_cast<std::size_t>(length + final_length));
  if (seal) {
    // The tag exists only after the final call, so it is fetched and appended last.
    Bytes tag(16);
    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, tag.data());
    append(out, tag);
  }
  return out;
}

// Both directions share padding set-up and the size query. The padding must be set after the init
// call, which fixes the operation the context is for.
Bytes rsa_crypt(EVP_PKEY* key, View data, std::string_view oaep_digest, bool encrypt) {
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  check(ctx != nullptr, code::kFunctionFailed, "key context");
  check((encrypt ? EVP_PKEY_encrypt_init(ctx.get()) : EVP_PKEY_decrypt_init(ctx.get())) == 1,
        code::kKeyTypeInconsistent, "not an RSA key");
  // OpenSSL wants a NUL-terminated name, which a string_view does not promise, hence the copy.
  const std::string md(oaep_digest);
  if (md.empty()) {
    check(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1, code::kFunctionFailed, "padding");
  } else {
    check(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) == 1 &&
              EVP_PKEY_CTX_set_rsa_oaep_md_name(ctx.get(), md.c_str(), nullptr) == 1 &&
              EVP_PKEY_CTX_set_rsa_mgf1_md_name(ctx.get(), md.c_str(), nullptr) == 1,
          code::kFunctionFailed, "OAEP set-up");
  }
  std::size_t length = 0;
  // Called twice: with null it only stores the largest possible output size in `length`, then with
  // a buffer it does the work and stores the real size.
  auto run = [&](unsigned char* out) {
    return encrypt ? EVP_PKEY_encrypt(ctx.get(), out, &length, data.data(), data.size())
                   : EVP_PKEY_decrypt(ctx.get(), out, &length, data.data(), data.size());
  };
  check(run(nullptr) == 1, code::kBadInput, "RSA size query");
  Bytes out(length);
  check(run(out.data()) == 1, code::kBadInput, "RSA operation failed");
  // Matters for decryption, where the plaintext is shorter than the modulus: with a 2048-bit key
  // the query gives 256, and a wrapped 32-byte key then leaves `length` at 32.
  out.resize(length);
  return out;
}

// Builds a public key from a curve and an encoded point. The import decodes the point against the
// named curve, so a point of another curve is refused there as bad input.
Pkey ec_public_from_point(int nid, View point) {
  ParamBld build(OSSL_PARAM_BLD_new());
  check(build != nullptr, code::kFunctionFailed, "parameter builder");
  // The builder keeps a reference to the point's bytes until the parameters are built, so `point`
  // must stay valid until then.
  check(OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, OBJ_nid2sn(nid), 0) == 1 &&
            OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()) == 1,
        code::kFunctionFailed, "parameters");
  Params params(OSSL_PARAM_BLD_to_param(build.get()));
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* key = nullptr;
  check(ctx != nullptr && EVP_PKEY_fromdata_init(ctx.get()) == 1 &&
            EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) == 1,
        code::kBadInput, "peer point is not on the curve");
  return Pkey(key);
}

}  // namespace

Bytes random_bytes(std::size_t n) {
  Bytes out(n);
  // Zero bytes succeed without asking the generator.
  check(n == 0 || RAND_bytes(out.data(), static_cast<int>(n)) == 1, code::kFunctionFailed, "no random bytes");
  return out;
}

KeyPairDer generate_rsa(std::uint32_t bits, View public_exponent) {
  // Both bounds are inclusive, and the check comes first because key generation grows costly with
  // size.
  check(bits >= 1024 && bits <= 4096, code::kKeySize, "RSA modulus size out of range");
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  check(ctx != nullptr && EVP_PKEY_keygen_init(ctx.get()) == 1 &&
            EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), static_cast<int>(bits)) == 1,
        code::kFunctionFailed, "RSA key generation set-up");
  // An empty exponent leaves OpenSSL's default, 65537, in place.
  if (!public_exponent.empty()) {
    Bn e(BN_bin2bn(public_exponent.data(), static_cast<int>(public_exponent.size()), nullptr));
    // An even exponent can never work: it shares the factor 2 with p - 1 and q - 1 and so has no
    // inverse. The set1 call copies the number, so `e` may be freed at the end of this block.
    check(e != nullptr && BN_is_odd(e.get()) && EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), e.get()) == 1,
          code::kTemplateInconsistent, "unusable public exponent");
  }
  EVP_PKEY* key = nullptr;
  check(EVP_PKEY_generate(ctx.get(), &key) == 1, code::kFunctionFailed, "RSA key generation failed");
  Pkey owned(key);
  return pair_of(owned.get());
}

KeyPairDer generate_ec(int nid) {
  // The coordinate table doubles as the list of supported curves, so a curve added there can be
  // generated here too.
  check(coordinate_length(nid) != 0, code::kTemplateInconsistent, "unsupported curve");
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  check(ctx != nullptr && EVP_PKEY_keygen_init(ctx.get()) == 1 &&
            EVP_PKEY_CTX_set_group_name(ctx.get(), OBJ_nid2sn(nid)) == 1,
        code::kFunctionFailed, "EC key generation set-up");
  EVP_PKEY* key = nullptr;
  check(EVP_PKEY_generate(ctx.get(), &key) == 1, code::kFunctionFailed, "EC key generation failed");
  Pkey owned(key);
  return pair_of(owned.get());
}

HeldKey hold_private_key(View der) {
  // The decoder advances the pointer it is given, so it gets a copy.
  const unsigned char* p = der.data();
  EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size()));
  if (key == nullptr) return nullptr;
  // The shared pointer carries EVP_PKEY_free as its deleter, so the last holder releases the key
  // through OpenSSL.
  return HeldKey(key, EVP_PKEY_free);
}

Bytes public_of(View private_key) {
  // The temporary key handle lives until the end of the full expression, after the DER has been
  // copied out.
  return public_der(private_key_from(private_key).get());
}

Bytes public_of(EVP_PKEY* private_key) {
  return public_der(private_key);
}

Bytes pkcs8_of(View private_key) {
  return pkcs8_der(private_key_from(private_key).get());
}

// Modulus and exponent come back without leading zeros, so 65537 is the three bytes 01 00 01.
RsaNumbers rsa_numbers(View der, bool is_private) {
  Pkey key = is_private ? private_key_from(der) : public_key_from(der);
  check(EVP_PKEY_is_a(key.get(), "RSA") == 1, code::kKeyTypeInconsistent, "not an RSA key");
  return {bn_bytes(bn_param(key.get(), OSSL_PKEY_PARAM_RSA_N).get()),
          bn_bytes(bn_param(key.get(), OSSL_PKEY_PARAM_RSA_E).get()),
          static_cast<std::uint32_t>(EVP_PKEY_get_bits(key.get()))};
}

// Reads the point in two calls, first for its length and then for its bytes. A key that is not EC
// is already refused by the curve lookup.
EcNumbers ec_numbers(View der, bool is_private) {
  Pkey key = is_private ? private_key_from(der) : public_key_from(der);
  EcNumbers out;
  out.nid = nid_of(key.get());
  std::size_t length = 0;
  check(EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0, &length) == 1,
        code::kFunctionFailed, "EC point missing");
  out.point.resize(length);
  check(EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, out.point.data(), length, &length) == 1,
        code::kFunctionFailed, "EC point missing");
  return out;
}

Bytes ec_params_of(int nid) {
  // This object comes from OpenSSL's built-in table and is not freed here, unlike the decoded one
  // in `nid_of_ec_params`.
  ASN1_OBJECT* object = OBJ_nid2obj(nid);
  unsigned char* out = nullptr;
  const int length = i2d_ASN1_OBJECT(object, &out);
  check(length > 0, code::kFunctionFailed, "curve identifier");
  Bytes der(out, out + length);
  OPENSSL_free(out);
  return der;
}

int nid_of_ec_params(View der) {
  const unsigned char* p = der.data();
  ASN1_OBJECT* object = d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(der.size()));
  // Curve parameters spelled out as a SEQUENCE are not an object identifier, so they end here as 0
  // too.
  if (object == nullptr) return 0;
  const int nid = OBJ_obj2nid(object);
  ASN1_OBJECT_free(object);
  // An identifier OpenSSL knows but the coordinate table does not, such as that of a hash or
  // another curve, also counts as none.
  return coordinate_length(nid) != 0 ? nid : 0;
}

// The field size rounded up to whole bytes, so 521 bits need 66. Zero means unsupported, and
// callers rely on that to reject curves.
std::size_t coordinate_length(int nid) {
  switch (nid) {
    case NID_X9_62_prime192v1: return 24;
    case NID_secp224r1: return 28;
    case NID_X9_62_prime256v1:
    case NID_secp256k1: return 32;
    case NID_secp384r1: return 48;
    case NID_secp521r1: return 66;
    default: return 0;
  }
}

Bytes aes_key_wrap(View key, View iv, View data) {
  // The unpadded format works on at least two 8-byte blocks. The output is 8 bytes longer, so 16
  // bytes become 24, the minimum the unwrap accepts.
  check(data.size() >= 16 && data.size() % 8 == 0, code::kBadInput, "key wrap data size");
  return key_wrap(key, iv, data, true);
}

Bytes aes_key_unwrap(View key, View iv, View wrapped) {
  check(wrapped.size() >= 24 && wrapped.size() % 8 == 0, code::kBadInput, "wrapped data size");
  return key_wrap(key, iv, wrapped, false);
}

Bytes aes_key_wrap_pad(View key, View data) {
  // Any length from one byte up is fine, since the format pads to whole blocks itself.
  check(!data.empty(), code::kBadInput, "key wrap data size");
  return key_wrap(key, View(), data, true, 2);
}

Bytes aes_key_unwrap_pad(View key, View wrapped) {
  // The smallest padded result is one data block plus the 8-byte integrity block, hence 16.
  check(wrapped.size() >= 16 && wrapped.size() % 8 == 0, code::kBadInput, "wrapped data size");
  return key_wrap(key, View(), wrapped, false, 2);
}

// The result is the RSA ciphertext, as long as the modulus, followed directly by the wrapped
// material. With a 2048-bit key and 20 bytes of material that is 256 + 32 = 288 bytes; a reader
// needs the modulus length to find the boundary.
Bytes rsa_aes_key_wrap(View public_key, View material, std::string_view oaep_digest) {
  check(!material.empty(), code::kBadInput, "nothing to wrap");
  Bytes aes_key = random_bytes(32);
  Bytes out = rsa_encrypt(public_key, aes_key, oaep_digest);
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  check(ctx != nullptr, code::kFunctionFailed, "cipher context");
  EVP_CIPHER_CTX_set_flags(ctx.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
  const bool ready = EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_wrap_pad(), nullptr, aes_key.data(), nullptr) == 1;
  // The context has its own key schedule by now, so the plain key can be wiped. The wipe comes
  // before the check on `ready` so that a failed set-up, which throws, cannot skip it.
  OPENSSL_cleanse(aes_key.data(), aes_key.size());
  check(ready, code::kFunctionFailed, "key wrap set-up");
  // The wrapped part is written in place behind the RSA ciphertext, starting at offset `at`.
  const std::size_t at = out.size();
  out.resize(at + material.size() + 16);
  int length = 0, final_length = 0;
  check(
      EVP_EncryptUpdate(ctx.get(), out.data() + at, &length, material.data(), static_cast<int>(material.size())) == 1 &&
          EVP_EncryptFinal_ex(ctx.get(), out.data() + at + length, &final_length) == 1,
      code::kFunctionFailed, "key wrap failed");
  out.resize(at + static_cast<std::size_t>(length + final_length));
  return out;
}

Bytes aes_gcm_seal(View key, View iv, View aad, View plaintext) {
  return gcm(key, iv, aad, plaintext, true);
}

Bytes aes_gcm_open(View key, View iv, View aad, View sealed) {
  return gcm(key, iv, aad, sealed, false);
}

Bytes aes_gcm_open_tag(View key, View iv, View aad, View ciphertext, View tag) {
  // These lengths are checked here because the GCM helper takes any tag length it is given.
  check(tag.size() == 8 || tag.size() == 12 || tag.size() == 16, code::kBadInput, "GCM tag length");
  // Joins ciphertext and tag into the layout the GCM helper expects, which splits them again by
  // tag length: 10 bytes and a 12-byte tag make 22, and the body is again the first 10.
  Bytes sealed(ciphertext.begin(), ciphertext.end());
  sealed.insert(sealed.end(), tag.begin(), tag.end());
  return gcm(key, iv, aad, sealed, false, tag.size());
}

Bytes aes_cbc_decrypt(View key, View iv, View data) {
  // The cipher call reads 16 IV bytes from a bare pointer, so a shorter IV must be stopped here.
  check(data.size() % 16 == 0 && iv.size() == 16, code::kBadInput, "AES-CBC data size");
  const EVP_CIPHER* cipher = key.size() == 16   ? EVP_aes_128_cbc()
                             : key.size() == 24 ? EVP_aes_192_cbc()
                             : key.size() == 32 ? EVP_aes_256_cbc()
                                                : nullptr;
  check(cipher != nullptr, code::kKeyTypeInconsistent, "not an AES key");
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  Bytes out(data.size() + 16);
  int length = 0, final_length = 0;
  check(ctx != nullptr && EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, key.data(), iv.data()) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
            EVP_DecryptUpdate(ctx.get(), out.data(), &length, data.data(), static_cast<int>(data.size())) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), out.data() + length, &final_length) == 1,
        code::kBadInput, "AES-CBC decryption failed");
  out.resize(static_cast<std::size_t>(length + final_length));
  return out;
}

Bytes rsa_public_key(View modulus, View public_exponent) {
  // Both numbers must outlive the builder's conversion into parameters, because the push calls
  // only store references to them.
  Bn n(BN_bin2bn(modulus.data(), static_cast<int>(modulus.size()), nullptr));
  Bn e(BN_bin2bn(public_exponent.data(), static_cast<int>(public_exponent.size()), nullptr));
  ParamBld build(OSSL_PARAM_BLD_new());
  check(n && e && build && OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) == 1 &&
            OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) == 1,
        code::kFunctionFailed, "parameters");
  Params params(OSSL_PARAM_BLD_to_param(build.get()));
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* key = nullptr;
  check(ctx != nullptr && EVP_PKEY_fromdata_init(ctx.get()) == 1 &&
            EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) == 1,
        code::kTemplateInconsistent, "not an RSA public key");
  Pkey owned(key);
  return public_der(owned.get());
}

Bytes ec_public_key(int nid, View point) {
  return public_der(ec_public_from_point(nid, point).get());
}

Bytes rsa_encrypt(View public_key, View data, std::string_view oaep_digest) {
  return rsa_crypt(public_key_from(public_key).get(), data, oaep_digest, true);
}

Bytes rsa_decrypt(View private_key, View data, std::string_view oaep_digest) {
  return rsa_crypt(private_key_from(private_key).get(), data, oaep_digest, false);
}

Bytes digest(std::string_view name, View data) {
  // Room for the largest digest OpenSSL supports, cut to the real length afterwards.
  Bytes out(EVP_MAX_MD_SIZE);
  std::size_t length = 0;
  check(EVP_Q_digest(nullptr, std::string(name).c_str(), nullptr, data.data(), data.size(), out.data(), &length) == 1,
        code::kFunctionFailed, "digest failed");
  out.resize(length);
  return out;
}

Bytes hmac(std::string_view digest_name, View key, View data) {
  Bytes out(EVP_MAX_MD_SIZE);
  std::size_t length = 0;
  const std::string name(digest_name);
  // This one-shot call returns a pointer to the output or null, unlike the calls that return 1 for
  // success.
  check(EVP_Q_mac(nullptr, "HMAC", nullptr, name.c_str(), nullptr, key.data(), key.size(), data.data(), data.size(),
                  out.data(), out.size(), &length) != nullptr,
        code::kFunctionFailed, "HMAC failed");
  out.resize(length);
  return out;
}

// The secret is the x coordinate of the shared point only; `point_multiply` gives both
// coordinates.
Bytes ecdh(View private_key, View peer_point) {
  Pkey key = private_key_from(private_key);
  // The peer point is read on the private key's own curve, which rules out a mismatch between the
  // two sides.
  Pkey peer = ec_public_from_point(nid_of(key.get()), peer_point);
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  std::size_t length = 0;
  check(ctx != nullptr && EVP_PKEY_derive_init(ctx.get()) == 1 &&
            EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) == 1 && EVP_PKEY_derive(ctx.get(), nullptr, &length) == 1,
        code::kBadInput, "ECDH set-up");
  Bytes out(length);
  check(EVP_PKEY_derive(ctx.get(), out.data(), &length) == 1, code::kFunctionFailed, "ECDH failed");
  out.resize(length);
  return out;
}

// Works with the low-level EC calls because the EVP derivation does not give out y.
std::pair<Bytes, Bytes> point_multiply(View private_key, View x, View y) {
  Pkey key = private_key_from(private_key);
  const int nid = nid_of(key.get());
  Bn d = bn_param(key.get(), OSSL_PKEY_PARAM_PRIV_KEY);
  Group group(EC_GROUP_new_by_curve_name(nid));
  BnCtx ctx(BN_CTX_new());
  // With an unknown curve the group is null and the points come out null as well, so the single
  // check below covers the whole chain.
  Point in(EC_POINT_new(group.get())), out(EC_POINT_new(group.get()));
  Bn bx(BN_bin2bn(x.data(), static_cast<int>(x.size()), nullptr));
  Bn by(BN_bin2bn(y.data(), static_cast<int>(y.size()), nullptr));
  check(group && ctx && in && out && bx && by, code::kFunctionFailed, "point arithmetic set-up");
  // OpenSSL verifies the curve equation here. That must happen before the multiplication, so that
  // the private scalar is applied only to points of its own curve.
  check(EC_POINT_set_affine_coordinates(group.get(), in.get(), bx.get(), by.get(), ctx.get()) == 1, code::kBadInput,
        "the point is not on the key's curve");
  // The null argument leaves out the generator term, so the result is d times the input point.
  // `bx` and `by` are reused for the result; a result at infinity has no affine coordinates and
  // fails here.
  check(EC_POINT_mul(group.get(), out.get(), nullptr, in.get(), d.get(), ctx.get()) == 1 &&
            EC_POINT_get_affine_coordinates(group.get(), out.get(), bx.get(), by.get(), ctx.get()) == 1,
        code::kFunctionFailed, "point multiplication failed");
  const std::size_t width = coordinate_length(nid);
  // Padding to the curve's width keeps both halves at a fixed length even when a coordinate starts
  // with zero bytes.
  return {bn_bytes(bx.get(), width), bn_bytes(by.get(), width)};
}

// Example: n = 33, e = 3, d = 7 give k = 20. With g = 5, t = 10 yields 1, so t is halved to 5,
// which yields 23. Then gcd(22, 33) = 11 is one prime, and 33 / 11 = 3 the other.
Bytes rsa_private_key_from_exponents(View modulus, View public_exponent, View private_exponent) {
  auto bn = [](View v) { return Bn(BN_bin2bn(v.data(), static_cast<int>(v.size()), nullptr)); };
  Bn n = bn(modulus), e = bn(public_exponent), d = bn(private_exponent);
  BnCtx ctx(BN_CTX_new());
  check(n && e && d && ctx, code::kFunctionFailed, "numbers");
  // e*d - 1 = 2^s * t with t odd; for a random g, some g^(t*2^i) is a
  // non-trivial square root of 1 modulo n, and its gcd with n a prime.
  Bn k(BN_new()), t(BN_new()), g(BN_new()), x(BN_new()), y(BN_new()), p(BN_new()), one(BN_new());
  check(k && t && g && x && y && p && one && BN_one(one.get()) == 1 &&
            BN_mul(k.get(), e.get(), d.get(), ctx.get()) == 1 && BN_sub_word(k.get(), 1) == 1,
        code::kFunctionFailed, "numbers");
  // The product e*d must be odd and above 1. A zero k would keep the halving loop below from ever
  // reaching an odd t.
  check(!BN_is_zero(k.get()) && !BN_is_odd(k.get()), code::kBadInput, "exponents do not fit the modulus");
  Bn n_minus_1(BN_dup(n.get()));
  check(n_minus_1 && BN_sub_word(n_minus_1.get(), 1) == 1, code::kFunctionFailed, "numbers");
  bool found = false;
  // A matching set of exponents splits n with at least half of the usable g, so 100 tries
  // practically always suffice. The limit ends the search when the numbers do not belong together.
  for (int attempt = 0; attempt < 100 && !found; ++attempt) {
    check(BN_rand_range(g.get(), n.get()) == 1, code::kFunctionFailed, "random");
    // 0 and 1 tell nothing about the factors; skipping them still uses up an attempt.
    if (BN_cmp(g.get(), one.get()) <= 0) continue;
    check(BN_copy(t.get(), k.get()) != nullptr, code::kFunctionFailed, "numbers");
    // Walks down from g^(k/2), halving the exponent each time, until it is odd or a factor turns
    // up.
    while (!BN_is_odd(t.get()) && !found) {
      check(BN_rshift1(t.get(), t.get()) == 1 && BN_mod_exp(x.get(), g.get(), t.get(), n.get(), ctx.get()) == 1,
            code::kFunctionFailed, "numbers");
      // A value of 1 means a later halving may still show a useful root. With n - 1 this g will
      // not split n; the loop just runs out and another g is drawn.
      if (BN_cmp(x.get(), one.get()) == 0 || BN_cmp(x.get(), n_minus_1.get()) == 0) continue;
      check(BN_sub(y.get(), x.get(), one.get()) == 1 && BN_gcd(p.get(), y.get(), n.get(), ctx.get()) == 1,
            code::kFunctionFailed, "numbers");
      // Accepts only a proper divisor: a gcd of 1 or of n itself says nothing about the factors.
      found = !BN_is_one(p.get()) && BN_cmp(p.get(), n.get()) != 0;
    }
  }
  check(found, code::kBadInput, "exponents do not fit the modulus");
  // Derives the remaining CRT values. Either prime may turn up as p, so p need not be the larger;
  // qinv is q^-1 mod p to match whichever it is. In the example above: dp = 7 mod 10 = 7, dq = 7
  // mod 2 = 1, qinv = 4.
  Bn q(BN_new()), rem(BN_new()), dp(BN_new()), dq(BN_new()), qinv(BN_new()), p1(BN_new()), q1(BN_new());
  check(q && rem && dp && dq && qinv && p1 && q1 && BN_div(q.get(), rem.get(), n.get(), p.get(), ctx.get()) == 1 &&
            BN_is_zero(rem.get()) && BN_copy(p1.get(), p.get()) && BN_sub_word(p1.get(), 1) == 1 &&
            BN_copy(q1.get(), q.get()) && BN_sub_word(q1.get(), 1) == 1 &&
            BN_mod(dp.get(), d.get(), p1.get(), ctx.get()) == 1 &&
            BN_mod(dq.get(), d.get(), q1.get(), ctx.get()) == 1 &&
            BN_mod_inverse(qinv.get(), q.get(), p.get(), ctx.get()) != nullptr,
        code::kFunctionFailed, "numbers");
  // The numbers are only referenced until the parameters are built, so all of them must stay alive
  // up to that point.
  ParamBld build(OSSL_PARAM_BLD_new());
  check(build && OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) == 1 &&
            OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) == 1 &&
            OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_D, d.get()) == 1 &&
            OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, p.get()) == 1 &&
            OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, q.get()) == 1 &&
            OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, dp.get()) == 1 &&
            OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, dq.get()) == 1 &&
            OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qinv.get()) == 1,
        code::kFunctionFailed, "parameters");
  Params params(OSSL_PARAM_BLD_to_param(build.get()));
  PkeyCtx key_ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* key = nullptr;
  check(params && key_ctx && EVP_PKEY_fromdata_init(key_ctx.get()) == 1 &&
            EVP_PKEY_fromdata(key_ctx.get(), &key, EVP_PKEY_KEYPAIR, params.get()) == 1,
        code::kBadInput, "not an RSA private key");
  Pkey owned(key);
  return pkcs8_der(owned.get());
}

}  // namespace quillon::simulator::objects::crypto
