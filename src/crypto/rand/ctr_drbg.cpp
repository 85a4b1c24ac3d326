// CTR_DRBG with AES-256. Output is produced in 8 KiB chunks so that zeroing the
// output and the keystream pass stay in the first-level cache.
#include "crypto/rand/ctr_drbg.h"

#include "crypto/mem/mem.h"

#include <string.h>

namespace {

// Stretches 48 bytes of entropy into a long deterministic stream by encrypting a counter with
// AES-256. The state is a key schedule and a 16-byte counter, and seeding, reseeding and
// generating each finish by replacing both. Init must come first, and generate returns 0 once too
// many calls have followed the last seeding. Nothing here locks, so a state must not be used by
// two threads at once.
constexpr uint64_t kMaxReseedCount = uint64_t{1} << 48;
constexpr size_t kChunk = 8192;

// The first Update of an instantiation from all-zero Key and V: AES-256 under
// the zero key of the blocks 1, 2 and 3.
constexpr uint8_t kInitMask[CTR_DRBG_ENTROPY_LEN] = {
    0x53, 0x0f, 0x8a, 0xfb, 0xc7, 0x45, 0x36, 0xb9, 0xa9, 0x63, 0xb4, 0xf1, 0xc4, 0xcb, 0x73, 0x8b,
    0xce, 0xa7, 0x40, 0x3d, 0x4d, 0x60, 0x6b, 0x6e, 0x07, 0x4e, 0xc5, 0xd3, 0xba, 0xf3, 0x9d, 0x18,
    0x72, 0x60, 0x03, 0xca, 0x37, 0xa6, 0x2a, 0x74, 0xd1, 0xa2, 0xf5, 0x8e, 0x75, 0x06, 0x35, 0x8e};

// Adds n to the last four bytes, read as a big-endian number, modulo 2^32 and without a carry into
// byte 11: 00 00 00 ff plus 1 gives 00 00 01 00, and ff ff ff ff plus 1 gives zero.
void counter_add(uint8_t counter[16], uint32_t n) {
  uint32_t c =
      (uint32_t{counter[12]} << 24) | (uint32_t{counter[13]} << 16) | (uint32_t{counter[14]} << 8) | counter[15];
  c += n;
  counter[12] = static_cast<uint8_t>(c >> 24);
  counter[13] = static_cast<uint8_t>(c >> 16);
  counter[14] = static_cast<uint8_t>(c >> 8);
  counter[15] = static_cast<uint8_t>(c);
}

// The first 32 bytes become the key and the last 16 the counter. The ctr pointer may come back
// null, which generate allows for.
void rekey(CTR_DRBG* drbg, const uint8_t seed[CTR_DRBG_ENTROPY_LEN]) {
  drbg->ctr = aes_ctr_set_key(&drbg->ks, nullptr, &drbg->block, seed, 32);
  memcpy(drbg->counter, seed + 32, 16);
}

// Encrypts three successive counter values, 3 x 16 = 48 bytes, and XORs data over the front.
// data_len must not exceed 48; with 0, data may be null. The rekey has to follow the loop, which
// still needs the old key.
void update(CTR_DRBG* drbg, const uint8_t* data, size_t data_len) {
  uint8_t temp[CTR_DRBG_ENTROPY_LEN];
  for (size_t i = 0; i < CTR_DRBG_ENTROPY_LEN; i += 16) {
    counter_add(drbg->counter, 1);
    drbg->block(drbg->counter, temp + i, &drbg->ks);
  }
  for (size_t i = 0; i < data_len; i++) temp[i] ^= data[i];
  rekey(drbg, temp);
  OPENSSL_cleanse(temp, sizeof(temp));
}

}  // namespace

int CTR_DRBG_init(CTR_DRBG* drbg, const uint8_t entropy[CTR_DRBG_ENTROPY_LEN], const uint8_t* personalization,
                  size_t personalization_len) {
  if (personalization_len > CTR_DRBG_ENTROPY_LEN) return 0;
  uint8_t seed[CTR_DRBG_ENTROPY_LEN];
  memcpy(seed, entropy, CTR_DRBG_ENTROPY_LEN);
  for (size_t i = 0; i < personalization_len; i++) seed[i] ^= personalization[i];
  for (size_t i = 0; i < CTR_DRBG_ENTROPY_LEN; i++) seed[i] ^= kInitMask[i];
  rekey(drbg, seed);
  OPENSSL_cleanse(seed, sizeof(seed));
  drbg->reseed_counter = 1;
  return 1;
}

// Unlike init, this goes through update, so the old state also feeds the new one.
int CTR_DRBG_reseed(CTR_DRBG* drbg, const uint8_t entropy[CTR_DRBG_ENTROPY_LEN], const uint8_t* additional_data,
                    size_t additional_data_len) {
  if (additional_data_len > CTR_DRBG_ENTROPY_LEN) return 0;
  uint8_t seed[CTR_DRBG_ENTROPY_LEN];
  memcpy(seed, entropy, CTR_DRBG_ENTROPY_LEN);
  for (size_t i = 0; i < additional_data_len; i++) seed[i] ^= additional_data[i];
  update(drbg, seed, CTR_DRBG_ENTROPY_LEN);
  OPENSSL_cleanse(seed, sizeof(seed));
  drbg->reseed_counter = 1;
  return 1;
}

int CTR_DRBG_generate(CTR_DRBG* drbg, uint8_t* out, size_t out_len, const uint8_t* additional_data,
                      size_t additional_data_len) {
  // Checked before the state changes. The counter is 1 after seeding, so 2^48 calls succeed before
  // this refuses.
  if (out_len > CTR_DRBG_MAX_GENERATE_LENGTH || drbg->reseed_counter > kMaxReseedCount ||
      additional_data_len > CTR_DRBG_ENTROPY_LEN) {
    return 0;
  }
  if (additional_data_len != 0) update(drbg, additional_data, additional_data_len);

  while (out_len >= 16) {
    size_t todo = out_len < kChunk ? out_len : kChunk;
    // Whole blocks only: a request for 100 bytes takes 96 here, six blocks, and leaves 4 for the
    // tail.
    todo &= ~size_t{15};
    const size_t blocks = todo / 16;
    if (drbg->ctr != nullptr) {
      memset(out, 0, todo);
      // Steps to the first unused value; the rest is added after the call. For 8192 bytes that is
      // 1 before and 511 after, matching the 512 steps of the block loop.
      counter_add(drbg->counter, 1);
      drbg->ctr(out, out, blocks, &drbg->ks, drbg->counter);
      counter_add(drbg->counter, static_cast<uint32_t>(blocks - 1));
    } else {
      for (size_t i = 0; i < blocks; i++) {
        counter_add(drbg->counter, 1);
        drbg->block(drbg->counter, out + 16 * i, &drbg->ks);
      }
    }
    out += todo;
    out_len -= todo;
  }
  if (out_len > 0) {
    uint8_t block[16];
    counter_add(drbg->counter, 1);
    drbg->block(drbg->counter, block, &drbg->ks);
    memcpy(out, block, out_len);
    OPENSSL_cleanse(block, sizeof(block));
  }
  // Runs even without additional data, so the key that produced out is gone before returning.
  update(drbg, additional_data, additional_data_len);
  drbg->reseed_counter++;
  return 1;
}

void CTR_DRBG_clear(CTR_DRBG* drbg) {
  OPENSSL_cleanse(drbg, sizeof(*drbg));
}
