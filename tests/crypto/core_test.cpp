// Memory, threads and thread-local slots, reference counts, the error queue
// and the processor capability override.
#include "crypto/cpu/cpu.h"
#include "crypto/err/err.h"
#include "crypto/mem/mem.h"
#include "crypto/thread/thread.h"
#include "tests/crypto/test_util.hpp"

#include <gtest/gtest.h>
#include <stdarg.h>
#include <string.h>

#include <string>
#include <thread>

using namespace crypto_test;

// Defining the sized-release hook routes every release of the default allocator
// through here: each block must arrive wiped, header included.
namespace {
// Plain, unsynchronised totals for the whole process. Tests compare the release count with a value
// read beforehand, because other tests' releases add to it too.
size_t g_released_blocks = 0;
size_t g_unwiped_blocks = 0;
size_t g_last_released_size = 0;
}  // namespace

// The scan has to come before free(), after which the bytes may no longer be read. Leaving the
// loop at the first nonzero byte counts a block as unwiped at most once, however many bytes remain
// in it. The size passed in covers the whole allocation, and ptr is its true start, not the
// pointer callers hold.
extern "C" void sdallocx(void* ptr, size_t size, int) {
  const uint8_t* bytes = static_cast<const uint8_t*>(ptr);
  for (size_t i = 0; i < size; i++) {
    if (bytes[i] != 0) {
      g_unwiped_blocks++;
      break;
    }
  }
  g_released_blocks++;
  g_last_released_size = size;
  free(ptr);
}

namespace {

// The length sits in the 8 bytes just before the pointer the allocator hands out, so the block
// must be live and non-null. memcpy reads it without aliasing trouble.
uint64_t header_of(void* block) {
  uint64_t len = 0;
  memcpy(&len, static_cast<uint8_t*>(block) - 8, 8);
  return len;
}

// Turns variadic arguments into the va_list the internal function takes. The caller owns *out and
// must release it to match system_malloc: free() when nonzero, OPENSSL_free() when zero.
int format(char** out, int system_malloc, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const int ret = OPENSSL_vasprintf_internal(out, fmt, args, system_malloc);
  va_end(args);
  return ret;
}

}  // namespace

TEST(Memory, BlocksRecordTheirLengthAndZeroSizesAreDistinct) {
  // Both empty blocks stay live until after the comparison; an allocator could otherwise reuse the
  // address and make the inequality meaningless.
  void* a = OPENSSL_malloc(0);
  void* b = OPENSSL_malloc(0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(header_of(a), 0u);
  void* c = OPENSSL_malloc(37);
  EXPECT_EQ(header_of(c), 37u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(c) % 8, 0u);
  OPENSSL_free(a);
  OPENSSL_free(b);
  OPENSSL_free(c);
  OPENSSL_free(nullptr);
  expect_no_error();
}

TEST(Memory, FreeWipesEveryBlockBeforeRelease) {
  const size_t before = g_released_blocks;
  uint8_t* secret = static_cast<uint8_t*>(OPENSSL_malloc(40));
  memset(secret, 0xa5, 40);
  OPENSSL_free(secret);
  EXPECT_EQ(g_released_blocks, before + 1);
  // 40 requested bytes plus the 8-byte length header.
  EXPECT_EQ(g_last_released_size, 48u);
  // Holds for every block any test released so far, resized buffers included.
  EXPECT_EQ(g_unwiped_blocks, 0u);
}

TEST(Memory, SizeAndCountOverflowsAreRefusedWithTheirReasons) {
  // Adding the 8-byte header gives SIZE_MAX + 1, which wraps to 0, so an unchecked sum would ask
  // for an empty allocation and appear to succeed.
  EXPECT_EQ(OPENSSL_malloc(SIZE_MAX - 7), nullptr);
  expect_error(ERR_LIB_CRYPTO, ERR_R_ALLOC_FAILURE);
  EXPECT_EQ(OPENSSL_calloc(SIZE_MAX / 2, 3), nullptr);
  expect_error(ERR_LIB_CRYPTO, ERR_R_OVERFLOW);
  // A huge count with zero-sized elements has a product of 0, which is no overflow, so it must
  // yield an ordinary empty block.
  void* empty = OPENSSL_calloc(SIZE_MAX, 0);
  ASSERT_NE(empty, nullptr);
  OPENSSL_free(empty);
  expect_no_error();
}

TEST(Memory, ReallocCopiesAndMemdupOfNothingIsNull) {
  uint8_t* p = static_cast<uint8_t*>(OPENSSL_realloc(nullptr, 4));
  ASSERT_NE(p, nullptr);
  memcpy(p, "abcd", 4);
  p = static_cast<uint8_t*>(OPENSSL_realloc(p, 64));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(memcmp(p, "abcd", 4), 0);
  // Resizing to 0 gives a live block of recorded length 0, not a release, so the result still has
  // to be freed.
  p = static_cast<uint8_t*>(OPENSSL_realloc(p, 0));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(header_of(p), 0u);
  OPENSSL_free(p);
  EXPECT_EQ(OPENSSL_memdup("x", 0), nullptr);
  expect_no_error();
}

TEST(Memory, CompareVisitsEveryByte) {
  uint8_t a[33] = {0};
  uint8_t b[33] = {0};
  EXPECT_EQ(CRYPTO_memcmp(a, b, 33), 0);
  // Index 32 is the odd byte after four 8-byte words, so a comparison that forgot the tail would
  // miss it.
  b[32] = 1;
  EXPECT_NE(CRYPTO_memcmp(a, b, 33), 0);
  b[32] = 0;
  b[3] = 0x80;
  EXPECT_NE(CRYPTO_memcmp(a, b, 33), 0);
  // The buffers still differ at index 3, yet a length of 0 compares equal.
  EXPECT_EQ(CRYPTO_memcmp(a, b, 0), 0);
}

TEST(Memory, HexDecoding) {
  struct Case {
    const char* text;
    bool ok;
    std::string hex;
  };
  const Case cases[] = {{"", true, ""},    {"0aFf", true, "0aff"}, {"abc", false, ""},
                        {"0g", false, ""}, {"0x12", false, ""},    {"12 34", false, ""}};
  for (const auto& c : cases) {
    // The nonzero start value shows that decoding the empty string stores a length of 0, since
    // to_hex would otherwise read 99 bytes.
    size_t len = 99;
    uint8_t* buf = OPENSSL_hexstr2buf(c.text, &len);
    EXPECT_EQ(buf != nullptr, c.ok) << c.text;
    if (buf != nullptr) {
      EXPECT_EQ(to_hex(buf, len), c.hex) << c.text;
      OPENSSL_free(buf);
    }
  }
  // An even number of valid digits, so only the length can cause the refusal.
  std::string huge(32768, 'a');
  size_t len = 0;
  EXPECT_EQ(OPENSSL_hexstr2buf(huge.c_str(), &len), nullptr);
  uint8_t out = 7;
  EXPECT_EQ(OPENSSL_fromxdigit(&out, 'g'), 0);
  EXPECT_EQ(out, 7);
  EXPECT_TRUE(OPENSSL_isxdigit('F') && OPENSSL_isxdigit('f') && !OPENSSL_isxdigit('G') && !OPENSSL_isdigit('a'));
  expect_no_error();
}

TEST(Memory, FormattingNeverTruncates) {
  // 63 characters plus the terminator fill 64 bytes exactly, while 64 characters need one byte
  // more.
  for (size_t n : {0, 63, 64, 500}) {
    const std::string text(n, 'q');
    for (int system : {0, 1}) {
      char* out = nullptr;
      ASSERT_EQ(format(&out, system, "%s", text.c_str()), static_cast<int>(n));
      EXPECT_EQ(std::string(out), text);
      if (system) {
        free(out);
      } else {
        OPENSSL_free(out);
      }
    }
  }
}

TEST(Threads, SlotsAreLazyPerThreadAndReleasedAtThreadEnd) {
  static int released = 0;
  static void* released_value = nullptr;
  std::thread([] {
    // Reading never creates the slot array.
    EXPECT_EQ(CRYPTO_get_thread_local(3), nullptr);
    // Static, so the address stays valid when the destructor receives it at thread end, after the
    // lambda's frame is gone.
    static int value = 42;
    ASSERT_EQ(CRYPTO_set_thread_local(3, &value,
                                      [](void* v) {
                                        released++;
                                        released_value = v;
                                      }),
              1);
    EXPECT_EQ(CRYPTO_get_thread_local(3), &value);
  }).join();
  EXPECT_EQ(released, 1);
  EXPECT_NE(released_value, nullptr);
  // Another thread that never set slot 3 still has the destructor run with NULL.
  std::thread([] { CRYPTO_set_thread_local(2, nullptr, [](void*) {}); }).join();
  // The destructor registered for slot 3 outlives the thread that registered it, and runs for this
  // thread because it has a slot array.
  EXPECT_EQ(released, 2);
  EXPECT_EQ(released_value, nullptr);
}

TEST(Threads, ReferenceCountsSaturate) {
  CRYPTO_refcount_t count = 1;
  EXPECT_EQ(CRYPTO_refcount_dec_and_test_zero(&count), 1);
  EXPECT_EQ(count, 0u);
  count = 2;
  EXPECT_EQ(CRYPTO_refcount_dec_and_test_zero(&count), 0);
  EXPECT_EQ(count, 1u);
  // At the maximum neither the increment nor the decrement moves the count, so a saturated object
  // is never reported as ready to free.
  count = CRYPTO_REFCOUNT_MAX;
  CRYPTO_refcount_inc(&count);
  EXPECT_EQ(CRYPTO_refcount_dec_and_test_zero(&count), 0);
  EXPECT_EQ(count, CRYPTO_REFCOUNT_MAX);
  // Decrementing from zero must end the process. The statement runs in a child process, and the
  // empty pattern accepts whatever it prints.
  EXPECT_DEATH(
      {
        CRYPTO_refcount_t zero = 0;
        CRYPTO_refcount_dec_and_test_zero(&zero);
      },
      "");
}

TEST(Threads, FixedAnswers) {
  EXPECT_EQ(FIPS_mode(), 0);
  EXPECT_EQ(is_fips_build(), 0);
  EXPECT_EQ(ENGINE_get_RSA(nullptr), nullptr);
  EXPECT_EQ(ENGINE_get_EC(nullptr), nullptr);
  int rsa = 0;
  int ec = 0;
  ENGINE engine{&rsa, &ec};
  EXPECT_EQ(ENGINE_get_RSA(&engine), &rsa);
  EXPECT_EQ(ENGINE_get_EC(&engine), &ec);
}

TEST(ErrorQueue, PacksPeeksAndDropsTheOldest) {
  // A new thread starts with an empty queue, whatever earlier tests left in theirs.
  std::thread([] {
    EXPECT_EQ(ERR_peek_error(), 0u);
    EXPECT_EQ(ERR_peek_last_error(), 0u);
    // Library 30 is 0x1e in the top byte and reason 117 is 0x75 at the bottom. The line number
    // 70000 does not enter the code.
    ERR_put_error(30, 0, 117, "f", 70000);
    EXPECT_EQ(ERR_peek_error(), 0x1e000075u);
    ERR_clear_error();
    // Bit 12 of the reason is dropped; kept, it would spill into the bits above and give
    // 0x1e001075.
    ERR_put_error(30, 0, 0x1075, "f", 1);
    EXPECT_EQ(ERR_peek_last_error(), 0x1e000075u);
    ERR_clear_error();
    // Sixteen records leave 2 to 16, so the queue holds 15. After the hundred below, 86 to 100
    // remain.
    for (int i = 1; i <= 16; i++) ERR_put_error(6, 0, i, "f", 1);
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_error()), 2);
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), 16);
    for (int i = 1; i <= 100; i++) {
      ERR_put_error(6, 0, i, "f", 1);
      ERR_add_error_dataf("record %d", i);
    }
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_error()), 86);
    EXPECT_STREQ(ERR_peek_last_error_data(), "record 100");
    // New text replaces the newest record's data and is not appended to it.
    ERR_add_error_dataf("second %s", "text");
    EXPECT_STREQ(ERR_peek_last_error_data(), "second text");
    ERR_clear_error();
    EXPECT_EQ(ERR_peek_error(), 0u);
    ERR_add_error_dataf("nothing to attach to");
    EXPECT_EQ(ERR_peek_last_error_data(), nullptr);
    ERR_put_error(14, 0, 65, "f", 1);
    EXPECT_EQ(ERR_peek_error(), ERR_peek_last_error());
  }).join();
}

TEST(ErrorQueue, ErrorsStayInTheirThread) {
  ERR_clear_error();
  std::thread([] { ERR_put_error(6, 0, 128, "f", 1); }).join();
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST(CapabilityOverride, AppliesOperatorsAndNeverAddsMissingFeatures) {
  struct Case {
    uint32_t lo, hi;
    const char* text;
    uint32_t want_lo, want_hi;
  };
  // The low 32 bits of the number act on word 0 and the high 32 on word 1. "~0x200000000" is bit
  // 33, so it clears bit 1 of word 1: 0xffffffff becomes 0xfffffffd. "5" replaces both words: 0x0f
  // & 5 is 5, and word 1 gets 0.
  const Case cases[] = {
      {0xffffffff, 0xffffffff, "~0x200000000", 0xffffffff, 0xfffffffd},
      {0xffffffff, 0xffffffff, "~0x200000000000000", 0xffffffff, 0xfdffffff},
      {0xffffffff, 0xffffffff, "~0X200000000000000", 0xffffffff, 0xffffffff},  // decimal 0
      {0x0000000f, 0x00000003, ":~0x20", 0x0000000f, 0x00000003},              // no number before the colon
      {0x0000000f, 0x00000003, "|0x40000000", 0x4000000f, 0x00000003},         // the marker may always be set
      {0x0000000f, 0x00000003, "0xff000000ff", 0x0000000f, 0x00000003},        // replace: missing bits dropped
      {0x0000000f, 0x00000003, "|0x100000030", 0x0000000f, 0x00000003},        // or: missing bits dropped
      {0x0000000f, 0x00000003, "5", 0x00000005, 0x00000000},
      {0x0000000f, 0x00000003, "junk", 0x0000000f, 0x00000003},
      {0x00000000, 0x00000000, "0x20", 0x00000000, 0x00000000},  // nothing detected: nothing to grant
  };
  for (const auto& c : cases) {
    uint32_t pair[2] = {c.lo, c.hi};
    handle_cpu_env(pair, c.text);
    EXPECT_EQ(pair[0], c.want_lo) << c.text;
    EXPECT_EQ(pair[1], c.want_hi) << c.text;
  }
}

TEST(CapabilityOverride, WordsAreTheAdjustedCpuidValues) {
  // Bit 28 of word 0 is always set and bit 11 of word 1 always clear; features
  // the processor reports stay a subset of what __builtin_cpu_supports sees.
  EXPECT_NE(OPENSSL_ia32cap_P[0] & (1u << 28), 0u);
  EXPECT_EQ(OPENSSL_ia32cap_P[1] & (1u << 11), 0u);
  // Checked in one direction only, as an override may hide a feature the processor has.
  if (YWK_CAP_AVX2()) {
    EXPECT_TRUE(__builtin_cpu_supports("avx2"));
  }
  if (YWK_CAP_SHAEXT()) {
    EXPECT_TRUE(__builtin_cpu_supports("sha"));
  }
  if (YWK_CAP_AESNI()) {
    EXPECT_TRUE(__builtin_cpu_supports("aes"));
  }
  // Equality can be demanded only without an override. Comparing with 0 first matters because both
  // sides may use different nonzero values for true.
  if (getenv("OPENSSL_ia32cap") == nullptr) {
    EXPECT_EQ(YWK_CAP_SSSE3() != 0, __builtin_cpu_supports("ssse3") != 0);
    EXPECT_EQ(YWK_CAP_INTEL() != 0, __builtin_cpu_is("intel") != 0);
  }
}
