// The allocator hooks an embedding program may define. They are process-wide,
// so this program defines them and nothing else runs in it.
#include "crypto/err/err.h"
#include "crypto/mem/mem.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

namespace {
bool g_fail_zero = false;
bool g_fail_all = false;
size_t g_frees = 0;
}  // namespace

extern "C" {
void* OPENSSL_memory_alloc(size_t size) {
  if (g_fail_all || (g_fail_zero && size == 0)) return nullptr;
  size_t* block = static_cast<size_t*>(malloc(sizeof(size_t) + size));
  *block = size;
  return block + 1;
}
void OPENSSL_memory_free(void* ptr) {
  g_frees++;
  free(static_cast<size_t*>(ptr) - 1);
}
size_t OPENSSL_memory_get_size(void* ptr) {
  return static_cast<size_t*>(ptr)[-1];
}
}

TEST(AllocatorHooks, AllocationGoesThroughTheHooks) {
  g_fail_zero = true;
  EXPECT_EQ(OPENSSL_malloc(0), nullptr);
  EXPECT_EQ(ERR_peek_error(), 0u);
  g_fail_zero = false;

  g_fail_all = true;
  EXPECT_EQ(OPENSSL_malloc(16), nullptr);
  EXPECT_EQ(ERR_peek_last_error(), ERR_PACK(ERR_LIB_CRYPTO, ERR_R_ALLOC_FAILURE));
  ERR_clear_error();
  g_fail_all = false;

  // Without a resize hook, resizing reads the old length from the size hook.
  char* p = static_cast<char*>(OPENSSL_malloc(4));
  memcpy(p, "abcd", 4);
  const size_t frees = g_frees;
  p = static_cast<char*>(OPENSSL_realloc(p, 8));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(memcmp(p, "abcd", 4), 0);
  EXPECT_EQ(g_frees, frees + 1);
  OPENSSL_free(p);
  EXPECT_EQ(g_frees, frees + 2);
}
