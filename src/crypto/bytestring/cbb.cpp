// The byte builder. Children append to their top-level builder's one buffer;
// a child's DER length costs one placeholder byte until it is flushed.
#include "crypto/bytestring/bytestring.h"
#include "crypto/err/err.h"
#include "crypto/mem/mem.h"

#include <string.h>

// Builds byte strings and nested DER elements. CBB_add_asn1 writes a tag and hands out a child;
// writes go through CBB_add_space, which first calls CBB_flush to close an open child and fill in
// its length. Writing to a parent therefore ends its child, which must not be used again. A failed
// reservation marks the shared buffer, and later writes and CBB_finish then fail too. After a
// failure the top-level builder still needs CBB_cleanup.
void CBB_zero(CBB* cbb) {
  memset(cbb, 0, sizeof(*cbb));
}

int CBB_init(CBB* cbb, size_t initial_capacity) {
  CBB_zero(cbb);
  uint8_t* bytes = static_cast<uint8_t*>(OPENSSL_malloc(initial_capacity));
  // A null result for zero bytes is not an error; the first write allocates through realloc.
  if (bytes == nullptr && initial_capacity != 0) return 0;
  cbb->u.buffer.bytes = bytes;
  cbb->u.buffer.capacity = initial_capacity;
  cbb->u.buffer.can_grow = 1;
  return 1;
}

// can_grow stays 0, so a write past len fails and CBB_cleanup does not free buf, which remains the
// caller's.
int CBB_init_fixed(CBB* cbb, uint8_t* buf, size_t len) {
  CBB_zero(cbb);
  cbb->u.buffer.bytes = buf;
  cbb->u.buffer.capacity = len;
  return 1;
}

void CBB_cleanup(CBB* cbb) {
  YWK_ASSERT(!cbb->is_child);
  if (cbb->u.buffer.can_grow) OPENSSL_free(cbb->u.buffer.bytes);
  cbb->u.buffer.bytes = nullptr;
}

namespace {

ywk_cbb_buffer* cbb_get_base(CBB* cbb) {
  return cbb->is_child ? cbb->u.child.base : &cbb->u.buffer;
}

// Reserves n bytes at the end of the buffer and returns where they start.
int cbb_buffer_reserve(ywk_cbb_buffer* base, uint8_t** out, size_t n) {
  if (base == nullptr) return 0;
  // Tested by subtraction because len + n itself could wrap.
  if (base->len > SIZE_MAX - n) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_OVERFLOW);
    base->failed = 1;
    return 0;
  }
  const size_t needed = base->len + n;
  if (needed > base->capacity) {
    if (!base->can_grow) {
      OPENSSL_PUT_ERROR(CRYPTO, ERR_R_OVERFLOW);
      base->failed = 1;
      return 0;
    }
    size_t capacity = base->capacity * 2;
    // Falls back to the exact size when doubling wraps or is too little: capacity 16 with 10 bytes
    // used and 30 more wanted gives 40, not 32.
    if (capacity < base->capacity || capacity < needed) capacity = needed;
    uint8_t* grown = static_cast<uint8_t*>(OPENSSL_realloc(base->bytes, capacity));
    if (grown == nullptr) {
      base->failed = 1;
      return 0;
    }
    // The bytes may have moved, so pointers obtained earlier from CBB_add_space or CBB_data no
    // longer hold.
    base->bytes = grown;
    base->capacity = capacity;
  }
  if (out != nullptr) *out = base->bytes + base->len;
  return 1;
}

int cbb_buffer_add(ywk_cbb_buffer* base, uint8_t** out, size_t n) {
  if (!cbb_buffer_reserve(base, out, n)) return 0;
  base->len += n;
  return 1;
}

}  // namespace

int CBB_flush(CBB* cbb) {
  ywk_cbb_buffer* base = cbb_get_base(cbb);
  if (base == nullptr || base->failed) return 0;
  if (cbb->child == nullptr) return 1;

  CBB* child = cbb->child;
  const size_t offset = child->u.child.offset;
  const size_t pending = child->u.child.pending_len_len;
  // The recursion closes the innermost child first, since its length octets can still lengthen the
  // contents measured below.
  if (!CBB_flush(child) || offset > SIZE_MAX - pending || base->len < offset + pending) goto err;
  {
    const size_t start = offset + pending;
    const size_t len = base->len - start;
    if (len > 0xfffffffe) {
      OPENSSL_PUT_ERROR(CRYPTO, ERR_R_OVERFLOW);
      goto err;
    }
    // Counts the length octets needed after the first one. Contents of 200 bytes need one, giving
    // 81 c8; up to 127 bytes the placeholder itself holds the length.
    size_t extra = 0;
    if (len > 0xffffff) {
      extra = 4;
    } else if (len > 0xffff) {
      extra = 3;
    } else if (len > 0xff) {
      extra = 2;
    } else if (len > 0x7f) {
      extra = 1;
    }
    if (extra == 0) {
      base->bytes[offset] = static_cast<uint8_t>(len);
    } else {
      if (!cbb_buffer_add(base, nullptr, extra)) goto err;
      // Shifts the contents up to make room for the extra octets. The ranges overlap, hence
      // memmove, and base->bytes is read afresh because the add above may have moved it.
      memmove(base->bytes + start + extra, base->bytes + start, len);
      base->bytes[offset] = static_cast<uint8_t>(0x80 + extra);
      for (size_t i = 0; i < extra; i++) {
        base->bytes[offset + 1 + i] = static_cast<uint8_t>(len >> (8 * (extra - 1 - i)));
      }
    }
  }
  // With base null, a later write through the closed child fails in CBB_flush instead of landing
  // in its parent's data.
  child->u.child.base = nullptr;
  cbb->child = nullptr;
  return 1;

err:
  base->failed = 1;
  cbb->child = nullptr;
  return 0;
}

int CBB_finish(CBB* cbb, uint8_t** out_data, size_t* out_len) {
  if (cbb->is_child) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_NOT_AVAILABLE);
    return 0;
  }
  if (!CBB_flush(cbb)) return 0;
  // A growable buffer needs both outputs, or the caller would lose the allocation or its size.
  if (cbb->u.buffer.can_grow && (out_data == nullptr || out_len == nullptr)) return 0;
  if (out_data != nullptr) *out_data = cbb->u.buffer.bytes;
  if (out_len != nullptr) *out_len = cbb->u.buffer.len;
  // Ownership has passed to the caller, so the pointer is cleared before CBB_cleanup could free
  // it.
  cbb->u.buffer.bytes = nullptr;
  CBB_cleanup(cbb);
  return 1;
}

const uint8_t* CBB_data(const CBB* cbb) {
  YWK_ASSERT(cbb->child == nullptr);
  // For a child, the view starts after the length placeholder.
  if (cbb->is_child) return cbb->u.child.base->bytes + cbb->u.child.offset + cbb->u.child.pending_len_len;
  return cbb->u.buffer.bytes;
}

size_t CBB_len(const CBB* cbb) {
  YWK_ASSERT(cbb->child == nullptr);
  if (cbb->is_child) {
    return cbb->u.child.base->len - cbb->u.child.offset - cbb->u.child.pending_len_len;
  }
  return cbb->u.buffer.len;
}

int CBB_add_space(CBB* cbb, uint8_t** out_data, size_t len) {
  if (!CBB_flush(cbb)) return 0;
  return cbb_buffer_add(cbb_get_base(cbb), out_data, len);
}

int CBB_add_bytes(CBB* cbb, const uint8_t* data, size_t len) {
  uint8_t* dest = nullptr;
  if (!CBB_add_space(cbb, &dest, len)) return 0;
  if (len != 0) memcpy(dest, data, len);
  return 1;
}

int CBB_add_u8(CBB* cbb, uint8_t value) {
  uint8_t* dest = nullptr;
  if (!CBB_add_space(cbb, &dest, 1)) return 0;
  *dest = value;
  return 1;
}

int CBB_add_asn1(CBB* cbb, CBB* out_contents, CBS_ASN1_TAG tag) {
  if (!CBB_flush(cbb)) return 0;
  const uint8_t class_bits = static_cast<uint8_t>((tag >> CBS_ASN1_TAG_SHIFT) & 0xe0);
  const uint32_t number = tag & CBS_ASN1_TAG_NUMBER_MASK;
  if (number < 0x1f) {
    if (!CBB_add_u8(cbb, static_cast<uint8_t>(class_bits | number))) return 0;
  } else {
    // Numbers from 31 up follow in base-128 groups, highest first, with the top bit set on all but
    // the last. Number 201 is written as 81 49.
    if (!CBB_add_u8(cbb, static_cast<uint8_t>(class_bits | 0x1f))) return 0;
    int groups = 1;
    for (uint32_t v = number >> 7; v != 0; v >>= 7) groups++;
    for (int i = groups - 1; i >= 0; i--) {
      uint8_t octet = static_cast<uint8_t>((number >> (7 * i)) & 0x7f);
      if (i != 0) octet |= 0x80;
      if (!CBB_add_u8(cbb, octet)) return 0;
    }
  }
  ywk_cbb_buffer* base = cbb_get_base(cbb);
  // Taken after the tag octets, so it is the index of the placeholder added next.
  const size_t offset = base->len;
  if (!CBB_add_u8(cbb, 0)) return 0;
  CBB_zero(out_contents);
  out_contents->is_child = 1;
  out_contents->u.child.base = base;
  out_contents->u.child.offset = offset;
  out_contents->u.child.pending_len_len = 1;
  cbb->child = out_contents;
  return 1;
}

// Writes the shortest contents that read as non-negative: leading zero octets are dropped, 0
// becomes 00, and 128 becomes 00 80.
int CBB_add_asn1_uint64_with_tag(CBB* cbb, uint64_t value, CBS_ASN1_TAG tag) {
  CBB child;
  bool started = false;
  if (!CBB_add_asn1(cbb, &child, tag)) goto err;
  for (int i = 0; i < 8; i++) {
    const uint8_t octet = static_cast<uint8_t>(value >> (8 * (7 - i)));
    if (!started) {
      if (octet == 0) continue;
      // A set top bit would make the INTEGER negative, so a zero octet goes first.
      if ((octet & 0x80) && !CBB_add_u8(&child, 0)) goto err;
      started = true;
    }
    if (!CBB_add_u8(&child, octet)) goto err;
  }
  if (!started && !CBB_add_u8(&child, 0)) goto err;
  return CBB_flush(cbb);

err:
  if (ywk_cbb_buffer* base = cbb_get_base(cbb)) base->failed = 1;
  // child lives on this stack frame, so the link must be gone before returning; on the success
  // path CBB_flush removes it.
  cbb->child = nullptr;
  return 0;
}

int CBB_add_asn1_uint64(CBB* cbb, uint64_t value) {
  return CBB_add_asn1_uint64_with_tag(cbb, value, CBS_ASN1_INTEGER);
}

int CBB_add_asn1_bool(CBB* cbb, int value) {
  CBB child;
  if (!CBB_add_asn1(cbb, &child, CBS_ASN1_BOOLEAN) || !CBB_add_u8(&child, value != 0 ? 0xff : 0x00)) {
    if (ywk_cbb_buffer* base = cbb_get_base(cbb)) base->failed = 1;
    cbb->child = nullptr;
    return 0;
  }
  return CBB_flush(cbb);
}
