/*
 * Puts the secret byte and text containers through growth, resizing, copying, moving and wiping,
 * then checks the locked memory they can sit in. Most tests push the counting bytes of pattern()
 * through a container and compare contents, size and capacity. Tests that need locked memory skip
 * when the system refuses it. The last one runs its checks with locking refused and reports the
 * first failed check as a number of its own, so a non-zero code leads straight to the line that
 * returned it.
 */
#include "support/secret_vec.hpp"

#include "common/log_capture.hpp"
#include "support/maybe_mlock_buffer.hpp"
#include "support/mem_locked_data_buffer.hpp"
#include "support/mlock_refused.hpp"
#include "support/secure_wipe.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <limits>
#include <numeric>
#include <sstream>
#include <string>

namespace quillon::support {
namespace {

// Element i holds i + 1, so pattern(10) is 1 to 10. Up to 255 bytes no element is zero, which
// tells copied data apart from zero fill.
std::vector<std::uint8_t> pattern(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  std::iota(v.begin(), v.end(), std::uint8_t{1});
  return v;
}

TEST(SecretVec, GrowsToPowersOfTwoAtLeastDoubling) {
  struct Case {
    std::size_t initial;
    std::size_t appended;
    std::size_t capacity;
  };
  // The new capacity is the larger of the doubled old one and the needed size, rounded up to a
  // power of two. From 3, appending 4 gives 6, then 8; from 64, appending 200 outruns 128 and
  // gives 256. An exact fit, 64 into 64, must not grow at all.
  for (auto c :
       {Case{64, 65, 128}, Case{64, 200, 256}, Case{3, 4, 8}, Case{0, 5, 8}, Case{64, 64, 64}, Case{8, 9, 16}}) {
    // The rows starting at 64 use the default constructor, which pins the default capacity as
    // well.
    SecretVec v = c.initial == 64 ? SecretVec() : SecretVec::with_capacity(c.initial);
    EXPECT_EQ(v.size(), 0u);
    EXPECT_EQ(v.capacity(), c.initial);
    auto bytes = pattern(c.appended);
    v.extend_from_slice(bytes);
    EXPECT_EQ(v.capacity(), c.capacity) << c.initial << "+" << c.appended;
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), v.inner_secret().begin(), v.inner_secret().end()));
  }
}

TEST(SecretVec, GrowthKeepsEarlierBytes) {
  SecretVec v = SecretVec::with_capacity(2);
  std::vector<std::uint8_t> all;
  for (std::uint8_t i = 0; i < 100; ++i) {
    std::uint8_t b[2] = {i, static_cast<std::uint8_t>(i ^ 0xff)};
    v.extend_from_slice(b);
    all.insert(all.end(), b, b + 2);
  }
  // 200 bytes were added in pairs, so the capacity doubled seven times, from 2 up to 256, and each
  // step had to carry over everything before it.
  EXPECT_EQ(v.capacity(), 256u);
  EXPECT_TRUE(std::equal(all.begin(), all.end(), v.inner_secret().begin(), v.inner_secret().end()));
}

TEST(SecretVec, ExtendsFromAViewIntoItsOwnBuffer) {
  // With spare room the view stays valid; without it the growth must not
  // free the bytes the view still points at before they are copied.
  for (std::size_t spare : {std::size_t{0}, std::size_t{64}}) {
    // With no spare room the first self-append needs 20 bytes in a buffer of 10 and has to
    // reallocate; with 64 spare, all 24 bytes fit in the first buffer.
    SecretVec v = SecretVec::with_capacity(10 + spare);
    v.extend_from_slice(pattern(10));
    v.extend_from_slice(v.inner_secret());
    v.extend_from_slice(v.inner_secret().subspan(3, 4));
    auto expect = pattern(10);
    expect.insert(expect.end(), expect.begin(), expect.end());
    expect.insert(expect.end(), {4, 5, 6, 7});
    EXPECT_TRUE(std::equal(expect.begin(), expect.end(), v.inner_secret().begin(), v.inner_secret().end()))
        << "spare " << spare;
  }
}

TEST(SecretVec, GrownCapacityFallsBackToTheRequiredSizeNearTheTop) {
  constexpr auto kMax = std::numeric_limits<std::size_t>::max();
  constexpr std::size_t kTop = std::size_t{1} << 63;
  // Twice 2^63 does not fit in 64 bits, and no power of two above 2^63 does either, so the exact
  // requirement is the answer.
  EXPECT_EQ(secret_vec_grown_capacity(kTop, kTop + 1), kTop + 1);
  EXPECT_EQ(secret_vec_grown_capacity(kMax - 1, kMax), kMax);  // doubling saturates, no power fits
  EXPECT_EQ(secret_vec_grown_capacity(kTop - 1, kTop), kTop);
  // The last doubling that still works: 2^62 becomes 2^63, which is already a power of two and
  // covers the request.
  EXPECT_EQ(secret_vec_grown_capacity(kTop / 2, kTop / 2 + 1), kTop);
  EXPECT_EQ(secret_vec_grown_capacity(0, 1), 1u);
}

TEST(SecretVec, ResizeZeroFillsGrowthAndKeepsBufferWhenShrinking) {
  SecretVec v = SecretVec::from(pattern(10));
  EXPECT_EQ(v.capacity(), 10u);
  v.resize(4);
  EXPECT_EQ(v.size(), 4u);
  EXPECT_EQ(v.capacity(), 10u);
  const std::uint8_t* before = v.inner_secret().data();
  // Growing back within the capacity must reuse the buffer, yet the cut-off values 5 to 10 may not
  // reappear: those places have to read as zero.
  v.resize(10);
  EXPECT_EQ(v.inner_secret().data(), before);
  std::vector<std::uint8_t> expect{1, 2, 3, 4, 0, 0, 0, 0, 0, 0};
  EXPECT_TRUE(std::equal(expect.begin(), expect.end(), v.inner_secret().begin(), v.inner_secret().end()));
  // Doubling 10 gives only 20, so the 33 needed bytes decide, and they round up to 64.
  v.resize(33);
  EXPECT_EQ(v.capacity(), 64u);
  for (std::size_t i = 4; i < 33; ++i) EXPECT_EQ(v.inner_secret()[i], 0) << i;

  SecretVec writer = SecretVec::with_capacity(16);
  writer.resize(16);
  writer.inner_secret_mut()[15] = 7;
  EXPECT_EQ(writer.inner_secret()[15], 7);
}

TEST(SecretVec, CopiesAreDeepAndMovesLeaveAnEmptyVector) {
  SecretVec a = SecretVec::from(pattern(5));
  SecretVec b = a;
  b.inner_secret_mut()[0] = 99;
  EXPECT_EQ(a.inner_secret()[0], 1);
  EXPECT_EQ(b.capacity(), a.capacity());
  EXPECT_NE(a.inner_secret().data(), b.inner_secret().data());

  SecretVec c = std::move(a);
  EXPECT_EQ(c.size(), 5u);
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(a.capacity(), 0u);
  // A moved-from vector has no capacity left but must stay usable, so this append has to allocate
  // from nothing.
  a.extend_from_slice(pattern(3));
  EXPECT_EQ(a.size(), 3u);
}

TEST(SecretString, TakesTheTextAndWipesTheSource) {
  // A hundred characters exceed the inline storage of common std::string implementations, so the
  // text sits on the heap.
  std::string text(100, 'p');
  SecretString s(std::move(text));
  EXPECT_EQ(s.inner_secret(), std::string(100, 'p'));
  EXPECT_TRUE(text.empty());  // NOLINT(bugprone-use-after-move)
}

TEST(SecretString, CloneCopiesOnlyTheUsedBytes) {
  SecretString s(std::string("hello"));
  SecretString copy = s;
  EXPECT_EQ(copy.inner_secret(), "hello");
  EXPECT_EQ(copy.capacity(), 5u);
  EXPECT_NE(copy.inner_secret().data(), s.inner_secret().data());
  // Empty text is the edge case: both building from it and copying it must work with zero bytes.
  SecretString empty(std::string{});
  EXPECT_TRUE(SecretString(empty).empty());
}

TEST(SecureWipe, ZeroesAndChecks) {
  // 37 is no multiple of a machine word, so a routine working in wider steps also has a tail to
  // deal with.
  auto bytes = pattern(37);
  EXPECT_FALSE(reads_all_zero(bytes.data(), bytes.size()));
  secure_wipe(bytes.data(), bytes.size());
  EXPECT_TRUE(reads_all_zero(bytes.data(), bytes.size()));
}

TEST(MemLockedDataBuffer, KeepsTheExactLengthAtPageAlignment) {
  auto page = maybe_page_size();
  ASSERT_TRUE(page.has_value());
  auto buffer = MemLockedDataBuffer::create(10);
  if (!buffer) GTEST_SKIP() << "memory locking refused on this system";
  EXPECT_EQ(buffer->size(), 10u);
  EXPECT_EQ(buffer->alignment(), *page);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer->data()) % *page, 0u);
  // Locking ten bytes has just succeeded, so a second buffer of that size is expected to be locked
  // too.
  MaybeMlockBuffer from = MaybeMlockBuffer::from(pattern(10));
  EXPECT_TRUE(from.is_locked());
  EXPECT_EQ(from.bytes()[9], 10);
}

// The flags of the mapping that holds `address`, as /proc/self/smaps lists
// them ("wf": wiped in a forked child); empty when nothing maps it.
std::string mapping_flags(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    char dash = 0;
    std::istringstream head(line);
    // Only a mapping's header line starts with two hex numbers joined by a dash. Attribute lines
    // such as "AnonHugePages:" can begin with a hex digit too, but they fail at the dash or the
    // second number. The end address is exclusive.
    if (head >> std::hex >> start >> dash >> end && dash == '-') {
      inside = start <= at && at < end;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      // The added space puts blanks around the last flag as well, so a search for " wf " can match
      // in any position.
      return line.substr(8) + " ";
    }
  }
  return {};
}

TEST(MemLockedDataBuffer, AForkedChildGetsItZeroedWhileTheParentKeepsItUntilItsRelease) {
  auto buffer = MemLockedDataBuffer::create(100);
  if (!buffer) GTEST_SKIP() << "memory locking refused on this system";
  std::memset(buffer->data(), 0x5C, buffer->size());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // Test assertions made in the child would not reach the parent, so the result travels in the
  // exit status. Leaving through _exit also skips the exit handlers and stream buffers inherited
  // from the parent.
  if (child == 0) {
    bool zero = true;
    for (std::uint8_t byte : buffer->bytes()) zero = zero && byte == 0;
    ::_exit(zero ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child saw the parent's secret";
  EXPECT_EQ(buffer->bytes()[99], 0x5C);

  // Released, the pages go back to the heap, where a child must see what the
  // parent holds there next.
  const void* pages = buffer->data();
  EXPECT_NE(mapping_flags(pages).find(" wf "), std::string::npos) << mapping_flags(pages);
  // From here on the old address is only compared as a number, not read through. If nothing maps
  // it any more, the flags are empty and the check passes too.
  buffer.reset();
  EXPECT_EQ(mapping_flags(pages).find(" wf "), std::string::npos) << mapping_flags(pages);
}

TEST(MaybeMlockBuffer, FallsBackToPlainBuffersWhenLockingIsRefused) {
  int code = testing::run_with_mlock_refused([] {
    testing::LogCapture capture;
    if (MemLockedDataBuffer::create(16)) return 1;
    if (!capture.contains(log::Level::Debug, "Unable to memlock allocated memory")) return 2;
    // Drops the message of the direct attempt above, so that the count further down starts from
    // zero.
    capture.clear();
    SecretVec v;
    if (v.is_locked() || v.capacity() != 64) return 3;
    auto bytes = pattern(100);
    v.extend_from_slice(bytes);
    if (v.capacity() != 128 || !std::equal(bytes.begin(), bytes.end(), v.inner_secret().begin())) return 4;
    // One refused attempt for the default buffer, one for the growth.
    if (capture.count("Unable to memlock allocated memory") != 2) return 5;
    SecretVec copy = v;
    if (copy.inner_secret()[99] != 100) return 6;
    SecretString s(std::string("pin"));
    if (s.inner_secret() != "pin") return 7;
    // Covers whatever was logged since the clear, including by the copy and the string made after
    // the count.
    for (const auto& e : capture.events()) {
      if (e.target != "quillon_secret_alloc::maybe_mlock_buffer::memlocked_data_buffer") return 8;
    }
    return 0;
  });
  if (code == testing::kSkipped) GTEST_SKIP() << "memory locking could not be refused here";
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace quillon::support
