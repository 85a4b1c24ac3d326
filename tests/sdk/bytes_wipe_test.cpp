// Message bodies carry credentials: every heap block that held a body's
// bytes is wiped before it is freed. The global free path is replaced so
// that blocks freed while a check runs are scanned for a marker.

#include "fake/web_fake.hpp"
#include "log/log.hpp"
#include "sdk/body/aggregated_bytes.hpp"
#include "sdk/body/sdk_body.hpp"
#include "sdk/client/https_client.hpp"
#include "sdk/orchestrator/orchestrator.hpp"
#include "sdk/runtime/components.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

constexpr char kMarker[] = "secret-access-key-marker-0123456789";
constexpr std::size_t kMarkerLen = sizeof(kMarker) - 1;
// What the scan looks for; changed only while no scan runs.
std::string_view g_marker{kMarker, kMarkerLen};
std::atomic<bool> g_scan{false};
std::atomic<int> g_leaks{0};
// When set, only blocks freed on a thread that marked itself are scanned: an
// in-process fake server's own frees are not the client's.
std::atomic<bool> g_marked_threads_only{false};
thread_local bool g_thread_marked = false;

void scan_and_free(void* p) noexcept {
  if (p != nullptr && g_scan.load() && (!g_marked_threads_only.load() || g_thread_marked)) {
    const std::size_t n = malloc_usable_size(p);
    if (n >= g_marker.size() && memmem(p, n, g_marker.data(), g_marker.size()) != nullptr) g_leaks.fetch_add(1);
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

// The web fake in a process of its own, so that only the client's frees are
// scanned here.
class FakeProcess {
 public:
  explicit FakeProcess(const char* body) {
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char* argv[] = {const_cast<char*>(QUILLON_WEB_FAKE_PROGRAM), const_cast<char*>("--plain"),
                    const_cast<char*>("--body"), const_cast<char*>(body), nullptr};
    if (posix_spawn(&pid_, QUILLON_WEB_FAKE_PROGRAM, &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n') line_.push_back(c);
    close(out[0]);
  }
  ~FakeProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  // "http://localhost:<port>"
  std::string url() const { return line_.starts_with("url=") ? line_.substr(4) : std::string(); }

 private:
  pid_t pid_ = -1;
  std::string line_;
};

// One call on a runtime of its own, run on this thread; true when the
// response body is `expected`.
bool call_and_read(http::Request request, std::string_view expected, bool legacy = false) {
  bool matched = false;
  // Pooled connections belong to the runtime they were made on: the
  // connector goes before it.
  boost::asio::io_context io;
  SharedHttpClient transport = legacy ? client::default_client() : client::default_https_client();
  auto connector = transport->http_connector({}, nullptr);
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        HttpConnectorFuture future = connector.call(std::move(request));
        auto response = co_await HttpConnectorFuture::wait(std::move(future));
        if (!response) co_return;
        SdkBody body = response->take_body();
        auto bytes = co_await client::collect_body(std::move(body));
        matched = bytes && bytes->view() == expected;
      },
      boost::asio::detached);
  io.run();
  return matched;
}

TEST(BodyBytes, TheTransportWipesEveryBufferThatCarriedABody) {
  FakeProcess fake(kMarker);
  const std::string base = fake.url();
  ASSERT_FALSE(base.empty());
  const auto uri = http::Uri::parse(base + "/secret");
  ASSERT_TRUE(uri.has_value());
  bool matched = false;
  g_leaks = 0;
  g_scan = true;
  matched = call_and_read(
      http::Request(SdkBody::from(Bytes::copy_from(std::string_view(kMarker))), *uri, http::Method::post()), kMarker);
  g_scan = false;
  EXPECT_TRUE(matched);
  EXPECT_EQ(g_leaks.load(), 0);
}

TEST(BodyBytes, ASensitiveHeaderValueIsWipedByTheTransport) {
  FakeProcess fake("plain-reply");
  const auto uri = http::Uri::parse(fake.url() + "/token");
  ASSERT_TRUE(uri.has_value());
  // The short one is kept inside the string object, so inside whatever
  // block holds that object; a move out of it clears only its first byte,
  // so the scan looks for the rest.
  for (const bool legacy : {false, true})
    for (std::string_view token : {std::string_view(kMarker), std::string_view("tok-wipe-4217")}) {
      bool matched = false;
      g_marker = token.size() < 16 ? token.substr(1) : token;
      g_leaks = 0;
      g_scan = true;
      {
        http::Request request(SdkBody::empty(), *uri);
        auto value = http::header_value(std::string(token));
        request.headers_mut().append("x-other", "first");
        request.headers_mut().append("x-session-token", std::move(value.value()).sensitive());
        matched = call_and_read(std::move(request), "plain-reply", legacy);
      }
      g_scan = false;
      g_marker = {kMarker, kMarkerLen};
      EXPECT_TRUE(matched) << token << (legacy ? " (legacy)" : "");
      EXPECT_EQ(g_leaks.load(), 0) << token << (legacy ? " (legacy)" : "");
    }
}

TEST(BodyBytes, HttpTwoFramesThatCarriedABodyAreWiped) {
  auto fake = webfake::WebFake::start();  // TLS, HTTP/2 first
  webfake::Reply reply;
  reply.body = kMarker;
  fake->set_default_reply(reply);
  const auto uri = http::Uri::parse(fake->base_url() + "/secret");
  ASSERT_TRUE(uri.has_value());
  bool matched = false;
  g_thread_marked = true;
  g_marked_threads_only = true;
  g_leaks = 0;
  g_scan = true;
  {
    http::Request request(SdkBody::from(Bytes::copy_from(std::string_view(kMarker))), *uri, http::Method::post());
    matched = call_and_read(std::move(request), kMarker);
  }
  g_scan = false;
  g_marked_threads_only = false;
  g_thread_marked = false;
  EXPECT_TRUE(matched);
  EXPECT_EQ(g_leaks.load(), 0);
  const auto seen = fake->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].protocol, "h2");
  EXPECT_EQ(seen[0].body, kMarker);
}

// Takes every event and keeps none.
struct DiscardingSink final : log::Sink {
  bool enabled(log::Level, std::string_view) const override { return true; }
  void write(const log::Event&) override {}
};

TEST(BodyBytes, ASensitiveBodyLoggedOnRequestLeavesNoCopyBehind) {
  auto previous = log::set_sink(std::make_shared<DiscardingSink>());
  ::setenv("LOG_SENSITIVE_BODIES", "true", 1);
  g_leaks = 0;
  g_scan = true;
  {
    http::Response response(http::StatusCode::try_from(200).value(), SdkBody::from(secret_text()));
    response.headers_mut().append("content-type", "application/json");
    ConfigBag cfg;
    cfg.interceptor_state().store_put(orchestrator::SensitiveOutput{});
    orchestrator::log_response_body(response, cfg);
  }
  g_scan = false;
  ::unsetenv("LOG_SENSITIVE_BODIES");
  log::set_sink(previous);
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
