// SHA-1, SHA-2, SHA-3, SHAKE, MD4, MD5 and RIPEMD-160: published vectors, the
// oracle, every block kernel against the portable one, and the digest interface.
#include "crypto/digest/digest.h"

#include "crypto/cpu/cpu.h"
#include "crypto/digest/internal.h"
#include "crypto/digest/keccak.h"
#include "crypto/digest/md.h"
#include "crypto/digest/sha.h"
#include "tests/crypto/oracle.hpp"
#include "tests/crypto/test_util.hpp"

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <functional>

using namespace crypto_test;

namespace {

// An md_size of 0 marks an extendable-output digest, whose result length has to come from the
// caller. EVP_sha256 with xof_len 64 still yields 32 bytes, while EVP_shake128 yields 64, so
// callers can pass one length for a mixed list of digests.
Bytes evp_digest(const EVP_MD* md, const Bytes& msg, size_t xof_len = 0) {
  Bytes out(md->md_size != 0 ? md->md_size : xof_len);
  // The length variable works both ways: for an extendable digest it carries the requested size
  // in, so it must be set before the call.
  unsigned int len = static_cast<unsigned int>(xof_len);
  EXPECT_TRUE(EVP_Digest(msg.data(), msg.size(), out.data(), &len, md, nullptr));
  return out;
}

// Streams the message in pieces of the given sizes, cycling.
Bytes evp_digest_pieces(const EVP_MD* md, const Bytes& msg, const std::vector<size_t>& pieces) {
  // A message of length zero skips the update loop, so the digest goes straight from init to
  // final. The pieces list must not be empty and must hold a nonzero size, or the loop could not
  // advance.
  EVP_MD_CTX ctx;
  EVP_MD_CTX_init(&ctx);
  EXPECT_TRUE(EVP_DigestInit_ex(&ctx, md, nullptr));
  size_t at = 0;
  for (size_t i = 0; at < msg.size(); i++) {
    // The last piece is cut to what remains. For 70 bytes and sizes 1, 3, 64, 7 the updates take
    // 1, 3, 64 and then 2 bytes.
    const size_t n = std::min(pieces[i % pieces.size()], msg.size() - at);
    EXPECT_TRUE(EVP_DigestUpdate(&ctx, msg.data() + at, n));
    at += n;
  }
  // The 64 bytes for extendable digests must equal the length the caller asks of evp_digest and
  // the oracle, because the hex strings are compared whole.
  Bytes out(md->md_size != 0 ? md->md_size : 64);
  // The two kinds need different final calls: the plain final refuses an extendable digest and the
  // XOF final refuses a fixed one, as ErrorsByTable checks.
  if (md->flags & EVP_MD_FLAG_XOF) {
    EXPECT_TRUE(EVP_DigestFinalXOF(&ctx, out.data(), out.size()));
  } else {
    EXPECT_TRUE(EVP_DigestFinal(&ctx, out.data(), nullptr));
  }
  return out;
}

// Pairs the name the oracle knows a digest by with the getter of our record for it. The getter is
// stored rather than its result, so nothing is called until a test loops over the table.
struct Named {
  const char* oracle_name;
  const EVP_MD* (*getter)();
};

// MD4 is not in this table, so the oracle comparison does not reach it; the Md4 test holds its
// fixed values instead.
const Named kDigests[] = {
    {"MD5", EVP_md5},           {"RIPEMD160", EVP_ripemd160},   {"SHA1", EVP_sha1},
    {"SHA224", EVP_sha224},     {"SHA256", EVP_sha256},         {"SHA384", EVP_sha384},
    {"SHA512", EVP_sha512},     {"SHA512-224", EVP_sha512_224}, {"SHA512-256", EVP_sha512_256},
    {"SHA3-224", EVP_sha3_224}, {"SHA3-256", EVP_sha3_256},     {"SHA3-384", EVP_sha3_384},
    {"SHA3-512", EVP_sha3_512}, {"SHAKE128", EVP_shake128},     {"SHAKE256", EVP_shake256},
    {"MD5-SHA1", EVP_md5_sha1},
};

// Checks each record of a file that has a Msg field. An ASSERT here returns from this helper
// alone, so a file without records is reported and the caller still goes on to the next file.
void check_vector_file(const std::string& path, const EVP_MD* md) {
  const auto records = load_records(path);
  ASSERT_FALSE(records.empty()) << path;
  int checked = 0;
  for (const auto& r : records) {
    if (!r.count("Msg")) continue;
    Bytes msg = from_hex(r.at("Msg"));
    // Len counts bits. The vector files write the empty message as one zero byte with Len = 0, so
    // without this cut the digest of a single 00 byte would be computed.
    if (r.count("Len")) msg.resize(std::stoul(r.at("Len")) / 8);
    // Records with an Output field set the output length by their expected value, which lets files
    // with a different length in each record run through the same code. The comparison is on hex
    // text, so the file's letter case has to match that of to_hex.
    if (r.count("Output")) {
      const Bytes want = from_hex(r.at("Output"));
      EXPECT_EQ(to_hex(evp_digest(md, msg, want.size())), r.at("Output")) << path;
    } else {
      EXPECT_EQ(to_hex(evp_digest(md, msg)), r.at("MD")) << path << " len " << msg.size();
    }
    checked++;
  }
  // Guards against passing without testing: a file whose records all lack Msg would otherwise run
  // no comparison and still succeed.
  EXPECT_GT(checked, 0) << path;
}

}  // namespace

TEST(DigestVectors, PublishedVectors) {
  REQUIRE_VECTORS();
  const std::pair<const char*, const EVP_MD* (*)()> files[] = {
      {"hashes/SHA1/SHA1ShortMsg.rsp", EVP_sha1},
      {"hashes/SHA1/SHA1LongMsg.rsp", EVP_sha1},
      {"hashes/SHA2/SHA224ShortMsg.rsp", EVP_sha224},
      {"hashes/SHA2/SHA224LongMsg.rsp", EVP_sha224},
      {"hashes/SHA2/SHA256ShortMsg.rsp", EVP_sha256},
      {"hashes/SHA2/SHA256LongMsg.rsp", EVP_sha256},
      {"hashes/SHA2/SHA384ShortMsg.rsp", EVP_sha384},
      {"hashes/SHA2/SHA384LongMsg.rsp", EVP_sha384},
      {"hashes/SHA2/SHA512ShortMsg.rsp", EVP_sha512},
      {"hashes/SHA2/SHA512LongMsg.rsp", EVP_sha512},
      {"hashes/SHA2/SHA512_224ShortMsg.rsp", EVP_sha512_224},
      {"hashes/SHA2/SHA512_256ShortMsg.rsp", EVP_sha512_256},
      {"hashes/SHA3/SHA3_224ShortMsg.rsp", EVP_sha3_224},
      {"hashes/SHA3/SHA3_256ShortMsg.rsp", EVP_sha3_256},
      {"hashes/SHA3/SHA3_256LongMsg.rsp", EVP_sha3_256},
      {"hashes/SHA3/SHA3_384ShortMsg.rsp", EVP_sha3_384},
      {"hashes/SHA3/SHA3_512ShortMsg.rsp", EVP_sha3_512},
      {"hashes/SHAKE/SHAKE128ShortMsg.rsp", EVP_shake128},
      {"hashes/SHAKE/SHAKE128VariableOut.rsp", EVP_shake128},
      {"hashes/SHAKE/SHAKE256ShortMsg.rsp", EVP_shake256},
      {"hashes/SHAKE/SHAKE256VariableOut.rsp", EVP_shake256},
      {"hashes/MD5/rfc-1321.txt", EVP_md5},
      {"hashes/ripemd160/ripevectors.txt", EVP_ripemd160},
  };
  // The getter runs here, once for each file, and its record serves the whole file.
  for (const auto& [path, getter] : files) check_vector_file(path, getter());
}

TEST(DigestVectors, Md4) {
  // RFC 1320, appendix A.5.
  const std::pair<const char*, const char*> cases[] = {
      {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
      {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
      {"message digest", "d9130a8164549fe818874806e1c7014b"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "e33b4ddc9c38f2199c3e7b164fcc0536"},
  };
  // The last message has 80 bytes, so it fills one 64-byte block and carries 16 bytes into a
  // second one with the padding; the three others fit in a single block.
  for (const auto& [msg, md] : cases) EXPECT_EQ(to_hex(evp_digest(EVP_md4(), bytes_of(msg))), md) << msg;
}

// Every length around the block and padding boundaries, in odd pieces, against the oracle.
TEST(DigestVectors, AgreesWithOracleAcrossLengthsAndPieces) {
  for (const auto& d : kDigests) {
    // Takes each length from 0 to 200 and then steps of 7 up to 298. The dense part covers both
    // sides of the 64 and 128-byte blocks and of the sponge rates from 72 to 168 bytes.
    for (size_t len = 0; len <= 300; len += (len < 200 ? 1 : 7)) {
      const Bytes msg = pattern(len, static_cast<uint32_t>(len));
      const Bytes want = oracle::digest(d.oracle_name, msg, 64);
      // The 64 matters for the two SHAKE digests; the others return their own size. ASSERT stops
      // at the first mismatch, since one broken digest would otherwise report hundreds of lengths.
      ASSERT_EQ(to_hex(evp_digest(d.getter(), msg, 64)), to_hex(want)) << d.oracle_name << " " << len;
      // Sizes 1 and 3 leave 4 bytes buffered, so the 64-byte piece has to fill up one 64-byte
      // block and leave 4 bytes for the next. The 130-byte piece then brings whole blocks in one
      // call on top of a partly filled buffer.
      ASSERT_EQ(to_hex(evp_digest_pieces(d.getter(), msg, {1, 3, 64, 7, 130})), to_hex(want))
          << d.oracle_name << " " << len;
    }
  }
}

TEST(DigestVectors, AgreesWithNobleHashes) {
  REQUIRE_ORACLE("@noble/hashes");
  const std::string modules = QUILLON_ORACLE_NODE_MODULES;
  // Prints one row for each length: four hex digests parted by spaces. The list of lengths must
  // stay equal to the one in the loop below, in the same order, because rows are matched by
  // position. Lengths 135, 136 and 137 straddle the 136-byte rate of SHA3-256 and SHAKE256.
  const std::string script =
      "const {sha3_256,shake256}=require('@noble/hashes/sha3');const {sha512}=require('@noble/hashes/sha512');"
      "const {ripemd160}=require('@noble/hashes/ripemd160');const {bytesToHex}=require('@noble/hashes/utils');"
      "for (const n of [0,71,72,135,136,137,1000]) {const m=new Uint8Array(n).map((_, i)=>(i*7+n)&255);"
      "console.log([bytesToHex(sha3_256(m)),bytesToHex(shake256(m,{dkLen:200})),bytesToHex(sha512(m)),"
      "bytesToHex(ripemd160(m))].join(' '));}";
  // Node resolves the modules from the working directory, hence the cd to the parent of the module
  // directory. The shell sees the script inside double quotes, so the script must not contain a
  // double quote, a dollar sign or a backquote.
  const std::string command = "cd '" + modules + "/..' && node -e \"" + script + "\"";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  // A row takes 64 + 400 + 128 + 40 hex digits, 3 spaces and a newline, 636 characters in all, so
  // one fgets call reads a full row.
  char line[2048];
  int rows = 0;
  for (const size_t n : {0, 71, 72, 135, 136, 137, 1000}) {
    // If node cannot start or the script throws, the pipe ends early and fgets returns null here.
    ASSERT_NE(fgets(line, sizeof(line), pipe), nullptr);
    Bytes m(n);
    // The same formula as in the script; for n = 71 the message starts 71, 78, 85. Both places
    // have to change together.
    for (size_t i = 0; i < n; i++) m[i] = static_cast<uint8_t>((i * 7 + n) & 255);
    // The 200 bytes of SHAKE256 output exceed its 136-byte rate, so the comparison also covers a
    // second squeezed block.
    const std::string ours = to_hex(evp_digest(EVP_sha3_256(), m)) + " " + to_hex(evp_digest(EVP_shake256(), m, 200)) +
                             " " + to_hex(evp_digest(EVP_sha512(), m)) + " " + to_hex(evp_digest(EVP_ripemd160(), m));
    // fgets keeps the line end, so our row needs one as well.
    EXPECT_EQ(std::string(line), ours + "\n") << n;
    rows++;
  }
  pclose(pipe);
  EXPECT_EQ(rows, 7);
}

namespace {

using Kernel32 = void (*)(uint32_t*, const uint8_t*, size_t);
using Kernel64 = void (*)(uint64_t*, const uint8_t*, size_t);

// A kernel marked unavailable is skipped rather than failed, since calling it would execute
// instructions the processor does not have.
struct KernelCase {
  const char* name;
  bool available;
};

// Runs the reference and each kernel from the same starting state over the same blocks and
// compares the resulting states. The words argument is the state size in Words, 5 for SHA-1 and 8
// for SHA-2, and must not exceed the 8 that the want array holds.
template <typename Word, typename Kernel>
void compare_kernels(const char* digest, size_t words, size_t block, Kernel reference,
                     const std::vector<std::pair<KernelCase, Kernel>>& kernels) {
  for (const auto& [info, kernel] : kernels) {
    if (!info.available) {
      printf("[ SKIPPED  ] %s kernel %s: this processor lacks its features\n", digest, info.name);
      continue;
    }
    // Odd and even counts, so that a kernel working on pairs of blocks would also meet a block
    // left over.
    for (size_t blocks : {1, 2, 3, 5}) {
      // Odd addresses for both the state and the input.
      std::vector<uint8_t> state_mem(words * sizeof(Word) + 1);
      std::vector<uint8_t> in_mem(blocks * block + 1);
      // One run of pattern bytes supplies both parts: the state first, the message after it. For
      // SHA-1 with 2 blocks that is 20 + 128 = 148 bytes. The state is therefore arbitrary, not
      // the digest's initial value.
      const Bytes seed = pattern(words * sizeof(Word) + blocks * block, static_cast<uint32_t>(blocks));
      memcpy(in_mem.data() + 1, seed.data() + words * sizeof(Word), blocks * block);
      Word want[8];
      memcpy(want, seed.data(), words * sizeof(Word));
      // The reference works on its own copy of the state, because the block functions update the
      // state in place.
      reference(want, in_mem.data() + 1, blocks);
      Word* state = reinterpret_cast<Word*>(state_mem.data() + 1);
      memcpy(state, seed.data(), words * sizeof(Word));
      kernel(state, in_mem.data() + 1, blocks);
      EXPECT_EQ(memcmp(state, want, words * sizeof(Word)), 0) << digest << " " << info.name << " " << blocks;
    }
  }
}

}  // namespace

TEST(DigestKernels, EveryKernelMatchesThePortableOne) {
  // The flags describe the processor the test runs on, so which kernels get compared differs
  // between machines.
  const bool ssse3 = __builtin_cpu_supports("ssse3");
  const bool avx = __builtin_cpu_supports("avx");
  // The kernels listed under avx2 run only where BMI1 and BMI2 are present too; the flag is false
  // if one of the three is missing.
  const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
  const bool sha = __builtin_cpu_supports("sha") && ssse3;
  compare_kernels<uint32_t, Kernel32>("SHA-1", 5, 64, sha1_block_data_order_nohw,
                                      {{{"hw", sha}, sha1_block_data_order_hw},
                                       {{"avx2", avx2}, sha1_block_data_order_avx2},
                                       {{"avx", avx}, sha1_block_data_order_avx},
                                       {{"ssse3", ssse3}, sha1_block_data_order_ssse3}});
  compare_kernels<uint32_t, Kernel32>("SHA-256", 8, 64, sha256_block_data_order_nohw,
                                      {{{"hw", sha}, sha256_block_data_order_hw},
                                       {{"avx", avx}, sha256_block_data_order_avx},
                                       {{"ssse3", ssse3}, sha256_block_data_order_ssse3}});
  // Built on the avx2 flag, so it asks for the BMI features as well as the two AVX-512 ones.
  const bool avx512vl = avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
  compare_kernels<uint64_t, Kernel64>("SHA-512", 8, 128, sha512_block_data_order_nohw,
                                      {{{"avx512vl", avx512vl}, sha512_block_data_order_avx512vl},
                                       {{"avx2", avx2}, sha512_block_data_order_avx2},
                                       {{"avx", avx}, sha512_block_data_order_avx}});
  // The portable block functions accept zero blocks.
  uint32_t h[5] = {1, 2, 3, 4, 5};
  md5_block_asm_data_order(h, nullptr, 0);
  md4_block_data_order(h, nullptr, 0);
  ripemd160_block_data_order(h, nullptr, 0);
  EXPECT_EQ(h[0] + h[1] + h[2] + h[3] + h[4], 15u);
}

TEST(Sha2, FinalBoundariesAndLengthChecks) {
  SHA256_CTX ctx;
  // A SHA-224 context finished through the SHA-256 call is refused, and the 0xee fill shows that
  // the first output byte was not written.
  SHA224_Init(&ctx);
  uint8_t out[64];
  memset(out, 0xee, sizeof(out));
  EXPECT_EQ(SHA256_Final(out, &ctx), 0);
  EXPECT_EQ(out[0], 0xee);

  SHA512_CTX big;
  // SHA512_Final behaves differently: it accepts a context begun for a shorter digest and writes
  // that digest's length, here 48 bytes.
  SHA384_Init(&big);
  EXPECT_EQ(SHA512_Final(out, &big), 1);
  EXPECT_EQ(to_hex(out, 48), to_hex(oracle::digest("SHA384", {})));

  memset(out, 0xee, sizeof(out));
  SHA512_224_Init(&big);
  EXPECT_EQ(SHA512_224_Final(out, &big), 1);
  EXPECT_EQ(to_hex(out, 28), to_hex(oracle::digest("SHA512-224", {})));
  // 28 bytes are three and a half 64-bit state words, so the last word must be written by half.
  // The fill after it shows that the other half did not spill out.
  EXPECT_EQ(to_hex(out + 28, 4), "eeeeeeee");

  SHA512_Init(&big);
  EXPECT_EQ(SHA512_Final(nullptr, &big), 0);

  // Bytes beyond the fill count stay zero in the 64-byte-block contexts.
  SHA256_Init(&ctx);
  const Bytes msg = pattern(100, 3);
  // 70 bytes compress one block and leave 6 in the buffer, so data[6] to data[63] are the bytes
  // that must be zero.
  SHA256_Update(&ctx, msg.data(), 70);
  for (size_t i = ctx.num; i < sizeof(ctx.data); i++) ASSERT_EQ(ctx.data[i], 0) << i;
  SHA256_Update(&ctx, nullptr, 0);
  // Nl counts bits: 70 * 8 = 560. The empty update with a null pointer before it must leave the
  // count alone.
  EXPECT_EQ(ctx.Nl, 560u);

  uint8_t one_shot[32];
  EXPECT_EQ(SHA256(msg.data(), msg.size(), one_shot), one_shot);
  EXPECT_EQ(to_hex(one_shot, 32), to_hex(oracle::digest("SHA256", msg)));
}

TEST(Sha2, StateExportAndImportContinueTheHash) {
  const Bytes msg = pattern(200, 9);
  SHA256_CTX ctx;
  SHA256_Init(&ctx);
  // The state can be exported only between blocks, so the test feeds exactly one 64-byte block,
  // which gives a count of 512 bits.
  SHA256_Update(&ctx, msg.data(), 64);
  uint8_t h[64];
  uint64_t n = 0;
  ASSERT_EQ(SHA256_get_state(&ctx, h, &n), 1);
  EXPECT_EQ(n, 512u);
  SHA256_CTX resumed;
  ASSERT_EQ(SHA256_Init_from_state(&resumed, h, n), 1);
  // The resumed context never saw the first block; the right digest at the end proves that state
  // and bit count together are enough to continue.
  SHA256_Update(&resumed, msg.data() + 64, msg.size() - 64);
  uint8_t out[32];
  SHA256_Final(out, &resumed);
  EXPECT_EQ(to_hex(out, 32), to_hex(oracle::digest("SHA256", msg)));
  // One byte more makes 65 and leaves a partly filled buffer, which the exported form has no room
  // for, so the export is refused.
  SHA256_Update(&ctx, msg.data(), 1);
  EXPECT_EQ(SHA256_get_state(&ctx, h, &n), 0);

  SHA512_CTX big;
  // 512 bits are a block for SHA-256 but half a block for SHA-512, whose blocks have 1024 bits. A
  // count of 0 is on a block boundary and is accepted.
  EXPECT_EQ(SHA512_Init_from_state(&big, h, 512), 0);
  ASSERT_EQ(SHA512_Init_from_state(&big, h, 0), 1);
  EXPECT_EQ(big.Nl, 0u);

  MD5_CTX md5;
  MD5_Init(&md5);
  MD5_Update(&md5, msg.data(), 64);
  ASSERT_EQ(MD5_get_state(&md5, h, &n), 1);
  EXPECT_EQ(n, 512u);
  uint8_t be[4];
  // The exported MD5 state is big-endian like the SHA-256 one, although MD5 itself writes its
  // digest little-endian. The first word is enough to tell the two orders apart.
  ywk_store_be32(be, md5.h[0]);
  EXPECT_EQ(memcmp(h, be, 4), 0);
  MD5_CTX resumed5;
  ASSERT_EQ(MD5_Init_from_state(&resumed5, h, n), 1);
  MD5_Update(&resumed5, msg.data() + 64, msg.size() - 64);
  MD5_Final(out, &resumed5);
  EXPECT_EQ(to_hex(out, 16), to_hex(oracle::digest("MD5", msg)));
  MD5_Init(&md5);
  MD5_Update(&md5, msg.data(), 10);
  EXPECT_EQ(MD5_get_state(&md5, h, &n), 0);
}

TEST(Keccak, IncrementalSqueezeEqualsOneOutput) {
  const Bytes msg = pattern(77, 5);
  KECCAK1600_CTX a;
  KECCAK1600_CTX b;
  ASSERT_TRUE(SHAKE_Init(&a, SHAKE128_BLOCKSIZE) && SHAKE_Absorb(&a, msg.data(), msg.size()));
  // Plain assignment clones the sponge after absorbing, so both contexts can squeeze the same
  // stream independently.
  b = a;
  Bytes whole(1505);
  ASSERT_TRUE(SHAKE_Final(whole.data(), &a, whole.size()));
  Bytes pieces;
  // The sizes add up to the 1505 bytes of whole and probe the 168-byte rate: 1 + 167 ends exactly
  // on a block, 168 takes a full one, 169 goes one byte past, and 1000 starts inside a block.
  for (size_t n : {1, 167, 168, 169, 1000}) {
    Bytes part(n);
    ASSERT_TRUE(SHAKE_Squeeze(part.data(), &b, n));
    pieces.insert(pieces.end(), part.begin(), part.end());
  }
  EXPECT_EQ(to_hex(pieces), to_hex(whole));
  EXPECT_EQ(to_hex(whole), to_hex(oracle::digest("SHAKE128", msg, 1505)));

  KECCAK1600_CTX c;
  SHAKE_Init(&c, SHAKE256_BLOCKSIZE);
  uint8_t block[136];
  ASSERT_TRUE(SHAKE_Squeeze(block, &c, sizeof(block)));
  // Taking exactly one rate of output must leave nothing buffered for the next call.
  EXPECT_EQ(c.buf_fill, 0u);
}

TEST(Keccak, PhasesRefuseWhatTheyMust) {
  uint8_t out[64];
  KECCAK1600_CTX ctx;
  SHAKE_Init(&ctx, SHAKE128_BLOCKSIZE);
  // The first squeeze ends the absorbing phase. From then on more input and the one-shot
  // SHAKE_Final are both refused, while an empty absorb still succeeds.
  ASSERT_TRUE(SHAKE_Squeeze(out, &ctx, 10));
  EXPECT_EQ(SHAKE_Absorb(&ctx, out, 1), 0);
  EXPECT_EQ(SHAKE_Final(out, &ctx, 10), 0);
  EXPECT_EQ(SHAKE_Absorb(&ctx, nullptr, 0), 1);

  SHAKE_Init(&ctx, SHAKE128_BLOCKSIZE);
  // A final of zero bytes does not end absorbing, so input is accepted after it. The final of 10
  // bytes does end it, and a later squeeze is refused.
  ASSERT_TRUE(SHAKE_Final(out, &ctx, 0));
  EXPECT_TRUE(SHAKE_Absorb(&ctx, out, 3));
  ASSERT_TRUE(SHAKE_Final(out, &ctx, 10));
  EXPECT_EQ(SHAKE_Squeeze(out, &ctx, 10), 0);

  EXPECT_EQ(SHA3_Init(&ctx, 160), 0);
  EXPECT_EQ(SHA3_Init(&ctx, 1024), 0);
  // 144 is the rate of SHA3-224, a real sponge rate but not one of the two SHAKE rates.
  EXPECT_EQ(SHAKE_Init(&ctx, 144), 0);
  ASSERT_TRUE(SHA3_Init(&ctx, 256));
  EXPECT_EQ(SHA3_Update(&ctx, nullptr, 0), 1);
  EXPECT_EQ(SHA3_Update(&ctx, nullptr, 5), 0);
  EXPECT_EQ(SHAKE256(nullptr, 0, out, 0), out);
}

// A context whose state was wiped (after EVP_DigestFinal_ex) has a rate of 0:
// the sponge must refuse it instead of looping.
TEST(Keccak, WipedContextIsRefused) {
  KECCAK1600_CTX ctx;
  memset(&ctx, 0, sizeof(ctx));
  uint8_t out[32];
  EXPECT_EQ(SHAKE_Absorb(&ctx, out, 5), 0);
  EXPECT_EQ(SHAKE_Squeeze(out, &ctx, 5), 0);
  EXPECT_EQ(SHAKE_Final(out, &ctx, 5), 0);
  // The context is zeroed afresh so the refused calls above cannot influence this one. SHA3_Final
  // reports success here, unlike the SHAKE calls.
  memset(&ctx, 0, sizeof(ctx));
  EXPECT_EQ(SHA3_Final(out, &ctx), 1);

  EVP_MD_CTX md;
  EVP_MD_CTX_init(&md);
  ASSERT_TRUE(EVP_DigestInit_ex(&md, EVP_sha3_256(), nullptr));
  ASSERT_TRUE(EVP_DigestFinal_ex(&md, out, nullptr));
  EXPECT_EQ(EVP_DigestUpdate(&md, out, 5), 0);
  EVP_MD_CTX_cleanup(&md);
}

TEST(DigestInterface, RecordsAndNames) {
  EXPECT_EQ(EVP_MD_type(EVP_sha512()), 674);
  // This size of 0 is what evp_digest relies on to recognize an extendable digest.
  EXPECT_EQ(EVP_MD_size(EVP_shake256()), 0u);
  // The rate is what the 200-byte Keccak state leaves after twice the digest size: 200 - 2 * 28 =
  // 144.
  EXPECT_EQ(EVP_MD_block_size(EVP_sha3_224()), 144u);
  EXPECT_EQ(EVP_MD_flags(EVP_shake128()), static_cast<uint32_t>(EVP_MD_FLAG_XOF));
  // Lookup goes by exact spelling: SHA256 and sha256 are both known, the mixed form Sha256 is not.
  // Names of signature algorithms lead to the digest they use.
  const std::pair<const char*, const EVP_MD*> names[] = {
      {"SHA256", EVP_sha256()},
      {"sha256", EVP_sha256()},
      {"RSA-SHA256", EVP_sha256()},
      {"sha256WithRSAEncryption", EVP_sha256()},
      {"Sha256", nullptr},
      {"ecdsa-with-SHA1", EVP_sha1()},
      {"MD5-SHA1", EVP_md5_sha1()},
      {"shake128", EVP_shake128()},
      {"SHA512-224", EVP_sha512_224()},
  };
  for (const auto& [name, md] : names) EXPECT_EQ(EVP_get_digestbyname(name), md) << name;
}

TEST(DigestInterface, ErrorsByTable) {
  uint8_t out[EVP_MAX_MD_SIZE];
  // Each call must return 0 and leave the given library and reason in the error queue. The lambdas
  // share the out buffer by reference, so the table must not outlive it.
  struct Case {
    const char* what;
    std::function<int()> call;
    int library, reason;
  };
  const Case cases[] = {
      {"final of an extendable digest",
       [&] {
         EVP_MD_CTX ctx;
         EVP_MD_CTX_init(&ctx);
         EVP_DigestInit_ex(&ctx, EVP_shake128(), nullptr);
         const int ret = EVP_DigestFinal_ex(&ctx, out, nullptr);
         // The context is still usable for extendable output.
         EXPECT_EQ(EVP_DigestFinalXOF(&ctx, out, 8), 1);
         return ret;
       },
       ERR_LIB_DIGEST, ERR_R_NOT_AVAILABLE},
      {"extendable output of a fixed digest",
       [&] {
         EVP_MD_CTX ctx;
         EVP_MD_CTX_init(&ctx);
         EVP_DigestInit_ex(&ctx, EVP_sha256(), nullptr);
         const int ret = EVP_DigestFinalXOF(&ctx, out, 8);
         EVP_MD_CTX_cleanup(&ctx);
         return ret;
       },
       ERR_LIB_DIGEST, ERR_R_NOT_AVAILABLE},
      {"copy of an empty context",
       [&] {
         EVP_MD_CTX a;
         EVP_MD_CTX b;
         EVP_MD_CTX_init(&a);
         EVP_MD_CTX_init(&b);
         return EVP_MD_CTX_copy_ex(&b, &a);
       },
       ERR_LIB_DIGEST, DIGEST_R_INPUT_NOT_INITIALIZED},
      {"one-shot extendable digest without a length",
       [&] { return EVP_Digest("abc", 3, out, nullptr, EVP_shake128(), nullptr); }, ERR_LIB_DIGEST,
       ERR_R_NULL_ARGUMENT},
  };
  for (const auto& c : cases) {
    // Starts each case with an empty queue, so an error left by an earlier one cannot satisfy the
    // check.
    ERR_clear_error();
    EXPECT_EQ(c.call(), 0) << c.what;
    expect_error(c.library, c.reason);
  }
  EVP_MD_CTX empty;
  EVP_MD_CTX_init(&empty);
  // Using a context without a digest fails by return value alone; expect_no_error at the end
  // confirms that nothing was queued, in contrast to the cases in the table.
  EXPECT_EQ(EVP_DigestUpdate(&empty, out, 1), 0);
  EXPECT_EQ(EVP_DigestFinal_ex(&empty, out, nullptr), 0);
  EXPECT_EQ(EVP_MD_CTX_cleanup(nullptr), 1);
  EVP_MD_CTX_cleanse(&empty);
  expect_no_error();
}

TEST(DigestInterface, ContextsReuseTheirStateBlock) {
  const Bytes msg = pattern(50, 1);
  EVP_MD_CTX ctx;
  EVP_MD_CTX_init(&ctx);
  ASSERT_TRUE(EVP_DigestInit_ex(&ctx, EVP_sha256(), nullptr));
  // Remembers the address of the state block; starting the same digest again after
  // EVP_DigestFinal_ex must use this block instead of allocating another.
  void* block = ctx.md_data;
  EVP_DigestUpdate(&ctx, msg.data(), msg.size());
  uint8_t first[32];
  uint8_t second[32];
  unsigned int len = 0;
  ASSERT_TRUE(EVP_DigestFinal_ex(&ctx, first, &len));
  EXPECT_EQ(len, 32u);
  ASSERT_TRUE(EVP_DigestInit_ex(&ctx, EVP_sha256(), nullptr));
  EXPECT_EQ(ctx.md_data, block);
  EVP_DigestUpdate(&ctx, msg.data(), msg.size());

  EVP_MD_CTX copy;
  EVP_MD_CTX_init(&copy);
  ASSERT_TRUE(EVP_DigestInit_ex(&copy, EVP_sha256(), nullptr));
  // A copy into a context already set up for the same digest must likewise keep the target's own
  // block. Sharing the source's block would let one context disturb the other.
  void* copy_block = copy.md_data;
  ASSERT_TRUE(EVP_MD_CTX_copy_ex(&copy, &ctx));
  EXPECT_EQ(copy.md_data, copy_block);
  // The copy was taken after the message went in, so it yields the first digest without another
  // update. EVP_DigestFinal, unlike the _ex form, also resets the context, which is why digest is
  // null afterwards.
  ASSERT_TRUE(EVP_DigestFinal(&copy, second, nullptr));
  EXPECT_EQ(to_hex(first, 32), to_hex(second, 32));
  EXPECT_EQ(copy.digest, nullptr);

  // Holds the wanted length on entry and the written length on return.
  unsigned int xof_len = 100;
  Bytes shake(100);
  ASSERT_TRUE(EVP_Digest(msg.data(), msg.size(), shake.data(), &xof_len, EVP_shake128(), nullptr));
  EXPECT_EQ(xof_len, 100u);
  EXPECT_EQ(to_hex(shake), to_hex(oracle::digest("SHAKE128", msg, 100)));
  EVP_MD_CTX_cleanup(&ctx);
}
