// The HTTPS transport against the web fake: protocols, pooling, idle limit,
// poisoning, time-outs on a manual clock, TLS name checks, the loopback
// guard and the classification of every fault.

#include "sdk/client/https_client.hpp"

#include "fake/web_fake.hpp"
#include "support/async/asio_alias.hpp"
#include "tests/common/log_capture.hpp"
#include "tests/sdk/test_components.hpp"
#include "tests/sdk/test_loop.hpp"
#include "tls/provider.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <atomic>
#include <future>
#include <thread>

namespace quillon::sdk::client {
namespace {

using webfake::Fault;
using webfake::Reply;
using webfake::WebFake;
using Outcome = std::expected<http::Response, ConnectorError>;

using fixture::Loop;

// Drives the transport over loopback sockets and checks both what comes back and what the server
// saw. A test starts a server with scripted replies, gets a connector from a client and spawns
// send or fetch on the loop, then waits on the future from its own thread. send stops at the
// response head; fetch also reads the body to its end. Time-outs and idle limits run on a manual
// clock, so time-out tests wait for a registered sleeper before they advance it. The coroutines
// take their arguments by value because their frames must own them while suspended.
asio::awaitable<Outcome> send(SharedHttpConnector connector, http::Request request) {
  HttpConnectorFuture future = connector.call(std::move(request));
  Outcome outcome = co_await HttpConnectorFuture::wait(std::move(future));
  co_return outcome;
}

// body stays empty when no response came. Otherwise it holds the collected bytes or the error that
// cut the body short, so a test can tell a failed head from a failed body.
struct Fetched {
  Outcome response;
  std::optional<std::expected<Bytes, BoxError>> body;
};

asio::awaitable<Fetched> fetch(SharedHttpConnector connector, http::Request request) {
  Outcome response = co_await send(std::move(connector), std::move(request));
  Fetched out{std::move(response), std::nullopt};
  if (out.response) {
    SdkBody body = out.response->take_body();
    std::expected<Bytes, BoxError> collected = co_await collect_body(std::move(body));
    out.body = std::move(collected);
  }
  co_return out;
}

http::Request get(const std::string& url) {
  return http::Request(SdkBody::empty(), http::Uri::parse(url).value());
}

// The box must hold a ConnectorError: for another type the cast gives null, which is dereferenced
// here. The reference is good for as long as the box owns the error.
const ConnectorError& connector_error(const BoxError& e) {
  return *dynamic_cast<const ConnectorError*>(e.get());
}

// Joins the texts of the error and its sources, for checks on a message that may sit several
// causes below the connector error.
std::string chain(const Error& e) {
  std::string out;
  Formatter f(out);
  write_err(f, e);
  return out;
}

Reply reply(std::string body, Fault fault = Fault::None, std::uint16_t status = 200) {
  Reply r;
  r.body = std::move(body);
  r.fault = fault;
  r.status = status;
  return r;
}

// Offering only http/1.1 in ALPN makes the TLS handshake settle on it; with the default options
// the client and the fake agree on h2.
webfake::Options http1_only() {
  webfake::Options o;
  o.alpn = {"http/1.1"};
  return o;
}

webfake::Options plain() {
  webfake::Options o;
  o.tls = false;
  return o;
}

// Sets the names and addresses on the fake's certificate. Leaving out localhost, the host in
// base_url(), makes the client's name check fail.
webfake::Options named(std::vector<std::string> dns, std::vector<std::string> ips) {
  webfake::Options o;
  o.dns_names = std::move(dns);
  o.ip_addresses = std::move(ips);
  return o;
}

HttpConnectorSettings https_client_timeouts(std::optional<Duration> connect, std::optional<Duration> read) {
  HttpConnectorSettings s;
  s.connect_timeout = connect;
  s.read_timeout = read;
  return s;
}

class HttpsClientTest : public ::testing::Test {
 protected:
  // Runs once before the suite's first test. The policy is a global setting, not one of a client,
  // so a test that changes it has to put this value back.
  static void SetUpTestSuite() { set_address_policy(AddressPolicy::LoopbackOnly); }

  // Components with the manual clock's sleep and time.
  RuntimeComponents components() {
    // complete() supplies the other components. Sleep and time have to come from the same clock,
    // or advancing it would move one without the other.
    RuntimeComponentsBuilder b = fixture::complete("test");
    b.set_sleep_impl(clock_.sleep_impl()).set_time_source(clock_.time_source());
    return std::move(b).build().value();
  }

  // Declared before loop_ and so destroyed after it: work still on the loop can hold sleeps of
  // this clock.
  ManualClock clock_;
  Loop loop_;
};

TEST_F(HttpsClientTest, SpeaksH2OrHttp11AsNegotiatedAndPlainHttpInTheClear) {
  struct Case {
    webfake::Options options;
    std::string protocol;
  };
  // The protocol is whatever ALPN settles: h2 by default, http/1.1 when that is all the server
  // offers, and http/1.1 without TLS, where nothing is negotiated.
  for (const Case& c : {Case{{}, "h2"}, Case{http1_only(), "http/1.1"}, Case{plain(), "http/1.1"}}) {
    auto fake = WebFake::start(c.options);
    fake->push_reply([] {
      Reply r = reply("hello", Fault::None, 201);
      r.headers = {{"x-oxqn-requestid", "rid"}};
      return r;
    }());
    auto connector = default_https_client()->http_connector({}, nullptr);
    auto request = http::Request(SdkBody::from(std::string_view("payload")),
                                 http::Uri::parse(fake->base_url() + "/op?x=1").value(), http::Method::post());
    request.headers_mut().append("x-custom", "v");
    auto got = loop_.spawn(fetch(connector, std::move(request))).get();
    ASSERT_TRUE(got.response.has_value()) << chain(got.response.error());
    EXPECT_EQ(got.response->status().as_u16(), 201);
    EXPECT_EQ(got.response->headers().request_id(), "rid");
    ASSERT_TRUE(got.body->has_value());
    EXPECT_EQ((*got.body).value().view(), "hello");

    const auto seen = fake->requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].protocol, c.protocol);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/op?x=1");
    EXPECT_EQ(seen[0].body, "payload");
    ASSERT_NE(seen[0].header("x-custom"), nullptr);
    EXPECT_EQ(*seen[0].header("x-custom"), "v");
    EXPECT_EQ(seen[0].server_name, c.options.tls ? "localhost" : "");
  }
}

TEST_F(HttpsClientTest, ConnectorsAreCachedPerTimeoutPairEachWithItsOwnPool) {
  auto fake = WebFake::start();
  fake->set_default_reply(reply("ok"));
  auto client = default_https_client();
  auto a = client->http_connector(https_client_timeouts(std::nullopt, Duration::from_secs(5)), nullptr);
  auto same = client->http_connector(https_client_timeouts(std::nullopt, Duration::from_secs(5)), nullptr);
  auto other = client->http_connector(https_client_timeouts(std::nullopt, Duration::from_secs(6)), nullptr);
  EXPECT_TRUE(a == same);
  EXPECT_FALSE(a == other);

  // Two requests through a share one connection and the third, through other, opens its own, hence
  // two accepted.
  for (auto* c : {&a, &a, &other})
    ASSERT_TRUE(loop_.spawn(fetch(*c, get(fake->base_url() + "/"))).get().response.has_value());
  const auto seen = fake->requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].connection_id, seen[1].connection_id);
  EXPECT_NE(seen[1].connection_id, seen[2].connection_id);
  EXPECT_EQ(fake->connections_accepted(), 2u);
}

TEST_F(HttpsClientTest, APoisonedConnectionIsClosedInsteadOfReused) {
  for (const webfake::Options& options : {webfake::Options{}, http1_only()}) {
    auto fake = WebFake::start(options);
    fake->set_default_reply(reply("ok"));
    auto connector = default_https_client()->http_connector({}, nullptr);

    CaptureForgelConnection capture;
    auto first = get(fake->base_url() + "/");
    first.add_extension(capture);
    ASSERT_TRUE(loop_.spawn(fetch(connector, std::move(first))).get().response.has_value());
    auto metadata = capture.get();
    ASSERT_TRUE(metadata.has_value());
    EXPECT_EQ(metadata->remote_addr()->ip, "127.0.0.1");
    EXPECT_EQ(metadata->remote_addr()->port, fake->port());
    EXPECT_FALSE(metadata->is_proxied());
    // The call is over and its body read, so the mark lands on a connection that could otherwise
    // be reused.
    metadata->poison();

    // Two more requests: the first must open a new connection and the second must reuse that one,
    // which shows that poisoning hit a single connection and did not turn pooling off. The ids run
    // A, B, B.
    ASSERT_TRUE(loop_.spawn(fetch(connector, get(fake->base_url() + "/"))).get().response.has_value());
    ASSERT_TRUE(loop_.spawn(fetch(connector, get(fake->base_url() + "/"))).get().response.has_value());
    const auto seen = fake->requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_NE(seen[0].connection_id, seen[1].connection_id);
    EXPECT_EQ(seen[1].connection_id, seen[2].connection_id);
    EXPECT_TRUE(fake->wait_for_closed(1));
  }
}

TEST_F(HttpsClientTest, IdleConnectionsPastTheLimitAreNotReused) {
  auto fake = WebFake::start();
  fake->set_default_reply(reply("ok"));
  const RuntimeComponents rc = components();
  auto connector = default_https_client()->http_connector({}, &rc);
  ASSERT_TRUE(loop_.spawn(fetch(connector, get(fake->base_url() + "/"))).get().response.has_value());
  // Idle time counts from the last use. After exactly 90 s the connection is still taken; that use
  // starts the count again, and 91 s later the connection is too old.
  clock_.advance(Duration::from_secs(90));
  ASSERT_TRUE(loop_.spawn(fetch(connector, get(fake->base_url() + "/"))).get().response.has_value());
  clock_.advance(Duration::from_secs(91));
  ASSERT_TRUE(loop_.spawn(fetch(connector, get(fake->base_url() + "/"))).get().response.has_value());
  const auto seen = fake->requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].connection_id, seen[1].connection_id);
  EXPECT_NE(seen[1].connection_id, seen[2].connection_id);
}

TEST_F(HttpsClientTest, AReadTimeoutEndsAStalledCallAsTimeout) {
  for (Fault fault : {Fault::StallBeforeHead}) {
    auto fake = WebFake::start();
    fake->push_reply(reply("", fault));
    const RuntimeComponents rc = components();
    auto connector =
        default_https_client()->http_connector(https_client_timeouts(std::nullopt, Duration::from_secs(1)), &rc);
    auto pending = loop_.spawn(send(connector, get(fake->base_url() + "/")));
    ASSERT_TRUE(fake->wait_for_requests(1));
    // Both waits matter: the request must have reached the fake, and the time-out's sleep must be
    // registered with the clock. Advancing earlier would move time before the sleep starts, and it
    // would then wait for a second that nobody adds.
    ASSERT_TRUE(clock_.wait_for_sleepers(1));
    clock_.advance(Duration::from_secs(1));
    auto outcome = pending.get();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_TRUE(outcome.error().is_timeout());
    EXPECT_EQ(display_string(*outcome.error().source()), "HTTP read timeout occurred after 1s");
    fake->release_stalls();
  }
}

TEST_F(HttpsClientTest, TheReadTimeoutStopsAtTheHeadAndAStalledBodyStaysPending) {
  auto fake = WebFake::start(http1_only());
  fake->push_reply(reply("never sent", Fault::StallAfterHead));
  const RuntimeComponents rc = components();
  auto connector =
      default_https_client()->http_connector(https_client_timeouts(std::nullopt, Duration::from_secs(1)), &rc);
  auto outcome = loop_.spawn(send(connector, get(fake->base_url() + "/"))).get();
  ASSERT_TRUE(outcome.has_value());
  auto body = loop_.spawn(collect_body(outcome->take_body()));
  // Five times the read time-out passes with the body still pending: the limit ended when the head
  // arrived. The zero wait makes the check a plain poll of the future.
  clock_.advance(Duration::from_secs(5));
  EXPECT_EQ(body.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  // Releasing the stall ends the body without the promised bytes, which is reported as a transient
  // error on the body, not as a time-out.
  fake->release_stalls();
  auto ended = body.get();
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(connector_error(ended.error()).as_other(), retry::ErrorKind::TransientError);
}

TEST_F(HttpsClientTest, AConnectTimeoutCoversTheTlsHandshake) {
  // A listener that never accepts: the kernel completes TCP, nobody answers
  // the TLS hello.
  asio::io_context io;
  asio::ip::tcp::acceptor silent(io, {asio::ip::make_address("127.0.0.1"), 0});
  const RuntimeComponents rc = components();
  auto connector =
      default_https_client()->http_connector(https_client_timeouts(Duration::from_millis(3100), std::nullopt), &rc);
  // The URL is https, so connecting goes on after TCP is up, and the connect time-out has to cover
  // that part too. The 3100 ms show up in the message as 3.1s.
  auto pending =
      loop_.spawn(send(connector, get("https://localhost:" + std::to_string(silent.local_endpoint().port()) + "/")));
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  clock_.advance(Duration::from_millis(3100));
  auto outcome = pending.get();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_TRUE(outcome.error().is_timeout());
  EXPECT_NE(chain(outcome.error()).find("HTTP connect timeout occurred after 3.1s"), std::string::npos);
}

TEST_F(HttpsClientTest, FaultsAreClassifiedByKind) {
  struct Case {
    std::string name;
    webfake::Options options;
    Fault fault;
    ConnectorError::Kind kind;
    std::optional<retry::ErrorKind> retry;
  };
  // These calls fail before a response head arrives, so the error comes from the call itself, with
  // kind Io. as_other() is empty for that kind, and the error knows no connection.
  const std::vector<Case> cases = {
      {"h2 refused stream", {}, Fault::RefusedStream, ConnectorError::Kind::Io, std::nullopt},
      {"h2 goaway", {}, Fault::GoAway, ConnectorError::Kind::Io, std::nullopt},
      {"h1 reset", http1_only(), Fault::ResetConnection, ConnectorError::Kind::Io, std::nullopt},
  };
  for (const Case& c : cases) {
    auto fake = WebFake::start(c.options);
    fake->push_reply(reply("", c.fault));
    auto outcome =
        loop_.spawn(send(default_https_client()->http_connector({}, nullptr), get(fake->base_url() + "/"))).get();
    ASSERT_FALSE(outcome.has_value()) << c.name;
    EXPECT_EQ(outcome.error().kind(), c.kind) << c.name << ": " << debug_string(outcome.error());
    EXPECT_EQ(outcome.error().as_other(), c.retry) << c.name;
    EXPECT_TRUE(outcome.error().connection().is_unknown());
  }
}

TEST_F(HttpsClientTest, ATruncatedBodyIsATransientError) {
  auto fake = WebFake::start(http1_only());
  fake->push_reply(reply("part", Fault::TruncateBody));
  auto got = loop_.spawn(fetch(default_https_client()->http_connector({}, nullptr), get(fake->base_url() + "/"))).get();
  // The head was complete, so the response counts as a success and the failure shows only when the
  // body is collected.
  ASSERT_TRUE(got.response.has_value());
  ASSERT_FALSE(got.body->has_value());
  const ConnectorError& e = connector_error(got.body->error());
  EXPECT_TRUE(e.is_other());
  EXPECT_EQ(e.as_other(), retry::ErrorKind::TransientError);
}

TEST_F(HttpsClientTest, StatusCodesAreResponsesNotErrors) {
  auto fake = WebFake::start();
  fake->push_reply(reply("busy", Fault::None, 503));
  auto got = loop_.spawn(fetch(default_https_client()->http_connector({}, nullptr), get(fake->base_url() + "/"))).get();
  ASSERT_TRUE(got.response.has_value());
  EXPECT_TRUE(got.response->status().is_server_error());
  EXPECT_EQ((*got.body).value().view(), "busy");
}

TEST_F(HttpsClientTest, ConnectorFailuresDifferByFlavour) {
  asio::io_context io;
  asio::ip::tcp::acceptor closed(io, {asio::ip::make_address("127.0.0.1"), 0});
  // The port is read before close(), since a closed acceptor has no endpoint. With the listener
  // gone, connecting to that port is refused.
  const std::string refused = "https://127.0.0.1:" + std::to_string(closed.local_endpoint().port()) + "/";
  closed.close();
  auto wrong_name = WebFake::start(named({"elsewhere.example"}, {}));

  struct Case {
    SharedHttpClient client;
    std::string url;
    ConnectorError::Kind kind;
  };
  // The two client flavours sort the same failure differently: the https client says Other and the
  // default client Io, for a refused connect as well as for a certificate with the wrong name.
  // as_other() stays empty in both, so Other by itself carries no retry kind.
  for (const Case& c : {Case{default_https_client(), refused, ConnectorError::Kind::Other},
                        Case{default_client(), refused, ConnectorError::Kind::Io},
                        Case{default_https_client(), wrong_name->base_url() + "/", ConnectorError::Kind::Other},
                        Case{default_client(), wrong_name->base_url() + "/", ConnectorError::Kind::Io}}) {
    auto outcome = loop_.spawn(send(c.client->http_connector({}, nullptr), get(c.url))).get();
    ASSERT_FALSE(outcome.has_value()) << c.url;
    EXPECT_EQ(outcome.error().kind(), c.kind) << chain(outcome.error());
    EXPECT_EQ(outcome.error().as_other(), std::nullopt);
  }
  EXPECT_TRUE(wrong_name->requests().empty());
}

// A refused certificate keeps why, for whom and against which roots, in both
// flavours; a failed connect that is no refusal carries none.
TEST_F(HttpsClientTest, ARefusedCertificateSaysWhyAndAgainstWhichRoots) {
  auto wrong_name = WebFake::start(named({"elsewhere.example"}, {}));
  asio::io_context io;
  asio::ip::tcp::acceptor closed(io, {asio::ip::make_address("127.0.0.1"), 0});
  const std::string refused = "https://localhost:" + std::to_string(closed.local_endpoint().port()) + "/";
  closed.close();
  const char* roots = std::getenv("SSL_CERT_FILE");
  ASSERT_NE(roots, nullptr);
  for (const SharedHttpClient& client : {default_https_client(), default_client()}) {
    auto outcome = loop_.spawn(send(client->http_connector({}, nullptr), get(wrong_name->base_url() + "/"))).get();
    ASSERT_FALSE(outcome.has_value());
    // The refusal sits on an IoError somewhere in the chain, so the chain is searched, which works
    // for both flavours whatever they wrap it in.
    const IoError* refused_io = find_in_chain<IoError>(&outcome.error());
    ASSERT_NE(refused_io, nullptr) << chain(outcome.error());
    const auto& refusal = refused_io->certificate_refusal();
    ASSERT_TRUE(refusal.has_value()) << chain(outcome.error());
    EXPECT_EQ(refusal->host, "localhost");
    // The issuer is accepted here and the name alone is at fault, so untrusted stays false.
    EXPECT_FALSE(refusal->untrusted);
    EXPECT_EQ(refusal->reason, "hostname mismatch");
    EXPECT_EQ(refusal->roots_file, roots);
    EXPECT_NE(chain(outcome.error()).find("tls handshake error (hostname mismatch)"), std::string::npos);

    auto unreachable = loop_.spawn(send(client->http_connector({}, nullptr), get(refused))).get();
    ASSERT_FALSE(unreachable.has_value());
    // A refused connect may bring I/O errors too; those must not look like a certificate refusal,
    // so each IoError in the chain is checked.
    for (const Error* c = &unreachable.error(); c != nullptr; c = c->source()) {
      if (const auto* io_error = dynamic_cast<const IoError*>(c)) {
        EXPECT_FALSE(io_error->certificate_refusal());
      }
    }
  }
  EXPECT_TRUE(wrong_name->requests().empty());
}

TEST_F(HttpsClientTest, AnIpLiteralIsCheckedAgainstTheCertificatesAddressesWithoutSni) {
  auto fake = WebFake::start();
  auto got = loop_
                 .spawn(fetch(default_https_client()->http_connector({}, nullptr),
                              get("https://127.0.0.1:" + std::to_string(fake->port()) + "/")))
                 .get();
  ASSERT_TRUE(got.response.has_value()) << chain(got.response.error());
  // SNI carries host names and no IP literals, so the fake saw an empty server name, while the
  // certificate was still matched by address.
  EXPECT_EQ(fake->requests().at(0).server_name, "");
}

TEST_F(HttpsClientTest, AddressesOutsideLoopbackAreRefusedBeforeConnecting) {
  auto outcome =
      loop_.spawn(send(default_https_client()->http_connector({}, nullptr), get("https://192.0.2.1/"))).get();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_NE(chain(outcome.error()).find("refused to connect to 192.0.2.1: outside 127.0.0.0/8"), std::string::npos);
}

TEST_F(HttpsClientTest, ARequestThatCannotBeConvertedIsRefusedAtOnce) {
  struct Marker {
    void debug(Formatter& f) const { f.write("Marker"); }
  };
  auto make = [] {
    // The extension comes in with a legacy library request, which keeps the request from
    // converting to the current generation that the https client uses.
    http::LibRequest<http::Generation::Legacy> lib;
    lib.uri = http::ParsedUri::parse("https://localhost:1/").value();
    lib.extensions.insert(Marker{});
    http::Request r = http::Request::try_from(std::move(lib)).value();
    return r;
  };
  auto current = default_https_client()->http_connector({}, nullptr).call(make());
  // The failure is known inside call(), so the future is ready at once and no loop has to run. It
  // counts as the user's error, since the request itself is unusable.
  ASSERT_TRUE(current.is_ready());
  auto taken = current.take_ready();
  ASSERT_FALSE(taken.has_value());
  EXPECT_TRUE(taken.error().is_user());
}

TEST_F(HttpsClientTest, RunsOnAPrivateCryptoContextWithOrWithoutTheHybridGroup) {
  // The context is created first and freed last. The inner block ends the client, the fake and the
  // loop before that, since they may hold objects from it.
  OSSL_LIB_CTX* ctx = OSSL_LIB_CTX_new();
  ASSERT_NE(ctx, nullptr);
  {
    testing::LogCapture logs;
    Loop loop;  // its thread releases its state of the context before the context goes
    auto fake = WebFake::start();
    auto client = Builder().tls_provider(TlsBackend::CryptoContext).lib_ctx(ctx).build_https();
    auto got = loop.spawn(fetch(client->http_connector({}, nullptr), get(fake->base_url() + "/"))).get();
    ASSERT_TRUE(got.response.has_value()) << chain(got.response.error());
    // A context without the hybrid group says so and offers the classic ones.
    EVP_KEYMGMT* hybrid = EVP_KEYMGMT_fetch(ctx, "X25519MLKEM768", nullptr);
    // The expected count depends on the context: fetching the key type from it shows whether it
    // has the hybrid group, and the message is due once without the group and not at all with it.
    EXPECT_EQ(logs.count("the crypto context offers no X25519MLKEM768; classic groups only"),
              hybrid != nullptr ? 0u : 1u);
    EVP_KEYMGMT_free(hybrid);
    // OpenSSL keeps per-thread state for a context, which each thread has to release itself, so
    // this runs on the loop's thread. The context is a parameter, not a capture: a coroutine's
    // frame copies parameters, while captures stay in the lambda object.
    auto stop = [](OSSL_LIB_CTX* c) -> asio::awaitable<int> {
      OPENSSL_thread_stop_ex(c);
      co_return 0;
    };
    loop.spawn(stop(ctx)).get();
  }
  // The test thread used the context too, in the fetch above, and releases its own state before
  // the free.
  OPENSSL_thread_stop_ex(ctx);
  OSSL_LIB_CTX_free(ctx);
}

// The handshake's and the records' cryptography is our provider's: each
// family a TLS 1.3 handshake and its records need is called while one request
// goes out (the fake's own TLS runs on OpenSSL's default context).
TEST_F(HttpsClientTest, HandshakesAndRecordsRunOnOurCryptoProvider) {
  auto fake = WebFake::start();
  // The counts are running totals, so only the growth between the two readings says anything about
  // this request.
  const tls::CallCounts before = tls::provider_call_counts();
  auto got = loop_.spawn(fetch(default_https_client()->http_connector({}, nullptr), get(fake->base_url() + "/"))).get();
  ASSERT_TRUE(got.response.has_value()) << chain(got.response.error());
  const tls::CallCounts after = tls::provider_call_counts();
  using tls::Family;
  for (Family family : {Family::Rand, Family::Digest, Family::Mac, Family::Kdf, Family::Cipher, Family::Keymgmt,
                        Family::Keyexch, Family::Signature}) {
    const auto index = static_cast<std::size_t>(family);
    EXPECT_GT(after[index], before[index]) << "family " << index;
  }
}

// Without its crypto context the client refuses TLS before connecting, and
// does not run it on OpenSSL's own algorithms; plain HTTP still goes out.
TEST_F(HttpsClientTest, WithoutItsCryptoContextTheClientRefusesTls) {
  auto client = Builder().tls_provider(TlsBackend::CryptoContext).lib_ctx(nullptr).build_https();
  auto fake = WebFake::start();
  auto refused = loop_.spawn(send(client->http_connector({}, nullptr), get(fake->base_url() + "/"))).get();
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().is_other());
  EXPECT_FALSE(refused.error().as_other().has_value());
  EXPECT_NE(chain(refused.error()).find("TLS cannot run without our crypto library's context: none was given"),
            std::string::npos)
      << chain(refused.error());
  EXPECT_EQ(fake->connections_accepted(), 0u);

  auto clear = WebFake::start(plain());
  auto served = loop_.spawn(send(client->http_connector({}, nullptr), get(clear->base_url() + "/"))).get();
  EXPECT_TRUE(served.has_value()) << chain(served.error());
}

TEST_F(HttpsClientTest, MetadataAndTheConnectorBuildEvent) {
  EXPECT_EQ(default_https_client()->connector_metadata()->to_string(), "http#quillon-transport-1.x");
  EXPECT_EQ(default_client()->connector_metadata()->to_string(), "http#quillon-transport-0.x");
  testing::LogCapture logs;
  // The manual clock stands still while the connector is built, so the event reads 0ns. The second
  // connector is made without components, thus without that clock, and adds no such line: the
  // count stays 1.
  const RuntimeComponents rc = components();
  (void)default_https_client()->http_connector({}, &rc);
  EXPECT_EQ(logs.count("new connector created in 0ns"), 1u);
  (void)default_https_client()->http_connector({}, nullptr);
  EXPECT_EQ(logs.count("new connector created in 0ns"), 1u);
}

// A plain HTTP/1.1 server on loopback: after each request head it writes the
// next scripted bytes as they are, on whichever connection the request came;
// it closes once every reply is out.
class ScriptedHttpServer {
 public:
  // acceptor_ is open before the thread starts, so clients can connect as soon as the constructor
  // returns. The replies move into the thread's closure, which outlives the serve() call that
  // refers to them.
  explicit ScriptedHttpServer(std::vector<std::string> replies)
      : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}),
        thread_([this, replies = std::move(replies)] { serve(replies); }) {}
  ~ScriptedHttpServer() {
    // Replies left: a connection of our own ends the wait for a client.
    stopping_ = true;
    // stopping_ is set before the poke, so an accept that the poke wakes sees it and leaves the
    // loop.
    if (!done_) {
      boost::system::error_code ignored;
      asio::ip::tcp::socket poke(io_);
      poke.connect(acceptor_.local_endpoint(), ignored);
      poke.close(ignored);
    }
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/"; }
  std::size_t connections() const { return connections_; }

 private:
  // Handles one connection at a time, and next runs on across connections: a client that
  // reconnects gets the following reply, not the first again. Requests are told apart by the blank
  // line alone, so they must have no body; its bytes would be read as the start of the next head.
  void serve(const std::vector<std::string>& replies) {
    std::size_t next = 0;
    while (next < replies.size() && !stopping_) {
      boost::system::error_code ec;
      asio::ip::tcp::socket socket(io_);
      acceptor_.accept(socket, ec);
      if (ec || stopping_) break;
      // Counted after the stopping_ check, so the destructor's own connection is left out.
      ++connections_;
      std::string pending;
      while (!ec && next < replies.size()) {
        while (!ec && pending.find("\r\n\r\n") == std::string::npos) {
          char buf[1024];
          const std::size_t n = socket.read_some(asio::buffer(buf), ec);
          pending.append(buf, n);
        }
        if (ec) break;
        // Removes one head with its four end bytes and keeps what followed, which may be the start
        // of another request.
        pending.erase(0, pending.find("\r\n\r\n") + 4);
        asio::write(socket, asio::buffer(replies[next++]), ec);
      }
    }
    done_ = true;
  }

  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> done_{false};
  std::atomic<std::size_t> connections_{0};
  // Has to stay last: members are initialised in declaration order, and the thread uses those
  // above at once.
  std::thread thread_;
};

TEST_F(HttpsClientTest, InterimRepliesAreSkippedAndNeverTakenForTheNextRequestsReply) {
  // The first reply is three heads in one write. A client that took the 100 for the answer would
  // report status 100, and the 200 left in the connection would answer the second request.
  ScriptedHttpServer server(
      {"HTTP/1.1 100 Continue\r\n\r\n"
       "HTTP/1.1 103 Early Hints\r\nlink: </a>\r\n\r\n"
       "HTTP/1.1 200 OK\r\ncontent-length: 5\r\n\r\nfirst",
       "HTTP/1.1 200 OK\r\ncontent-length: 6\r\n\r\nsecond"});
  auto connector = default_https_client()->http_connector({}, nullptr);
  for (std::string_view expected : {"first", "second"}) {
    auto got = loop_.spawn(fetch(connector, get(server.url()))).get();
    ASSERT_TRUE(got.response.has_value()) << chain(got.response.error());
    EXPECT_EQ(got.response->status().as_u16(), 200);
    ASSERT_TRUE(got.body->has_value());
    EXPECT_EQ((*got.body).value().view(), expected);
  }
}

TEST_F(HttpsClientTest, BytesBeyondAReplyKeepItsConnectionOutOfThePool) {
  // More than the reply announced: whatever follows cannot be the reply to a
  // request not yet sent.
  ScriptedHttpServer server(
      {"HTTP/1.1 200 OK\r\ncontent-length: 5\r\n\r\nfirst"
       "HTTP/1.1 200 OK\r\ncontent-length: 5\r\n\r\nstale",
       "HTTP/1.1 200 OK\r\ncontent-length: 6\r\n\r\nsecond"});
  auto connector = default_https_client()->http_connector({}, nullptr);
  for (std::string_view expected : {"first", "second"}) {
    auto got = loop_.spawn(fetch(connector, get(server.url()))).get();
    ASSERT_TRUE(got.response.has_value()) << chain(got.response.error());
    ASSERT_TRUE(got.body->has_value());
    EXPECT_EQ((*got.body).value().view(), expected);
  }
  // The first connection held surplus bytes and was given up, so the second request came on a new
  // one. Had it been reused, the body read would have been "stale".
  EXPECT_EQ(server.connections(), 2u);
}

TEST_F(HttpsClientTest, AnHttpsUriWithoutAHostNameIsRefusedInsteadOfSkippingTheNameCheck) {
  // An empty host resolves to this machine; the fake's certificate must not
  // be taken without a name to check it against.
  auto fake = WebFake::start();
  // Other addresses are allowed for this one call, so that the address policy cannot be the cause
  // of the refusal.
  set_address_policy(AddressPolicy::Any);
  auto outcome = loop_
                     .spawn(send(default_https_client()->http_connector({}, nullptr),
                                 get("https://:" + std::to_string(fake->port()) + "/")))
                     .get();
  // Put back before the checks, for the tests that follow.
  set_address_policy(AddressPolicy::LoopbackOnly);
  EXPECT_FALSE(outcome.has_value());
  EXPECT_TRUE(fake->requests().empty());
}

TEST_F(HttpsClientTest, AReplyHeadBeyondTheLimitIsRefusedOverEitherProtocol) {
  // 32 KiB of header fields, four times what a reply head may hold.
  Reply big = reply("body");
  // 64 fields of 500 bytes make 32000 bytes; the names come on top.
  for (int i = 0; i < 64; ++i) big.headers.emplace_back("x-filler-" + std::to_string(i), std::string(500, 'f'));
  for (const webfake::Options& options : {webfake::Options{}, http1_only()}) {
    auto fake = WebFake::start(options);
    fake->push_reply(big);
    auto outcome =
        loop_.spawn(send(default_https_client()->http_connector({}, nullptr), get(fake->base_url() + "/"))).get();
    ASSERT_FALSE(outcome.has_value()) << options.alpn.front();
    EXPECT_NE(chain(outcome.error()).find("parse error"), std::string::npos) << chain(outcome.error());
  }
}

}  // namespace
}  // namespace quillon::sdk::client
