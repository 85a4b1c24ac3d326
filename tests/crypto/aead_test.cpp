// The AEAD front end (checks, overlaps, wiping on failure) and the AES-GCM
// records: CAVP-checked sealing through the interface, tag lengths, extra
// input, the TLS 1.2 and TLS 1.3 nonce rules and state serialisation.
#include "crypto/aead/aead.h"

#include "crypto/mem/mem.h"
#include "tests/crypto/oracle.hpp"
#include "tests/crypto/test_util.hpp"

#include <gtest/gtest.h>

#include <cstring>

using namespace crypto_test;

namespace {

// Ties a context's lifetime to a scope: the constructor initialises it and the destructor cleans
// it up. A tag_len of 0 asks for the default, which is 16 for AES-GCM. Init failure is recorded
// with EXPECT_TRUE because ASSERT_TRUE returns from the function and cannot be used in a
// constructor.
struct Ctx {
  EVP_AEAD_CTX ctx;
  Ctx(const EVP_AEAD* aead, const Bytes& key, size_t tag_len = 0) {
    // Zeroing first puts the context in a state that cleanup accepts, even when init then fails.
    EVP_AEAD_CTX_zero(&ctx);
    EXPECT_TRUE(EVP_AEAD_CTX_init(&ctx, aead, key.data(), key.size(), tag_len, nullptr));
  }
  ~Ctx() { EVP_AEAD_CTX_cleanup(&ctx); }
  bool seal(const Bytes& nonce, const Bytes& in, Bytes& out, const Bytes& ad = {}) {
    // Leaves room for a full 16-byte tag; the resize below trims what a shorter tag does not use.
    // A failed seal reports length 0 and so leaves out empty, which is why tests of wiping call
    // the C function directly.
    out.assign(in.size() + 16, 0xee);
    size_t len = 0;
    const bool ok = EVP_AEAD_CTX_seal(&ctx, out.data(), &len, out.size(), nonce.data(), nonce.size(), in.data(),
                                      in.size(), ad.data(), ad.size());
    out.resize(len);
    return ok;
  }
};

// Builds a 12-byte nonce from a 4-byte head and an 8-byte counter, both big-endian. With n = 5 it
// gives 01 02 03 04, seven zero bytes, then 05. The TLS variants below judge the order of nonces
// by the last eight bytes.
Bytes nonce_with(uint64_t n, uint32_t head = 0x01020304) {
  Bytes nonce(12);
  for (int i = 0; i < 4; i++) nonce[i] = static_cast<uint8_t>(head >> (24 - 8 * i));
  for (int i = 0; i < 8; i++) nonce[4 + i] = static_cast<uint8_t>(n >> (56 - 8 * i));
  return nonce;
}

}  // namespace

TEST(Aead, FrontEndChecksAndWipes) {
  const Bytes key = pattern(16, 1), nonce = pattern(12, 2), pt = pattern(40, 3);
  EVP_AEAD_CTX ctx;
  EVP_AEAD_CTX_zero(&ctx);
  EXPECT_FALSE(EVP_AEAD_CTX_init(&ctx, EVP_aead_aes_128_gcm(), key.data(), 15, 0, nullptr));
  expect_error(ERR_LIB_CIPHER, CIPHER_R_UNSUPPORTED_KEY_SIZE);
  // A failed init leaves aead null, so the cleanup and the second init that follow can use the
  // same context.
  EXPECT_EQ(ctx.aead, nullptr);
  EVP_AEAD_CTX_cleanup(&ctx);
  EXPECT_FALSE(EVP_AEAD_CTX_init(&ctx, EVP_aead_aes_128_gcm(), key.data(), 16, 17, nullptr));
  expect_error(ERR_LIB_CIPHER, CIPHER_R_TAG_TOO_LARGE);
  ASSERT_TRUE(EVP_AEAD_CTX_init(&ctx, EVP_aead_aes_128_gcm(), key.data(), 16, 0, nullptr));
  EXPECT_EQ(ctx.tag_len, 16);

  // One byte short: 40 bytes of plaintext need 56 with the tag, and this holds 55. The 0xee fill
  // and the length of 99 make it visible that the failed call itself wrote the zeros.
  Bytes out(pt.size() + 15, 0xee);
  size_t len = 99;
  EXPECT_FALSE(
      EVP_AEAD_CTX_seal(&ctx, out.data(), &len, out.size(), nonce.data(), 12, pt.data(), pt.size(), nullptr, 0));
  expect_error(ERR_LIB_CIPHER, CIPHER_R_BUFFER_TOO_SMALL);
  EXPECT_EQ(out, Bytes(out.size(), 0));
  EXPECT_EQ(len, 0u);

  // In place works; one byte off aliases.
  Bytes buf(pt.size() + 17);
  memcpy(buf.data(), pt.data(), pt.size());
  ASSERT_TRUE(
      EVP_AEAD_CTX_seal(&ctx, buf.data(), &len, buf.size(), nonce.data(), 12, buf.data(), pt.size(), nullptr, 0));
  EXPECT_EQ(len, pt.size() + 16);
  // The argument len is copied as the input length, 56, before the call overwrites it through &len
  // with 40.
  ASSERT_TRUE(EVP_AEAD_CTX_open(&ctx, buf.data(), &len, buf.size(), nonce.data(), 12, buf.data(), len, nullptr, 0));
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + static_cast<long>(len)), pt);
  memcpy(buf.data(), pt.data(), pt.size());
  // Output starts one byte into the input and has exactly the 56 bytes it needs, so overlap is the
  // only ground for refusal. Wiping the output also destroys the plaintext from byte 1 on, as the
  // two share memory.
  EXPECT_FALSE(EVP_AEAD_CTX_seal(&ctx, buf.data() + 1, &len, buf.size() - 1, nonce.data(), 12, buf.data(), pt.size(),
                                 nullptr, 0));
  expect_error(ERR_LIB_CIPHER, CIPHER_R_OUTPUT_ALIASES_INPUT);
  EXPECT_EQ(Bytes(buf.begin() + 1, buf.end()), Bytes(buf.size() - 1, 0));

  Bytes sealed;
  Ctx c(EVP_aead_aes_128_gcm(), key);
  ASSERT_TRUE(c.seal(nonce, pt, sealed));
  out.assign(pt.size(), 0xee);
  // Fifteen bytes cannot hold a tag, which is reported as a bad decrypt and not as a size error.
  EXPECT_FALSE(EVP_AEAD_CTX_open(&ctx, out.data(), &len, out.size(), nonce.data(), 12, sealed.data(), 15, nullptr, 0));
  expect_error(ERR_LIB_CIPHER, CIPHER_R_BAD_DECRYPT);
  EXPECT_FALSE(EVP_AEAD_CTX_open(&ctx, out.data(), &len, pt.size() - 1, nonce.data(), 12, sealed.data(), sealed.size(),
                                 nullptr, 0));
  expect_error(ERR_LIB_CIPHER, CIPHER_R_BUFFER_TOO_SMALL);
  sealed.back() ^= 1;
  // Earlier failures may have zeroed the buffer, so it is filled again to tie the wipe to the tag
  // mismatch.
  out.assign(pt.size(), 0xee);
  EXPECT_FALSE(EVP_AEAD_CTX_open(&ctx, out.data(), &len, out.size(), nonce.data(), 12, sealed.data(), sealed.size(),
                                 nullptr, 0));
  expect_error(ERR_LIB_CIPHER, CIPHER_R_BAD_DECRYPT);
  EXPECT_EQ(out, Bytes(pt.size(), 0));
  EXPECT_EQ(len, 0u);

  // Scatter seal with out_tag inside the input fails even in place.
  Bytes region(80, 1);
  size_t tag_len = 0;
  // Input covers bytes 0 to 31 and the tag would start at byte 8, overwriting input.
  EXPECT_FALSE(EVP_AEAD_CTX_seal_scatter(&ctx, region.data(), region.data() + 8, &tag_len, 16, nonce.data(), 12,
                                         region.data(), 32, nullptr, 0, nullptr, 0));
  expect_error(ERR_LIB_CIPHER, CIPHER_R_OUTPUT_ALIASES_INPUT);

  // An empty plaintext seals to the tag alone and opens to nothing.
  Bytes tag_only(16);
  ASSERT_TRUE(EVP_AEAD_CTX_seal(&ctx, tag_only.data(), &len, 16, nonce.data(), 12, nullptr, 0, nullptr, 0));
  EXPECT_EQ(len, 16u);
  ASSERT_TRUE(EVP_AEAD_CTX_open(&ctx, out.data(), &len, 0, nonce.data(), 12, tag_only.data(), 16, nullptr, 0));
  EXPECT_EQ(len, 0u);

  // Cleanup wipes the key state.
  EVP_AEAD_CTX_cleanup(&ctx);
  EXPECT_EQ(ctx.aead, nullptr);
  EXPECT_EQ(Bytes(ctx.state.opaque, ctx.state.opaque + EVP_AEAD_STATE_SIZE), Bytes(EVP_AEAD_STATE_SIZE, 0));
  EVP_AEAD_CTX_free(nullptr);
  // EVP_AEAD_CTX_free releases the structure as well as its state, so it must come from
  // OPENSSL_malloc. That memory is uninitialised, hence the zeroing before init.
  auto* heap = static_cast<EVP_AEAD_CTX*>(OPENSSL_malloc(sizeof(EVP_AEAD_CTX)));
  EVP_AEAD_CTX_zero(heap);
  ASSERT_TRUE(EVP_AEAD_CTX_init(heap, EVP_aead_chacha20_poly1305(), pattern(32, 4).data(), 32, 0, nullptr));
  EVP_AEAD_CTX_free(heap);
}

TEST(AeadAesGcm, AgreesWithOpenSslTagLengthsNoncesAndExtraInput) {
  for (const bool wide : {false, true}) {
    const Bytes key = pattern(wide ? 32 : 16, 5);
    const EVP_AEAD* aead = wide ? EVP_aead_aes_256_gcm() : EVP_aead_aes_128_gcm();
    const std::string name = wide ? "aes-256-gcm" : "aes-128-gcm";
    // GCM uses a 12-byte nonce directly and hashes other lengths into its first counter block.
    // Lengths 8 and 1 fit within one 16-byte block, while 60 spans several.
    for (const size_t nonce_len : {12, 8, 1, 60}) {
      const Bytes nonce = pattern(nonce_len, 6), ad = pattern(13, 7), pt = pattern(333, 8);
      Ctx c(aead, key);
      Bytes sealed;
      ASSERT_TRUE(c.seal(nonce, pt, sealed, ad));
      EXPECT_EQ(to_hex(sealed), to_hex(oracle::aead_seal(name, key, nonce, ad, pt))) << nonce_len;
    }
    // A 12-byte tag is the prefix of the full one; the wrong length fails.
    const Bytes nonce = pattern(12, 9), pt = pattern(50, 10);
    Ctx short_tag(aead, key, 12);
    Bytes sealed;
    ASSERT_TRUE(short_tag.seal(nonce, pt, sealed));
    EXPECT_EQ(sealed.size(), pt.size() + 12);
    EXPECT_EQ(to_hex(sealed), to_hex(oracle::aead_seal(name, key, nonce, {}, pt, 12)));
    Bytes out(pt.size());
    // The context was set up for 12-byte tags, so a claimed tag length of 16 is refused with the
    // same error as a wrong tag.
    EXPECT_FALSE(EVP_AEAD_CTX_open_gather(&short_tag.ctx, out.data(), nonce.data(), 12, sealed.data(), pt.size(),
                                          sealed.data() + pt.size(), 16, nullptr, 0));
    expect_error(ERR_LIB_CIPHER, CIPHER_R_BAD_DECRYPT);
    // Extra input: its ciphertext precedes the tag and opens as part of the message.
    Ctx c(aead, key);
    const Bytes extra = pattern(21, 11);
    // The tag buffer takes the encrypted extra input too: 21 + 16 = 37 bytes. Joined to the 50
    // bytes of ct it gives 87, the size of one seal over all 71 bytes of input.
    Bytes ct(pt.size()), tag(extra.size() + 16);
    size_t tag_len = 0;
    ASSERT_TRUE(EVP_AEAD_CTX_seal_scatter(&c.ctx, ct.data(), tag.data(), &tag_len, tag.size(), nonce.data(), 12,
                                          pt.data(), pt.size(), extra.data(), extra.size(), nullptr, 0));
    Bytes whole = pt;
    whole.insert(whole.end(), extra.begin(), extra.end());
    Bytes joined = ct;
    joined.insert(joined.end(), tag.begin(), tag.end());
    EXPECT_EQ(to_hex(joined), to_hex(oracle::aead_seal(name, key, nonce, {}, whole)));
  }
}

TEST(AeadAesGcm, Tls12NoncesMustIncrease) {
  const Bytes key = pattern(16, 12), pt = pattern(20, 13);
  Bytes out;
  {
    Ctx c(EVP_aead_aes_128_gcm_tls12(), key);
    EXPECT_TRUE(c.seal(nonce_with(5), pt, out));
    EXPECT_TRUE(c.seal(nonce_with(6, 0xffffffff), pt, out)) << "the first four bytes are not examined";
    // Counter 6 has just been used, so a repeat fails even though the head differs from the
    // previous call.
    EXPECT_FALSE(c.seal(nonce_with(6), pt, out));
    expect_error(ERR_LIB_CIPHER, CIPHER_R_INVALID_NONCE);
  }
  {
    Ctx c(EVP_aead_aes_128_gcm_tls12(), key);
    EXPECT_TRUE(c.seal(nonce_with(5), pt, out));
    // Gaps are allowed: 7 may follow 5, but the skipped 6 can no longer be used afterwards.
    EXPECT_TRUE(c.seal(nonce_with(7), pt, out));
    Bytes wiped(pt.size() + 16, 0xee);
    size_t len = 0;
    const Bytes n6 = nonce_with(6);
    EXPECT_FALSE(
        EVP_AEAD_CTX_seal(&c.ctx, wiped.data(), &len, wiped.size(), n6.data(), 12, pt.data(), pt.size(), nullptr, 0));
    expect_error(ERR_LIB_CIPHER, CIPHER_R_INVALID_NONCE);
    EXPECT_EQ(wiped, Bytes(wiped.size(), 0));
    EXPECT_FALSE(c.seal(pattern(8, 1), pt, out));
    expect_error(ERR_LIB_CIPHER, CIPHER_R_UNSUPPORTED_NONCE_SIZE);
  }
  Ctx all_ones(EVP_aead_aes_256_gcm_tls12(), pattern(32, 14));
  // The largest counter is refused even on a fresh context, since no larger one could follow it.
  EXPECT_FALSE(all_ones.seal(nonce_with(UINT64_MAX), pt, out));
  expect_error(ERR_LIB_CIPHER, CIPHER_R_INVALID_NONCE);
  Ctx general(EVP_aead_aes_128_gcm(), key);
  EXPECT_TRUE(general.seal(pattern(8, 1), pt, out)) << "the general variant takes any nonce length";
}

TEST(AeadAesGcm, Tls13NoncesAndStateSerialisation) {
  const Bytes key = pattern(16, 15), pt = pattern(20, 16);
  const uint64_t mask = 0x0123456789abcdef;
  Bytes out;
  // The first nonce becomes the mask, and later ones are XORed with it to recover the counter:
  // first gives 0, first ^ 1 gives 1, first ^ 2 gives 2. Repeating first gives 0 again and fails,
  // and ~first gives UINT64_MAX, which is refused. As a mask, UINT64_MAX itself is fine.
  for (const uint64_t first : {mask, UINT64_MAX}) {
    Ctx c(EVP_aead_aes_128_gcm_tls13(), key);
    EXPECT_TRUE(c.seal(nonce_with(first), pt, out));
    EXPECT_TRUE(c.seal(nonce_with(first ^ 1), pt, out));
    EXPECT_TRUE(c.seal(nonce_with(first ^ 2), pt, out));
    EXPECT_FALSE(c.seal(nonce_with(first), pt, out));
    expect_error(ERR_LIB_CIPHER, CIPHER_R_INVALID_NONCE);
    EXPECT_FALSE(c.seal(nonce_with(~first), pt, out));
    expect_error(ERR_LIB_CIPHER, CIPHER_R_INVALID_NONCE);
  }
  auto serialise = [](const EVP_AEAD_CTX& ctx) {
    CBB cbb;
    EXPECT_TRUE(CBB_init(&cbb, 0));
    EXPECT_TRUE(ctx.aead->serialize_state(&ctx, &cbb));
    uint8_t* data = nullptr;
    size_t len = 0;
    EXPECT_TRUE(CBB_finish(&cbb, &data, &len));
    Bytes der(data, data + len);
    // CBB_finish hands its buffer to the caller, so it is copied into der and then freed here.
    OPENSSL_free(data);
    return der;
  };
  Ctx c(EVP_aead_aes_128_gcm_tls13(), key);
  EXPECT_EQ(to_hex(serialise(c.ctx)), "300c0201010201000201000101ff");
  // Sequence 0 XORed with the mask is the mask itself, so the first seal teaches it to the
  // context. After five seals the next counter is 5.
  for (uint64_t seq = 0; seq < 5; seq++) ASSERT_TRUE(c.seal(nonce_with(seq ^ mask), pt, out));
  const Bytes state = serialise(c.ctx);
  EXPECT_EQ(to_hex(state),
            "3013020101020105020801234567"
            "89abcdef010100");
  // The key comes from this constructor; deserialising brings back the nonce state only. Counter 4
  // must then fail as already used and 5 succeed, as in the context that was saved.
  Ctx restored(EVP_aead_aes_128_gcm_tls13(), key);
  CBS cbs;
  CBS_init(&cbs, state.data(), state.size());
  ASSERT_TRUE(restored.ctx.aead->deserialize_state(&restored.ctx, &cbs));
  EXPECT_FALSE(restored.seal(nonce_with(4 ^ mask), pt, out));
  expect_error(ERR_LIB_CIPHER, CIPHER_R_INVALID_NONCE);
  EXPECT_TRUE(restored.seal(nonce_with(5 ^ mask), pt, out));
  Bytes bad_version = state;
  // Index 4 is the value of the first integer, after the two-byte headers of the sequence and of
  // the integer itself.
  bad_version[4] = 2;
  // Parsing advances a CBS, so it is set up afresh; it only points into bad_version, which must
  // outlive the call.
  CBS_init(&cbs, bad_version.data(), bad_version.size());
  EXPECT_FALSE(restored.ctx.aead->deserialize_state(&restored.ctx, &cbs));
  expect_error(ERR_LIB_CIPHER, CIPHER_R_SERIALIZATION_INVALID_EVP_AEAD_CTX);
}
