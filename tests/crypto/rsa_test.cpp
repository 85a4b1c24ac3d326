// RSA against the system OpenSSL (signatures, encryption and DER both ways at
// several sizes, odd ones included), the private transform's safeguards, key
// generation, and the key methods' controls.
#include "crypto/mem/mem.h"
#include "crypto/obj/obj.h"
#include "crypto/rsa/internal.h"
#include "tests/crypto/bn_util.hpp"
#include "tests/crypto/pk_oracle.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <thread>

using namespace crypto_test;

namespace {

// Frees the key at scope end, also when a failed ASSERT returns early. BIGNUMs that tests store in
// the key's fields go with it, so they must be handed over and not freed separately.
struct RsaDeleter {
  void operator()(RSA* rsa) const { RSA_free(rsa); }
};
using Rsa = std::unique_ptr<RSA, RsaDeleter>;

// The framework has no entry points for the encryption slots; these stand in.
int encrypt_init(EVP_PKEY_CTX* ctx) {
  // Sets the operation field directly, which is enough for the padding controls to accept
  // encryption modes on this context.
  ctx->operation = EVP_PKEY_OP_ENCRYPT;
  return 1;
}
int decrypt_init(EVP_PKEY_CTX* ctx) {
  ctx->operation = EVP_PKEY_OP_DECRYPT;
  return 1;
}
int run_encrypt(EVP_PKEY_CTX* ctx, uint8_t* out, size_t* out_len, const uint8_t* in, size_t in_len) {
  // Calls straight through the method table. `out_len` carries the buffer's capacity in and the
  // written length out.
  return ctx->method->encrypt(ctx, out, out_len, in, in_len);
}
int run_decrypt(EVP_PKEY_CTX* ctx, uint8_t* out, size_t* out_len, const uint8_t* in, size_t in_len) {
  return ctx->method->decrypt(ctx, out, out_len, in, in_len);
}

// OpenSSL-generated keys, made once per size.
const Bytes& oracle_key(int bits) {
  // A std::map keeps its nodes in place, so a returned reference stays valid when another size is
  // added later. The map has no lock, so tests fetch their keys before starting threads.
  static std::map<int, Bytes> keys;
  auto it = keys.find(bits);
  if (it == keys.end()) it = keys.emplace(bits, pk_oracle::rsa_generate(bits)).first;
  return it->second;
}

Rsa rsa_parse_private(const Bytes& der) {
  CBS cbs;
  CBS_init(&cbs, der.data(), der.size());
  Rsa rsa(RSA_parse_private_key(&cbs));
  EXPECT_NE(rsa, nullptr);
  // The key must use up the whole input: bytes left over mean that the DER held more than one key
  // structure.
  EXPECT_EQ(CBS_len(&cbs), 0u);
  return rsa;
}

Bytes der_of(int (*marshal)(CBB*, const RSA*), const RSA* rsa) {
  CBB cbb;
  EXPECT_TRUE(CBB_init(&cbb, 0));
  EXPECT_TRUE(marshal(&cbb, rsa));
  // The bytes are copied out before CBB_cleanup releases the buffer they live in.
  Bytes out(CBB_data(&cbb), CBB_data(&cbb) + CBB_len(&cbb));
  CBB_cleanup(&cbb);
  return out;
}

Pkey pkey_of(RSA* rsa) {
  Pkey pkey(EVP_PKEY_new());
  // set1 takes its own reference, so the caller's Rsa keeps its ownership and both handles refer
  // to the same RSA object.
  EXPECT_TRUE(EVP_PKEY_set1_RSA(pkey.get(), rsa));
  return pkey;
}

Bytes sha256(const Bytes& msg) {
  Bytes out(32);
  EXPECT_TRUE(EVP_Digest(msg.data(), msg.size(), out.data(), nullptr, EVP_sha256(), nullptr));
  return out;
}

Bytes evp_sign(EVP_PKEY* pkey, const EVP_MD* md, int padding, int salt_len, const Bytes& digest) {
  PkeyCtx ctx(EVP_PKEY_CTX_new(pkey, nullptr));
  EXPECT_TRUE(EVP_PKEY_sign_init(ctx.get()));
  EXPECT_TRUE(EVP_PKEY_CTX_set_signature_md(ctx.get(), md));
  EXPECT_TRUE(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding));
  // The salt length is set after the padding and only for PSS, because the control is refused
  // under any other padding mode.
  if (padding == RSA_PAD_PSS) {
    EXPECT_TRUE(EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), salt_len));
  }
  // The first call, with a null output, only reports the size needed. The second one signs and
  // stores the actual length, to which the buffer is then cut.
  size_t len = 0;
  EXPECT_TRUE(EVP_PKEY_sign(ctx.get(), nullptr, &len, digest.data(), digest.size()));
  Bytes sig(len);
  EXPECT_TRUE(EVP_PKEY_sign(ctx.get(), sig.data(), &len, digest.data(), digest.size()));
  sig.resize(len);
  return sig;
}

bool evp_verify(EVP_PKEY* pkey, const EVP_MD* md, int padding, int salt_len, const Bytes& digest, const Bytes& sig) {
  PkeyCtx ctx(EVP_PKEY_CTX_new(pkey, nullptr));
  EXPECT_TRUE(EVP_PKEY_verify_init(ctx.get()));
  EXPECT_TRUE(EVP_PKEY_CTX_set_signature_md(ctx.get(), md));
  EXPECT_TRUE(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding));
  if (padding == RSA_PAD_PSS) {
    EXPECT_TRUE(EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), salt_len));
  }
  const bool ok = EVP_PKEY_verify(ctx.get(), sig.data(), sig.size(), digest.data(), digest.size()) == 1;
  // A rejected signature leaves entries in the error queue. Clearing them here keeps a later
  // expect_error or expect_no_error from seeing them.
  ERR_clear_error();
  return ok;
}

}  // namespace

TEST(RsaInterop, KeysSignaturesAndEncryptionBothWays) {
  // 1025 is the awkward size: the modulus takes 129 bytes with a single bit in the first, while
  // the PSS block covers 1024 bits and so is 128 bytes, one shorter than the signature.
  for (int bits : {1025, 2048, 3072, 4096}) {
    SCOPED_TRACE(bits);
    const Bytes& der = oracle_key(bits);
    Rsa rsa = rsa_parse_private(der);
    ASSERT_NE(rsa, nullptr);
    EXPECT_EQ(RSA_bits(rsa.get()), static_cast<unsigned>(bits));
    // DER is canonical: writing the parsed key back gives the same bytes.
    EXPECT_EQ(der_of(RSA_marshal_private_key, rsa.get()), der);
    Pkey pkey = pkey_of(rsa.get());
    const Bytes spki = spki_of(pkey.get());
    EXPECT_EQ(spki, pk_oracle::public_spki(der));

    const Bytes digest = sha256(bytes_of("a message of " + std::to_string(bits) + " bits"));
    // PKCS#1 v1.5 is deterministic: both libraries give the same signature.
    const Bytes ours = evp_sign(pkey.get(), EVP_sha256(), RSA_PAD_PKCS1, 0, digest);
    EXPECT_EQ(ours, pk_oracle::sign(der, "SHA256", RSA_PAD_PKCS1, 0, digest));
    EXPECT_TRUE(pk_oracle::verify(spki, "SHA256", RSA_PAD_PKCS1, 0, digest, ours));
    // When signing, AUTO picks the longest salt that fits, for example 256 - 32 - 2 = 222 bytes
    // for a 2048-bit key with SHA-256. When verifying, it recovers the length from the block. PSS
    // signatures are randomized, so they are cross-verified here and not compared.
    for (int salt : {RSA_PSS_SALTLEN_DIGEST, RSA_PSS_SALTLEN_AUTO, 0, 20}) {
      SCOPED_TRACE(salt);
      const Bytes pss = evp_sign(pkey.get(), EVP_sha256(), RSA_PAD_PSS, salt, digest);
      EXPECT_TRUE(pk_oracle::verify(spki, "SHA256", RSA_PAD_PSS, salt, digest, pss));
      const Bytes theirs = pk_oracle::sign(der, "SHA256", RSA_PAD_PSS, salt, digest);
      EXPECT_TRUE(evp_verify(pkey.get(), EVP_sha256(), RSA_PAD_PSS, salt, digest, theirs));
      EXPECT_TRUE(evp_verify(pkey.get(), EVP_sha256(), RSA_PAD_PSS, RSA_PSS_SALTLEN_AUTO, digest, theirs));
    }
    Bytes tampered = ours;
    tampered[tampered.size() / 2] ^= 1;
    EXPECT_FALSE(evp_verify(pkey.get(), EVP_sha256(), RSA_PAD_PKCS1, 0, digest, tampered));

    // OAEP with a label and PKCS#1 v1.5 encryption, each direction.
    const Bytes msg = bytes_of("key material");
    const Bytes label = bytes_of("context label");
    for (int padding : {RSA_PAD_PKCS1, RSA_PAD_OAEP}) {
      // Both encryption paddings are randomized, so ciphertexts cannot be compared. Each library
      // decrypts what the other encrypted.
      const Bytes ct = pk_oracle::encrypt(spki, padding, "SHA256", label, msg);
      PkeyCtx dctx(EVP_PKEY_CTX_new(pkey.get(), nullptr));
      ASSERT_TRUE(decrypt_init(dctx.get()));
      ASSERT_TRUE(EVP_PKEY_CTX_set_rsa_padding(dctx.get(), padding));
      if (padding == RSA_PAD_OAEP) {
        ASSERT_TRUE(EVP_PKEY_CTX_set_rsa_oaep_md(dctx.get(), EVP_sha256()));
        // set0 hands the label to the context, which frees it later. It therefore has to be a heap
        // copy from OPENSSL_memdup, with a separate one for each context.
        uint8_t* l = static_cast<uint8_t*>(OPENSSL_memdup(label.data(), label.size()));
        ASSERT_TRUE(EVP_PKEY_CTX_set0_rsa_oaep_label(dctx.get(), l, label.size()));
      }
      Bytes pt(RSA_size(rsa.get()));
      // `len` goes in as the buffer's capacity, a full modulus, and comes back as the message
      // length.
      size_t len = pt.size();
      ASSERT_TRUE(run_decrypt(dctx.get(), pt.data(), &len, ct.data(), ct.size()));
      pt.resize(len);
      EXPECT_EQ(pt, msg);

      PkeyCtx ectx(EVP_PKEY_CTX_new(pkey.get(), nullptr));
      ASSERT_TRUE(encrypt_init(ectx.get()));
      ASSERT_TRUE(EVP_PKEY_CTX_set_rsa_padding(ectx.get(), padding));
      if (padding == RSA_PAD_OAEP) {
        ASSERT_TRUE(EVP_PKEY_CTX_set_rsa_oaep_md(ectx.get(), EVP_sha256()));
        uint8_t* l = static_cast<uint8_t*>(OPENSSL_memdup(label.data(), label.size()));
        ASSERT_TRUE(EVP_PKEY_CTX_set0_rsa_oaep_label(ectx.get(), l, label.size()));
      }
      Bytes ours_ct(RSA_size(rsa.get()));
      len = ours_ct.size();
      ASSERT_TRUE(run_encrypt(ectx.get(), ours_ct.data(), &len, msg.data(), msg.size()));
      EXPECT_EQ(pk_oracle::decrypt(der, padding, "SHA256", label, ours_ct), msg);
    }
  }
}

TEST(RsaInterop, WrongLabelsAndBlocksFailWithOneReason) {
  const Bytes& der = oracle_key(2048);
  Rsa rsa = rsa_parse_private(der);
  Pkey pkey = pkey_of(rsa.get());
  const Bytes spki = spki_of(pkey.get());
  const Bytes ct = pk_oracle::encrypt(spki, RSA_PAD_OAEP, "SHA1", bytes_of("right"), bytes_of("m"));
  // No OAEP digest is set on this context, so it uses the default, SHA-1, which matches the
  // ciphertext. That leaves the label as the only difference.
  PkeyCtx ctx(EVP_PKEY_CTX_new(pkey.get(), nullptr));
  ASSERT_TRUE(decrypt_init(ctx.get()) && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PAD_OAEP));
  uint8_t* wrong = static_cast<uint8_t*>(OPENSSL_memdup("wrong", 5));
  ASSERT_TRUE(EVP_PKEY_CTX_set0_rsa_oaep_label(ctx.get(), wrong, 5));
  Bytes out(256);
  // The capacity must cover the modulus of 256 bytes, not just the one-byte message, so 255 is
  // refused before the padding is examined.
  size_t len = 255;
  EXPECT_FALSE(run_decrypt(ctx.get(), out.data(), &len, ct.data(), ct.size()));
  expect_error(ERR_LIB_EVP, EVP_R_BUFFER_TOO_SMALL);
  len = out.size();
  EXPECT_FALSE(run_decrypt(ctx.get(), out.data(), &len, ct.data(), ct.size()));
  expect_error(ERR_LIB_RSA, RSA_R_OAEP_DECODING_ERROR);

  // A type-2 block that is not one: reasons 137 then 136; an unknown mode: 143 only.
  const Bytes raw = pk_oracle::encrypt(spki, RSA_PAD_NONE, "", {}, Bytes(256, 0x01));
  EXPECT_FALSE(RSA_decrypt(rsa.get(), &len, out.data(), out.size(), raw.data(), raw.size(), RSA_PAD_PKCS1));
  // ERR_peek_error reads the oldest entry and leaves it queued, so the inner reason is checked
  // first and expect_error then names the outer one.
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_error()), RSA_R_PKCS_DECODING_ERROR);
  expect_error(ERR_LIB_RSA, RSA_R_PADDING_CHECK_FAILED);
  EXPECT_FALSE(RSA_decrypt(rsa.get(), &len, out.data(), out.size(), raw.data(), raw.size(), 2));
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_error()), RSA_R_UNKNOWN_PADDING_TYPE);
  expect_error(ERR_LIB_RSA, RSA_R_UNKNOWN_PADDING_TYPE);
}

TEST(RsaOperations, SizesAndInputsAreCheckedBeforeAnyExponentiation) {
  Rsa rsa = rsa_parse_private(oracle_key(2048));
  const Bytes digest = sha256(bytes_of("x"));
  Bytes sig(256);
  unsigned sig_len = 0;
  ASSERT_TRUE(RSA_sign(NID_sha256, digest.data(), digest.size(), sig.data(), &sig_len, rsa.get()));
  // A 255-byte signature is refused even when its value would verify.
  if (sig[0] == 0) {
    // Dropping a leading 00 leaves the number unchanged, so nothing but the length check can
    // refuse this input. The branch runs only when the signature happens to begin with 00, about
    // once in 256.
    EXPECT_FALSE(RSA_verify(NID_sha256, digest.data(), 32, sig.data() + 1, 255, rsa.get()));
    expect_error(ERR_LIB_RSA, RSA_R_DATA_LEN_NOT_EQUAL_TO_MOD_LEN);
  }
  EXPECT_FALSE(RSA_verify(NID_sha256, digest.data(), 32, sig.data(), 255, rsa.get()));
  expect_error(ERR_LIB_RSA, RSA_R_DATA_LEN_NOT_EQUAL_TO_MOD_LEN);
  // n written out in 256 bytes is the smallest value that is out of range for the modulus.
  Bytes n_bytes(256);
  ASSERT_TRUE(BN_bn2bin_padded(n_bytes.data(), 256, rsa->n));
  EXPECT_FALSE(RSA_verify(NID_sha256, digest.data(), 32, n_bytes.data(), 256, rsa.get()));
  expect_error(ERR_LIB_RSA, RSA_R_DATA_TOO_LARGE_FOR_MODULUS);
  // The digest length has to match the hash: 20 bytes are refused for SHA-256, which needs 32.
  EXPECT_FALSE(RSA_verify_pss_mgf1(rsa.get(), digest.data(), 20, EVP_sha256(), nullptr, -1, sig.data(), 256));
  expect_error(ERR_LIB_RSA, RSA_R_INVALID_MESSAGE_LENGTH);
  size_t out_len;
  // Without padding the input must be exactly as long as the modulus and smaller than it: n itself
  // is too large, and 255 bytes are too few.
  EXPECT_FALSE(RSA_encrypt(rsa.get(), &out_len, sig.data(), 256, n_bytes.data(), 256, RSA_PAD_NONE));
  expect_error(ERR_LIB_RSA, RSA_R_DATA_TOO_LARGE_FOR_MODULUS);
  EXPECT_FALSE(RSA_encrypt(rsa.get(), &out_len, sig.data(), 256, n_bytes.data(), 255, RSA_PAD_NONE));
  expect_error(ERR_LIB_RSA, RSA_R_DATA_TOO_SMALL);
  // The output needs room for the full 256 bytes even though the input has just 32.
  EXPECT_FALSE(RSA_sign_raw(rsa.get(), &out_len, sig.data(), 255, n_bytes.data(), 32, RSA_PAD_PKCS1));
  expect_error(ERR_LIB_RSA, RSA_R_OUTPUT_BUFFER_TOO_SMALL);
  // The raw private input may be n - 1 but not n.
  Bn n_minus_1(BN_dup(rsa->n));
  ASSERT_TRUE(BN_sub_word(n_minus_1.get(), 1));
  Bytes block(256);
  ASSERT_TRUE(BN_bn2bin_padded(block.data(), 256, n_minus_1.get()));
  EXPECT_TRUE(RSA_sign_raw(rsa.get(), &out_len, sig.data(), 256, block.data(), 256, RSA_PAD_NONE));
  EXPECT_FALSE(RSA_sign_raw(rsa.get(), &out_len, sig.data(), 256, n_bytes.data(), 256, RSA_PAD_NONE));
  expect_error(ERR_LIB_RSA, RSA_R_DATA_TOO_LARGE_FOR_MODULUS);

  // A DigestInfo without the NULL parameters is a length mismatch.
  const Bytes no_null = from_hex("302f300b06096086480165030402010420");
  // The shorter prefix has 17 bytes, so the DigestInfo is 17 + 32 = 49 bytes where the verifier
  // expects 19 + 32 = 51.
  Bytes info = no_null;
  info.insert(info.end(), digest.begin(), digest.end());
  ASSERT_TRUE(RSA_sign_raw(rsa.get(), &out_len, sig.data(), 256, info.data(), info.size(), RSA_PAD_PKCS1));
  EXPECT_FALSE(RSA_verify(NID_sha256, digest.data(), 32, sig.data(), 256, rsa.get()));
  expect_error(ERR_LIB_RSA, RSA_R_BAD_SIGNATURE);
  // MD5-SHA1 signs the bare 36 bytes.
  const Bytes md5sha1(36, 0x5a);
  // 36 bytes are an MD5 digest of 16 followed by a SHA-1 digest of 20. No DigestInfo goes around
  // them, so the verifier compares the bare bytes.
  ASSERT_TRUE(RSA_sign(NID_md5_sha1, md5sha1.data(), 36, sig.data(), &sig_len, rsa.get()));
  EXPECT_TRUE(RSA_verify(NID_md5_sha1, md5sha1.data(), 36, sig.data(), 256, rsa.get()));
}

TEST(RsaPadding, BlockEdgeCases) {
  uint8_t block[64], out[64];
  size_t out_len;
  // 19 bytes are the smallest block for 8 data bytes: 00 01, eight FF, 00 and the data make 2 + 8
  // + 1 + 8.
  ASSERT_TRUE(RSA_padding_add_PKCS1_type_1(block, 19, reinterpret_cast<const uint8_t*>("12345678"), 8));
  EXPECT_TRUE(RSA_padding_check_PKCS1_type_1(out, &out_len, sizeof(out), block, 19));  // exactly 8 FF
  EXPECT_EQ(out_len, 8u);
  ASSERT_TRUE(RSA_padding_add_PKCS1_type_1(block, 18, reinterpret_cast<const uint8_t*>("1234567"), 7));
  // The FF bytes sit at indexes 2 to 9. A zero at index 9 ends the padding one byte early, below
  // the minimum of eight.
  block[9] = 0;  // seven FF
  EXPECT_FALSE(RSA_padding_check_PKCS1_type_1(out, &out_len, sizeof(out), block, 18));
  expect_error(ERR_LIB_RSA, RSA_R_BAD_PAD_BYTE_COUNT);
  ASSERT_TRUE(RSA_padding_add_PKCS1_type_1(block, 30, reinterpret_cast<const uint8_t*>("x"), 1));
  // A padding byte that is neither FF nor the closing 00 gives a different reason from padding
  // that is merely too short.
  block[5] = 0x01;
  EXPECT_FALSE(RSA_padding_check_PKCS1_type_1(out, &out_len, sizeof(out), block, 30));
  expect_error(ERR_LIB_RSA, RSA_R_BAD_FIXED_HEADER_DECRYPT);

  uint8_t* prefixed;
  size_t prefixed_len;
  int alloced;
  Bytes d20(20);
  EXPECT_FALSE(RSA_add_pkcs1_prefix(&prefixed, &prefixed_len, &alloced, NID_sha256, d20.data(), 20));
  expect_error(ERR_LIB_RSA, RSA_R_INVALID_MESSAGE_LENGTH);
  Bytes d36(36, 1);
  ASSERT_TRUE(RSA_add_pkcs1_prefix(&prefixed, &prefixed_len, &alloced, NID_md5_sha1, d36.data(), 36));
  // With no prefix to add, the result points at the caller's own digest. `alloced` being 0 tells
  // the caller not to free it.
  EXPECT_EQ(prefixed, d36.data());
  EXPECT_EQ(alloced, 0);

  // PSS on a 1024-bit key with SHA-512: the longest salt is 62 bytes.
  Rsa rsa(RSA_new());
  Bn e = bn_from_word(65537);
  // The PSS limit follows from the block size: 128 - 64 - 2 = 62 bytes of salt.
  ASSERT_TRUE(RSA_generate_key_ex(rsa.get(), 1024, e.get(), nullptr));
  Bytes digest(64, 7), em(128);
  // -2 asks for the longest salt when encoding. On checking, -2 accepts whatever length is found,
  // while an explicit length must match exactly: 62 passes and 61 fails.
  ASSERT_TRUE(RSA_padding_add_PKCS1_PSS_mgf1(rsa.get(), em.data(), digest.data(), EVP_sha512(), nullptr, -2));
  EXPECT_TRUE(RSA_verify_PKCS1_PSS_mgf1(rsa.get(), digest.data(), EVP_sha512(), nullptr, em.data(), -2));
  EXPECT_TRUE(RSA_verify_PKCS1_PSS_mgf1(rsa.get(), digest.data(), EVP_sha512(), nullptr, em.data(), 62));
  EXPECT_FALSE(RSA_verify_PKCS1_PSS_mgf1(rsa.get(), digest.data(), EVP_sha512(), nullptr, em.data(), 61));
  expect_error(ERR_LIB_RSA, RSA_R_SLEN_CHECK_FAILED);
  EXPECT_FALSE(RSA_padding_add_PKCS1_PSS_mgf1(rsa.get(), em.data(), digest.data(), EVP_sha512(), nullptr, 63));
  expect_error(ERR_LIB_RSA, RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE);
  // OAEP with SHA-256 on 128 bytes carries at most 62 data bytes.
  Bytes data(63, 1), oaep(128);
  // OAEP spends two hashes and two bytes of the block: 128 - 2 * 32 - 2 = 62.
  EXPECT_TRUE(RSA_padding_add_PKCS1_OAEP_mgf1(oaep.data(), 128, data.data(), 62, nullptr, 0, EVP_sha256(), nullptr));
  EXPECT_FALSE(RSA_padding_add_PKCS1_OAEP_mgf1(oaep.data(), 128, data.data(), 63, nullptr, 0, EVP_sha256(), nullptr));
  expect_error(ERR_LIB_RSA, RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE);
}

// Blocks crafted byte by byte: the system OpenSSL's raw private operation turns
// one into a "signature" whose public operation gives back exactly that block,
// its raw public operation into a ciphertext that decrypts to it. Each table
// holds a well-formed block beside malformed ones that differ from it only in
// the condition named, so a check that stopped looking would accept them.
namespace {

const Bytes& key_2048() {
  static const Bytes der = oracle_key(2048);
  return der;
}

Bytes raw_signature(const Bytes& block) {
  // The private operation without padding computes block^d mod n, and the verifier's public
  // operation undoes it. The block must have 256 bytes and be below n, or it would not come back
  // unchanged.
  return pk_oracle::sign(key_2048(), "", RSA_PAD_NONE, 0, block);
}

Bytes raw_ciphertext(RSA* rsa, const Bytes& block) {
  Pkey pkey = pkey_of(rsa);
  // The counterpart for decryption: block^e mod n, which the private operation turns back into the
  // block. The same length and range apply.
  return pk_oracle::encrypt(spki_of(pkey.get()), RSA_PAD_NONE, "", {}, block);
}

Bytes cat_bytes(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// n bytes none of which is zero.
Bytes nonzero_bytes(size_t n, uint32_t seed) {
  Bytes out = pattern(n, seed);
  // Zeros are replaced so that a run used as PKCS#1 padding has exactly the length asked for,
  // since the first 00 would end it.
  for (auto& b : out) b = b == 0 ? 0x5a : b;
  return out;
}

Bytes mgf1_sha1(const Bytes& seed, size_t len) {
  Bytes out(len);
  EXPECT_TRUE(PKCS1_MGF1(out.data(), len, seed.data(), seed.size(), EVP_sha1()));
  return out;
}

Bytes xor_bytes(Bytes a, const Bytes& b) {
  // `a` is a copy that becomes the result. `b` must be at least as long as `a`.
  for (size_t i = 0; i < a.size(); i++) a[i] ^= b[i];
  return a;
}

}  // namespace

TEST(RsaPadding, Pkcs1SignatureComparesTheWholeDigestInfo) {
  Rsa rsa = rsa_parse_private(key_2048());
  const Bytes digest = sha256(bytes_of("the whole DigestInfo"));
  const Bytes sha256_prefix = from_hex("3031300d060960864801650304020105000420");
  // Replaces one byte of the 19-byte prefix and appends the correct digest. The total stays at 51
  // bytes, so these rows get past the length comparison and test the contents.
  auto with_byte = [&](size_t at, uint8_t value) {
    Bytes out = sha256_prefix;
    out[at] = value;
    return cat_bytes({out, digest});
  };
  Bytes other_digest = digest;
  other_digest.back() ^= 1;
  struct Row {
    const char* what;
    Bytes info;
    int reason;  // 0: accepted
  };
  // The expected reason separates two checks. A DigestInfo of the right length, 51 bytes, with a
  // wrong byte gives MISMATCHED_SIGNATURE. Another length gives BAD_SIGNATURE: 49 bytes without
  // the NULL, 52 with a trailing byte, 32 for the bare digest.
  const Row rows[] = {
      {"the DigestInfo of SHA-256", cat_bytes({sha256_prefix, digest}), 0},
      {"SHA3-256's identifier, same length", cat_bytes({from_hex("3031300d060960864801650304020805000420"), digest}),
       RSA_R_MISMATCHED_SIGNATURE},
      {"SHA-512/256's identifier, same length", cat_bytes({from_hex("3031300d060960864801650304020605000420"), digest}),
       RSA_R_MISMATCHED_SIGNATURE},
      {"outer SEQUENCE tag", with_byte(0, 0x31), RSA_R_MISMATCHED_SIGNATURE},
      {"outer SEQUENCE length", with_byte(1, 0x32), RSA_R_MISMATCHED_SIGNATURE},
      {"OID length", with_byte(5, 0x08), RSA_R_MISMATCHED_SIGNATURE},
      {"inner SEQUENCE length", with_byte(3, 0x0e), RSA_R_MISMATCHED_SIGNATURE},
      {"first OID byte", with_byte(6, 0x61), RSA_R_MISMATCHED_SIGNATURE},
      {"last OID arc (SHA-384's)", with_byte(14, 0x02), RSA_R_MISMATCHED_SIGNATURE},
      {"NULL parameters made an empty OCTET STRING", with_byte(15, 0x04), RSA_R_MISMATCHED_SIGNATURE},
      {"digest OCTET STRING tag", with_byte(17, 0x03), RSA_R_MISMATCHED_SIGNATURE},
      {"digest OCTET STRING length", with_byte(18, 0x21), RSA_R_MISMATCHED_SIGNATURE},
      {"the digest's last byte", cat_bytes({sha256_prefix, other_digest}), RSA_R_MISMATCHED_SIGNATURE},
      {"NULL parameters omitted", cat_bytes({from_hex("302f300b06096086480165030402010420"), digest}),
       RSA_R_BAD_SIGNATURE},
      {"a byte after the digest", cat_bytes({sha256_prefix, digest, Bytes{0}}), RSA_R_BAD_SIGNATURE},
      {"the bare digest", digest, RSA_R_BAD_SIGNATURE},
  };
  // The FF run fills whatever the DigestInfo leaves: 256 - 3 - 51 = 202 bytes for the valid one.
  // The padding is therefore well formed in every row, and only the DigestInfo can cause a
  // refusal.
  for (const Row& row : rows) {
    // 00 01 FF... 00 DigestInfo
    const Bytes block = cat_bytes({Bytes{0, 1}, Bytes(256 - 3 - row.info.size(), 0xff), Bytes{0}, row.info});
    const Bytes sig = raw_signature(block);
    ASSERT_EQ(sig.size(), 256u) << row.what;
    EXPECT_EQ(RSA_verify(NID_sha256, digest.data(), digest.size(), sig.data(), sig.size(), rsa.get()), row.reason == 0)
        << row.what;
    if (row.reason == 0) {
      expect_no_error();
    } else {
      expect_error(ERR_LIB_RSA, row.reason);
    }
  }
}

TEST(RsaPadding, PssRequiresTheTrailerByte) {
  Rsa rsa = rsa_parse_private(key_2048());
  const Bytes digest = sha256(bytes_of("trailer"));
  Bytes em(256);
  // -1 makes the salt as long as the digest, 32 bytes. The encoder clears the top bit of the
  // block, which keeps it below the 2048-bit modulus and fit for the raw private operation.
  ASSERT_TRUE(RSA_padding_add_PKCS1_PSS_mgf1(rsa.get(), em.data(), digest.data(), EVP_sha256(), nullptr, -1));
  ASSERT_EQ(em.back(), 0xbc);
  // The other values differ from bc in various bits, for example bd in the lowest one and 3c in
  // the highest, so a check that masked part of the byte would let one through.
  for (const uint8_t trailer : {0xbc, 0xbd, 0x00, 0x3c, 0xcc, 0xff}) {
    Bytes block = em;
    block.back() = trailer;
    const Bytes sig = raw_signature(block);
    const bool valid = trailer == 0xbc;
    // The trailer has to be checked both when the salt length is given by the digest and when it
    // is recovered from the block.
    for (const int salt_len : {-1, -2}) {
      EXPECT_EQ(RSA_verify_pss_mgf1(rsa.get(), digest.data(), digest.size(), EVP_sha256(), nullptr, salt_len,
                                    sig.data(), sig.size()),
                valid)
          << std::hex << int{trailer};
      if (valid) {
        expect_no_error();
      } else {
        expect_error(ERR_LIB_RSA, RSA_R_LAST_OCTET_INVALID);
      }
    }
  }
}

TEST(RsaPadding, OaepDecryptionRefusesEveryMalformedBlockAlike) {
  Rsa rsa = rsa_parse_private(key_2048());
  // The block is one leading byte, the masked seed and the masked DB, so the DB has 256 - 20 - 1 =
  // 235 bytes.
  const size_t k = 256, hlen = 20, dblen = k - hlen - 1;
  Bytes lhash(hlen);
  // RSA_decrypt takes no label, so the block must carry the hash of an empty one.
  ASSERT_TRUE(EVP_Digest(nullptr, 0, lhash.data(), nullptr, EVP_sha1(), nullptr));
  const Bytes msg = bytes_of("a wrapped key");
  // DB = lHash || zeros || 01 || message, with `zeros` chosen to fill it.
  auto db_of = [&](const Bytes& hash, const Bytes& message) {
    // For the 13-byte message the zero run is 235 - 20 - 1 - 13 = 201 bytes.
    return cat_bytes({hash, Bytes(dblen - hlen - 1 - message.size(), 0), Bytes{1}, message});
  };
  Bytes wrong_hash = lhash;
  wrong_hash[7] ^= 0x40;
  Bytes stray = db_of(lhash, msg);
  // Index 25 lies in the zero run between the label hash and the 01. The decoder must refuse this
  // byte and not skip ahead to the separator.
  stray[hlen + 5] = 0x02;
  struct Row {
    const char* what;
    uint8_t leading;
    Bytes db;
    bool valid;
    Bytes message;  // when valid
  };
  // The altered leading bytes go no higher than 40. The modulus has its top bit set, so its first
  // byte is at least 80 and each block stays below it and survives the raw encryption.
  const Row rows[] = {
      {"well formed", 0, db_of(lhash, msg), true, msg},
      {"empty message", 0, db_of(lhash, {}), true, {}},
      {"leading byte 01", 0x01, db_of(lhash, msg), false, {}},
      {"leading byte 02", 0x02, db_of(lhash, msg), false, {}},
      {"leading byte 40", 0x40, db_of(lhash, msg), false, {}},
      {"label hash altered", 0, db_of(wrong_hash, msg), false, {}},
      {"nonzero byte before the 01", 0, stray, false, {}},
      {"no 01 separator", 0, cat_bytes({lhash, Bytes(dblen - hlen, 0)}), false, {}},
  };
  const Bytes seed = pattern(hlen, 77);
  for (const Row& row : rows) {
    ASSERT_EQ(row.db.size(), dblen) << row.what;
    // The order is fixed by OAEP: the seed masks the DB first, and the masked DB then yields the
    // mask for the seed. The decoder undoes the two steps in reverse.
    const Bytes masked_db = xor_bytes(row.db, mgf1_sha1(seed, dblen));
    const Bytes masked_seed = xor_bytes(seed, mgf1_sha1(masked_db, hlen));
    const Bytes block = cat_bytes({Bytes{row.leading}, masked_seed, masked_db});
    const Bytes ct = raw_ciphertext(rsa.get(), block);
    ASSERT_EQ(ct.size(), k) << row.what;
    Bytes out(k);
    size_t len = 0;
    EXPECT_EQ(RSA_decrypt(rsa.get(), &len, out.data(), out.size(), ct.data(), ct.size(), RSA_PAD_OAEP), row.valid)
        << row.what;
    if (row.valid) {
      expect_no_error();
      EXPECT_EQ(Bytes(out.begin(), out.begin() + len), row.message) << row.what;
    } else {
      // All malformed rows must give the same pair of reasons. If they differed, a caller could
      // learn which condition failed, and that is enough to decrypt messages by repeated queries.
      EXPECT_EQ(ERR_GET_REASON(ERR_peek_error()), RSA_R_OAEP_DECODING_ERROR) << row.what;
      expect_error(ERR_LIB_RSA, RSA_R_PADDING_CHECK_FAILED);
    }
  }
}

TEST(RsaPadding, Pkcs1DecryptionNeedsType2AndEightPaddingBytes) {
  Rsa rsa = rsa_parse_private(key_2048());
  const size_t k = 256;
  // The message has zero bytes of its own: only the first 00 ends the padding.
  Bytes message = pattern(k, 5);
  // A decoder that looked for the last 00, or for any but the first, would cut the message at one
  // of these positions.
  message[3] = message[9] = 0;
  // first byte, block type, `padding` nonzero bytes, then 00 and the message
  // filling the block; a padding of k - 2 bytes leaves no room for the 00.
  struct Row {
    const char* what;
    uint8_t first, type;
    size_t padding;
    bool valid;
  };
  // The limits lie at eight padding bytes, where 7 fails and 8 passes, and at k - 3 = 253, where 2
  // + 253 + 1 fills the block and the message is empty. With 254 there is no 00 left to find.
  const Row rows[] = {
      {"8 padding bytes", 0, 2, 8, true},
      {"9 padding bytes", 0, 2, 9, true},
      {"padding up to the last byte, empty message", 0, 2, k - 3, true},
      {"7 padding bytes", 0, 2, 7, false},
      {"1 padding byte", 0, 2, 1, false},
      {"no padding", 0, 2, 0, false},
      {"block type 01", 0, 1, 100, false},
      {"block type 00", 0, 0, 100, false},
      {"block type 03", 0, 3, 100, false},
      {"block type 82", 0, 0x82, 100, false},
      {"first byte 01", 1, 2, 100, false},
      {"no 00 after the padding", 0, 2, k - 2, false},
  };
  for (const Row& row : rows) {
    Bytes block =
        cat_bytes({Bytes{row.first, row.type}, nonzero_bytes(row.padding, static_cast<uint32_t>(row.padding))});
    // With 8 padding bytes the block has 10 bytes so far, and 256 - 10 - 1 = 245 remain for the
    // message. A block that is already full gets neither separator nor message.
    const size_t message_len = block.size() < k ? k - block.size() - 1 : 0;
    if (block.size() < k) {
      block.push_back(0);
      block.insert(block.end(), message.begin(), message.begin() + message_len);
    }
    ASSERT_EQ(block.size(), k) << row.what;
    const Bytes ct = raw_ciphertext(rsa.get(), block);
    ASSERT_EQ(ct.size(), k) << row.what;
    Bytes out(k);
    size_t len = 0;
    EXPECT_EQ(RSA_decrypt(rsa.get(), &len, out.data(), out.size(), ct.data(), ct.size(), RSA_PAD_PKCS1), row.valid)
        << row.what;
    if (row.valid) {
      expect_no_error();
      EXPECT_EQ(Bytes(out.begin(), out.begin() + len), Bytes(message.begin(), message.begin() + message_len))
          << row.what;
    } else {
      // Wrong type, short padding and a missing separator must look alike, because telling them
      // apart would let a caller recover plaintext through chosen ciphertexts.
      EXPECT_EQ(ERR_GET_REASON(ERR_peek_error()), RSA_R_PKCS_DECODING_ERROR) << row.what;
      expect_error(ERR_LIB_RSA, RSA_R_PADDING_CHECK_FAILED);
    }
  }
}

TEST(RsaPrivateTransform, BlindedCheckedAndCached) {
  Rsa rsa = rsa_parse_private(oracle_key(2048));
  Pkey pkey = pkey_of(rsa.get());
  const Bytes digest = sha256(bytes_of("y"));
  // Thirty-three operations draw a fresh blinding value twice.
  for (int i = 0; i < 33; i++) evp_sign(pkey.get(), EVP_sha256(), RSA_PAD_PKCS1, 0, digest);
  // The 33rd use has just drawn a new value.
  ASSERT_EQ(rsa->num_blindings, 1u);
  // One blinding value serves 32 uses. The 33rd replaces it, which puts the counter back to 0.
  // Signing in sequence reuses one cache entry, so the cache has not grown.
  EXPECT_EQ(rsa->blindings[0]->counter, 0u);

  // Concurrent signers grow the cache; every signature still verifies.
  std::vector<std::thread> threads;
  // Worker threads only count successes, and the total is compared after the join: 4 threads times
  // 5 rounds make 20. All of them share one RSA object, which is what puts its blinding cache
  // under contention.
  std::atomic<int> good{0};
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&] {
      uint8_t sig[256];
      unsigned len;
      for (int i = 0; i < 5; i++) {
        if (RSA_sign(NID_sha256, digest.data(), 32, sig, &len, rsa.get()) &&
            RSA_verify(NID_sha256, digest.data(), 32, sig, len, rsa.get())) {
          good++;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 20);
  // How many entries were added depends on how far the threads overlapped, so only the lower bound
  // is fixed.
  EXPECT_GE(rsa->num_blindings, 1u);

  // A corrupted CRT value is caught by the check against e: no output.
  Rsa bad = rsa_parse_private(oracle_key(2048));
  ASSERT_TRUE(BN_add_word(bad->dmp1, 2));
  // Called after the field is altered and before the key is used, so that no state derived from
  // the old dmp1 stays in use.
  rsa_invalidate_key(bad.get());
  uint8_t sig[256];
  unsigned sig_len;
  // A signature that is right modulo one prime and wrong modulo the other reveals a factor of n
  // through a gcd. The result must therefore be checked and withheld, not returned.
  EXPECT_FALSE(RSA_sign(NID_sha256, digest.data(), 32, sig, &sig_len, bad.get()));
  expect_error(ERR_LIB_RSA, ERR_R_INTERNAL_ERROR);
}

TEST(RsaPrivateTransform, KeysWithoutTheExponentStillBlindAndCheck) {
  Rsa full = rsa_parse_private(oracle_key(2048));
  // The d-only form of PKCS#1: e, the primes and the CRT values all zero.
  Rsa d_only(RSA_new());
  d_only->n = BN_dup(full->n);
  d_only->e = BN_new();
  d_only->d = BN_dup(full->d);
  // The fields are set to zero and not left null, because the encoder needs a value for each
  // INTEGER it writes.
  for (BIGNUM** f : {&d_only->p, &d_only->q, &d_only->dmp1, &d_only->dmq1, &d_only->iqmp}) *f = BN_new();
  const Bytes der = der_of(RSA_marshal_private_key, d_only.get());
  Rsa parsed = rsa_parse_private(der);
  ASSERT_NE(parsed, nullptr);
  // The parser records the zero exponent as a flag and a null `e`. Later code can then tell a
  // d-only key from one whose exponent was forgotten.
  EXPECT_TRUE(parsed->flags & RSA_PUBLIC_EXPONENT_ABSENT);
  EXPECT_EQ(parsed->e, nullptr);
  CBB cbb;
  ASSERT_TRUE(CBB_init(&cbb, 0));
  // With `e` null the key cannot be written back. The missing value is queued first and the
  // general encoding error after it. The CBB still has to be cleaned up after the failure.
  EXPECT_FALSE(RSA_marshal_private_key(&cbb, parsed.get()));
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_error()), RSA_R_VALUE_MISSING);
  expect_error(ERR_LIB_RSA, RSA_R_ENCODE_ERROR);
  CBB_cleanup(&cbb);

  const Bytes digest = sha256(bytes_of("z"));
  uint8_t sig[256], expect[256];
  unsigned len, expect_len;
  // PKCS#1 v1.5 signatures are deterministic, so the d-only path must give the same bytes as the
  // full key's CRT path.
  ASSERT_TRUE(RSA_sign(NID_sha256, digest.data(), 32, expect, &expect_len, full.get()));
  for (int i = 0; i < 3; i++) {
    ASSERT_TRUE(RSA_sign(NID_sha256, digest.data(), 32, sig, &len, parsed.get()));
    EXPECT_EQ(Bytes(sig, sig + len), Bytes(expect, expect + expect_len));
  }
  // Blinding was on: the cache holds a value made from d.
  ASSERT_EQ(parsed->num_blindings, 1u);
  EXPECT_FALSE(BN_is_zero(parsed->blindings[0]->A));

  // Without the flag, a missing e cannot blind.
  Rsa unflagged(RSA_new());
  unflagged->n = BN_dup(full->n);
  unflagged->d = BN_dup(full->d);
  EXPECT_FALSE(RSA_sign(NID_sha256, digest.data(), 32, sig, &len, unflagged.get()));
  expect_error(ERR_LIB_RSA, RSA_R_NO_PUBLIC_EXPONENT);
}

TEST(RsaKeyChecks, ComponentSetsExponentsAndCrtValues) {
  Rsa key = rsa_parse_private(oracle_key(2048));
  // Each case changes a fresh public key holding just n and e. The size limit on e is 33 bits:
  // 2^33 - 1 is the largest accepted value, and 2^33 + 1 is odd but has 34 bits, so its size alone
  // is at fault.
  struct Case {
    const char* what;
    std::function<void(RSA*)> change;
    int reason;  // 0: valid
  } cases[] = {
      {"e = 3", [](RSA* r) { BN_set_word(r->e, 3); }, 0},
      {"e = 2^33 - 1", [](RSA* r) { BN_set_word(r->e, (1ull << 33) - 1); }, 0},
      {"e = 1", [](RSA* r) { BN_set_word(r->e, 1); }, RSA_R_BAD_E_VALUE},
      {"e of 34 bits", [](RSA* r) { BN_set_word(r->e, (1ull << 33) + 1); }, RSA_R_BAD_E_VALUE},
      {"large e allowed",
       [](RSA* r) {
         BN_set_word(r->e, (1ull << 33) + 1);
         // The same 34-bit value passes once the flag is set, which shows that the flag lifts the
         // limit.
         r->flags |= RSA_LARGE_EXPONENT_ALLOWED;
       },
       0},
      {"even n", [](RSA* r) { BN_set_word(r->n, 10); }, RSA_R_BAD_RSA_PARAMETERS},
  };
  for (auto& c : cases) {
    Rsa pub(RSA_new());
    pub->n = BN_dup(key->n);
    pub->e = BN_dup(key->e);
    c.change(pub.get());
    EXPECT_EQ(RSA_check_key(pub.get()), c.reason == 0) << c.what;
    if (c.reason) {
      expect_error(ERR_LIB_RSA, c.reason);
    } else {
      expect_no_error();
    }
  }
  // Private-key inconsistencies.
  Rsa bad_dmp1 = rsa_parse_private(oracle_key(2048));
  // The two steps turn dmp1 into dmp1 + (p - 1). That is still congruent to d modulo p - 1, so the
  // check has to insist on the reduced value and not on congruence alone.
  ASSERT_TRUE(BN_add(bad_dmp1->dmp1, bad_dmp1->dmp1, bad_dmp1->p));
  ASSERT_TRUE(BN_sub_word(bad_dmp1->dmp1, 1));
  EXPECT_FALSE(RSA_check_key(bad_dmp1.get()));
  expect_error(ERR_LIB_RSA, RSA_R_CRT_VALUES_INCORRECT);
  Rsa bad_iqmp = rsa_parse_private(oracle_key(2048));
  // iqmp must give 1 when multiplied by q modulo p. Setting it to p makes the product 0.
  ASSERT_TRUE(BN_copy(bad_iqmp->iqmp, bad_iqmp->p));
  EXPECT_FALSE(RSA_check_key(bad_iqmp.get()));
  expect_error(ERR_LIB_RSA, RSA_R_CRT_VALUES_INCORRECT);
  Rsa no_q = rsa_parse_private(oracle_key(2048));
  BN_free(no_q->q);
  // Cleared after BN_free so that the RSA destructor does not free it again. A key with p but no q
  // is refused as an incomplete set.
  no_q->q = nullptr;
  EXPECT_FALSE(RSA_check_key(no_q.get()));
  expect_error(ERR_LIB_RSA, RSA_R_BAD_RSA_PARAMETERS);

  // Modulus size limit.
  Rsa big(RSA_new());
  big->n = BN_new();
  big->e = bn_from_word(65537).release();
  // Setting bit 16383 gives a number of 16384 bits, the largest size accepted, and adding 1 makes
  // it odd. Setting bit 16384 below takes it one bit over the limit.
  ASSERT_TRUE(BN_set_bit(big->n, 16383) && BN_add_word(big->n, 1));
  EXPECT_TRUE(RSA_check_key(big.get()));
  ASSERT_TRUE(BN_set_bit(big->n, 16384));
  EXPECT_FALSE(RSA_check_key(big.get()));
  expect_error(ERR_LIB_RSA, RSA_R_MODULUS_TOO_LARGE);

  // The FIPS check wants 2^16 < e and passes a generated key with e = 65537.
  Rsa e3(RSA_new());
  e3->n = BN_dup(key->n);
  // release() passes the BIGNUM to the key, which frees it. The exponent 3 is valid for the
  // ordinary check and fails only the stricter one.
  e3->e = bn_from_word(3).release();
  EXPECT_TRUE(RSA_check_key(e3.get()));
  EXPECT_FALSE(RSA_check_fips(e3.get()));
  expect_error(ERR_LIB_RSA, RSA_R_PUBLIC_KEY_VALIDATION_FAILED);
  EXPECT_TRUE(RSA_check_fips(key.get()));
}

TEST(RsaKeygen, SizesExponentsErrorsAndCallbacks) {
  Bn e = bn_from_word(65537);
  Rsa rsa(RSA_new());
  // A request for 1090 bits yields a 1024-bit key, so the size is rounded down and not refused.
  ASSERT_TRUE(RSA_generate_key_ex(rsa.get(), 1090, e.get(), nullptr));
  EXPECT_EQ(RSA_bits(rsa.get()), 1024u);
  EXPECT_GT(BN_cmp(rsa->p, rsa->q), 0);
  Bn diff = new_bn(), bound = new_bn();
  // The primes must differ by more than 2^(512 - 100) = 2^412, since primes that lie too close
  // together let n be factored quickly.
  ASSERT_TRUE(BN_sub(diff.get(), rsa->p, rsa->q) && BN_set_bit(bound.get(), 512 - 100));
  EXPECT_GT(BN_cmp(diff.get(), bound.get()), 0);
  // Bit 412 is still set from the previous step, so the bound is now 2^512 + 2^412 and d has to
  // exceed that.
  ASSERT_TRUE(BN_set_bit(bound.get(), 512));
  EXPECT_GT(BN_cmp(rsa->d, bound.get()), 0);
  EXPECT_TRUE(RSA_check_key(rsa.get()));
  // Despite its name, the buffer holds the prime p, which the oracle tests independently.
  Bytes n_bytes(BN_num_bytes(rsa->p));
  BN_bn2bin(rsa->p, n_bytes.data());
  EXPECT_TRUE(pk_oracle::is_prime(n_bytes));

  // An error queued before the call is still there after a success.
  ERR_clear_error();
  ERR_put_error(ERR_LIB_BN, 0, BN_R_NO_INVERSE, __FILE__, __LINE__);
  Rsa small(RSA_new());
  ASSERT_TRUE(RSA_generate_key_ex(small.get(), 256, e.get(), nullptr));
  EXPECT_EQ(RSA_bits(small.get()), 256u);
  // Oldest and newest entries being the same shows that the call added nothing of its own, even if
  // it had to retry inside.
  EXPECT_EQ(ERR_peek_error(), ERR_PACK(ERR_LIB_BN, BN_R_NO_INVERSE));
  EXPECT_EQ(ERR_peek_last_error(), ERR_PACK(ERR_LIB_BN, BN_R_NO_INVERSE));
  ERR_clear_error();

  Rsa keep(RSA_new());
  // 255 is just under the minimum, as the 256-bit key above succeeded.
  EXPECT_FALSE(RSA_generate_key_ex(keep.get(), 255, e.get(), nullptr));
  expect_error(ERR_LIB_RSA, RSA_R_KEY_SIZE_TOO_SMALL);
  Bn e33 = new_bn();
  // e = 2^32 + 1 has 33 bits. Key generation refuses it although RSA_check_key accepts exponents
  // of that length.
  ASSERT_TRUE(BN_set_bit(e33.get(), 32) && BN_add_word(e33.get(), 1));
  EXPECT_FALSE(RSA_generate_key_ex(keep.get(), 1024, e33.get(), nullptr));
  expect_error(ERR_LIB_RSA, RSA_R_BAD_E_VALUE);
  // A failed generation leaves the caller's key as it was, with no modulus filled in.
  EXPECT_EQ(keep->n, nullptr);
  EXPECT_FALSE(RSA_generate_key_fips(keep.get(), 3000, nullptr));
  expect_error(ERR_LIB_RSA, RSA_R_BAD_RSA_PARAMETERS);

  // An even e never yields a prime: four attempts, then failure with 141 queued.
  ERR_put_error(ERR_LIB_BN, 0, BN_R_NO_INVERSE, __FILE__, __LINE__);
  Bn even = bn_from_word(4);
  // p - 1 is even for every odd prime p, so it shares the factor 2 with e = 4 and no candidate can
  // have an inverse exponent. The error queued earlier must survive, with the new one behind it.
  EXPECT_FALSE(RSA_generate_key_ex(keep.get(), 256, even.get(), nullptr));
  EXPECT_EQ(ERR_peek_error(), ERR_PACK(ERR_LIB_BN, BN_R_NO_INVERSE));
  EXPECT_EQ(ERR_peek_last_error(), ERR_PACK(ERR_LIB_RSA, ERR_R_BN_LIB));
  ERR_clear_error();

  // A callback answering 0 stops at once, without drawing further candidates.
  struct Count {
    int events = 0;
  } count;
  BN_GENCB cb;
  BN_GENCB_set(
      &cb,
      [](int, int, BN_GENCB* gencb) {
        // The lambda captures nothing, so that it converts to a C function pointer. The counter
        // reaches it through the callback's `arg`.
        static_cast<Count*>(gencb->arg)->events++;
        return 0;
      },
      &count);
  EXPECT_FALSE(RSA_generate_key_ex(keep.get(), 1024, e.get(), &cb));
  EXPECT_EQ(count.events, 1);
  ERR_clear_error();
}

TEST(RsaEvp, ControlsDefaultsAndRestrictedPssKeys) {
  Rsa rsa = rsa_parse_private(oracle_key(2048));
  Pkey pkey = pkey_of(rsa.get());
  PkeyCtx sign(EVP_PKEY_CTX_new(pkey.get(), nullptr));
  ASSERT_TRUE(EVP_PKEY_sign_init(sign.get()));
  // OAEP is an encryption padding, so a context set up for signing refuses it.
  EXPECT_FALSE(EVP_PKEY_CTX_set_rsa_padding(sign.get(), RSA_PAD_OAEP));
  expect_error(ERR_LIB_EVP, EVP_R_INVALID_PADDING_MODE);
  // The padding is not PSS yet, so a salt length is refused whatever its value.
  EXPECT_FALSE(EVP_PKEY_CTX_set_rsa_pss_saltlen(sign.get(), 20));
  expect_error(ERR_LIB_EVP, EVP_R_INVALID_PSS_SALTLEN);
  ASSERT_TRUE(EVP_PKEY_CTX_set_signature_md(sign.get(), EVP_sha256()));
  // Raw RSA has no place for a digest identifier, so this padding is refused once a digest has
  // been chosen.
  EXPECT_FALSE(EVP_PKEY_CTX_set_rsa_padding(sign.get(), RSA_PAD_NONE));
  expect_error(ERR_LIB_EVP, EVP_R_INVALID_OPERATION);
  // The rows run in order on one context and build on each other: "pss" comes first because the
  // salt rows need it. A result of 1 means accepted, -2 an unusable name or value, and 0 a missing
  // value. An unknown name queues no error.
  struct Text {
    const char* name;
    const char* value;
    int result;
    int reason;
  } texts[] = {
      {"rsa_padding_mode", "pss", 1, 0},
      {"rsa_pss_saltlen", "-1", -2, EVP_R_INVALID_CONTROL_VALUE},
      {"rsa_pss_saltlen", "digest", 1, 0},
      {"rsa_pss_saltlen", "32xyz", 1, 0},
      {"rsa_padding_mode", "nope", -2, EVP_R_UNKNOWN_PADDING_NAME},
      {"unknown", "1", -2, 0},
      {"rsa_padding_mode", nullptr, 0, EVP_R_VALUE_MISSING_FOR_CONTROL},
  };
  for (const auto& t : texts) {
    EXPECT_EQ(sign->method->ctrl_str(sign.get(), t.name, t.value), t.result) << t.name;
    if (t.reason) {
      expect_error(ERR_LIB_EVP, t.reason);
    } else {
      expect_no_error();
    }
  }
  int salt;
  ASSERT_TRUE(EVP_PKEY_CTX_get_rsa_pss_saltlen(sign.get(), &salt));
  // The number before "xyz" was taken, and none of the refused rows after it changed the setting.
  EXPECT_EQ(salt, 32);

  PkeyCtx enc(EVP_PKEY_CTX_new(pkey.get(), nullptr));
  ASSERT_TRUE(encrypt_init(enc.get()));
  // The spelling "oeap" is accepted as well and selects the same padding.
  EXPECT_EQ(enc->method->ctrl_str(enc.get(), "rsa_padding_mode", "oeap"), 1);
  int padding;
  ASSERT_TRUE(EVP_PKEY_CTX_get_rsa_padding(enc.get(), &padding));
  EXPECT_EQ(padding, RSA_PAD_OAEP);

  PkeyCtx gen(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
  ASSERT_TRUE(EVP_PKEY_keygen_init(gen.get()));
  EXPECT_FALSE(EVP_PKEY_CTX_set_rsa_keygen_bits(gen.get(), 255));
  expect_error(ERR_LIB_EVP, EVP_R_INVALID_KEYBITS);

  // A key restricted by its PSS parameters to SHA-256 and salt 32.
  Rsa pss_rsa = rsa_parse_private(oracle_key(2048));
  // The parameters are stored in the RSA object itself, which then owns them. This must happen
  // before the key is wrapped and its context initialized, because init reads them.
  ASSERT_TRUE(RSASSA_PSS_PARAMS_create(EVP_sha256(), EVP_sha256(), 32, &pss_rsa->pss));
  Pkey pss_key(EVP_PKEY_new());
  // EVP_PKEY_assign takes over the reference without adding one, hence release().
  ASSERT_TRUE(EVP_PKEY_assign(pss_key.get(), EVP_PKEY_RSA_PSS, pss_rsa.release()));
  PkeyCtx pss(EVP_PKEY_CTX_new(pss_key.get(), nullptr));
  ASSERT_NE(pss, nullptr);
  ASSERT_TRUE(EVP_PKEY_sign_init(pss.get()));
  ASSERT_TRUE(EVP_PKEY_CTX_get_rsa_pss_saltlen(pss.get(), &salt));
  // The test has set nothing so far, so this 32 comes from the key's parameters.
  EXPECT_EQ(salt, 32);
  // The key's salt length is a minimum: 20 is too short, while -2 signs with the longest salt, 222
  // bytes here, and so satisfies it.
  EXPECT_FALSE(EVP_PKEY_CTX_set_rsa_pss_saltlen(pss.get(), 20));
  expect_error(ERR_LIB_EVP, EVP_R_INVALID_PSS_SALTLEN);
  EXPECT_TRUE(EVP_PKEY_CTX_set_rsa_pss_saltlen(pss.get(), -2));
  EXPECT_FALSE(EVP_PKEY_CTX_set_signature_md(pss.get(), EVP_sha384()));
  expect_error(ERR_LIB_EVP, EVP_R_INVALID_PSS_MD);
  EXPECT_FALSE(EVP_PKEY_CTX_set_rsa_padding(pss.get(), RSA_PAD_PKCS1));
  expect_error(ERR_LIB_EVP, EVP_R_INVALID_PADDING_MODE);
  Bytes digest = sha256(bytes_of("pss"));
  Bytes sig(256);
  size_t sig_len = sig.size();
  // Neither digest nor padding was set successfully by the test, so the signature relies on what
  // init took from the key.
  ASSERT_TRUE(EVP_PKEY_sign(pss.get(), sig.data(), &sig_len, digest.data(), 32));
  EXPECT_TRUE(pk_oracle::verify(pk_oracle::public_spki(oracle_key(2048)), "SHA256", RSA_PAD_PSS, -2, digest, sig));

  // Parameters that demand a salt longer than the key allows fail at init.
  Rsa long_salt = rsa_parse_private(oracle_key(2048));
  // A 2048-bit key with SHA-256 leaves room for 256 - 32 - 2 = 222 bytes of salt, so 300 can never
  // be met.
  ASSERT_TRUE(RSASSA_PSS_PARAMS_create(EVP_sha256(), nullptr, 300, &long_salt->pss));
  Pkey long_key(EVP_PKEY_new());
  ASSERT_TRUE(EVP_PKEY_assign(long_key.get(), EVP_PKEY_RSA_PSS, long_salt.release()));
  PkeyCtx long_ctx(EVP_PKEY_CTX_new(long_key.get(), nullptr));
  EXPECT_FALSE(EVP_PKEY_sign_init(long_ctx.get()));
  expect_error(ERR_LIB_EVP, EVP_R_INVALID_PSS_SALT_LEN);
}

TEST(RsaDer, PublicKeysPssParametersAndKeyInfos) {
  Rsa key = rsa_parse_private(oracle_key(2048));
  uint8_t* pub = nullptr;
  size_t pub_len = 0;
  ASSERT_TRUE(RSA_public_key_to_bytes(&pub, &pub_len, key.get()));
  Bytes der(pub, pub + pub_len);
  // RSA_public_key_to_bytes allocates the buffer. It is copied first and then freed by the caller.
  OPENSSL_free(pub);
  Rsa back(RSA_public_key_from_bytes(der.data(), der.size()));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(BN_cmp(back->n, key->n), 0);
  Bytes extra = der;
  extra.push_back(0);
  EXPECT_EQ(RSA_public_key_from_bytes(extra.data(), extra.size()), nullptr);
  expect_error(ERR_LIB_RSA, RSA_R_BAD_ENCODING);
  CBS cbs;
  CBS_init(&cbs, extra.data(), extra.size());
  // The CBS parser reads one key and leaves the rest to its caller, here the one added byte. The
  // from_bytes form refused the same input.
  Rsa prefix(RSA_parse_public_key(&cbs));
  EXPECT_NE(prefix, nullptr);
  EXPECT_EQ(CBS_len(&cbs), 1u);
  struct Bad {
    const char* hex;
    int lib, reason;
  } bad[] = {
      {"300602018102010303", ERR_LIB_BN, BN_R_NEGATIVE_NUMBER},     // negative n
      {"300602010a020103", ERR_LIB_RSA, RSA_R_BAD_RSA_PARAMETERS},  // even n
      {"3009020109020103020101", ERR_LIB_RSA, RSA_R_BAD_ENCODING},  // third INTEGER
  };
  for (const auto& b : bad) {
    const Bytes bytes = from_hex(b.hex);
    Rsa parsed(RSA_public_key_from_bytes(bytes.data(), bytes.size()));
    EXPECT_EQ(parsed, nullptr) << b.hex;
    // The oldest entry is the one compared, because it names the cause. Outer layers may queue
    // more general reasons after it.
    EXPECT_EQ(ERR_peek_error(), ERR_PACK(b.lib, b.reason)) << b.hex;
    ERR_clear_error();
  }
  // The sequence holds nothing but version 1, so the version has to be refused before the missing
  // integers are noticed.
  const Bytes v1 = from_hex("3003020101");
  CBS_init(&cbs, v1.data(), v1.size());
  EXPECT_EQ(RSA_parse_private_key(&cbs), nullptr);
  expect_error(ERR_LIB_RSA, RSA_R_BAD_VERSION);

  // RSASSA-PSS parameters: an empty SEQUENCE reads back as the defaults.
  struct Pss {
    const char* hex;
    int reason;  // 0: accepted
  } params[] = {
      {"3000", 0},
      {"3011a00f300d06096086480165030402010500", 0},               // SHA-256 with NULL
      {"300fa00d300b0609608648016503040201", 0},                   // SHA-256 without
      {"300fa00d300b0609608648016503040206", RSA_R_BAD_ENCODING},  // SHA-512/256
      {"3005a203020101", 0},
      {"3005a2030201ff", RSA_R_INVALID_PSS_SALT_LEN},
      {"3005a303020102", RSA_R_INVALID_PSS_TRAILER},
  };
  for (const auto& p : params) {
    const Bytes bytes = from_hex(p.hex);
    CBS_init(&cbs, bytes.data(), bytes.size());
    // Starts as null so that the free at the end of the loop has a defined pointer even when
    // parsing fails.
    RSASSA_PSS_PARAMS* out = nullptr;
    EXPECT_EQ(RSASSA_PSS_parse_params(&cbs, &out), p.reason == 0) << p.hex;
    if (p.reason) {
      expect_error(ERR_LIB_RSA, p.reason);
    } else {
      const EVP_MD *md, *mgf1;
      int salt;
      EXPECT_TRUE(RSASSA_PSS_PARAMS_get(out, &md, &mgf1, &salt));
      // For an absent field the standard's defaults apply: SHA-1 for both hashes and a salt of 20
      // bytes.
      if (std::string(p.hex) == "3000") {
        EXPECT_EQ(md, EVP_sha1());
        EXPECT_EQ(mgf1, EVP_sha1());
        EXPECT_EQ(salt, 20);
      }
    }
    RSASSA_PSS_PARAMS_free(out);
  }
  RSASSA_PSS_PARAMS* created = nullptr;
  EXPECT_FALSE(RSASSA_PSS_PARAMS_create(EVP_sha256(), nullptr, -1, &created));
  // No digests and a salt of -2 describe no restriction at all. The call succeeds and leaves the
  // pointer null, so callers must not take success to mean that an object exists.
  EXPECT_TRUE(RSASSA_PSS_PARAMS_create(nullptr, nullptr, -2, &created));
  EXPECT_EQ(created, nullptr);

  // SubjectPublicKeyInfo parameters: NULL or absent only; PKCS#8 needs NULL.
  Pkey pkey = pkey_of(key.get());
  Bytes spki = spki_of(pkey.get());
  CBS_init(&cbs, spki.data(), spki.size());
  Pkey parsed(EVP_parse_public_key(&cbs));
  ASSERT_NE(parsed, nullptr);
  EXPECT_EQ(parsed->type, EVP_PKEY_RSA);
  // pub_cmp returns 1 for equal keys, unlike BN_cmp, which returns 0.
  EXPECT_EQ(parsed->asn1_method->pub_cmp(parsed.get(), pkey.get()), 1);
  // Drop the NULL (05 00): lengths shrink by two at both outer levels.
  Bytes absent = spki;
  // Skips the outer header 30 82 xx xx (4 bytes), the AlgorithmIdentifier header (2), the OID
  // header (2) and its 9 bytes, which puts the NULL at index 17.
  const size_t null_at = 4 + 2 + 2 + 9;
  ASSERT_EQ(absent[null_at], 0x05);
  absent.erase(absent.begin() + null_at, absent.begin() + null_at + 2);
  absent[5] -= 2;  // AlgorithmIdentifier length
  // Index 3 is the low byte of the two-byte length. Nothing is borrowed from the high byte, so
  // this works while the low byte is at least 2.
  absent[3] -= 2;  // outer length (two length bytes, 82 xx xx)
  CBS_init(&cbs, absent.data(), absent.size());
  Pkey parsed_absent(EVP_parse_public_key(&cbs));
  EXPECT_NE(parsed_absent, nullptr);
  Bytes int_params = spki;
  // Only the tag changes, so all lengths still agree and the refusal must come from the
  // parameter's type.
  int_params[null_at] = 0x02;  // INTEGER 0-length: not a NULL
  CBS_init(&cbs, int_params.data(), int_params.size());
  EXPECT_EQ(EVP_parse_public_key(&cbs), nullptr);
  ERR_clear_error();
  // The pointer is the very object given to set1, not a copy, so changes made through one handle
  // show through the other.
  EXPECT_EQ(EVP_PKEY_get0_RSA(pkey.get()), key.get());
  Pkey dsa_key(EVP_PKEY_new());
  ASSERT_TRUE(EVP_PKEY_set_type(dsa_key.get(), EVP_PKEY_DSA));
  EXPECT_EQ(EVP_PKEY_get0_RSA(dsa_key.get()), nullptr);
  expect_error(ERR_LIB_EVP, EVP_R_EXPECTING_AN_RSA_KEY);
}
