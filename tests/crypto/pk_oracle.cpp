/*
 * Runs key generation, signing, encryption, key agreement, curve arithmetic and key encoding
 * through OpenSSL, so that tests have independent results to compare with. A key operation
 * rebuilds its key from bytes or generates a fresh one, sets up an EVP context, runs and frees its
 * objects, so no key or context outlives the call. The helpers in the anonymous namespaces do the
 * parsing, padding setup and encoding, and hand raw OpenSSL pointers between them. Keys that
 * load_private or load_public cannot read raise an exception, while a failed verification is an
 * ordinary result.
 */
#include "tests/crypto/pk_oracle.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/ec.h>
#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <stdexcept>

namespace pk_oracle {

namespace {

// The key type is detected from the DER structure itself, so the PKCS#1 output of rsa_generate and
// the PKCS#8 output of dsa_generate both load here. d2i moves the pointer it is given, hence the
// local p. The caller owns the returned key and must free it.
EVP_PKEY* load_private(const Bytes& der) {
  const uint8_t* p = der.data();
  EVP_PKEY* pkey = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size()));
  if (pkey == nullptr) throw std::runtime_error("oracle cannot read the private key");
  return pkey;
}

// The SubjectPublicKeyInfo names its own algorithm, so one loader serves RSA and DSA verification,
// RSA encryption and the DH peer. The caller owns the result, unless it passes the key to crypt,
// which frees it.
EVP_PKEY* load_public(const Bytes& spki) {
  const uint8_t* p = spki.data();
  EVP_PKEY* pkey = d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size()));
  if (pkey == nullptr) throw std::runtime_error("oracle cannot read the public key");
  return pkey;
}

// i2d runs twice: with a null output it reports the length, then it writes and advances the
// pointer past the end. That is why p is a separate variable. The key stays with the caller.
Bytes public_der(EVP_PKEY* pkey) {
  const int len = i2d_PUBKEY(pkey, nullptr);
  Bytes out(static_cast<size_t>(len));
  uint8_t* p = out.data();
  i2d_PUBKEY(pkey, &p);
  return out;
}

// Must run after the sign or verify init, since OpenSSL takes these controls for an operation
// already chosen. Padding 0 leaves the key type's default, which is what a DSA key needs. With an
// empty md no digest is named, so PKCS#1 v1.5 pads the input as it stands, without a DigestInfo
// around it.
void set_padding(EVP_PKEY_CTX* ctx, const std::string& md, int padding, int salt_len) {
  if (padding != 0) EVP_PKEY_CTX_set_rsa_padding(ctx, padding);
  if (!md.empty()) EVP_PKEY_CTX_set_signature_md(ctx, EVP_get_digestbyname(md.c_str()));
  // The salt length comes after the padding because OpenSSL accepts it in PSS mode alone. Negative
  // values are OpenSSL's special lengths: -1 means the digest's length, so 32 bytes with SHA-256.
  if (padding == RSA_PKCS1_PSS_PADDING) EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, salt_len);
}

// For any padding but OAEP the digest name and label are ignored. The MGF1 digest is not set
// separately, so it follows the OAEP digest.
void set_oaep(EVP_PKEY_CTX* ctx, int padding, const std::string& oaep_md, const Bytes& label) {
  EVP_PKEY_CTX_set_rsa_padding(ctx, padding);
  if (padding != RSA_PKCS1_OAEP_PADDING) return;
  EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_get_digestbyname(oaep_md.c_str()));
  if (!label.empty()) {
    // The set0 call takes ownership and later releases the label with OPENSSL_free. It therefore
    // needs its own OpenSSL allocation; the vector's buffer would be freed twice.
    uint8_t* copy = static_cast<uint8_t*>(OPENSSL_memdup(label.data(), label.size()));
    EVP_PKEY_CTX_set0_rsa_oaep_label(ctx, copy, static_cast<int>(label.size()));
  }
}

}  // namespace

// For an RSA key i2d_PrivateKey writes the traditional RSAPrivateKey form, not PKCS#8. The key is
// freed once encoded, so a later call parses the bytes again.
Bytes rsa_generate(int bits) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
  EVP_PKEY* pkey = nullptr;
  EVP_PKEY_keygen_init(ctx);
  EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, bits);
  if (EVP_PKEY_keygen(ctx, &pkey) != 1) throw std::runtime_error("oracle keygen failed");
  const int len = i2d_PrivateKey(pkey, nullptr);
  Bytes out(static_cast<size_t>(len));
  uint8_t* p = out.data();
  i2d_PrivateKey(pkey, &p);
  EVP_PKEY_free(pkey);
  EVP_PKEY_CTX_free(ctx);
  return out;
}

// The public half is taken from the parsed private key, so the result pairs with private_der for
// whatever key type load_private recognises.
Bytes public_spki(const Bytes& private_der) {
  EVP_PKEY* pkey = load_private(private_der);
  Bytes out = public_der(pkey);
  EVP_PKEY_free(pkey);
  return out;
}

// The input is an already computed digest: EVP_PKEY_sign does not hash, and md merely tells the
// padding which algorithm produced it.
Bytes sign(const Bytes& private_der, const std::string& md, int padding, int salt_len, const Bytes& digest) {
  EVP_PKEY* pkey = load_private(private_der);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, nullptr);
  EVP_PKEY_sign_init(ctx);
  set_padding(ctx, md, padding, salt_len);
  size_t len = 0;
  // A null output asks for an upper bound. The real signature can be shorter, as with DSA, whose
  // DER integers vary in length, so the buffer is cut to the written length afterwards.
  EVP_PKEY_sign(ctx, nullptr, &len, digest.data(), digest.size());
  Bytes sig(len);
  if (EVP_PKEY_sign(ctx, sig.data(), &len, digest.data(), digest.size()) != 1) sig.clear();
  sig.resize(len);
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  return sig;
}

// EVP_PKEY_verify gives 1 for a match, 0 for a mismatch and a negative value for an error; the
// last two both become false. An unreadable public key throws instead.
bool verify(const Bytes& spki, const std::string& md, int padding, int salt_len, const Bytes& digest,
            const Bytes& sig) {
  EVP_PKEY* pkey = load_public(spki);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, nullptr);
  EVP_PKEY_verify_init(ctx);
  set_padding(ctx, md, padding, salt_len);
  const bool ok = EVP_PKEY_verify(ctx, sig.data(), sig.size(), digest.data(), digest.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  return ok;
}

namespace {

using CryptInit = int (*)(EVP_PKEY_CTX*);
using CryptOp = int (*)(EVP_PKEY_CTX*, unsigned char*, size_t*, const unsigned char*, size_t);

// Encrypts or decrypts (as the two functions say) with the key, consuming it;
// empty on failure.
Bytes crypt(EVP_PKEY* pkey, CryptInit init, CryptOp op, int padding, const std::string& oaep_md, const Bytes& label,
            const Bytes& in) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, nullptr);
  // The init function selects the operation, so it has to come before set_oaep applies its
  // controls.
  init(ctx);
  set_oaep(ctx, padding, oaep_md, label);
  size_t len = 0;
  // The sizing call returns a bound, not the message length. Decrypting with a 2048-bit RSA key
  // starts with 256 bytes, and a 20-byte message then shrinks the result to 20.
  op(ctx, nullptr, &len, in.data(), in.size());
  Bytes out(len);
  if (op(ctx, out.data(), &len, in.data(), in.size()) != 1) len = 0;
  out.resize(len);
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  return out;
}

}  // namespace

// crypt frees the key loaded here, so it must not be freed again. The init and operation functions
// have to be a matching pair.
Bytes encrypt(const Bytes& spki, int padding, const std::string& oaep_md, const Bytes& label, const Bytes& msg) {
  return crypt(load_public(spki), EVP_PKEY_encrypt_init, EVP_PKEY_encrypt, padding, oaep_md, label, msg);
}

Bytes decrypt(const Bytes& private_der, int padding, const std::string& oaep_md, const Bytes& label,
              const Bytes& ciphertext) {
  return crypt(load_private(private_der), EVP_PKEY_decrypt_init, EVP_PKEY_decrypt, padding, oaep_md, label, ciphertext);
}

// Works in two stages: the first context generates the domain parameters, the second a key on
// them. The parameters serve as the template for kctx and are freed separately from the key.
Bytes dsa_generate(int bits, int qbits) {
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_id(EVP_PKEY_DSA, nullptr);
  EVP_PKEY* params = nullptr;
  EVP_PKEY_paramgen_init(pctx);
  EVP_PKEY_CTX_set_dsa_paramgen_bits(pctx, bits);
  EVP_PKEY_CTX_set_dsa_paramgen_q_bits(pctx, qbits);
  if (EVP_PKEY_paramgen(pctx, &params) != 1) throw std::runtime_error("oracle DSA paramgen failed");
  EVP_PKEY_CTX* kctx = EVP_PKEY_CTX_new(params, nullptr);
  EVP_PKEY* key = nullptr;
  EVP_PKEY_keygen_init(kctx);
  if (EVP_PKEY_keygen(kctx, &key) != 1) throw std::runtime_error("oracle DSA keygen failed");
  // Converting to PKCS8 first fixes the output format; i2d_PrivateKey would write the traditional
  // DSA structure instead.
  PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(key);
  const int len = i2d_PKCS8_PRIV_KEY_INFO(p8, nullptr);
  Bytes out(static_cast<size_t>(len));
  uint8_t* p = out.data();
  i2d_PKCS8_PRIV_KEY_INFO(p8, &p);
  PKCS8_PRIV_KEY_INFO_free(p8);
  EVP_PKEY_free(key);
  EVP_PKEY_free(params);
  EVP_PKEY_CTX_free(kctx);
  EVP_PKEY_CTX_free(pctx);
  return out;
}

// The peer key plays two parts: its parameters are the template for the fresh key, and its public
// value is the other side of the derivation. If the derivation fails, the secret is empty but the
// spki is still filled.
DhExchange dh_exchange(const Bytes& peer_spki) {
  EVP_PKEY* peer = load_public(peer_spki);
  EVP_PKEY_CTX* kctx = EVP_PKEY_CTX_new(peer, nullptr);
  EVP_PKEY* key = nullptr;
  EVP_PKEY_keygen_init(kctx);
  if (EVP_PKEY_keygen(kctx, &key) != 1) throw std::runtime_error("oracle DH keygen failed");
  EVP_PKEY_CTX* dctx = EVP_PKEY_CTX_new(key, nullptr);
  EVP_PKEY_derive_init(dctx);
  // Padding keeps leading zero bytes. Without it, a secret under a 2048-bit prime whose top byte
  // is zero would come out as 255 bytes instead of 256.
  EVP_PKEY_CTX_set_dh_pad(dctx, 1);
  EVP_PKEY_derive_set_peer(dctx, peer);
  size_t len = 0;
  EVP_PKEY_derive(dctx, nullptr, &len);
  DhExchange out;
  out.secret.resize(len);
  if (EVP_PKEY_derive(dctx, out.secret.data(), &len) != 1) len = 0;
  out.secret.resize(len);
  out.spki = public_der(key);
  EVP_PKEY_CTX_free(dctx);
  EVP_PKEY_CTX_free(kctx);
  EVP_PKEY_free(key);
  EVP_PKEY_free(peer);
  return out;
}

namespace {

// A len of 0 means the number's natural length, so the value zero gives an empty vector. Otherwise
// the number is padded on the left: 5 with len 4 becomes 00 00 00 05. A number too large for len
// throws.
Bytes bn_bytes(const BIGNUM* bn, size_t len) {
  Bytes out(len);
  if (len == 0) out.resize(static_cast<size_t>(BN_num_bytes(bn)));
  if (BN_bn2binpad(bn, out.data(), static_cast<int>(out.size())) < 0) throw std::runtime_error("BN_bn2binpad");
  return out;
}

}  // namespace

EcCurve ec_curve(int nid) {
  EC_GROUP* group = EC_GROUP_new_by_curve_name(nid);
  if (group == nullptr) throw std::runtime_error("EC_GROUP_new_by_curve_name");
  BIGNUM *p = BN_new(), *a = BN_new(), *b = BN_new(), *x = BN_new(), *y = BN_new();
  EC_GROUP_get_curve(group, p, a, b, nullptr);
  EC_POINT_get_affine_coordinates(group, EC_GROUP_get0_generator(group), x, y, nullptr);
  // The order is borrowed from the group, so it is converted before the group is freed. A
  // coefficient of zero comes out empty.
  EcCurve out{bn_bytes(p, 0), bn_bytes(a, 0), bn_bytes(b, 0), bn_bytes(EC_GROUP_get0_order(group), 0),
              bn_bytes(x, 0), bn_bytes(y, 0)};
  for (BIGNUM* bn : {p, a, b, x, y}) BN_free(bn);
  EC_GROUP_free(group);
  return out;
}

EcAffine ec_mul_generator(int nid, const Bytes& scalar) {
  EC_GROUP* group = EC_GROUP_new_by_curve_name(nid);
  if (group == nullptr) throw std::runtime_error("EC_GROUP_new_by_curve_name");
  // Rounds the field's bit length up to bytes: 256 bits give 32, and 521 give (521 + 7) / 8 = 66.
  const size_t len = static_cast<size_t>(EC_GROUP_get_degree(group) + 7) / 8;
  BIGNUM* k = BN_bin2bn(scalar.data(), static_cast<int>(scalar.size()), nullptr);
  BIGNUM *x = BN_new(), *y = BN_new();
  EC_POINT* point = EC_POINT_new(group);
  EcAffine out;
  // With a null second point and factor the sum reduces to k times the generator.
  if (EC_POINT_mul(group, point, k, nullptr, nullptr, nullptr) != 1) throw std::runtime_error("EC_POINT_mul");
  // Infinity has no affine coordinates to read, so a scalar of zero or a multiple of the order
  // leaves both vectors empty.
  if (!EC_POINT_is_at_infinity(group, point)) {
    EC_POINT_get_affine_coordinates(group, point, x, y, nullptr);
    out = {bn_bytes(x, len), bn_bytes(y, len)};
  }
  EC_POINT_free(point);
  for (BIGNUM* bn : {k, x, y}) BN_free(bn);
  EC_GROUP_free(group);
  return out;
}

namespace {

// The parameter array borrows the curve name and point, which must live until fromdata returns; a
// length of 0 makes OpenSSL measure the string. A refused curve or point gives null, which
// ecdsa_verify reports as false and ecdh_exchange as an exception.
EVP_PKEY* ec_public_key(const std::string& curve, const Bytes& point) {
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>(curve.c_str()), 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<uint8_t*>(point.data()), point.size()),
      OSSL_PARAM_construct_end(),
  };
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  EVP_PKEY* pkey = nullptr;
  if (EVP_PKEY_fromdata_init(ctx) != 1 || EVP_PKEY_fromdata(ctx, &pkey, EVP_PKEY_PUBLIC_KEY, params) != 1)
    pkey = nullptr;
  EVP_PKEY_CTX_free(ctx);
  return pkey;
}

}  // namespace

// No digest algorithm is set, so the digest is verified exactly as given. A point that is not
// accepted gives the same false as a wrong signature.
bool ecdsa_verify(const std::string& curve, const Bytes& public_point, const Bytes& digest, const Bytes& der) {
  EVP_PKEY* pkey = ec_public_key(curve, public_point);
  if (pkey == nullptr) return false;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, nullptr);
  const bool ok =
      EVP_PKEY_verify_init(ctx) == 1 && EVP_PKEY_verify(ctx, der.data(), der.size(), digest.data(), digest.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  return ok;
}

EcdsaSigned ecdsa_sign(const std::string& curve, const Bytes& digest) {
  EVP_PKEY* pkey = EVP_EC_gen(curve.c_str());
  if (pkey == nullptr) throw std::runtime_error("EVP_EC_gen");
  EcdsaSigned out;
  size_t len = 0;
  EVP_PKEY_get_octet_string_param(pkey, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, nullptr, 0, &len);
  out.public_point.resize(len);
  EVP_PKEY_get_octet_string_param(pkey, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, out.public_point.data(), len, &len);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, nullptr);
  size_t sig_len = 0;
  EVP_PKEY_sign_init(ctx);
  // The bound covers the longest DER encoding, 72 bytes for prime256v1. Actual signatures are
  // often a byte or two shorter, hence the second resize.
  EVP_PKEY_sign(ctx, nullptr, &sig_len, digest.data(), digest.size());
  out.der.resize(sig_len);
  if (EVP_PKEY_sign(ctx, out.der.data(), &sig_len, digest.data(), digest.size()) != 1)
    throw std::runtime_error("EVP_PKEY_sign");
  out.der.resize(sig_len);
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  return out;
}

EcdhExchange ecdh_exchange(const std::string& curve, const Bytes& peer_point) {
  EVP_PKEY* pkey = EVP_EC_gen(curve.c_str());
  EVP_PKEY* peer = ec_public_key(curve, peer_point);
  if (pkey == nullptr || peer == nullptr) throw std::runtime_error("ecdh keys");
  EcdhExchange out;
  size_t len = 0;
  EVP_PKEY_get_octet_string_param(pkey, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, nullptr, 0, &len);
  out.public_point.resize(len);
  EVP_PKEY_get_octet_string_param(pkey, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, out.public_point.data(), len, &len);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, nullptr);
  size_t secret_len = 0;
  // The peer has to be set before the size query, as derivation needs both keys. The secret is the
  // shared point's x coordinate, without any hashing.
  if (EVP_PKEY_derive_init(ctx) != 1 || EVP_PKEY_derive_set_peer(ctx, peer) != 1 ||
      EVP_PKEY_derive(ctx, nullptr, &secret_len) != 1)
    throw std::runtime_error("EVP_PKEY_derive");
  out.secret.resize(secret_len);
  EVP_PKEY_derive(ctx, out.secret.data(), &secret_len);
  out.secret.resize(secret_len);
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(peer);
  EVP_PKEY_free(pkey);
  return out;
}

namespace {

// The selection chooses which parts of the key are written and the structure names the format
// around them. With data null on entry the encoder allocates the buffer, so it is copied and
// released with OPENSSL_free.
Bytes encode_pkey(EVP_PKEY* pkey, int selection, const char* structure) {
  OSSL_ENCODER_CTX* ctx = OSSL_ENCODER_CTX_new_for_pkey(pkey, selection, "DER", structure, nullptr);
  uint8_t* data = nullptr;
  size_t len = 0;
  if (ctx == nullptr || OSSL_ENCODER_to_data(ctx, &data, &len) != 1) throw std::runtime_error("OSSL_ENCODER");
  Bytes out(data, data + len);
  OPENSSL_free(data);
  OSSL_ENCODER_CTX_free(ctx);
  return out;
}

// The point takes the form recorded in the key, uncompressed unless changed: 1 + 2 * 32 = 65 bytes
// on a 256-bit curve.
Bytes encoded_point(EVP_PKEY* pkey) {
  size_t len = 0;
  EVP_PKEY_get_octet_string_param(pkey, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, nullptr, 0, &len);
  Bytes out(len);
  EVP_PKEY_get_octet_string_param(pkey, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, out.data(), len, &len);
  return out;
}

}  // namespace

EcDer ec_private_der(const std::string& curve) {
  EVP_PKEY* pkey = EVP_EC_gen(curve.c_str());
  if (pkey == nullptr) throw std::runtime_error("EVP_EC_gen");
  EcDer out;
  out.private_key = encode_pkey(pkey, EVP_PKEY_KEYPAIR, "type-specific");
  out.public_point = encoded_point(pkey);
  // Switched after the private key has been encoded; done earlier, that encoding would carry the
  // explicit parameters in place of the curve name.
  EVP_PKEY_set_utf8_string_param(pkey, OSSL_PKEY_PARAM_EC_ENCODING, OSSL_PKEY_EC_ENCODING_EXPLICIT);
  out.explicit_parameters = encode_pkey(pkey, EVP_PKEY_KEY_PARAMETERS, "type-specific");
  EVP_PKEY_free(pkey);
  return out;
}

// The decoder is asked for the type-specific EC structure, where ec_public_of_document detects the
// format. Both free calls accept null, so success and refusal share the same cleanup.
Bytes ec_public_of_private_der(const Bytes& der) {
  EVP_PKEY* pkey = nullptr;
  OSSL_DECODER_CTX* ctx =
      OSSL_DECODER_CTX_new_for_pkey(&pkey, "DER", "type-specific", "EC", EVP_PKEY_KEYPAIR, nullptr, nullptr);
  const uint8_t* data = der.data();
  size_t len = der.size();
  Bytes out;
  if (ctx != nullptr && OSSL_DECODER_from_data(ctx, &data, &len) == 1 && pkey != nullptr) out = encoded_point(pkey);
  OSSL_DECODER_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  return out;
}

EcDocuments ec_documents(const std::string& curve) {
  EVP_PKEY* pkey = EVP_EC_gen(curve.c_str());
  if (pkey == nullptr) throw std::runtime_error("EVP_EC_gen");
  EcDocuments out;
  out.pkcs8 = encode_pkey(pkey, EVP_PKEY_KEYPAIR, "PrivateKeyInfo");
  out.spki = encode_pkey(pkey, EVP_PKEY_PUBLIC_KEY, "SubjectPublicKeyInfo");
  out.public_point = encoded_point(pkey);
  EVP_PKEY_free(pkey);
  return out;
}

Bytes ec_public_of_document(const Bytes& der, bool is_private) {
  const uint8_t* p = der.data();
  EVP_PKEY* pkey = is_private ? d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size()))
                              : d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size()));
  Bytes out;
  // d2i leaves p after the last byte it consumed, so comparing it with the end refuses documents
  // with trailing bytes. Keys of other types are refused too.
  if (pkey != nullptr && EVP_PKEY_get_base_id(pkey) == EVP_PKEY_EC && p == der.data() + der.size()) {
    out = encoded_point(pkey);
    if (!out.empty() && (out[0] == 2 || out[0] == 3)) {
      // Report the uncompressed form whatever form the key records.
      EVP_PKEY_set_utf8_string_param(pkey, OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT,
                                     OSSL_PKEY_EC_POINT_CONVERSION_FORMAT_UNCOMPRESSED);
      out = encoded_point(pkey);
    }
  }
  EVP_PKEY_free(pkey);
  // Refusal is an expected answer here, so the errors it queued are dropped before they can show
  // up in a later check.
  ERR_clear_error();
  return out;
}

// The test is probabilistic, and an error counts as not prime. Empty input reads as zero, which is
// not prime.
bool is_prime(const Bytes& big_endian) {
  BIGNUM* bn = BN_bin2bn(big_endian.data(), static_cast<int>(big_endian.size()), nullptr);
  BN_CTX* ctx = BN_CTX_new();
  const bool prime = BN_check_prime(bn, ctx, nullptr) == 1;
  BN_CTX_free(ctx);
  BN_free(bn);
  return prime;
}

}  // namespace pk_oracle
