// The sigv4 request signer: where region and name come from, its errors,
// the instructions it writes onto a request, and requests it signs passing
// the web fake's own signature check over the wire.

#include "fake/request_signature.hpp"
#include "fake/web_fake.hpp"
#include "sdk/client/https_client.hpp"
#include "sdk/signing/auth_scheme.hpp"
#include "support/async/asio_alias.hpp"
#include "tests/common/log_capture.hpp"
#include "tests/sdk/test_components.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <thread>

namespace quillon::sdk::signing {
namespace {

using namespace std::chrono;

constexpr std::string_view kSecret = "signer-test-secret-key/0123456789";

// The expiry goes both into the credentials and onto the identity that wraps them, so the two
// cannot disagree.
Identity creds(std::optional<std::string_view> token = std::nullopt, std::optional<SystemTime> expiry = std::nullopt) {
  return Identity(config::Credentials("AKIDSIGNER", kSecret, token, expiry, "test"), expiry);
}

class RequestSignerTest : public ::testing::Test {
 protected:
  // Signing time comes from the fixture's manual clock, which is what lets the tests compare exact
  // dates and scopes.
  RuntimeComponents components() {
    RuntimeComponentsBuilder b = fixture::complete("test");
    b.set_time_source(clock_.time_source());
    return std::move(b).build().value();
  }
  // Passing nullopt leaves the item out of the layer altogether. The Errors test relies on this to
  // reach the missing region and missing name messages.
  ConfigBag bag(std::optional<std::string> region = "xx-region-1", std::optional<std::string> name = "quillon") {
    ConfigBag cfg;
    Layer layer("client");
    layer.store_put(SigV4OperationSigningConfig{});
    if (region) layer.store_put(config::SigningRegion{*region});
    if (name) layer.store_put(config::SigningName{*name});
    cfg.push_layer(std::move(layer));
    return cfg;
  }
  static http::Request request(const std::string& url, std::string_view body = "") {
    return http::Request(SdkBody::from(Bytes::copy_from(body)), http::Uri::parse(url).value(), http::Method::post());
  }
  // The day shows up in the credential scope as 20240102, and the full time in the date header as
  // 20240102T030405Z.
  ManualClock clock_{SystemTime(seconds(1'704'164'645))};  // 2024-01-02T03:04:05Z
  SigV4Signer signer_;
};

std::string text(const BoxError& e) {
  return display_string(*e);
}

// Each of the two values is looked up on its own: an endpoint that gives just a region still takes
// its name from the bag.
TEST_F(RequestSignerTest, RegionAndNameComeFromTheEndpointThenTheBag) {
  const Identity id = creds();
  const RuntimeComponents rc = components();
  struct Case {
    std::optional<Document> endpoint;
    std::string_view scope;
  };
  Document::Object region_only{{"signingRegion", Document("yy-region-2")}};
  Document::Object both{{"signingRegion", Document("yy-region-2")}, {"signingName", Document("other")}};
  // An absent document, an empty object and a document that is no object at all fall back to the
  // bag's region and name in the same way.
  const Case cases[] = {
      {std::nullopt, "/20240102/xx-region-1/quillon/ywk4_request"},
      {Document(Document::Object{}), "/20240102/xx-region-1/quillon/ywk4_request"},
      {Document(region_only), "/20240102/yy-region-2/quillon/ywk4_request"},
      {Document(both), "/20240102/yy-region-2/other/ywk4_request"},
      {Document("not an object"), "/20240102/xx-region-1/quillon/ywk4_request"},
  };
  for (const auto& c : cases) {
    auto req = request("https://h.test/op");
    const ConfigBag cfg = bag();
    // A case without an endpoint document hands the signer a null pointer, not an empty document.
    ASSERT_TRUE(signer_.sign_http_request(req, id, c.endpoint ? &*c.endpoint : nullptr, rc, cfg).has_value());
    const auto auth = req.headers().get("authorization");
    ASSERT_TRUE(auth.has_value());
    // The scope is one part of a longer header value, so the test searches for it and does not
    // compare the whole.
    EXPECT_NE(auth->find(c.scope), std::string_view::npos) << *auth;
    EXPECT_EQ(req.headers().get("x-oxq-date"), "20240102T030405Z");
  }
}

// The steps follow the order of the signer's checks: identity, operation config, endpoint values,
// region, then name. Where several things are wrong at once, the message shows which check ran
// first.
TEST_F(RequestSignerTest, Errors) {
  const RuntimeComponents rc = components();
  const Identity bearer(std::string("token"), std::nullopt);
  const Identity id = creds();
  // Both values have the wrong type, and the expected message mentions just the name, so the name
  // is read before the region.
  Document::Object bad_name{{"signingName", Document(Number::pos_int(5))}, {"signingRegion", Document(true)}};
  const Document bad(bad_name);

  auto req = request("https://h.test/");
  ConfigBag empty;
  // The identity is checked before anything else.
  auto r = signer_.sign_http_request(req, bearer, nullptr, rc, empty);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(text(r.error()),
            "wrong identity type for SigV4/sigV4a. Expected YWK credentials but got `" + debug_string(bearer) + "`");
  r = signer_.sign_http_request(req, id, nullptr, rc, empty);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(text(r.error()), "missing operation signing config");
  // The bag holds a usable name here, yet a wrongly typed endpoint value is an error and does not
  // fall back to it.
  r = signer_.sign_http_request(req, id, &bad, rc, bag());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(text(r.error()), "unexpected type for `signingName` in endpoint auth scheme config");
  // Both items are missing, and the region is the one reported.
  r = signer_.sign_http_request(req, id, nullptr, rc, bag(std::nullopt, std::nullopt));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(text(r.error()), "missing signing region");
  r = signer_.sign_http_request(req, id, nullptr, rc, bag("r", std::nullopt));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(text(r.error()), "missing signing name");
  // The same request went through all the failures above, so this shows that none of them left a
  // signature behind.
  EXPECT_FALSE(req.headers().contains("authorization"));
}

TEST_F(RequestSignerTest, TokenIsSensitiveAndQuerySigningKeepsTheQuery) {
  const RuntimeComponents rc = components();
  // Ten minutes of validity is deliberately shorter than the one hour asked for in the presigning
  // half, which is what triggers the warning there.
  const Identity id = creds("SESSION-TOKEN", clock_.now() + minutes(10));
  auto req = request("https://h.test/op");
  ASSERT_TRUE(signer_.sign_http_request(req, id, nullptr, rc, bag()).has_value());
  const http::HeaderValue* token = req.headers().get_value("x-oxq-security-token");
  ASSERT_NE(token, nullptr);
  EXPECT_TRUE(token->is_sensitive());
  // Printing the headers for a log must not reveal the token, which is what the sensitive mark is
  // for.
  EXPECT_EQ(debug_string(req.headers()).find("SESSION-TOKEN"), std::string::npos);

  // This bag has no separate region or name items; the signer has to take both from the operation
  // config itself.
  ConfigBag cfg;
  Layer layer("op");
  SigV4OperationSigningConfig op;
  op.region = config::SigningRegion{"xx-region-1"};
  op.name = config::SigningName{"quillon"};
  op.signing_options.signature_type = HttpSignatureType::HttpRequestQueryParams;
  op.signing_options.expires_in = hours(1);
  layer.store_put(op);
  cfg.push_layer(std::move(layer));
  // The capture has to exist before the presigning call, or the warning would be logged with
  // nobody listening.
  testing::LogCapture logs;
  auto presigned = request("https://h.test/op?keep=1");
  ASSERT_TRUE(signer_.sign_http_request(presigned, id, nullptr, rc, cfg).has_value());
  const std::string_view uri = presigned.uri().as_string();
  // The caller's own query stays in front and the signing parameters are appended after it. The
  // signature ends up in the URL, so no authorization header is written.
  EXPECT_TRUE(uri.starts_with("https://h.test/op?keep=1&X-Oxq-Algorithm=YWK4-HMAC-SHA256&")) << uri;
  EXPECT_NE(uri.find("&X-Oxq-Signature="), std::string_view::npos);
  EXPECT_FALSE(presigned.headers().contains("authorization"));
  EXPECT_TRUE(logs.contains(log::Level::Warn,
                            "Presigned request will expire before the given `expires_in` duration because the "
                            "credentials used to sign it will expire first."));
}

TEST_F(RequestSignerTest, StreamingBodiesAreUnsignedUnlessOverridden) {
  const RuntimeComponents rc = components();
  const Identity id = creds();
  // A taken body has no bytes that could be hashed, so the signer writes the unsigned marker in
  // place of a digest.
  auto req = http::Request(SdkBody::taken(), http::Uri::parse("https://h.test/").value());
  ConfigBag cfg = bag();
  // Pushed after the client layer, so its signing config, with the content hash header switched
  // on, hides the default one beneath.
  Layer over("override");
  SigV4OperationSigningConfig op;
  op.region = config::SigningRegion{"r"};
  op.name = config::SigningName{"n"};
  op.signing_options.content_sha256_header = true;
  over.store_put(op);
  cfg.push_layer(std::move(over));
  ASSERT_TRUE(signer_.sign_http_request(req, id, nullptr, rc, cfg).has_value());
  EXPECT_EQ(req.headers().get("x-oxq-content-sha256"), "UNSIGNED-PAYLOAD");

  // This layer adds just the payload override; the config still comes from the layer below. The
  // request was signed once already, so the second signing has to replace the old header value.
  Layer payload("payload");
  payload.store_put(SigningPayloadOverride::precomputed("abc"));
  cfg.push_layer(std::move(payload));
  ASSERT_TRUE(signer_.sign_http_request(req, id, nullptr, rc, cfg).has_value());
  EXPECT_EQ(req.headers().get("x-oxq-content-sha256"), "abc");
}

TEST_F(RequestSignerTest, ChainedMessageSignerKeepsItsChainOnFailure) {
  const Identity id = creds();
  // The chain starts from a seed signature, here 64 zeros, and `last_signature` returns that seed
  // until a message has been signed.
  SigV4MessageSigner signer(std::string(64, '0'), id, config::Region("r"), config::SigningName{"n"},
                            clock_.time_source());
  auto first = signer.sign(event_stream::Message(Bytes::copy_from(std::string_view("m"))));
  ASSERT_TRUE(first.has_value());
  const std::string after_first = signer.last_signature();
  EXPECT_NE(after_first, std::string(64, '0'));
  // Signing an empty message moves the chain forward just as a message with a payload does.
  auto end = signer.sign_empty();
  ASSERT_TRUE(end.has_value());
  EXPECT_NE(signer.last_signature(), after_first);

  // A bearer token cannot sign, so the call fails and the seed must still be in place: a failed
  // message must not become a link in the chain.
  SigV4MessageSigner refused(std::string(64, '0'), Identity(std::string("t"), std::nullopt), config::Region("r"),
                             config::SigningName{"n"}, clock_.time_source());
  EXPECT_FALSE(refused.sign_empty().has_value());
  EXPECT_EQ(refused.last_signature(), std::string(64, '0'));
}

TEST_F(RequestSignerTest, EventStreamsReceiveASignerChainedToTheRequest) {
  const RuntimeComponents rc = components();
  const Identity id = creds();
  // The sender travels in the bag's interceptor state, where the signer finds it while signing.
  // The receiver has a message signer to give once `sign_http_request` has returned.
  auto [sender, receiver] = event_stream::DeferredSignerSender::channel();
  ConfigBag cfg = bag();
  cfg.interceptor_state().store_put(DeferredSignerSenderItem{sender});
  auto req = request("https://h.test/stream");
  ASSERT_TRUE(signer_.sign_http_request(req, id, nullptr, rc, cfg).has_value());
  auto message_signer = receiver.try_recv();
  ASSERT_NE(message_signer, nullptr);
  // The signature is the last field of the header and hex digits contain no equals sign, so the
  // text after the last one is exactly the signature.
  const auto auth = std::string(*req.headers().get("authorization"));
  const std::string request_signature = auth.substr(auth.rfind('=') + 1);
  // The first event is chained to the request's signature; with any other seed the stream would
  // not verify.
  EXPECT_EQ(dynamic_cast<SigV4MessageSigner&>(*message_signer).last_signature(), request_signature);
}

// Signed requests travel to the web fake, which checks each signature with
// its own implementation of the rules.
TEST_F(RequestSignerTest, TheWebFakeAcceptsWhatTheSignerSigns) {
  client::set_address_policy(client::AddressPolicy::LoopbackOnly);
  asio::io_context io;
  // Without the guard, `run` would return at once for lack of work, the thread would end, and the
  // later wait on the future would never finish.
  auto work = asio::make_work_guard(io);
  std::thread runner([&] { io.run(); });
  // A failed ASSERT returns early from the test, and destroying a thread that is still joinable
  // ends the program. This object is declared last of the four, so its destructor runs first,
  // while the context, guard and thread still exist.
  struct Stop {
    decltype(work)& w;
    asio::io_context& io;
    std::thread& t;
    ~Stop() {
      w.reset();
      io.stop();
      t.join();
    }
  } stop{work, io, runner};

  webfake::Options plain;
  plain.tls = false;
  // The whole set runs twice, once with the default options and once with TLS turned off.
  for (const webfake::Options& options : {webfake::Options{}, plain}) {
    auto fake = webfake::WebFake::start(options);
    const RuntimeComponents rc = components();
    const std::string host = fake->base_url().substr(fake->base_url().find("//") + 2);
    struct Case {
      std::string path;
      std::string body;
      std::optional<std::string> token;
      std::vector<std::pair<std::string, std::string>> headers;
    };
    // The cases aim at canonicalisation: an escaped space, dot segments and a doubled slash in the
    // path, an unsorted query with a repeated key, a run of spaces in a header value, and one
    // header sent twice in different letter case.
    const Case cases[] = {
        {"/", "", std::nullopt, {}},
        {"/a%20b/./c//d?b=2&a=1&a=0&sp=x+y", "{\"k\":1}", std::nullopt, {{"X-Spaced", "a   b"}}},
        {"/op/", "body", "TOKEN/with+chars=", {{"x-multi", "1"}, {"X-Multi", "2"}}},
    };
    for (const Case& c : cases) {
      fake->push_reply(webfake::Reply{});
      auto req = request(fake->base_url() + c.path, c.body);
      // Appending keeps both values of a repeated header, where setting would leave just the last.
      for (const auto& [n, v] : c.headers) req.headers_mut().append(n, v);
      const Identity id = creds(c.token);
      ASSERT_TRUE(signer_.sign_http_request(req, id, nullptr, rc, bag()).has_value());
      auto connector = client::default_https_client()->http_connector({}, nullptr);
      // The coroutine lambda captures nothing and takes its arguments by value. They are moved
      // into the coroutine's frame and so outlive the temporary lambda, which captures would not.
      auto sent = asio::co_spawn(
          io,
          [](SharedHttpConnector conn, http::Request r) -> asio::awaitable<std::string> {
            auto outcome = co_await HttpConnectorFuture::wait(conn.call(std::move(r)));
            co_return outcome.has_value() ? std::string() : DisplayErrorContext(outcome.error()).to_string();
          }(connector, std::move(req)),
          asio::use_future);
      // Blocks this thread while the runner thread does the exchange. An empty string means
      // success; otherwise the error text appears in the failed assertion.
      ASSERT_EQ(sent.get(), "");
      const auto seen = fake->requests();
      ASSERT_FALSE(seen.empty());
      webfake::SignatureCheck check{{{"AKIDSIGNER", std::string(kSecret)}}, "xx-region-1", "quillon", host};
      EXPECT_EQ(webfake::verify_request_signature(seen.back(), check), "") << c.path;
      // A wrong secret fails the same check.
      check.secrets["AKIDSIGNER"] = "another";
      EXPECT_NE(webfake::verify_request_signature(seen.back(), check), "");
    }
  }
}

}  // namespace
}  // namespace quillon::sdk::signing
