// The key framework's checks and registries, the HKDF and HMAC key methods,
// digest-and-sign with HMAC keys, and key parsing.
#include "crypto/evp/methods.h"
#include "crypto/kdf/kdf.h"
#include "crypto/mem/mem.h"
#include "tests/crypto/bn_util.hpp"
#include "tests/crypto/oracle.hpp"
#include "tests/crypto/test_util.hpp"

#include <gtest/gtest.h>

#include <functional>

using namespace crypto_test;

namespace {

// The context is ready for derivation but has no digest or key, so the error cases can leave out
// exactly one of them. Controls are accepted because the init has already chosen the operation.
PkeyCtx hkdf_ctx() {
  PkeyCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
  EXPECT_NE(ctx, nullptr);
  EXPECT_TRUE(EVP_PKEY_derive_init(ctx.get()));
  return ctx;
}

// Generation for HMAC draws nothing at random: it makes a key object from the bytes handed over by
// the control, with their length as the integer argument. Skipping that control is an error, which
// the table below checks.
Pkey hmac_key(const Bytes& bytes) {
  PkeyCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HMAC, nullptr));
  EXPECT_TRUE(EVP_PKEY_keygen_init(ctx.get()));
  EXPECT_EQ(EVP_PKEY_CTX_ctrl(ctx.get(), EVP_PKEY_HMAC, EVP_PKEY_OP_KEYGEN, EVP_PKEY_CTRL_SET_MAC_KEY,
                              static_cast<int>(bytes.size()), const_cast<uint8_t*>(bytes.data())),
            1);
  EVP_PKEY* key = nullptr;
  EXPECT_TRUE(EVP_PKEY_keygen(ctx.get(), &key));
  return Pkey(key);
}

}  // namespace

TEST(KeyFramework, RegistriesHoldEveryKeyType) {
  const EVP_PKEY_ASN1_METHOD* const* asn1 = ROZUZ_non_fips_pkey_evp_asn1_methods();
  // Positions are tested as well as membership, so adding or moving a type means changing this
  // list. It must have at least ASN1_EVP_PKEY_METHODS entries, because that constant bounds the
  // loop.
  const int order[] = {6, 912, 408, 116, 949, 948, 993, 970, 855, 28, 997};
  for (int i = 0; i < ASN1_EVP_PKEY_METHODS; i++) EXPECT_EQ(asn1[i]->pkey_id, order[i]) << i;
  EXPECT_STREQ(hmac_asn1_meth.name, "HMAC");
  EXPECT_STREQ(hmac_asn1_meth.info, "OpenSSL HMAC method");
  EXPECT_EQ(pqdsa_asn1_meth.oid_len, 8);
  EXPECT_EQ(PQDSA_find_asn1_by_nid(995), &pqdsa_asn1_meth);
  // 993 stands in the table above with an entry of its own, yet the PQDSA lookup must not claim
  // it.
  EXPECT_EQ(PQDSA_find_asn1_by_nid(993), nullptr);
  const EVP_PKEY_METHOD* const* others = ROZUZ_non_fips_pkey_evp_methods();
  EXPECT_EQ(others[0]->pkey_id, 948);
  EXPECT_EQ(others[1]->pkey_id, 28);
  EXPECT_EQ(others[2]->pkey_id, 116);
}

TEST(KeyFramework, KeysAndTypes) {
  Pkey fresh(EVP_PKEY_new());
  // A key without a type has no method to build a context from. The result is null, with nothing
  // put on the error queue.
  EXPECT_EQ(EVP_PKEY_CTX_new(fresh.get(), nullptr), nullptr);
  expect_no_error();
  EXPECT_EQ(EVP_PKEY_size(nullptr), 0);
  // With a null key the call just answers whether the type is supported. HKDF is not a key type
  // here, although a context can be made for it by id, as hkdf_ctx does.
  EXPECT_EQ(EVP_PKEY_set_type(nullptr, EVP_PKEY_HMAC), 1);
  EXPECT_EQ(EVP_PKEY_set_type(nullptr, EVP_PKEY_HKDF), 0);
  EXPECT_STREQ(ERR_peek_last_error_data(), "algorithm 969");
  expect_error(ERR_LIB_EVP, EVP_R_UNSUPPORTED_ALGORITHM);
  // Assigning a null key reports failure but still sets the type. The comparisons below rely on
  // this, as they use fresh as an HMAC key.
  EXPECT_EQ(EVP_PKEY_assign(fresh.get(), EVP_PKEY_HMAC, nullptr), 0);
  EXPECT_EQ(EVP_PKEY_id(fresh.get()), EVP_PKEY_HMAC);
  EXPECT_EQ(fresh->key, nullptr);

  Pkey a(EVP_PKEY_new());
  Pkey b(EVP_PKEY_new());
  EVP_PKEY_set_type(a.get(), EVP_PKEY_RSA);
  EVP_PKEY_set_type(b.get(), EVP_PKEY_RSA);
  // The two results differ in meaning: -2 for a shared type whose parameters cannot be compared,
  // -1 for two different types.
  EXPECT_EQ(EVP_PKEY_cmp_parameters(a.get(), b.get()), -2);
  EXPECT_EQ(EVP_PKEY_cmp_parameters(a.get(), fresh.get()), -1);
  EXPECT_EQ(EVP_PKEY_up_ref(a.get()), 1);
  // This gives back the reference just taken and leaves the count at 1, so the smart pointer still
  // has its own to release.
  EVP_PKEY_free(a.get());
  EXPECT_EQ(a->references, 1u);
  EXPECT_EQ(EVP_PKEY_copy_parameters(a.get(), fresh.get()), 0);
  expect_error(ERR_LIB_EVP, EVP_R_DIFFERENT_KEY_TYPES);
}

TEST(KeyFramework, ContextErrorsByTable) {
  struct Case {
    const char* what;
    // Returns 0 for the expected failure. Calls that yield a pointer compare it with nullptr, so a
    // null result also becomes 0.
    std::function<int()> call;
    int library, reason;
  };
  const Case cases[] = {
      {"unknown type",
       [] {
         EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(12345, nullptr);
         // The error text is read inside the call, while the entry is still queued and before the
         // loop checks the library and reason.
         EXPECT_STREQ(ERR_peek_last_error_data(), "algorithm 12345");
         return ctx != nullptr;
       },
       ERR_LIB_EVP, EVP_R_UNSUPPORTED_ALGORITHM},
      {"control before any operation",
       [] {
         // Made directly because hkdf_ctx would already have run the init whose absence is tested.
         PkeyCtx fresh(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
         return EVP_PKEY_CTX_ctrl(fresh.get(), -1, -1, EVP_PKEY_CTRL_HKDF_MODE, 1, nullptr);
       },
       ERR_LIB_EVP, EVP_R_NO_OPERATION_SET},
      {"control for another key type",
       [] { return EVP_PKEY_CTX_ctrl(hkdf_ctx().get(), EVP_PKEY_HMAC, -1, EVP_PKEY_CTRL_HKDF_MODE, 1, nullptr); },
       ERR_LIB_EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_KEY},
      {"control for another operation",
       [] { return EVP_PKEY_CTX_ctrl(hkdf_ctx().get(), -1, EVP_PKEY_OP_SIGN, EVP_PKEY_CTRL_HKDF_MODE, 1, nullptr); },
       ERR_LIB_EVP, EVP_R_OPERATION_MISMATCH},
      {"control on nothing", [] { return EVP_PKEY_CTX_ctrl(nullptr, -1, -1, 1, 0, nullptr); }, ERR_LIB_EVP,
       EVP_R_COMMAND_NOT_SUPPORTED},
      {"unknown HKDF command", [] { return EVP_PKEY_CTX_ctrl(hkdf_ctx().get(), -1, -1, 4200, 0, nullptr); },
       ERR_LIB_EVP, EVP_R_COMMAND_NOT_SUPPORTED},
      {"HKDF mode out of range", [] { return EVP_PKEY_CTX_hkdf_mode(hkdf_ctx().get(), 3); }, ERR_LIB_EVP,
       EVP_R_OPERATION_MISMATCH},
      {"sign on a derivation method", [] { return EVP_PKEY_sign_init(hkdf_ctx().get()); }, ERR_LIB_EVP,
       EVP_R_OPERATION_NOT_SUPPORTED_FOR_KEY},
      {"keygen on a context set up for derivation",
       [] {
         PkeyCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HMAC, nullptr));
         EVP_PKEY_keygen_init(ctx.get());
         // The field is overwritten by hand after a valid keygen init. The method does support key
         // generation, so the failure comes from the recorded operation and not from a missing
         // function.
         ctx->operation = EVP_PKEY_OP_DERIVE;
         EVP_PKEY* out = nullptr;
         return EVP_PKEY_keygen(ctx.get(), &out);
       },
       ERR_LIB_EVP, EVP_R_OPERATION_NOT_INITIALIZED},
      {"derive without digest",
       [] {
         // Neither digest nor key is set here, so the expected reason also fixes the order of the
         // checks: the missing digest is reported first.
         auto ctx = hkdf_ctx();
         uint8_t out[8];
         size_t len = 8;
         return EVP_PKEY_derive(ctx.get(), out, &len);
       },
       ERR_LIB_EVP, EVP_R_MISSING_PARAMETERS},
      {"derive without key",
       [] {
         auto ctx = hkdf_ctx();
         // The digest is now present, which moves the failure on to the missing key.
         EVP_PKEY_CTX_ctrl(ctx.get(), -1, -1, EVP_PKEY_CTRL_HKDF_MD, 0, const_cast<EVP_MD*>(EVP_sha256()));
         uint8_t out[8];
         size_t len = 8;
         return EVP_PKEY_derive(ctx.get(), out, &len);
       },
       ERR_LIB_EVP, EVP_R_NO_KEY_SET},
      {"extract into a short buffer",
       [] {
         auto ctx = hkdf_ctx();
         EVP_PKEY_CTX_hkdf_mode(ctx.get(), EVP_PKEY_HKDF_MODE_EXTRACT_ONLY);
         EVP_PKEY_CTX_ctrl(ctx.get(), -1, -1, EVP_PKEY_CTRL_HKDF_MD, 0, const_cast<EVP_MD*>(EVP_sha256()));
         EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), reinterpret_cast<const uint8_t*>("k"), 1);
         uint8_t out[32];
         // Extraction with SHA-256 yields 32 bytes, so a stated length of 31 is one too few,
         // although the array itself would hold the result.
         size_t len = 31;
         return EVP_PKEY_derive(ctx.get(), out, &len);
       },
       ERR_LIB_EVP, EVP_R_BUFFER_TOO_SMALL},
      {"unknown digest name", [] { return EVP_PKEY_CTX_md(hkdf_ctx().get(), EVP_PKEY_OP_DERIVE, 4111, "sha999"); },
       ERR_LIB_EVP, EVP_R_INVALID_DIGEST_NAME},
      {"peer for HKDF, whose control knows no peers",
       [] {
         Pkey peer(EVP_PKEY_new());
         return EVP_PKEY_derive_set_peer(hkdf_ctx().get(), peer.get());
       },
       ERR_LIB_EVP, EVP_R_COMMAND_NOT_SUPPORTED},
      {"peer on a context not set up",
       [] {
         Pkey peer(EVP_PKEY_new());
         // Without the derive init the reason is the missing operation, where the previous case
         // got as far as the method's control.
         PkeyCtx fresh(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
         return EVP_PKEY_derive_set_peer(fresh.get(), peer.get());
       },
       ERR_LIB_EVP, EVP_R_OPERATION_NOT_INITIALIZED},
      {"HMAC key generation without key material",
       [] {
         PkeyCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HMAC, nullptr));
         EVP_PKEY_keygen_init(ctx.get());
         EVP_PKEY* out = nullptr;
         const int ret = EVP_PKEY_keygen(ctx.get(), &out);
         // A failed generation must leave the output pointer null, so there is nothing to free.
         EXPECT_EQ(out, nullptr);
         return ret;
       },
       ERR_LIB_EVP, EVP_R_NO_KEY_SET},
      {"HMAC key copy from nothing", [] { return HMAC_KEY_copy(nullptr, nullptr); }, ERR_LIB_CRYPTO,
       ERR_R_NULL_ARGUMENT},
      {"raw public key of an unsupported type",
       [] { return EVP_PKEY_new_raw_public_key(EVP_PKEY_RSA, nullptr, nullptr, 0) != nullptr; }, ERR_LIB_EVP,
       EVP_R_UNSUPPORTED_ALGORITHM},
      {"raw public key of a key without it",
       [] {
         // An HMAC key consists of secret bytes alone, so even the length query has to fail.
         Pkey key = hmac_key(bytes_of("k"));
         size_t len = 0;
         return EVP_PKEY_get_raw_public_key(key.get(), nullptr, &len);
       },
       ERR_LIB_EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_KEY},
  };
  for (const auto& c : cases) {
    // Errors left by one case would otherwise be taken for those of the next.
    ERR_clear_error();
    EXPECT_EQ(c.call(), 0) << c.what;
    // expect_error is not given the case's name, so the trace adds it to any failure reported from
    // there.
    SCOPED_TRACE(c.what);
    expect_error(c.library, c.reason);
  }
}

TEST(HkdfMethod, DerivesInEveryModeAndCopies) {
  const Bytes secret = pattern(22, 1);
  const Bytes salt = pattern(13, 2);
  auto ctx = hkdf_ctx();
  ASSERT_EQ(ctx->method->ctrl_str(ctx.get(), "md", "SHA256"), 1);
  // The second call must replace this key, not append to it; the comparison with the reference
  // uses the second secret alone.
  ASSERT_TRUE(EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), bytes_of("wrong").data(), 5));
  ASSERT_TRUE(EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), secret.data(), secret.size()));
  ASSERT_TRUE(EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), salt.data(), salt.size()));
  // Info accumulates, unlike the key. 6162 set here and 6364 from the hexinfo string together give
  // the 61626364 passed to the reference.
  ASSERT_TRUE(EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), from_hex("6162").data(), 2));
  ASSERT_EQ(ctx->method->ctrl_str(ctx.get(), "hexinfo", "6364"), 1);
  // Duplicated before anything is derived, so the copy has to carry digest, key, salt and both
  // pieces of info to produce the same 42 bytes.
  PkeyCtx copy(EVP_PKEY_CTX_dup(ctx.get()));
  ASSERT_NE(copy, nullptr);
  Bytes out(42);
  size_t len = out.size();
  ASSERT_TRUE(EVP_PKEY_derive(ctx.get(), out.data(), &len));
  EXPECT_EQ(to_hex(out), to_hex(oracle::hkdf("SHA256", secret, salt, from_hex("61626364"), 42)));
  Bytes copied(42);
  ASSERT_TRUE(EVP_PKEY_derive(copy.get(), copied.data(), &len));
  EXPECT_EQ(copied, out);

  ASSERT_EQ(ctx->method->ctrl_str(ctx.get(), "mode", "EXTRACT_ONLY"), 1);
  // Mode names are case-sensitive. The string control returns 0 for a bad value of a known name
  // and -2 for an unknown name, and none of these failures queues an error.
  EXPECT_EQ(ctx->method->ctrl_str(ctx.get(), "mode", "extract_only"), 0);
  EXPECT_EQ(ctx->method->ctrl_str(ctx.get(), "colour", "blue"), -2);
  // The malformed key must not disturb the one already set, since the extraction below is checked
  // against the original secret.
  EXPECT_EQ(ctx->method->ctrl_str(ctx.get(), "hexkey", "zz"), 0);
  expect_no_error();
  len = 0;
  // A null output asks for the size, which in extract-only mode is the digest's length.
  ASSERT_TRUE(EVP_PKEY_derive(ctx.get(), nullptr, &len));
  EXPECT_EQ(len, 32u);
  Bytes prk(32);
  ASSERT_TRUE(EVP_PKEY_derive(ctx.get(), prk.data(), &len));
  uint8_t want_prk[64];
  size_t want_len = 0;
  HKDF_extract(want_prk, &want_len, EVP_sha256(), secret.data(), secret.size(), salt.data(), salt.size());
  EXPECT_EQ(to_hex(prk), to_hex(want_prk, want_len));

  // Feeding the extracted key back in expand-only mode must reproduce the one-step result, because
  // full HKDF is extraction followed by expansion. The info set earlier is still in place and is
  // needed for that. The comparison uses copied, as out is being overwritten.
  ASSERT_TRUE(EVP_PKEY_CTX_hkdf_mode(ctx.get(), EVP_PKEY_HKDF_MODE_EXPAND_ONLY));
  ASSERT_TRUE(EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), prk.data(), prk.size()));
  len = 42;
  ASSERT_TRUE(EVP_PKEY_derive(ctx.get(), out.data(), &len));
  EXPECT_EQ(to_hex(out), to_hex(copied));
}

TEST(HmacMethod, KeysSignThroughDigestContexts) {
  const Bytes key_bytes = pattern(16, 4);
  Pkey key = hmac_key(key_bytes);
  ASSERT_NE(key, nullptr);
  // The size is the room for the longest digest, 64 bytes, and does not depend on the 16-byte key.
  EXPECT_EQ(EVP_PKEY_size(key.get()), 64);
  size_t len = 0;
  ASSERT_TRUE(hmac_asn1_meth.get_priv_raw(key.get(), nullptr, &len));
  EXPECT_EQ(len, 16u);
  uint8_t small[10];
  len = sizeof(small);
  // The 16 key bytes do not fit in 10, so the call is refused.
  EXPECT_EQ(hmac_asn1_meth.get_priv_raw(key.get(), small, &len), 0);
  // This key already holds its bytes, and setting new ones on it has to fail.
  EXPECT_EQ(hmac_asn1_meth.set_priv_raw(key.get(), small, 1, nullptr, 0), 0);

  const Bytes msg = pattern(300, 5);
  const std::string want = to_hex(oracle::hmac("SHA256", key_bytes, msg));
  EVP_MD_CTX ctx;
  EVP_MD_CTX_init(&ctx);
  ASSERT_TRUE(EVP_DigestSignInit(&ctx, nullptr, EVP_sha256(), nullptr, key.get()));
  EXPECT_EQ(used_for_hmac(&ctx), 1);
  uint8_t mac[64];
  len = sizeof(mac);
  ASSERT_TRUE(EVP_DigestSign(&ctx, mac, &len, msg.data(), msg.size()));
  EXPECT_EQ(len, 32u);
  EXPECT_EQ(to_hex(mac, len), want);
  // One byte short of a SHA-256 MAC. The null output that follows still reports 32, so the refusal
  // did not spoil the context.
  len = 31;
  EXPECT_EQ(EVP_DigestSignFinal(&ctx, mac, &len), 0);
  expect_error(ERR_LIB_EVP, EVP_R_BUFFER_TOO_SMALL);
  ASSERT_TRUE(EVP_DigestSignFinal(&ctx, nullptr, &len));
  EXPECT_EQ(len, 32u);

  // Restarting the digest re-keys from the key object; copies carry their own state.
  ASSERT_TRUE(EVP_DigestInit_ex(&ctx, EVP_sha256(), nullptr));
  ASSERT_TRUE(EVP_DigestSignUpdate(&ctx, msg.data(), 100));
  EVP_MD_CTX copy;
  // The message is split 100 + 200: the original absorbs the first part and the copy the rest. The
  // full MAC can come out right only if the copy took over the state reached so far.
  ASSERT_TRUE(EVP_MD_CTX_copy(&copy, &ctx));
  ASSERT_TRUE(EVP_DigestSignUpdate(&copy, msg.data() + 100, 200));
  len = sizeof(mac);
  ASSERT_TRUE(EVP_DigestSignFinal(&copy, mac, &len));
  EXPECT_EQ(to_hex(mac, len), want);
  // With this flag set the context must no longer count as an HMAC one, although its key is
  // unchanged.
  ctx.flags |= 0x1;
  EXPECT_EQ(used_for_hmac(&ctx), 0);
  EVP_MD_CTX_cleanup(&copy);
  EVP_MD_CTX_cleanup(&ctx);

  EVP_MD_CTX verify;
  EVP_MD_CTX_init(&verify);
  // HMAC keys support signing but not verification through this interface, and the init itself
  // reports that.
  EXPECT_EQ(EVP_DigestVerifyInit(&verify, nullptr, EVP_sha256(), nullptr, key.get()), 0);
  expect_error(ERR_LIB_EVP, EVP_R_OPERATION_NOT_SUPPORTED_FOR_KEY);
  EVP_MD_CTX_cleanup(&verify);

  // A context that was initialised but given no key must return an error from both one-shot calls,
  // for signing and for verifying.
  EVP_MD_CTX empty;
  EVP_MD_CTX_init(&empty);
  EXPECT_EQ(EVP_DigestSign(&empty, mac, &len, msg.data(), 1), 0);
  expect_error(ERR_LIB_CRYPTO, ERR_R_NULL_ARGUMENT);
  EXPECT_EQ(EVP_DigestVerify(&empty, mac, len, msg.data(), 1), 0);
  expect_error(ERR_LIB_CRYPTO, ERR_R_NULL_ARGUMENT);
}

TEST(HmacMethod, PendingKeysAndCopies) {
  PkeyCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HMAC, nullptr));
  ASSERT_TRUE(EVP_PKEY_keygen_init(ctx.get()));
  ASSERT_EQ(ctx->method->ctrl_str(ctx.get(), "hexkey", "00112233"), 1);
  auto* state = static_cast<HMAC_PKEY_STATE*>(ctx->data);
  // The buffer holds 4 bytes, so a length of 32768 has to be refused before any are read. The
  // pending key keeps its 4 bytes.
  EXPECT_EQ(EVP_PKEY_CTX_ctrl(ctx.get(), -1, -1, EVP_PKEY_CTRL_SET_MAC_KEY, 32768, state->key.key), -2);
  EXPECT_EQ(state->key.key_len, 4u);
  PkeyCtx copy(EVP_PKEY_CTX_dup(ctx.get()));
  auto* copied = static_cast<HMAC_PKEY_STATE*>(copy->data);
  // The duplicate must own its key bytes: different address, same content. Clearing the original
  // afterwards then cannot affect it.
  EXPECT_NE(copied->key.key, state->key.key);
  EXPECT_EQ(to_hex(copied->key.key, copied->key.key_len), "00112233");
  // Setting a null key of length 0 succeeds and clears the stored one, whereas a null target
  // fails.
  ASSERT_TRUE(HMAC_KEY_set(&state->key, nullptr, 0));
  EXPECT_EQ(state->key.key, nullptr);
  EXPECT_EQ(HMAC_KEY_set(nullptr, nullptr, 0), 0);
}

namespace {

// The optional left receives the number of bytes the parser did not consume, on failure as well as
// success. A key that does parse belongs to the caller.
EVP_PKEY* pkey_parse(const std::string& hex, bool is_public, size_t* left = nullptr) {
  const Bytes der = from_hex(hex);
  CBS cbs;
  CBS_init(&cbs, der.data(), der.size());
  EVP_PKEY* key = is_public ? EVP_parse_public_key(&cbs) : EVP_parse_private_key(&cbs);
  if (left != nullptr) *left = CBS_len(&cbs);
  return key;
}

}  // namespace

TEST(KeyParsing, StructureErrorsByTable) {
  struct Case {
    const char* what;
    const char* hex;
    bool is_public;
    // No library is stored beside the reason, because every case expects an error from the EVP
    // library.
    int reason;
  };
  // The outer structure is checked first; what passes it reaches the key
  // type's decoder (the EC one refuses these) or is an unsupported algorithm.
  const Case cases[] = {
      {"public key with unused bits", "300e300906072a8648ce3d02010301010000", true, EVP_R_DECODE_ERROR},
      {"public key with an extra element", "3010300906072a8648ce3d0201030100050000", true, EVP_R_DECODE_ERROR},
      {"public key with an empty OID", "3008300206000302000000", true, EVP_R_UNSUPPORTED_ALGORITHM},
      {"public key with an unknown OID", "300b3005060329ff01030200ff", true, EVP_R_UNSUPPORTED_ALGORITHM},
      {"RSA public key by the X.500 OID, not an RSAPublicKey", "300c3006060455080101030200ff", true,
       EVP_R_DECODE_ERROR},
      {"private key version 2", "3010020102300906072a8648ce3d02010400", false, EVP_R_DECODE_ERROR},
      {"private key version 0 with a public key", "3014020100300906072a8648ce3d020104008102ff00", false,
       EVP_R_DECODE_ERROR},
      {"EC private key version 1 with a public key", "3014020101300906072a8648ce3d020104008102ff00", false,
       EVP_R_DECODE_ERROR},
      {"EC private key with constructed attributes and no curve", "3014020100300906072a8648ce3d02010400a0023000", false,
       EVP_R_DECODE_ERROR},
      {"private key with an unknown OID", "300c0201003005060329ff010400", false, EVP_R_UNSUPPORTED_ALGORITHM},
  };
  for (const auto& c : cases) {
    ERR_clear_error();
    EXPECT_EQ(pkey_parse(c.hex, c.is_public), nullptr) << c.what;
    expect_error(ERR_LIB_EVP, c.reason);
  }
  size_t left = 0;
  // The outer sequence takes 2 + 14 = 16 bytes, followed by aa and bb. The key is refused for its
  // contents, yet the sequence has been consumed and the 2 extra bytes remain for the caller.
  EXPECT_EQ(pkey_parse("300e300906072a8648ce3d0201030100aabb", true, &left), nullptr);
  EXPECT_EQ(left, 2u);
  ERR_clear_error();
}
