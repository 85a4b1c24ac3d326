// The default allocator keeps each block's length in an 8-byte header so that
// freeing can wipe the whole block before it goes back to the C library.
#include "crypto/mem/mem.h"

#include "crypto/err/err.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Hands out memory either through hooks supplied by the embedding program or from the C library,
// and adds constant-time comparison, hex parsing and formatted printing. Without hooks, callers
// hold a pointer 8 bytes past the one malloc gave, and OPENSSL_free and OPENSSL_realloc step back
// to read the length stored there. A block from OPENSSL_malloc must therefore be released under
// the same arrangement that allocated it, and never with plain free.
constexpr size_t kHeader = 8;

// An allocation hook alone is not enough: without a matching free hook, OPENSSL_free would look
// for a header that the hook never wrote. An undefined weak hook has a null address.
void require_hooks_for(const char* who) {
  if (OPENSSL_memory_free == nullptr) ywk_assert_fail("OPENSSL_memory_free != NULL", who, __FILE__, __LINE__);
  if (OPENSSL_memory_get_size == nullptr) {
    ywk_assert_fail("OPENSSL_memory_get_size != NULL", who, __FILE__, __LINE__);
  }
}

}  // namespace

void* OPENSSL_malloc(size_t size) {
  if (OPENSSL_memory_alloc != nullptr) {
    require_hooks_for("OPENSSL_malloc");
    void* block = OPENSSL_memory_alloc(size);
    if (block == nullptr && size != 0) goto fail;
    return block;
  }
  {
    // Without this test, a size of SIZE_MAX - 7 plus the header would wrap to 0 and the header
    // write would overrun the block.
    if (size > SIZE_MAX - kHeader) goto fail;
    uint8_t* raw = static_cast<uint8_t*>(malloc(size + kHeader));
    if (raw == nullptr) goto fail;
    const uint64_t length = size;
    memcpy(raw, &length, kHeader);
    return raw + kHeader;
  }
fail:
  OPENSSL_PUT_ERROR(CRYPTO, ERR_R_ALLOC_FAILURE);
  return nullptr;
}

void* OPENSSL_zalloc(size_t size) {
  void* block = OPENSSL_malloc(size);
  if (block != nullptr && size != 0) memset(block, 0, size);
  return block;
}

void* OPENSSL_calloc(size_t count, size_t size) {
  if (size != 0 && count > SIZE_MAX / size) {
    OPENSSL_PUT_ERROR(CRYPTO, ERR_R_OVERFLOW);
    return nullptr;
  }
  return OPENSSL_zalloc(count * size);
}

void OPENSSL_free(void* block) {
  if (block == nullptr) return;
  if (OPENSSL_memory_free != nullptr) {
    OPENSSL_memory_free(block);
    return;
  }
  uint8_t* raw = static_cast<uint8_t*>(block) - kHeader;
  uint64_t length = 0;
  memcpy(&length, raw, kHeader);
  OPENSSL_cleanse(raw, length + kHeader);
  // A sized free needs the size originally requested from malloc, so the header is added back.
  if (sdallocx != nullptr) {
    sdallocx(raw, length + kHeader, 0);
  } else {
    free(raw);
  }
}

void* OPENSSL_realloc(void* block, size_t new_size) {
  if (block == nullptr) return OPENSSL_malloc(new_size);
  if (OPENSSL_memory_realloc != nullptr) {
    if (OPENSSL_memory_alloc == nullptr) {
      ywk_assert_fail("OPENSSL_memory_alloc != NULL", "OPENSSL_realloc", __FILE__, __LINE__);
    }
    require_hooks_for("OPENSSL_realloc");
    return OPENSSL_memory_realloc(block, new_size);
  }
  // A new block is taken instead of calling the C realloc, which could move the data and leave the
  // old bytes unwiped. If the allocation fails, the old block stays valid and still belongs to the
  // caller.
  size_t old_size = 0;
  if (OPENSSL_memory_get_size != nullptr) {
    old_size = OPENSSL_memory_get_size(block);
  } else {
    uint64_t length = 0;
    memcpy(&length, static_cast<uint8_t*>(block) - kHeader, kHeader);
    old_size = length;
  }
  void* fresh = OPENSSL_malloc(new_size);
  if (fresh == nullptr) return nullptr;
  const size_t keep = old_size < new_size ? old_size : new_size;
  if (keep != 0) memcpy(fresh, block, keep);
  OPENSSL_free(block);
  return fresh;
}

void OPENSSL_cleanse(void* ptr, size_t len) {
  if (len == 0) return;
  memset(ptr, 0, len);
  // The barrier tells the compiler the zeros are read, so the store survives
  // even when the memory is freed or goes out of scope right after.
  __asm__ __volatile__("" : : "r"(ptr) : "memory");
}

void* OPENSSL_memdup(const void* data, size_t len) {
  // Null also comes back for an empty input, so it does not by itself mean failure.
  if (len == 0) return nullptr;
  void* copy = OPENSSL_malloc(len);
  if (copy == nullptr) return nullptr;
  memcpy(copy, data, len);
  return copy;
}

// Reads all len bytes whatever they hold, so timing does not show where the inputs differ. The
// result is zero for equal and non-zero for different, with no ordering.
int CRYPTO_memcmp(const void* a, const void* b, size_t len) {
  const uint8_t* x = static_cast<const uint8_t*>(a);
  const uint8_t* y = static_cast<const uint8_t*>(b);
  uint64_t wide = 0;
  size_t i = 0;
  for (; i + 8 <= len; i += 8) {
    uint64_t u = 0;
    uint64_t v = 0;
    memcpy(&u, x + i, 8);
    memcpy(&v, y + i, 8);
    wide |= u ^ v;
  }
  uint8_t acc = 0;
  // Folds all eight bytes, since a difference in the top byte alone, such as 1 << 56, would vanish
  // if wide were simply narrowed.
  for (int shift = 0; shift < 64; shift += 8) acc |= static_cast<uint8_t>(wide >> shift);
  for (; i < len; i++) acc |= x[i] ^ y[i];
  return acc;
}

size_t OPENSSL_strnlen(const char* s, size_t max_len) {
  size_t n = 0;
  while (n < max_len && s[n] != '\0') n++;
  return n;
}

int OPENSSL_isdigit(int c) {
  return c >= '0' && c <= '9';
}

int OPENSSL_isxdigit(int c) {
  const int upper = c & ~0x20;
  return OPENSSL_isdigit(c) || (upper >= 'A' && upper <= 'F');
}

int OPENSSL_fromxdigit(uint8_t* out, int c) {
  if (OPENSSL_isdigit(c)) {
    *out = static_cast<uint8_t>(c - '0');
    return 1;
  }
  if (c >= 'a' && c <= 'f') {
    *out = static_cast<uint8_t>(c - 'a' + 10);
    return 1;
  }
  if (c >= 'A' && c <= 'F') {
    *out = static_cast<uint8_t>(c - 'A' + 10);
    return 1;
  }
  return 0;
}

uint8_t* OPENSSL_hexstr2buf(const char* str, size_t* out_len) {
  if (str == nullptr || out_len == nullptr) return nullptr;
  // The cap is odd, so a string of 32767 or more characters counts as 32767 and fails the parity
  // test instead of being cut short.
  const size_t n = OPENSSL_strnlen(str, 32767);
  if (n % 2 != 0) return nullptr;
  uint8_t* buf = static_cast<uint8_t*>(OPENSSL_zalloc(n / 2));
  if (buf == nullptr) return nullptr;
  for (size_t i = 0; i < n; i += 2) {
    uint8_t hi = 0;
    uint8_t lo = 0;
    if (!OPENSSL_fromxdigit(&hi, str[i]) || !OPENSSL_fromxdigit(&lo, str[i + 1])) {
      OPENSSL_free(buf);
      return nullptr;
    }
    buf[i / 2] = static_cast<uint8_t>(hi * 16 + lo);
  }
  *out_len = n / 2;
  return buf;
}

int OPENSSL_vasprintf_internal(char** out, const char* format, va_list args, int system_malloc) {
  void* (*allocate)(size_t) = system_malloc ? malloc : OPENSSL_malloc;
  void* (*reallocate)(void*, size_t) = system_malloc ? realloc : OPENSSL_realloc;
  void (*release)(void*) = system_malloc ? free : OPENSSL_free;

  constexpr size_t kFirst = 64;
  char* candidate = static_cast<char*>(allocate(kFirst));
  if (candidate != nullptr) {
    // The first pass uses a copy because args must still be unread if a second pass is needed.
    va_list copy;
    va_copy(copy, args);
    const int ret = vsnprintf(candidate, kFirst, format, copy);
    va_end(copy);
    if (ret >= 0) {
      // ret leaves out the terminator: 63 characters fit in the first buffer, 64 need a block of
      // 65.
      if (static_cast<size_t>(ret) < kFirst) {
        *out = candidate;
        return ret;
      }
      const size_t wanted = static_cast<size_t>(ret) + 1;
      char* bigger = static_cast<char*>(reallocate(candidate, wanted));
      if (bigger != nullptr) {
        candidate = bigger;
        const int again = vsnprintf(candidate, wanted, format, args);
        if (again >= 0 && static_cast<size_t>(again) < wanted) {
          *out = candidate;
          return again;
        }
      }
    }
  }
  // After a failed reallocation candidate still owns the first block; after a failed allocation it
  // is null, which both release functions accept.
  release(candidate);
  *out = nullptr;
  errno = ENOMEM;
  return -1;
}
