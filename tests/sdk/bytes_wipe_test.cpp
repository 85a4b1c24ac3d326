// Message bodies carry credentials: every heap block that held a body's
// bytes is wiped before it is freed. The global free path is replaced so
// that blocks freed while a check runs are scanned for a marker.

#include "sdk/body/aggregated_bytes.hpp"
#include "sdk/body/sdk_body.hpp"
#include "sdk/runtime/components.hpp"

#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

constexpr char kMarker[] = "secret-access-key-marker-0123456789";
constexpr std::size_t kMarkerLen = sizeof(kMarker) - 1;
std::atomic<bool> g_scan{false};
std::atomic<int> g_leaks{0};

void scan_and_free(void* p) noexcept {
  if (p != nullptr && g_scan.load()) {
    const std::size_t n = malloc_usable_size(p);
    if (n >= kMarkerLen && memmem(p, n, kMarker, kMarkerLen) != nullptr) g_leaks.fetch_add(1);
  }
  std::free(p);
}

}  // namespace

void* operator new(std::size_t n) {
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// The no-throw form too (std::stable_sort's buffers use it): every block
// this program frees through the replaced delete must come from malloc.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return std::malloc(n ? n : 1);
}
void operator delete(void* p) noexcept {
  scan_and_free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  scan_and_free(p);
}

namespace quillon::sdk {
namespace {

std::string secret_text() {
  std::string s;
  s.reserve(3 * kMarkerLen);
  s += "{\"k\":\"";
  s += kMarker;
  s += "\"}";
  return s;
}

int leaks_of_body_paths() {
  g_leaks = 0;
  g_scan = true;
  {
    http::Context cx;
    SdkBody body = SdkBody::from(secret_text());
    auto copy = body.try_clone();
    (void)body.poll_next(cx);
    SdkBody wrapped = std::move(*copy).map_preserve_contents([](SdkBody b) { return b; });
    (void)wrapped.try_clone();
    std::string borrowed = secret_text();
    SdkBody from_view = SdkBody::from(std::string_view(borrowed));
    std::memset(borrowed.data(), 0, borrowed.size());  // the caller's own copy is the caller's to wipe
    AggregatedBytes parts;
    parts.push(Bytes(secret_text()));
    parts.push(Bytes(secret_text()));
    Bytes joined = std::move(parts).into_bytes();
    std::string vector_source = secret_text();
    Bytes from_vector(std::vector<std::uint8_t>(vector_source.begin(), vector_source.end()));
    std::memset(vector_source.data(), 0, vector_source.size());
  }
  g_scan = false;
  return g_leaks.load();
}

TEST(BodyBytes, NoFreedBlockHoldsTheBodysBytes) {
  EXPECT_EQ(leaks_of_body_paths(), 0);
}

TEST(BodyBytes, ABearerTokensTextIsWipedWithItsLastShare) {
  g_leaks = 0;
  g_scan = true;
  {
    identity::http::Token token(std::string_view(kMarker), std::nullopt);
    Identity identity(token, std::nullopt);
    EXPECT_EQ(identity.data<identity::http::Token>()->token(), kMarker);
  }
  g_scan = false;
  EXPECT_EQ(g_leaks.load(), 0);
}

TEST(BodyBytes, TheScannerSeesAnUnwipedBlock) {
  g_leaks = 0;
  g_scan = true;
  { std::string plain = secret_text(); }
  g_scan = false;
  EXPECT_EQ(g_leaks.load(), 1);
}

}  // namespace
}  // namespace quillon::sdk
