// GHASH back ends against each other and @noble/ciphers, GCM against the
// CAVP vectors and OpenSSL, message splitting, the stitched kernels' edges and
// the mode's limits.
#include "crypto/modes/gcm.h"

#include "crypto/aes/internal.h"
#include "tests/crypto/oracle.hpp"
#include "tests/crypto/test_util.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

using namespace crypto_test;

namespace {

// Runs GHASH and AES-GCM through their internal entry points and compares the results with
// reference implementations and recorded vectors. A table of back ends pairs a key setup with its
// multiply and hash functions, so one helper can push the same input through whichever of them the
// processor supports. Whole messages go through gcm_run, which keeps the order the mode needs:
// key, IV, AAD, text, tag. The later tests drive the context directly and write its counter and
// length fields, to reach states that would otherwise take gigabytes of input.
struct GhashBackEnd {
  const char* name;
  // Must be checked before the pointers below are called: a row stays in the table even when the
  // processor lacks its instructions.
  bool available;
  void (*init)(u128*, const uint64_t*);
  gmult_func gmult;
  ghash_func ghash;
};

// The portable row has to stay last, because the agreement test takes its reference from
// all.back(). The avx row needs carry-less multiplication as well as AVX and MOVBE, so it is
// tested on top of clmul.
std::vector<GhashBackEnd> ghash_back_ends() {
  const bool clmul = crypto_gcm_clmul_enabled() != 0;
  return {
      {"avx512", crypto_gcm_avx512_enabled() != 0, gcm_init_avx512, gcm_gmult_avx512, gcm_ghash_avx512},
      {"avx", clmul && YWK_CAP_AVX() && YWK_CAP_MOVBE(), gcm_init_avx, gcm_gmult_avx, gcm_ghash_avx},
      {"clmul", clmul, gcm_init_clmul, gcm_gmult_clmul, gcm_ghash_clmul},
      {"ssse3", YWK_CAP_SSSE3() != 0, gcm_init_ssse3, gcm_gmult_ssse3, gcm_ghash_ssse3},
      {"portable", true, gcm_init_nohw, gcm_gmult_nohw, gcm_ghash_nohw},
  };
}

// Holds 16 entries of 128 bits, 256 bytes in all. The contents are whatever a row's init writes,
// so a table has to be used with the gmult and ghash of that same row.
struct alignas(16) Table {
  u128 t[16];
};

// Hashes data into a copy of start, then multiplies once more by the hash key. That one result
// covers both ghash and gmult, and with no data it is still a real test: start times the key.
Bytes ghash_with(const GhashBackEnd& b, const Bytes& h, const Bytes& start, const Bytes& data) {
  Table table;
  memset(&table, 0, sizeof(table));
  uint64_t words[2];
  for (int w = 0; w < 2; w++) {
    words[w] = 0;
    // Loads the key big-endian, so bytes 01 02 .. 08 become 0x0102030405060708 in words[0]
    // whatever the host's byte order.
    for (int i = 0; i < 8; i++) words[w] = (words[w] << 8) | h[8 * w + i];
  }
  b.init(table.t, words);
  Bytes xi = start;
  if (!data.empty()) b.ghash(xi.data(), table.t, data.data(), data.size());
  b.gmult(xi.data(), table.t);
  return xi;
}

// One GCM message through the low-level interface: AAD and text in the given
// pieces (0 means the whole rest), with the CTR32 path or the block path.
struct GcmResult {
  Bytes out;
  Bytes tag;
};

// Processes a whole message and returns the computed tag without judging it, so callers that
// decrypt compare the tag themselves. A refused call is recorded as a test failure, but the run
// goes on to the tag.
GcmResult gcm_run(const Bytes& key, const Bytes& iv, const Bytes& aad, const Bytes& in, bool encrypt,
                  const std::vector<size_t>& pieces = {}, bool use_ctr32 = true, bool allow_kernels = true) {
  AES_KEY ks;
  GCM128_CONTEXT ctx;
  memset(&ctx, 0, sizeof(ctx));
  // Expands the key, fills gcm_key and returns the counter-mode function that belongs to this key
  // schedule; the ctr32 calls below must be given that same function.
  const aes_ctr32_f ctr = aes_ctr_set_key(&ks, &ctx.gcm_key, nullptr, key.data(), key.size());
  if (!allow_kernels) ctx.gcm_key.use_hw_gcm = 0;
  CRYPTO_gcm128_setiv(&ctx, &ks, iv.data(), iv.size());
  // Cycles through pieces and cuts the last one to what is left: 300 bytes with {95, 1} go in as
  // 95, 1, 95, 1, 95, 1, 12. The index starts again for each feed, so AAD and text both begin with
  // the first piece. Empty data makes no call at all.
  auto feed = [&](const Bytes& data, auto&& step) {
    size_t off = 0, i = 0;
    while (off < data.size()) {
      size_t n = pieces.empty() ? data.size() : pieces[i++ % pieces.size()];
      if (n == 0 || n > data.size() - off) n = data.size() - off;
      step(off, n);
      off += n;
    }
  };
  feed(aad, [&](size_t off, size_t n) { EXPECT_TRUE(CRYPTO_gcm128_aad(&ctx, aad.data() + off, n)); });
  GcmResult r{Bytes(in.size()), Bytes(16)};
  feed(in, [&](size_t off, size_t n) {
    int ok;
    if (use_ctr32) {
      ok = (encrypt ? CRYPTO_gcm128_encrypt_ctr32 : CRYPTO_gcm128_decrypt_ctr32)(&ctx, &ks, in.data() + off,
                                                                                 r.out.data() + off, n, ctr);
    } else {
      ok = (encrypt ? CRYPTO_gcm128_encrypt : CRYPTO_gcm128_decrypt)(&ctx, &ks, in.data() + off, r.out.data() + off, n);
    }
    EXPECT_TRUE(ok);
  });
  CRYPTO_gcm128_tag(&ctx, r.tag.data(), 16);
  return r;
}

}  // namespace

TEST(Ghash, EveryBackEndAgreesWithThePortableOne) {
  const Bytes start = pattern(16, 1);
  Bytes top_bit = pattern(16, 2);
  top_bit[0] |= 0x80;
  // The second key has its top bit set and the third is zero. Multiplying by zero gives zero, so
  // the expected result for that key is known without trusting the portable code.
  const std::vector<Bytes> keys = {pattern(16, 3), top_bit, Bytes(16, 0)};
  std::vector<size_t> block_counts;
  for (size_t n = 0; n <= 20; n++) block_counts.push_back(n);
  // The AVX-512 passes change at 16, 32 and 48 blocks.
  for (const size_t n : {31, 32, 33, 47, 48, 49, 64, 96, 97, 192, 1000}) block_counts.push_back(n);
  const auto all = ghash_back_ends();
  for (const Bytes& h : keys) {
    for (const size_t n : block_counts) {
      const Bytes data = pattern(16 * n, static_cast<uint32_t>(n));
      const Bytes want = ghash_with(all.back(), h, start, data);
      if (h == Bytes(16, 0)) {
        EXPECT_EQ(want, Bytes(16, 0));
      }
      for (const auto& b : all) {
        if (!b.available) continue;
        ASSERT_EQ(to_hex(ghash_with(b, h, start, data)), to_hex(want)) << b.name << " blocks " << n;
      }
    }
  }
  // Bytes past the last whole block are ignored.
  Bytes xi = start, xi_trailing = start;
  Table table;
  const uint64_t words[2] = {0x0123456789abcdef, 0xfedcba9876543210};
  gcm_init_nohw(table.t, words);
  const Bytes data = pattern(40, 4);
  gcm_ghash_nohw(xi.data(), table.t, data.data(), 32);
  // 40 bytes are two whole blocks and 8 more, so this must give the same hash as the 32-byte call.
  gcm_ghash_nohw(xi_trailing.data(), table.t, data.data(), 40);
  EXPECT_EQ(xi, xi_trailing);
}

TEST(Ghash, AgreesWithNobleCiphers) {
  REQUIRE_ORACLE("@noble/ciphers");
  const std::string modules = QUILLON_ORACLE_NODE_MODULES;
  const std::string script =
      "const {ghash}=require('@noble/ciphers/_polyval');const {bytesToHex}=require('@noble/ciphers/utils');"
      "for (const n of [16,48,256,1008]) {const m=new Uint8Array(n).map((_, i)=>(i*13+n)&255);"
      "const k=new Uint8Array(16).map((_, i)=>(i*29+7)&255);console.log(bytesToHex(ghash(m,k)));}";
  // Node starts in the parent of the modules directory so that require finds the package. The
  // script is passed inside shell double quotes, so its own strings use single quotes.
  FILE* pipe = popen(("cd '" + modules + "/..' && node -e \"" + script + "\"").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[256];
  // These sizes, their order and the two byte formulas below must match the script, which prints
  // one line per size.
  for (const size_t n : {16, 48, 256, 1008}) {
    ASSERT_NE(fgets(line, sizeof(line), pipe), nullptr);
    Bytes m(n), k(16);
    for (size_t i = 0; i < n; i++) m[i] = static_cast<uint8_t>((i * 13 + n) & 255);
    for (size_t i = 0; i < 16; i++) k[i] = static_cast<uint8_t>((i * 29 + 7) & 255);
    // GHASH from zero is the multiply-after-xor chain; ghash_with ends with
    // one extra multiplication, so compare against the chain over m alone.
    for (const auto& b : ghash_back_ends()) {
      if (!b.available) continue;
      Table table;
      uint64_t words[2] = {0, 0};
      for (int i = 0; i < 16; i++) words[i / 8] = (words[i / 8] << 8) | k[i];
      b.init(table.t, words);
      Bytes xi(16, 0);
      b.ghash(xi.data(), table.t, m.data(), m.size());
      // fgets keeps the newline, so one is added to the computed hex.
      EXPECT_EQ(to_hex(xi) + "\n", std::string(line)) << b.name << " " << n;
    }
  }
  pclose(pipe);
}

TEST(GcmVectors, CavpEncryptAndDecrypt) {
  REQUIRE_VECTORS();
  int checked = 0;
  for (const char* size : {"128", "192", "256"}) {
    for (const bool encrypt_file : {true, false}) {
      const std::string file =
          std::string("ciphers/AES/GCM/") + (encrypt_file ? "gcmEncryptExtIV" : "gcmDecrypt") + size + ".rsp";
      const auto records = load_records(file);
      // Every fourth record keeps the mask runs short; all IV, AAD, text and
      // tag lengths of the files still occur.
      for (size_t i = 0; i < records.size(); i += 4) {
        const Record& r = records[i];
        const Bytes key = from_hex(r.at("Key")), iv = from_hex(r.at("IV")), aad = from_hex(r.at("AAD"));
        const Bytes ct = from_hex(r.at("CT")), tag = from_hex(r.at("Tag"));
        // A record without PT is one whose tag must not verify. An empty plaintext still has its
        // PT entry, hence the test for presence and not for length.
        const bool fails = r.count("PT") == 0;
        for (const bool use_ctr32 : {true, false}) {
          const GcmResult got = gcm_run(key, iv, aad, ct, false, {}, use_ctr32);
          // Records may carry a shortened tag, so only its own length is compared with the 16
          // computed bytes.
          const bool tag_ok = memcmp(got.tag.data(), tag.data(), tag.size()) == 0;
          ASSERT_EQ(tag_ok, !fails) << file << " " << r.at("Count");
          if (!fails) {
            ASSERT_EQ(to_hex(got.out), r.at("PT")) << file << " " << r.at("Count");
            // Sealing the recovered plaintext has to give back the record's ciphertext, which
            // checks the encrypt direction on the decrypt files as well.
            const GcmResult sealed = gcm_run(key, iv, aad, got.out, true, {}, use_ctr32);
            ASSERT_EQ(sealed.out, ct);
          }
        }
        checked++;
      }
    }
  }
  // Guards against a loop that passes because few or no records were loaded.
  EXPECT_GT(checked, 5000);
}

TEST(Gcm, AgreesWithOpenSslOverLengthsAndSplits) {
  // Every length 0 to 2100 in one call, across the stitched kernels' minimums
  // (96 and 288 bytes) and 96-byte units; then split points that cross block,
  // unit and stretch boundaries.
  const Bytes key = pattern(32, 5), iv = pattern(12, 6), aad = pattern(21, 7);
  // 6184 bytes, long enough for pieces of 3071 and 3073 to cut it: 3071, 3071, 42 and 3073, 3073,
  // 38. For the two shorter lengths those pieces exceed the message, which then goes in whole.
  const Bytes msg = pattern(3072 * 2 + 40, 8);
  for (size_t len = 0; len <= 2100; len++) {
    const Bytes in(msg.begin(), msg.begin() + static_cast<long>(len));
    const Bytes want = oracle::aead_seal("aes-256-gcm", key, iv, aad, in);
    const GcmResult got = gcm_run(key, iv, aad, in, true);
    ASSERT_EQ(to_hex(got.out) + to_hex(got.tag), to_hex(want)) << len;
    // Opens only a sample of the lengths, 0, 97, 194 and so on. 97 is one more than the 96-byte
    // unit, so the remainder past a unit shifts by one each time.
    if (len % 97 == 0) {
      const GcmResult opened = gcm_run(key, iv, aad, got.out, false);
      ASSERT_EQ(opened.out, in);
      ASSERT_EQ(opened.tag, got.tag);
    }
  }
  const std::vector<std::vector<size_t>> splits = {{1},        {15},   {16},   {17},    {95, 1},
                                                   {287, 290}, {3071}, {3073}, {5, 267}};
  for (const size_t len : {size_t{300}, size_t{1000}, msg.size()}) {
    const Bytes in(msg.begin(), msg.begin() + static_cast<long>(len));
    const Bytes want = oracle::aead_seal("aes-256-gcm", key, iv, aad, in);
    for (const auto& pieces : splits) {
      // Leaves out the byte-by-byte split for the longest message, where it would mean 6184 calls
      // per direction.
      if (pieces[0] == 1 && len > 1000) continue;
      for (const bool use_ctr32 : {true, false}) {
        const GcmResult got = gcm_run(key, iv, aad, in, true, pieces, use_ctr32);
        ASSERT_EQ(to_hex(got.out) + to_hex(got.tag), to_hex(want)) << len << " " << pieces[0];
        const GcmResult opened = gcm_run(key, iv, aad, got.out, false, pieces, use_ctr32);
        ASSERT_EQ(opened.out, in);
        ASSERT_EQ(opened.tag, got.tag);
      }
    }
  }
  // Non-96-bit IVs and AAD split the same ways.
  for (const size_t iv_len : {1, 8, 16, 60, 64}) {
    const Bytes long_iv = pattern(iv_len, 9), long_aad = pattern(70, 10), in = pattern(77, 11);
    const Bytes want = oracle::aead_seal("aes-128-gcm", Bytes(key.begin(), key.begin() + 16), long_iv, long_aad, in);
    for (const auto& pieces : splits) {
      const GcmResult got = gcm_run(Bytes(key.begin(), key.begin() + 16), long_iv, long_aad, in, true, pieces);
      ASSERT_EQ(to_hex(got.out) + to_hex(got.tag), to_hex(want)) << iv_len;
    }
  }
}

TEST(Gcm, StitchedKernelEdges) {
  if (!(hwaes_capable() && crypto_gcm_clmul_enabled() && YWK_CAP_AVX() && YWK_CAP_MOVBE())) {
    GTEST_SKIP() << "the stitched AES-NI GCM kernels need AES-NI, PCLMULQDQ, AVX and MOVBE";
  }
  for (const size_t key_len : {16, 24, 32}) {
    const Bytes key = pattern(key_len, 12);
    AES_KEY ks;
    GCM128_CONTEXT ctx;
    memset(&ctx, 0, sizeof(ctx));
    aes_ctr_set_key(&ks, &ctx.gcm_key, nullptr, key.data(), key.size());
    ASSERT_TRUE(ctx.gcm_key.use_hw_gcm);
    const Bytes in = pattern(600, 13);
    uint8_t yi[16], xi[16];
    // Fixed fill values make any write to the counter, the hash state or the output visible after
    // a refused call.
    memset(yi, 1, 16);
    memset(xi, 2, 16);
    Bytes out(600, 0xee);
    // One byte below the minimum, 288 for encryption and 96 for decryption, the kernels must
    // report 0 bytes done and change nothing, since the caller then processes the whole input
    // itself.
    EXPECT_EQ(aesni_gcm_encrypt(in.data(), out.data(), 287, &ks, yi, ctx.gcm_key.htable, xi), 0u);
    EXPECT_EQ(aesni_gcm_decrypt(in.data(), out.data(), 95, &ks, yi, ctx.gcm_key.htable, xi), 0u);
    EXPECT_EQ(out, Bytes(600, 0xee));
    EXPECT_EQ(Bytes(yi, yi + 16), Bytes(16, 1));
    EXPECT_EQ(Bytes(xi, xi + 16), Bytes(16, 2));
    // Only whole 96-byte units are taken: 300 gives 3 * 96 = 288, and the last 12 bytes are left
    // to the caller.
    EXPECT_EQ(aesni_gcm_encrypt(in.data(), out.data(), 300, &ks, yi, ctx.gcm_key.htable, xi), 288u);
    EXPECT_EQ(aesni_gcm_decrypt(in.data(), out.data(), 96, &ks, yi, ctx.gcm_key.htable, xi), 96u);
  }
  // Through the mode, processors with AVX-512 take the AVX-512 kernels
  // instead (gcm_avx512_test.cpp); the no-avx512 mask run covers the rest.
  if (crypto_gcm_avx512_enabled()) return;
  // Counters whose low byte, or whole 32-bit word, wraps inside a pass: the
  // kernels against the generic path, in place and not.
  const Bytes key = pattern(32, 14), in = pattern(1000, 15);
  // The first start carries out of the low byte at the fifth block (fc, fd, fe, ff, 100). The
  // other two reach zero at the third and the seventeenth block, so the wrap falls in different
  // six-block units.
  for (const uint32_t start : {0x000000fcu, 0xfffffffeu, 0xfffffff0u}) {
    GcmResult results[2][2];
    for (const bool kernels : {true, false}) {
      for (const bool encrypt : {true, false}) {
        AES_KEY ks;
        GCM128_CONTEXT ctx;
        memset(&ctx, 0, sizeof(ctx));
        const aes_ctr32_f ctr = aes_ctr_set_key(&ks, &ctx.gcm_key, nullptr, key.data(), key.size());
        // Clearing the flag after key setup sends the same key and input through the generic path.
        if (!kernels) ctx.gcm_key.use_hw_gcm = 0;
        CRYPTO_gcm128_setiv(&ctx, &ks, pattern(12, 16).data(), 12);
        // Replaces the counter that setiv left with start, most significant byte first. The first
        // text block is encrypted with exactly this value.
        for (int i = 0; i < 4; i++) ctx.Yi[12 + i] = static_cast<uint8_t>(start >> (24 - 8 * i));
        // buf serves as input and output, so a kernel that wrote a block before hashing or reading
        // it would show up here.
        Bytes buf = in;
        (encrypt ? CRYPTO_gcm128_encrypt_ctr32 : CRYPTO_gcm128_decrypt_ctr32)(&ctx, &ks, buf.data(), buf.data(),
                                                                              buf.size(), ctr);
        GcmResult& r = results[kernels][encrypt];
        r.out = buf;
        r.tag.resize(16);
        CRYPTO_gcm128_tag(&ctx, r.tag.data(), 16);
        // The 32-bit counter wraps without touching bytes 0 to 11.
        EXPECT_EQ(Bytes(ctx.Yi, ctx.Yi + 12), pattern(12, 16));
      }
    }
    // Both directions XOR the same keystream, but GHASH covers the ciphertext, which is the output
    // when encrypting and the input when decrypting. Comparing tags in both directions therefore
    // checks both hashing orders.
    for (const bool encrypt : {true, false}) {
      EXPECT_EQ(results[1][encrypt].out, results[0][encrypt].out) << std::hex << start;
      EXPECT_EQ(results[1][encrypt].tag, results[0][encrypt].tag) << std::hex << start;
    }
    // The keystream follows inc32 across the wrap.
    AES_KEY ks;
    AES_set_encrypt_key(key.data(), 256, &ks);
    uint8_t counter[16], stream[16];
    memcpy(counter, pattern(12, 16).data(), 12);
    // 62 blocks are the 992 bytes that fill whole blocks of the 1000-byte message.
    for (size_t j = 0; j < 62; j++) {
      const uint32_t c = start + static_cast<uint32_t>(j);
      for (int i = 0; i < 4; i++) counter[12 + i] = static_cast<uint8_t>(c >> (24 - 8 * i));
      AES_encrypt(counter, stream, &ks);
      for (int i = 0; i < 16; i++) ASSERT_EQ(results[0][1].out[16 * j + i], in[16 * j + i] ^ stream[i]) << j;
    }
  }
}

TEST(Gcm, AadOrderingLimitsAndTags) {
  const Bytes key = pattern(16, 17), iv = pattern(12, 18);
  AES_KEY ks;
  GCM128_CONTEXT ctx;
  memset(&ctx, 0, sizeof(ctx));
  const aes_ctr32_f ctr = aes_ctr_set_key(&ks, &ctx.gcm_key, nullptr, key.data(), key.size());
  uint8_t buf[32] = {0};
  CRYPTO_gcm128_setiv(&ctx, &ks, iv.data(), iv.size());
  // A null pointer is accepted when the length is zero.
  EXPECT_TRUE(CRYPTO_gcm128_aad(&ctx, nullptr, 0));
  EXPECT_TRUE(CRYPTO_gcm128_aad(&ctx, buf, 5));
  EXPECT_TRUE(CRYPTO_gcm128_encrypt_ctr32(&ctx, &ks, buf, buf, 1, ctr));
  EXPECT_FALSE(CRYPTO_gcm128_aad(&ctx, buf, 1)) << "AAD after text";

  // AAD after a zero-length text call is refused too: it would start a fresh
  // block and give a tag no other implementation computes.
  CRYPTO_gcm128_setiv(&ctx, &ks, iv.data(), iv.size());
  EXPECT_TRUE(CRYPTO_gcm128_aad(&ctx, buf, 5));
  EXPECT_TRUE(CRYPTO_gcm128_encrypt(&ctx, &ks, buf, buf, 0));
  EXPECT_FALSE(CRYPTO_gcm128_aad(&ctx, buf, 3));
  uint8_t tag[16], want[16];
  CRYPTO_gcm128_tag(&ctx, tag, 16);
  CRYPTO_gcm128_setiv(&ctx, &ks, iv.data(), iv.size());
  EXPECT_TRUE(CRYPTO_gcm128_aad(&ctx, buf, 5));
  CRYPTO_gcm128_tag(&ctx, want, 16);
  // Neither the empty text call nor the refused AAD may leave a trace: the tag must equal that of
  // the five AAD bytes alone.
  EXPECT_EQ(Bytes(tag, tag + 16), Bytes(want, want + 16));

  // Text totalling exactly 2^36 - 32 bytes is accepted; one more byte fails
  // and leaves the context as it was.
  CRYPTO_gcm128_setiv(&ctx, &ks, iv.data(), iv.size());
  // Sets the running total by hand, since really feeding 64 GiB is not practical. With 16 bytes
  // still free, the next call lands exactly on the limit.
  ctx.len_msg = (uint64_t{1} << 36) - 32 - 16;
  EXPECT_TRUE(CRYPTO_gcm128_encrypt_ctr32(&ctx, &ks, buf, buf, 16, ctr));
  GCM128_CONTEXT before;
  memcpy(&before, &ctx, sizeof(ctx));
  // Uses the block path where the accepted call used ctr32, so both are seen to apply the limit.
  // The whole context is compared, which shows that the check comes before any change.
  EXPECT_FALSE(CRYPTO_gcm128_encrypt(&ctx, &ks, buf, buf, 1));
  EXPECT_EQ(memcmp(&before, &ctx, sizeof(ctx)), 0);
  CRYPTO_gcm128_setiv(&ctx, &ks, iv.data(), iv.size());
  ctx.len_aad = uint64_t{1} << 61;
  EXPECT_FALSE(CRYPTO_gcm128_aad(&ctx, buf, 1));
  // The sum passes 2^64 and comes out as 5, which a plain comparison with the limit would accept.
  ctx.len_aad = UINT64_MAX - 2;
  EXPECT_FALSE(CRYPTO_gcm128_aad(&ctx, buf, 8)) << "wrapping total";

  // Tag lengths: 0 copies nothing, 20 copies 16; finish compares a prefix.
  CRYPTO_gcm128_setiv(&ctx, &ks, iv.data(), iv.size());
  uint8_t out[24];
  memset(out, 0xee, sizeof(out));
  CRYPTO_gcm128_tag(&ctx, out, 0);
  EXPECT_EQ(out[0], 0xee);
  CRYPTO_gcm128_setiv(&ctx, &ks, iv.data(), iv.size());
  // Bytes from index 16 on must keep the fill value. The first 16 now hold the correct tag of the
  // empty message, which the finish calls below rely on.
  CRYPTO_gcm128_tag(&ctx, out, 20);
  EXPECT_EQ(out[16], 0xee);
  CRYPTO_gcm128_setiv(&ctx, &ks, iv.data(), iv.size());
  // With length 0 there is nothing to compare and finish succeeds, so a caller that wants
  // authentication has to pass the real tag length.
  EXPECT_TRUE(CRYPTO_gcm128_finish(&ctx, out, 0));
  CRYPTO_gcm128_setiv(&ctx, &ks, iv.data(), iv.size());
  EXPECT_TRUE(CRYPTO_gcm128_finish(&ctx, out, 16));
  CRYPTO_gcm128_setiv(&ctx, &ks, iv.data(), iv.size());
  out[3] ^= 1;
  EXPECT_FALSE(CRYPTO_gcm128_finish(&ctx, out, 16));
  CRYPTO_gcm128_setiv(&ctx, &ks, iv.data(), iv.size());
  // A null tag is refused even at length 0, unlike the non-null pointer above.
  EXPECT_FALSE(CRYPTO_gcm128_finish(&ctx, nullptr, 0));
}
