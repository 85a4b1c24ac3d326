// Buffering and finishing shared by the digests with 64-byte blocks. Bytes of
// the buffer at or beyond the fill count are kept zero between calls.
#include "crypto/digest/internal.h"

// Feeds input of any length to a block function in 64-byte units and, at the end, adds the padding
// and the bit length. Update tops up a partly filled buffer first, then hashes whole blocks
// straight from the input and buffers the rest; final relies on the fill count that update leaves
// below 64.
void crypto_md32_update(crypto_md32_block_func block, uint32_t* h, uint8_t* data, uint32_t* num, uint32_t* Nh,
                        uint32_t* Nl, const uint8_t* in, size_t len) {
  constexpr size_t kBlock = 64;
  if (len == 0) return;
  const uint32_t low = *Nl + static_cast<uint32_t>(len << 3);
  // A sum smaller than the old low word means it wrapped, so one is carried.
  if (low < *Nl) (*Nh)++;
  *Nh += static_cast<uint32_t>(len >> 29);
  *Nl = low;

  size_t n = *num;
  if (n != 0) {
    if (len < kBlock && n + len < kBlock) {
      memcpy(data + n, in, len);
      *num += static_cast<uint32_t>(len);
      return;
    }
    memcpy(data + n, in, kBlock - n);
    block(h, data, 1);
    in += kBlock - n;
    len -= kBlock - n;
    *num = 0;
    memset(data, 0, kBlock);
  }
  n = len / kBlock;
  if (n > 0) {
    block(h, in, n);
    in += n * kBlock;
    len -= n * kBlock;
  }
  if (len != 0) {
    *num = static_cast<uint32_t>(len);
    memcpy(data, in, len);
  }
}

void crypto_md32_final(crypto_md32_block_func block, uint32_t* h, uint8_t* data, uint32_t* num, uint32_t Nh,
                       uint32_t Nl, int big_endian) {
  constexpr size_t kBlock = 64;
  size_t n = *num;
  YWK_ASSERT_TEXT(n < kBlock, "n < block_size");
  data[n++] = 0x80;
  // With 60 bytes buffered the marker makes 61, more than 56, so the length needs a second block.
  if (n > kBlock - 8) {
    memset(data + n, 0, kBlock - n);
    block(h, data, 1);
    n = 0;
  }
  memset(data + n, 0, kBlock - 8 - n);
  if (big_endian) {
    ywk_store_be32(data + kBlock - 8, Nh);
    ywk_store_be32(data + kBlock - 4, Nl);
  } else {
    ywk_store_le32(data + kBlock - 8, Nl);
    ywk_store_le32(data + kBlock - 4, Nh);
  }
  block(h, data, 1);
  *num = 0;
  memset(data, 0, kBlock);
}
