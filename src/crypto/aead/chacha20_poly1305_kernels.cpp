// Stitched ChaCha20-Poly1305 seal and open. The AVX2 body computes eight
// keystream blocks per pass and hashes the pass's ciphertext with the 64-bit
// multiplier inside the same double-round loop, so the vector and integer
// units work side by side; the SSE4.1 body does four blocks per pass.
#include "crypto/aead/chacha20_poly1305.h"
#include "crypto/chacha/internal.h"
#include "crypto/cpu/cpu.h"
#include "crypto/mem/mem.h"
#include "crypto/poly1305/internal.h"

namespace {

// Poly1305 over a byte stream, padded once at its end: the message's
// ciphertext and the extra ciphertext hash as one sequence.
struct PolyStream {
  PolyAcc acc;
  uint8_t buf[16];
  size_t n = 0;

  void feed(const uint8_t* p, size_t len) {
    if (len == 0) return;
    if (n != 0) {
      const size_t take = len < 16 - n ? len : 16 - n;
      memcpy(buf + n, p, take);
      n += take;
      p += take;
      len -= take;
      if (n < 16) return;
      poly_block(acc, buf, 1);
      n = 0;
    }
    for (; len >= 16; p += 16, len -= 16) poly_block(acc, p, 1);
    memcpy(buf, p, len);
    n = len;
  }
  void pad() {
    if (n == 0) return;
    memset(buf + n, 0, 16 - n);
    poly_block(acc, buf, 1);
    n = 0;
  }
};

struct Params {
  uint32_t key[8];
  uint32_t counter[4];
};

void load_params(Params& p, const uint8_t* block) {
  memcpy(p.key, block, 32);
  memcpy(p.counter, block + 32, 16);
}

// Keystream block `counter` gives the one-time key; the AD is absorbed with
// its zero padding.
void start(PolyStream& poly, const Params& p, const uint8_t* ad, size_t ad_len) {
  uint32_t block0[16];
  chacha_block(block0, p.key, p.counter);
  uint8_t one_time_key[32];
  memcpy(one_time_key, block0, 32);
  poly_init(poly.acc, one_time_key);
  OPENSSL_cleanse(block0, sizeof(block0));
  OPENSSL_cleanse(one_time_key, sizeof(one_time_key));
  poly.feed(ad, ad_len);
  poly.pad();
}

void finish(PolyStream& poly, size_t ad_len, size_t ct_len, uint8_t tag[16]) {
  poly.pad();
  uint8_t lengths[16];
  const uint64_t a = ad_len, c = ct_len;
  memcpy(lengths, &a, 8);
  memcpy(lengths + 8, &c, 8);
  poly_block(poly.acc, lengths, 1);
  poly_emit(poly.acc, tag);
  OPENSSL_cleanse(&poly, sizeof(poly));
}

struct Avx2Body {
  static constexpr size_t kBatch = 512;

  // One pass of eight blocks at counter ctr: XORs the keystream into in (full
  // 512 bytes) while hashing the 32 blocks at hash, if given.
  CHACHA_AVX2 static void pass(const uint8_t* in, uint8_t* out, const Params& p, uint32_t ctr, PolyAcc& acc,
                               const uint8_t* hash) {
    Chacha8 st, s;
    const uint32_t counter[4] = {ctr, p.counter[1], p.counter[2], p.counter[3]};
    chacha8_init(st, p.key, counter);
    s = st;
    for (int i = 0; i < 10; i++) {
      chacha8_double_round(s.x);
      if (hash != nullptr && i < 8) {
        for (int j = 0; j < 4; j++) poly_block(acc, hash + 64 * i + 16 * j, 1);
      }
    }
    chacha8_finish(s, st);
    chacha8_xor(s, in, out);
  }

  // Keystream for a final run of fewer than 512 bytes.
  CHACHA_AVX2 static void keystream(uint8_t ks[512], const Params& p, uint32_t ctr) {
    memset(ks, 0, 512);
    PolyAcc unused;
    pass(ks, ks, p, ctr, unused, nullptr);
  }

  CHACHA_AVX2 static void done() { _mm256_zeroall(); }
};

struct Sse41Body {
  static constexpr size_t kBatch = 256;

  CHACHA_SSSE3 static void pass(const uint8_t* in, uint8_t* out, const Params& p, uint32_t ctr, PolyAcc& acc,
                                const uint8_t* hash) {
    alignas(16) uint8_t ks[256];
    const uint32_t counter[4] = {ctr, p.counter[1], p.counter[2], p.counter[3]};
    four_blocks_ssse3(ks, p.key, counter);
    if (hash != nullptr) {
      for (int j = 0; j < 16; j++) poly_block(acc, hash + 16 * j, 1);
    }
    for (size_t i = 0; i < 256; i += 16) {
      const __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(ks + i));
      const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_xor_si128(t, k));
    }
    OPENSSL_cleanse(ks, sizeof(ks));
  }

  CHACHA_SSSE3 static void keystream(uint8_t ks[512], const Params& p, uint32_t ctr) {
    const uint32_t c0[4] = {ctr, p.counter[1], p.counter[2], p.counter[3]};
    const uint32_t c1[4] = {ctr + 4, p.counter[1], p.counter[2], p.counter[3]};
    four_blocks_ssse3(ks, p.key, c0);
    four_blocks_ssse3(ks + 256, p.key, c1);
  }

  static void done() {}
};

template <class Body>
void open_body(uint8_t* out, const uint8_t* in, size_t len, const uint8_t* ad, size_t ad_len, uint8_t* block) {
  Params p;
  load_params(p, block);
  PolyStream poly;
  start(poly, p, ad, ad_len);
  uint32_t ctr = p.counter[0] + 1;
  size_t pos = 0;
  // Each pass hashes its own input before writing the plaintext, so in may
  // equal out.
  for (; len - pos >= Body::kBatch; pos += Body::kBatch) {
    Body::pass(in + pos, out + pos, p, ctr, poly.acc, in + pos);
    ctr += Body::kBatch / 64;
  }
  if (pos < len) {
    poly.feed(in + pos, len - pos);
    alignas(32) uint8_t ks[512];
    Body::keystream(ks, p, ctr);
    for (size_t i = 0; i < len - pos; i++) out[pos + i] = in[pos + i] ^ ks[i];
    OPENSSL_cleanse(ks, sizeof(ks));
  }
  finish(poly, ad_len, len, block);
  OPENSSL_cleanse(&p, sizeof(p));
  Body::done();
}

template <class Body>
void seal_body(uint8_t* out, const uint8_t* in, size_t len, const uint8_t* ad, size_t ad_len, uint8_t* block,
               const uint8_t* extra, size_t extra_len) {
  Params p;
  load_params(p, block);
  PolyStream poly;
  start(poly, p, ad, ad_len);
  uint32_t ctr = p.counter[0] + 1;
  size_t pos = 0;
  // The hash runs one pass behind: each pass absorbs the ciphertext the
  // previous one wrote.
  for (; len - pos >= Body::kBatch; pos += Body::kBatch) {
    Body::pass(in + pos, out + pos, p, ctr, poly.acc, pos == 0 ? nullptr : out + pos - Body::kBatch);
    ctr += Body::kBatch / 64;
  }
  if (pos != 0) poly.feed(out + pos - Body::kBatch, Body::kBatch);
  if (pos < len) {
    alignas(32) uint8_t ks[512];
    Body::keystream(ks, p, ctr);
    for (size_t i = 0; i < len - pos; i++) out[pos + i] = in[pos + i] ^ ks[i];
    OPENSSL_cleanse(ks, sizeof(ks));
    poly.feed(out + pos, len - pos);
  }
  poly.feed(extra, extra_len);
  finish(poly, ad_len, len + extra_len, block);
  OPENSSL_cleanse(&p, sizeof(p));
  Body::done();
}

bool use_avx2() {
  return YWK_CAP_AVX2() && YWK_CAP_BMI2();
}

}  // namespace

void chacha20_poly1305_open(uint8_t* out_plaintext, const uint8_t* ciphertext, size_t plaintext_len, const uint8_t* ad,
                            size_t ad_len, chacha20_poly1305_open_block* block) {
  uint8_t* raw = reinterpret_cast<uint8_t*>(block);
  if (use_avx2()) {
    open_body<Avx2Body>(out_plaintext, ciphertext, plaintext_len, ad, ad_len, raw);
  } else {
    open_body<Sse41Body>(out_plaintext, ciphertext, plaintext_len, ad, ad_len, raw);
  }
}

void chacha20_poly1305_seal(uint8_t* out_ciphertext, const uint8_t* plaintext, size_t plaintext_len, const uint8_t* ad,
                            size_t ad_len, chacha20_poly1305_seal_block* block) {
  uint8_t* raw = reinterpret_cast<uint8_t*>(block);
  const uint8_t* extra = block->in.extra_ciphertext;
  const size_t extra_len = block->in.extra_ciphertext_len;
  if (use_avx2()) {
    seal_body<Avx2Body>(out_ciphertext, plaintext, plaintext_len, ad, ad_len, raw, extra, extra_len);
  } else {
    seal_body<Sse41Body>(out_ciphertext, plaintext, plaintext_len, ad, ad_len, raw, extra, extra_len);
  }
}
