// Replaces the global allocator's free path so that every heap block given
// back while a check runs is scanned for a secret marker: a buffer that is
// freed without being wiped shows up as a found marker.

#include "support/mlock_refused.hpp"
#include "support/secret_vec.hpp"
#include "support/secure_wipe.hpp"

#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr char kMarker[] = "s3cr3t-M4rker-that-must-not-leak";
constexpr std::size_t kMarkerLen = sizeof(kMarker) - 1;
std::atomic<bool> g_scan{false};
std::atomic<int> g_leaks{0};

void scan_and_free(void* p) noexcept {
  if (p != nullptr && g_scan.load()) {
    std::size_t n = malloc_usable_size(p);
    if (n >= kMarkerLen && memmem(p, n, kMarker, kMarkerLen) != nullptr) g_leaks.fetch_add(1);
  }
  std::free(p);
}

}  // namespace

void* operator new(std::size_t n) {
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  scan_and_free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  scan_and_free(p);
}

namespace quillon::support {
namespace {

std::vector<std::uint8_t> marker_bytes(std::size_t copies) {
  std::vector<std::uint8_t> v;
  v.reserve(copies * kMarkerLen);  // no reallocation: the helper itself must not leak
  for (std::size_t i = 0; i < copies; ++i) v.insert(v.end(), kMarker, kMarker + kMarkerLen);
  return v;
}

// Exercises every path that gives up storage which held the secret.
int leaks_of_secret_paths() {
  g_leaks = 0;
  g_scan = true;
  {
    SecretVec from_vector = SecretVec::from(marker_bytes(2));
    std::vector<std::uint8_t> spare = marker_bytes(4);
    spare.resize(kMarkerLen);  // the secret also sits in spare capacity
    SecretVec from_spare = SecretVec::from(std::move(spare));
    SecretVec grown = SecretVec::with_capacity(kMarkerLen);
    auto one = marker_bytes(1);
    auto three = marker_bytes(3);
    grown.extend_from_slice(one);
    grown.extend_from_slice(three);  // the old buffer is released here
    secure_wipe(one.data(), one.size());
    secure_wipe(three.data(), three.size());
    SecretVec copy = grown;
    SecretVec moved = std::move(copy);
    std::string text;
    text.reserve(2 * kMarkerLen);
    text += kMarker;
    text += kMarker;
    SecretString s(std::move(text));
    SecretString s_copy = s;
  }
  g_scan = false;
  return g_leaks.load();
}

TEST(SecretBuffers, NoFreedBlockHoldsTheSecret) {
  EXPECT_EQ(leaks_of_secret_paths(), 0);
}

TEST(SecretBuffers, NoFreedBlockHoldsTheSecretWithoutLockedMemory) {
  int code = testing::run_with_mlock_refused([] { return leaks_of_secret_paths() == 0 ? 0 : 1; });
  if (code == testing::kSkipped) GTEST_SKIP() << "memory locking could not be refused here";
  EXPECT_EQ(code, 0);
}

TEST(SecretBuffers, TheScannerSeesAnUnwipedBlock) {
  g_leaks = 0;
  g_scan = true;
  { auto plain = marker_bytes(1); }
  g_scan = false;
  EXPECT_EQ(g_leaks.load(), 1);
}

}  // namespace
}  // namespace quillon::support
