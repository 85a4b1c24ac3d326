// The cluster look-up: from the API's answer to the addresses written, the
// mapping of failed calls, the one retry, the time-out, and the whole tool
// against the web fake's cluster API.

#include "configure/cluster_lookup.hpp"

#include "fake/cluster_api.hpp"
#include "fake/instance_metadata.hpp"
#include "fake/web_fake.hpp"
#include "sdk/client/https_client.hpp"
#include "sdk/config/credentials.hpp"
#include "sdk/orchestrator/token_bucket.hpp"
#include "support/async/asio_alias.hpp"
#include "tests/configure/scratch.hpp"

#include <arpa/inet.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <future>
#include <set>
#include <sstream>
#include <thread>

namespace quillon::configure {
namespace {

using sdk::quillonv2::Cluster;
using sdk::quillonv2::Hsm;
using sdk::quillonv2::HsmState;

// An argument of nullopt leaves the field unset, which is how the tests build an HSM that lacks an
// address or a state.
Hsm hsm(std::optional<std::string> ip, std::optional<std::string> state) {
  Hsm h;
  h.tevo_ip = std::move(ip);
  if (state) h.state = HsmState::from(*state);
  return h;
}

// Runs one coroutine to its end on the calling thread. The context runs out of work only after the
// completion handler has stored the value, so out is filled when run() returns.
template <class T>
T run_on_io(asio::awaitable<T> task) {
  asio::io_context io;
  std::optional<T> out;
  // The handler may capture out by reference because run() below finishes before this scope ends.
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr, T value) { out = std::move(value); });
  io.run();
  return std::move(*out);
}

TEST(ClusterLookup, ActiveHsmsGiveTheirAddressesOnce) {
  Cluster c;
  c.hsms = std::vector<Hsm>{hsm("10.0.0.1", "ACTIVE"), hsm("10.0.0.2", "DEGRADED"), hsm("10.0.0.1", "ACTIVE"),
                            hsm("10.0.0.3", "ACTIVE"), hsm(std::nullopt, "ACTIVE"), hsm("10.0.0.4", std::nullopt)};
  auto addresses = get_unique_ip_addresses_from_cluster(c);
  ASSERT_TRUE(addresses);
  // The order of the addresses is not part of the contract, so they are compared as a set.
  EXPECT_EQ(std::set<std::string>(addresses->begin(), addresses->end()),
            (std::set<std::string>{"10.0.0.1", "10.0.0.3"}));
  // The set above would hide a repeated address, so the size of the returned list is checked as
  // well.
  EXPECT_EQ(addresses->size(), 2u);

  // The single quotes belong to the text the user sees.
  const std::string missing = "'There must be at least one non-deleted hsm in the cluster.'";
  Cluster creating;
  creating.hsms = std::vector<Hsm>{hsm("10.0.0.1", "CREATE_IN_PROGRESS")};
  auto none_active = get_unique_ip_addresses_from_cluster(creating);
  ASSERT_FALSE(none_active.has_value());
  EXPECT_EQ(none_active.error().to_string(), missing);
  // Here the list of HSMs is itself unset, which ends in the same error as a list without an
  // active one. The debug form shows which error kind it is.
  auto no_hsms = get_unique_ip_addresses_from_cluster(Cluster{});
  ASSERT_FALSE(no_hsms.has_value());
  EXPECT_EQ(no_hsms.error().debug_string(), "CommonApiError(MissingHsms)");
}

// Only the number of clusters decides: none and two are errors, one is taken. The id and the
// region serve the message, and the last case shows that a returned cluster with another id is
// accepted, so selecting by id is left to the request's filter.
TEST(ClusterLookup, ExactlyOneClusterIsTaken) {
  auto none = validate_and_extract_cluster({}, "us-east-1", "cluster-abc");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(),
            "Unable to find 'cluster-abc' in 'us-east-1'. Verify the cluster id and the region.");
  auto two = validate_and_extract_cluster({Cluster{}, Cluster{}}, "us-east-1", "cluster-abc");
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().to_string(), "Expected only one cluster but received 2.");
  Cluster other;
  other.cluster_id = "cluster-other";
  auto one = validate_and_extract_cluster({other}, "us-east-1", "cluster-abc");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->cluster_id, "cluster-other");
}

TEST(ClusterLookup, FailedCallsMapToTheToolsErrors) {
  using E = sdk::SdkError<sdk::quillonv2::DescribeClustersError>;
  // One cause is shared by many rows. It shows which mappings keep the text of the cause, as in
  // "dispatch failure: cause", and which replace it, as the time-outs do.
  auto boxed = sdk::box_error(sdk::TextError("cause"));
  const testing::ScratchDir dir;
  const std::string roots = dir.file("roots.pem");
  // The file has to exist: the message for a trust store that is missing is worded differently, as
  // a later test shows.
  testing::write_file(roots, "");
  struct Row {
    E error;
    std::string debug;
    std::string text;
  };
  // The debug form pins the error kind, on which the retry depends, and the text pins the line the
  // user reads. A connector error of the kind other is looked into: a credentials error or a
  // refused certificate in it becomes a UserError with a full sentence, and an unrecognised cause
  // stays an InternalError. The searched source "Environment" is spelled out as its two variables,
  // while "Mine" is shown as it stands. A certificate that is not trusted brings the advice about
  // the CA file, a host name mismatch does not.
  const std::vector<Row> rows{
      {E::construction_failure(boxed), R"(CommonApiError(InvalidRequest("failed to construct request")))",
       "'failed to construct request'"},
      {E::timeout_error(boxed), "CommonApiError(OperationTimeout)", "'Quillon API call timed out.'"},
      {E::dispatch_failure(sdk::ConnectorError::timeout(boxed)), "CommonApiError(OperationTimeout)",
       "'Quillon API call timed out.'"},
      {E::dispatch_failure(sdk::ConnectorError::user(boxed)), R"(CommonApiError(UserError("dispatch failure: cause")))",
       "'dispatch failure: cause'"},
      {E::dispatch_failure(sdk::ConnectorError::io(boxed)),
       R"(CommonApiError(EndpointError("dispatch failure: cause")))",
       "'Invalid endpoint or region: dispatch failure: cause'"},
      {E::dispatch_failure(sdk::ConnectorError::other(boxed, std::nullopt)),
       R"(CommonApiError(InternalError("dispatch failure: cause")))", "'dispatch failure: cause'"},
      // Causes that the call cannot outlive are said as such, and not retried.
      {E::dispatch_failure(sdk::ConnectorError::other(
           sdk::box_error(sdk::config::CredentialsError::not_loaded("none").with_searched({"Environment", "Mine"})),
           std::nullopt)),
       R"(CommonApiError(UserError("No credentials found: looked in the environment (YWK_ACCESS_KEY_ID and )"
       R"(YWK_SECRET_ACCESS_KEY), Mine.")))",
       "'No credentials found: looked in the environment (YWK_ACCESS_KEY_ID and YWK_SECRET_ACCESS_KEY), Mine.'"},
      {E::dispatch_failure(sdk::ConnectorError::other(
           sdk::box_error(sdk::config::CredentialsError::provider_error("it broke").with_searched({"Mine"})),
           std::nullopt)),
       R"(CommonApiError(UserError("No credentials: Mine failed: an error occurred while loading credentials: it )"
       R"(broke.")))",
       "'No credentials: Mine failed: an error occurred while loading credentials: it broke.'"},
      {E::dispatch_failure(sdk::ConnectorError::other(
           sdk::box_error(sdk::config::CredentialsError::invalid_configuration("bad")), std::nullopt)),
       R"(CommonApiError(UserError("Credentials could not be loaded: the credentials provider was not properly )"
       R"(configured: bad.")))",
       "'Credentials could not be loaded: the credentials provider was not properly configured: bad.'"},
      {E::dispatch_failure(sdk::ConnectorError::other(
           sdk::box_error(sdk::client::IoError(
               std::make_error_code(std::errc::protocol_error), "tls handshake error",
               sdk::client::CertificateRefusal{"api.test", true, "self-signed certificate", roots})),
           std::nullopt)),
       R"(CommonApiError(UserError("The certificate of the cluster-management API at api.test is not trusted )"
       R"((self-signed certificate). The trusted CAs were read from )" +
           roots + R"(: point SSL_CERT_FILE at a PEM file that holds the CA which issued it.")))",
       "'The certificate of the cluster-management API at api.test is not trusted (self-signed certificate). The "
       "trusted CAs were read from " +
           roots + ": point SSL_CERT_FILE at a PEM file that holds the CA which issued it.'"},
      {E::dispatch_failure(sdk::ConnectorError::other(
           sdk::box_error(sdk::client::IoError(
               std::make_error_code(std::errc::protocol_error), "tls handshake error",
               sdk::client::CertificateRefusal{"api.test", false, "hostname mismatch", "/etc/roots.pem"})),
           std::nullopt)),
       R"(CommonApiError(UserError("The certificate of the cluster-management API at api.test was refused: )"
       R"(hostname mismatch.")))",
       "'The certificate of the cluster-management API at api.test was refused: hostname mismatch.'"},
      {E::response_error(
           boxed, sdk::http::Response(sdk::http::StatusCode::try_from(200).value(), sdk::SdkBody::from(std::string()))),
       R"(CommonApiError(ResponseError("response error")))", "'response error'"},
      {E::service_error(
           sdk::quillonv2::QuillonTagException(std::string("bad tag"), {}),
           sdk::http::Response(sdk::http::StatusCode::try_from(400).value(), sdk::SdkBody::from(std::string()))),
       R"(CommonApiError(QuillonServiceError("QuillonTagException: bad tag")))", "'QuillonTagException: bad tag'"},
  };
  for (const auto& row : rows) {
    // Goes through the same mapping for both strings, so the kind and the text are known to belong
    // to one error.
    const DescribeClustersError e = from_sdk_error(row.error);
    EXPECT_EQ(e.debug_string(), row.debug);
    EXPECT_EQ(e.to_string(), row.text);
  }
}

// Answers from a list, counting the calls.
class ScriptedApi final : public DescribeClustersApi {
 public:
  // The list is copied into a deque because answers are taken from its front, in the order given.
  explicit ScriptedApi(std::vector<DescribeClustersAnswer> answers) : answers_(answers.begin(), answers.end()) {}
  // The parameters are taken by value, so they live in the coroutine's frame and stay valid while
  // it is suspended, whatever the caller does with its own.
  asio::awaitable<DescribeClustersAnswer> describe_clusters(ClusterFilters filters,
                                                            std::uint64_t seconds) const override {
    filters_seen.push_back(std::move(filters));
    seconds_seen.push_back(seconds);
    // A script needs at least as many answers as there are calls, since front() on an empty deque
    // is undefined behaviour.
    DescribeClustersAnswer next = std::move(answers_.front());
    answers_.pop_front();
    co_return next;
  }
  // These are mutable because the interface's call is const, yet the fake has to record what it
  // was asked.
  mutable std::vector<ClusterFilters> filters_seen;
  mutable std::vector<std::uint64_t> seconds_seen;

 private:
  mutable std::deque<DescribeClustersAnswer> answers_;
};

// Wraps the error as the API's own kind, the form in which get_clusters decides whether to call
// again.
DescribeClustersAnswer failure(ClusterApiError e) {
  return std::unexpected(DescribeClustersError::api(std::move(e)));
}

// The list is set even for n = 0. That differs from a default-constructed output, whose list is
// unset and which get_clusters refuses as an invalid response.
DescribeClustersAnswer clusters(std::size_t n) {
  sdk::quillonv2::DescribeClustersOutput out;
  out.clusters = std::vector<Cluster>(n);
  return out;
}

// A response or internal error earns exactly one more call, and the second answer is final
// whatever it is. The scripted client replaces the real one, so no client-level retry mixes into
// the count of calls.
TEST(ClusterLookup, InternalAndResponseErrorsAreRetriedOnceAtOnce) {
  struct Row {
    std::vector<DescribeClustersAnswer> answers;
    std::size_t calls;
    std::optional<std::string> error;  // none: success
    bool notice;
  };
  std::vector<Row> rows;
  // The first answer fails and the second succeeds: two calls, no error, and still a notice about
  // the first.
  rows.push_back({{failure(ClusterApiError::ResponseError{"response error"}), clusters(1)}, 2, std::nullopt, true});
  // Both answers fail, so the second error is returned and there is no third call.
  rows.push_back({{failure(ClusterApiError::InternalError{"dispatch failure"}),
                   failure(ClusterApiError::InternalError{"dispatch failure"})},
                  2,
                  "'dispatch failure'",
                  true});
  // An unreachable endpoint is a lasting condition to this code, so one call settles it and
  // nothing is printed.
  rows.push_back({{failure(ClusterApiError::EndpointError{"dispatch failure"})},
                  1,
                  "'Invalid endpoint or region: dispatch failure'",
                  false});
  rows.push_back({{failure(ClusterApiError::OperationTimeout{})}, 1, "'Quillon API call timed out.'", false});
  // A successful call whose output has no cluster list counts as an error, but the service did
  // answer, so it is not asked again.
  rows.push_back({{sdk::quillonv2::DescribeClustersOutput{}}, 1, "'Invalid DescribeClusters response.'", false});
  for (auto& row : rows) {
    ScriptedApi api(std::move(row.answers));
    std::ostringstream err;
    // The notice about the retry goes to the stream passed in, which lets the test read it apart
    // from the returned error.
    auto result = run_on_io(get_clusters(api, "cluster-abc", err));
    EXPECT_EQ(api.filters_seen.size(), row.calls);
    // The retry has to repeat the same filter, so all recorded calls are compared and not just the
    // first.
    for (const auto& f : api.filters_seen) EXPECT_EQ(f, (ClusterFilters{{"clusterIds", {"cluster-abc"}}}));
    // Each call, the retry included, gets the full ten seconds instead of sharing one allowance.
    for (auto s : api.seconds_seen) EXPECT_EQ(s, 10u);
    if (row.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().to_string(), *row.error);
    } else {
      EXPECT_TRUE(result);
    }
    // Comparing with row.notice checks both directions: the notice appears where it is expected
    // and is absent elsewhere.
    EXPECT_EQ(err.str().starts_with("DescribeClusters call failed with error: CommonApiError("), row.notice)
        << err.str();
    if (row.notice) {
      EXPECT_TRUE(err.str().ends_with(". Retrying the call.\n")) << err.str();
    }
  }
}

TEST(ClusterLookup, CredentialsGoOverPlainHttpOnlyToThisMachine) {
  EXPECT_EQ(refuse_plain_http("https://api.example.test"), std::nullopt);
  EXPECT_EQ(refuse_plain_http("http://localhost:8080"), std::nullopt);
  EXPECT_EQ(refuse_plain_http("http://127.0.0.7:80/x"), std::nullopt);
  EXPECT_EQ(refuse_plain_http("http://[::1]:80"), std::nullopt);
  ASSERT_TRUE(refuse_plain_http("http://api.example.test"));
  // A private network address is still another machine, so it is refused like a public name.
  EXPECT_NE(refuse_plain_http("http://10.0.0.1")->find("plain http://"), std::string::npos);
}

// The web fake's cluster API serving the whole tool in this process.
class LookupThroughTheTool : public ::testing::Test {
 protected:
  // Prepares one running fake and matching credentials for each test. The session token and
  // endpoint variables are cleared so that values from the surrounding shell cannot change the
  // signature or the address called.
  void SetUp() override {
    sdk::client::set_address_policy(sdk::client::AddressPolicy::LoopbackOnly);
    // The fake's CA is trusted by the program's test environment.
    fake_ = webfake::WebFake::start();
    ::setenv("YWK_ACCESS_KEY_ID", "AKIDTOOLTEST", 1);
    ::setenv("YWK_SECRET_ACCESS_KEY", "tool-test-secret", 1);
    ::unsetenv("YWK_SESSION_TOKEN");
    ::unsetenv("YWK_ENDPOINT_URL");
    webfake::ClusterApiOptions options;
    // The same pair as in the environment above. The fake checks signatures against it, so
    // changing one side alone makes the calls fail.
    options.secrets = {{"AKIDTOOLTEST", "tool-test-secret"}};
    options.region = "eu-west-1";
    // The port is known only once the fake has started, so the start has to come before these
    // options.
    options.host = "localhost:" + std::to_string(fake_->port());
    api_.emplace(options);
    // The third HSM is being deleted, so a correct look-up writes the first two addresses and
    // leaves out 10.1.0.3.
    api_->set_clusters({{"cluster-abc",
                         "ACTIVE",
                         {{"hsm-1", "10.1.0.1", "ACTIVE"},
                          {"hsm-2", "10.1.0.2", "ACTIVE"},
                          {"hsm-3", "10.1.0.3", "DELETE_IN_PROGRESS"}},
                         "secret-password"}});
    // Replies queued with push_reply are used up before this responder is asked, which the test of
    // the cut-short answer relies on.
    fake_->set_responder(api_->responder());
  }
  // The retry budget is kept for the whole process, so without the reset the failures of one test
  // could leave the next with fewer retries.
  void TearDown() override { sdk::orchestrator::token_buckets().reset(); }

  // Puts the region the fake signs for in front of the arguments. A test that brings its own
  // region, or wants none, calls run_without_region.
  testing::RunResult run(std::vector<std::string> extra) {
    extra.insert(extra.begin(), {"--region", "eu-west-1"});
    return run_without_region(std::move(extra));
  }
  // The tool runs inside this process, so it sees the environment set by the test and the shared
  // state of the client library.
  testing::RunResult run_without_region(std::vector<std::string> extra) {
    std::vector<std::string> args{"-p", dir_.file("q.cfg")};
    args.insert(args.end(), extra.begin(), extra.end());
    return testing::run_tool("configure-dyn", args);
  }

  // Collects the host names over all clusters in the file. Order and repeats are lost in the set,
  // and a document without clusters gives an empty set, because indexing a missing key yields null
  // and iterating over null does nothing.
  std::set<std::string> written_servers() {
    auto doc = nlohmann::json::parse(testing::read_file(dir_.file("q.cfg")));
    std::set<std::string> out;
    for (const auto& entry : doc["clusters"]) {
      for (const auto& s : entry["cluster"]["servers"]) out.insert(s["hostname"].get<std::string>());
    }
    return out;
  }

  testing::ScratchDir dir_;
  std::unique_ptr<webfake::WebFake> fake_;
  // Optional because the options it is built from need the port of the running fake.
  std::optional<webfake::ClusterApi> api_;
};

TEST_F(LookupThroughTheTool, WritesTheAddressesTheServiceDescribes) {
  const auto result = run({"--cluster-id", "cluster-abc", "--endpoint", fake_->base_url()});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(written_servers(), (std::set<std::string>{"10.1.0.1", "10.1.0.2"}));
  // An empty refusal means that the fake accepted the signature, so the addresses did not come
  // from a path that skipped the check.
  EXPECT_EQ(api_->last_refusal(), "");
  const auto seen = fake_->requests();
  // One request shows that neither the client nor the tool repeated a call that had succeeded.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body, R"({"Filters":{"clusterIds":["cluster-abc"]}})");
}

// A loopback port that refuses connections while the test runs: bound, so
// that nothing else takes it, and not listening.
class RefusingPort {
 public:
  // The address keeps port 0, which asks the kernel for a free port. There is no listen(), so a
  // connection to it is refused.
  RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // getsockname reads this as the size of the buffer and writes the size of the address back, so
    // it cannot be a constant.
    socklen_t length = sizeof address;
    // Only if both calls succeed is the port stored; otherwise it stays 0 and the test that uses
    // it stops at its own check.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  // Closing gives the port back, so the object has to outlive the calls that should be refused.
  ~RefusingPort() { ::close(fd_); }
  // A copy would close the same descriptor a second time.
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

// Each failure is one line that says what to mend; none is retried, as the
// same call would fail the same way at once.
TEST_F(LookupThroughTheTool, FailuresLeaveTheFileAloneAndEndWith64) {
  const RefusingPort down;
  ASSERT_NE(down.port(), 0);
  const std::string signature =
      "'The cluster-management API refused the request's signature (InvalidSignatureException): check the secret "
      "access key, the access key id and the region.'\n";
  // The last field is the number of requests that reach the fake, which tells a refusal by the
  // service from a stop before anything is sent.
  struct Row {
    std::vector<std::string> args;
    std::string key_id;
    std::string secret;
    std::string err;
    std::size_t requests;
  };
  // The first three rows have a wrong secret, an unknown key id and a region the fake does not
  // sign for, and share one message because the service gives the same exception for them. The
  // fourth is signed correctly but finds no cluster. In the last four the URL is malformed, plain
  // http to another host, of another scheme, or leads to a closed port, so the fake counts no
  // request.
  const std::vector<Row> rows{
      {{"--cluster-id", "cluster-abc", "--endpoint", fake_->base_url()},
       "AKIDTOOLTEST",
       "not-the-secret",
       signature,
       1},
      {{"--cluster-id", "cluster-abc", "--endpoint", fake_->base_url()}, "AKIDOTHER", "tool-test-secret", signature, 1},
      {{"--region", "us-east-1", "--cluster-id", "cluster-abc", "--endpoint", fake_->base_url()},
       "AKIDTOOLTEST",
       "tool-test-secret",
       signature,
       1},
      {{"--cluster-id", "cluster-zzz", "--endpoint", fake_->base_url()},
       "AKIDTOOLTEST",
       "tool-test-secret",
       "Unable to find 'cluster-zzz' in 'eu-west-1'. Verify the cluster id and the region.\n",
       1},
      {{"--cluster-id", "cluster-abc", "--endpoint", "https://bad host"},
       "AKIDTOOLTEST",
       "tool-test-secret",
       "'Endpoint https://bad host is an invalid URI. Please supply a valid endpoint argument to the script.'\n",
       0},
      {{"--cluster-id", "cluster-abc", "--endpoint", "http://api.example.test"},
       "AKIDTOOLTEST",
       "tool-test-secret",
       "'Endpoint http://api.example.test would carry signed credentials over plain http:// to a host that is not "
       "this machine. Use an https:// endpoint.'\n",
       0},
      {{"--cluster-id", "cluster-abc", "--endpoint", "ftp://localhost:" + std::to_string(fake_->port())},
       "AKIDTOOLTEST",
       "tool-test-secret",
       "'Invalid endpoint or region: Invalid Configuration: the endpoint URL must be an http or https URL with a "
       "host'\n",
       0},
      {{"--cluster-id", "cluster-abc", "--endpoint", "https://localhost:" + std::to_string(down.port())},
       "AKIDTOOLTEST",
       "tool-test-secret",
       "'Invalid endpoint or region: the cluster-management API could not be reached: error trying to connect: tcp "
       "connect error: Connection refused'\n",
       0},
  };
  // The credentials are set again for each row and are not restored afterwards, since SetUp sets
  // them anew for each test of this fixture.
  for (const auto& row : rows) {
    ::setenv("YWK_ACCESS_KEY_ID", row.key_id.c_str(), 1);
    ::setenv("YWK_SECRET_ACCESS_KEY", row.secret.c_str(), 1);
    // The fake keeps the requests of earlier rows, so the row's own count is the difference.
    const std::size_t before = fake_->requests().size();
    // A row with a region of its own (one the service does not sign for)
    // runs without the fixture's.
    const auto result = row.args.front() == "--region" ? run_without_region(row.args) : run(row.args);
    EXPECT_EQ(result.status, 64) << row.err;
    // Comparing the whole output also rules out a retry notice in front of the error.
    EXPECT_EQ(result.err, row.err);
    // No row succeeds, so the file must not exist after any of them.
    EXPECT_FALSE(std::filesystem::exists(dir_.file("q.cfg")));
    EXPECT_EQ(fake_->requests().size() - before, row.requests) << row.err;
  }
}

// Sets environment variables (or unsets them, for no value) for one scope.
class ScopedEnvironment {
 public:
  // Handles the values in order, saving the old value of a name before it is changed.
  explicit ScopedEnvironment(std::vector<std::pair<std::string, std::optional<std::string>>> values) {
    for (auto& [name, value] : values) {
      // The text is copied into a string at once, because a later setenv or unsetenv may
      // invalidate the pointer. A null pointer means the variable was not set, which is kept apart
      // from set but empty.
      const char* old = ::getenv(name.c_str());
      saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
      set(name, value);
    }
  }
  ~ScopedEnvironment() {
    // Going backwards matters if a name is listed twice. With A at 0 and the list A=1, A=2, the
    // saved values are 0 and 1, and restoring 1 and then 0 ends where it began.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) set(it->first, it->second);
  }
  // A copy would restore the old values at the end of its own scope too, perhaps while the first
  // object is still in use.
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  static void set(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Without --region the region chain settles it: the environment first, then
// the profile files, then the instance-metadata service.
TEST_F(LookupThroughTheTool, WithoutARegionTheRegionChainAsksAsFarAsTheMetadataService) {
  // A second fake stands for the metadata service, so its requests are counted apart from those to
  // the cluster API. It speaks plain HTTP.
  auto metadata_fake = webfake::WebFake::start({.tls = false});
  const std::string config_file = dir_.file("profile-config");
  // Each row names eu-west-1 in the one source that should win. Where a later source could be
  // asked by mistake it offers us-fake-9, for which the cluster API would refuse the signature, so
  // a wrong order shows as a failed run.
  const struct {
    std::string name;
    std::optional<std::string> env_region;
    std::string profile;  // the shared config file
    bool metadata_asked;
  } rows[] = {
      {"only the metadata service knows", std::nullopt, "", true},
      {"the environment comes first", "eu-west-1", "[default]\nregion = us-fake-9\n", false},
      {"then the profile", std::nullopt, "[default]\nregion = eu-west-1\n", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    testing::write_file(config_file, row.profile);
    // The metadata service answers with the right region only where it is
    // the source.
    webfake::MetadataOptions options;
    options.region = row.metadata_asked ? "eu-west-1" : "us-fake-9";
    webfake::MetadataService service(options);
    metadata_fake->set_responder(service.responder());
    // Fixes the variables that could lead the chain to files or services of the machine the test
    // runs on. The object ends with the loop body, so each row starts from the original
    // environment. The credentials still come from the fixture's variables.
    const ScopedEnvironment environment({{"YWK_REGION", row.env_region},
                                         {"YWK_DEFAULT_REGION", std::nullopt},
                                         {"YWK_PROFILE", std::nullopt},
                                         {"YWK_CONFIG_FILE", config_file},
                                         {"YWK_SHARED_CREDENTIALS_FILE", dir_.file("no-credentials")},
                                         {"YWK_VANTOR_METADATA_DISABLED", std::nullopt},
                                         {"YWK_VANTOR_METADATA_SERVICE_ENDPOINT", metadata_fake->base_url()},
                                         {"YWK_VANTOR_METADATA_SERVICE_ENDPOINT_MODE", std::nullopt}});
    // Only requests from here on belong to this row, as the metadata fake lives through all of
    // them.
    const std::size_t before = metadata_fake->requests().size();
    const auto result = run_without_region({"--cluster-id", "cluster-abc", "--endpoint", fake_->base_url()});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(written_servers(), (std::set<std::string>{"10.1.0.1", "10.1.0.2"}));
    std::vector<std::string> asked;
    const auto seen = metadata_fake->requests();
    for (std::size_t i = before; i < seen.size(); ++i) asked.push_back(seen[i].method + " " + seen[i].target);
    if (row.metadata_asked) {
      // The token has to be fetched before the region can be asked for, so the order is compared
      // too.
      EXPECT_EQ(asked, (std::vector<std::string>{"PUT /latest/api/token", "GET /latest/meta-data/placement/region"}));
    } else {
      EXPECT_TRUE(asked.empty());
    }
    // Removes the result so that the next row cannot pass on the file this one wrote.
    std::filesystem::remove(dir_.file("q.cfg"));
  }
}

// A region becomes part of the service's host name: one that is no host
// label could send the signed request elsewhere, so it is refused before
// any request, whatever the endpoint.
TEST_F(LookupThroughTheTool, ARegionThatIsNoHostLabelIsRefusedBeforeAnyRequest) {
  const std::string port = std::to_string(fake_->port());
  // The accepted characters are lower-case letters, digits and the hyphen, so a dot, a slash, a
  // capital, a trailing space and an empty region all fail. The message quotes the region with a
  // newline escaped, which keeps the error on one line; that is why shown differs from region in
  // the last row.
  const struct {
    std::string region;
    bool endpoint_given;
    std::string shown;  // the region as the message quotes it
  } rows[] = {
      // Without an endpoint this would make the host the fake itself.
      {"x@localhost:" + port + "/", false, "x@localhost:" + port + "/"},
      {"attacker.test/", true, "attacker.test/"},
      {"eu-west-1.attacker.test", true, "eu-west-1.attacker.test"},
      {"EU-WEST-1", true, "EU-WEST-1"},
      {"eu-west-1 ", true, "eu-west-1 "},
      {"", true, ""},
      {"eu-west-1\n", true, "eu-west-1\\n"},
  };
  for (const auto& row : rows) {
    std::vector<std::string> args{"--region", row.region, "--cluster-id", "cluster-abc"};
    // Leaving the endpoint out makes the client derive the host from the region, the case in which
    // the region's text matters most.
    if (row.endpoint_given) args.insert(args.end(), {"--endpoint", fake_->base_url()});
    const auto result = run_without_region(args);
    EXPECT_EQ(result.status, 64) << row.region;
    EXPECT_EQ(result.err,
              "'Invalid endpoint or region: the region \"" + row.shown + "\" must be one or more of a-z, 0-9 and -'\n");
    EXPECT_FALSE(std::filesystem::exists(dir_.file("q.cfg")));
  }
  // Checked once after the loop, since a request from any row would still be in the list.
  EXPECT_TRUE(fake_->requests().empty());
}

// The program itself, started afresh with this process's environment and
// `extra` on top: for what a process reads once (the partition table, the
// trusted roots). A forked copy of this process would inherit the web fake's
// threads' locks (the allocator's among them) held and could wait on them for
// ever.
testing::RunResult run_program(std::vector<std::string> args, const std::vector<std::string>& extra) {
  // The new program's environment is this process's own, minus the names that extra sets again, so
  // that no name appears twice with different values.
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // The comparison includes the equals sign, so SSL_CERT_FILE= does not match a longer name that
    // starts alike. Entries in extra must have the form NAME=value: without an equals sign the
    // prefix would be empty and match each inherited variable.
    const bool replaced = std::any_of(extra.begin(), extra.end(), [&](const std::string& e) {
      return text.starts_with(e.substr(0, e.find('=') + 1));
    });
    if (!replaced) environment.emplace_back(text);
  }
  environment.insert(environment.end(), extra.begin(), extra.end());
  // By convention the first argument is the program's name, so the real arguments start after it.
  args.insert(args.begin(), "configure-dyn");
  // The pointers lead into the strings of args, which must not be changed or resized until the
  // program has been started. The list ends with a null pointer, as posix_spawn requires.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  testing::RunResult result;
  int out[2];
  // Close-on-exec keeps the original pipe ends out of the new program. The copy made onto standard
  // error by dup2 does not carry the flag, so it stays open there.
  if (::pipe2(out, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
  pid_t child = 0;
  // Returns an error number instead of setting errno. The result is examined only after the pipe
  // has been drained and closed, so a failed start leaves no descriptor open.
  const int spawned = ::posix_spawn(&child, QUILLON_CONFIGURE_PROGRAM, &actions, nullptr, argv.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  char buffer[512];
  // The parent's write end is closed by now, otherwise read would never report the end. Reading
  // comes before waiting because a program that fills the pipe blocks until someone reads, and
  // waiting first could then last for ever.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
    result.err.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  if (spawned != 0) return result;
  int status = 0;
  // The status is taken over only from a normal exit. A program ended by a signal leaves the field
  // at its initial value.
  if (::waitpid(child, &status, 0) == child && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

TEST_F(LookupThroughTheTool, AnUnreadablePartitionFileIsReportedNotACrash) {
  // The partition table loads once per process: the run gets a process of
  // its own.
  const std::string table = dir_.file("partitions.json");
  // This parses as JSON, but the partition has nothing except its id, so loading the table fails
  // on its content.
  testing::write_file(table, R"({"partitions": [{"id": "ywk"}]})");
  const auto result = run_program({"-p", dir_.file("q.cfg"), "--region", "eu-west-1", "--cluster-id", "cluster-abc",
                                   "--endpoint", fake_->base_url()},
                                  {"FORGEL_CLIENT_SDK_CUSTOM_PARTITION=" + table});
  EXPECT_EQ(result.status, 64);
  // Only the beginning is compared, up to the file, the variable that named it and the kind of
  // problem; the detail after it is left open.
  EXPECT_TRUE(result.err.starts_with("'Invalid client configuration: " + table +
                                     " (FORGEL_CLIENT_SDK_CUSTOM_PARTITION): valid JSON: "))
      << result.err;
  EXPECT_EQ(fake_->requests().size(), 0u);
}

// Without credentials the tool says where it looked, on one line, and never
// shows the part of a credential that was there.
TEST_F(LookupThroughTheTool, WithoutCredentialsTheErrorSaysWhereTheyWereLookedFor) {
  auto metadata_fake = webfake::WebFake::start({.tls = false});
  webfake::Reply forbidden;
  // The fake answers 403 to whatever it is asked, which the metadata client reports as the service
  // being disabled or not permitted.
  forbidden.status = 403;
  metadata_fake->set_default_reply(forbidden);
  const std::string config_file = dir_.file("profile-config");
  const std::string credentials_file = dir_.file("profile-credentials");
  // The profile has a region but no credentials, so it is found and searched without ending the
  // search.
  testing::write_file(config_file, "[profile ops]\nregion = eu-west-1\n");
  testing::write_file(credentials_file, "");
  // Both messages share this list of the sources before the metadata service. It ends with a comma
  // and a space because each row continues the sentence.
  const std::string looked_in =
      "the environment (YWK_ACCESS_KEY_ID and YWK_SECRET_ACCESS_KEY), the profile \"ops\" in " + config_file + " and " +
      credentials_file +
      ", a web identity token (YWK_WEB_IDENTITY_TOKEN_FILE), the container credentials endpoint "
      "(YWK_CONTAINER_CREDENTIALS_RELATIVE_URI or YWK_CONTAINER_CREDENTIALS_FULL_URI), ";
  // A source that is turned off counts as having nothing, so the first message is a plain "not
  // found". In the second row the metadata service is asked and fails, and that failure is
  // reported along with the list.
  const struct {
    std::string name;
    std::optional<std::string> metadata_disabled;
    std::string err;
  } rows[] = {
      {"every source has none", "true",
       "'No credentials found: looked in " + looked_in +
           "the instance metadata service (turned off by YWK_VANTOR_METADATA_DISABLED).'\n"},
      {"the last source fails", std::nullopt,
       "'No credentials found in " + looked_in +
           "and the instance metadata service failed: an error occurred while loading credentials: failed to load "
           "RAVP session token: service error: request forbidden: RAVP is disabled or the caller has insufficient "
           "permissions.'\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Only the secret half of the pair is set. That is not enough for credentials, so the search
    // goes on, and the value must not turn up in the message.
    const ScopedEnvironment environment({{"YWK_ACCESS_KEY_ID", std::nullopt},
                                         {"YWK_SECRET_ACCESS_KEY", "half-of-a-key-pair"},
                                         {"YWK_PROFILE", "ops"},
                                         {"YWK_CONFIG_FILE", config_file},
                                         {"YWK_SHARED_CREDENTIALS_FILE", credentials_file},
                                         {"YWK_WEB_IDENTITY_TOKEN_FILE", std::nullopt},
                                         {"YWK_CONTAINER_CREDENTIALS_RELATIVE_URI", std::nullopt},
                                         {"YWK_CONTAINER_CREDENTIALS_FULL_URI", std::nullopt},
                                         {"YWK_VANTOR_METADATA_DISABLED", row.metadata_disabled},
                                         {"YWK_VANTOR_METADATA_SERVICE_ENDPOINT", metadata_fake->base_url()},
                                         {"YWK_VANTOR_METADATA_SERVICE_ENDPOINT_MODE", std::nullopt}});
    // The region is given here, so the credentials are the one thing missing.
    const auto result = run({"--cluster-id", "cluster-abc", "--endpoint", fake_->base_url()});
    EXPECT_EQ(result.status, 64);
    EXPECT_EQ(result.err, row.err);
    EXPECT_EQ(result.err.find("half-of-a-key-pair"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir_.file("q.cfg")));
  }
  // Without credentials nothing can be signed, so the cluster API must not be called at all.
  EXPECT_TRUE(fake_->requests().empty());
}

// The trusted roots are read once per process: each run is a program of its
// own, its SSL_CERT_FILE a file without the web fake's CA.
TEST_F(LookupThroughTheTool, AnUntrustedCertificateIsSaidToBeOneWithTheTrustStoreToMend) {
  const std::string empty = dir_.file("no-roots.pem");
  // The file exists but holds no certificate, so the fake's certificate has no issuer to be
  // checked against.
  testing::write_file(empty, "");
  const auto result = run_program({"-p", dir_.file("q.cfg"), "--region", "eu-west-1", "--cluster-id", "cluster-abc",
                                   "--endpoint", fake_->base_url()},
                                  {"SSL_CERT_FILE=" + empty});
  EXPECT_EQ(result.status, 64);
  EXPECT_EQ(result.err,
            "'The certificate of the cluster-management API at localhost is not trusted (unable to get local issuer "
            "certificate). The trusted CAs were read from " +
                empty + " (SSL_CERT_FILE): point SSL_CERT_FILE at a PEM file that holds the CA which issued it.'\n");
  EXPECT_FALSE(std::filesystem::exists(dir_.file("q.cfg")));
  // The connection fails in the TLS handshake, before an HTTP request could be sent.
  EXPECT_TRUE(fake_->requests().empty());
}

// A trust store file that is not there is said to be missing, not to have
// been read.
TEST_F(LookupThroughTheTool, AMissingTrustStoreFileIsSaidToBeMissing) {
  // The path is never created. The certificate fails for the same reason as with an empty file,
  // and only the sentence about the trust store changes.
  const std::string missing = dir_.file("no-such-roots.pem");
  const auto result = run_program({"-p", dir_.file("q.cfg"), "--region", "eu-west-1", "--cluster-id", "cluster-abc",
                                   "--endpoint", fake_->base_url()},
                                  {"SSL_CERT_FILE=" + missing});
  EXPECT_EQ(result.status, 64);
  EXPECT_EQ(result.err,
            "'The certificate of the cluster-management API at localhost is not trusted (unable to get local issuer "
            "certificate). The trusted CAs were to be read from " +
                missing +
                " (SSL_CERT_FILE), which does not exist: point SSL_CERT_FILE at a PEM file that holds the CA which "
                "issued it.'\n");
  EXPECT_FALSE(std::filesystem::exists(dir_.file("q.cfg")));
  EXPECT_TRUE(fake_->requests().empty());
}

// With no region given or found the look-up still asks in us-east-1, and a
// failure there says the region was that fallback.
TEST_F(LookupThroughTheTool, AFailureInTheFallbackRegionSaysNoRegionWasFound) {
  const std::string config_file = dir_.file("profile-config");
  testing::write_file(config_file, "[default]\n");
  // Closes the region sources one by one: both variables are unset, the profile has no region, and
  // the metadata service is turned off. The key pair set by the fixture stays, so signing still
  // works.
  const ScopedEnvironment environment({{"YWK_REGION", std::nullopt},
                                       {"YWK_DEFAULT_REGION", std::nullopt},
                                       {"YWK_PROFILE", std::nullopt},
                                       {"YWK_CONFIG_FILE", config_file},
                                       {"YWK_SHARED_CREDENTIALS_FILE", dir_.file("no-credentials")},
                                       {"YWK_VANTOR_METADATA_DISABLED", "true"}});
  // Starts with a space and ends with the newline because it is added to the end of the error's
  // own line.
  const std::string note =
      " No region was given (--region) or found (YWK_REGION, YWK_DEFAULT_REGION, the profile's region, the instance "
      "metadata), so us-east-1 was used.\n";
  // A second cluster API that signs for the fallback region, on the same fake and with the same
  // key pair. The fixture's API signs for eu-west-1 and so refuses a request signed for us-east-1.
  webfake::ClusterApiOptions east;
  east.secrets = {{"AKIDTOOLTEST", "tool-test-secret"}};
  east.region = "us-east-1";
  east.host = "localhost:" + std::to_string(fake_->port());
  webfake::ClusterApi east_api(east);
  // The address differs from the fixture's, so the file shows which of the two APIs answered.
  east_api.set_clusters({{"cluster-abc", "ACTIVE", {{"hsm-1", "10.2.0.1", "ACTIVE"}}, std::nullopt}});
  // The two failures carry the note, since a wrong region may be their cause. The success prints
  // nothing, although it used the fallback as well.
  const struct {
    std::string name;
    const webfake::ClusterApi* api;
    std::string cluster;
    int status;
    std::string err;
  } rows[] = {
      {"the service signs for another region", &*api_, "cluster-abc", 64,
       "'The cluster-management API refused the request's signature (InvalidSignatureException): check the secret "
       "access key, the access key id and the region.'" +
           note},
      {"the cluster is elsewhere", &east_api, "cluster-zzz", 64,
       "Unable to find 'cluster-zzz' in 'us-east-1'. Verify the cluster id and the region." + note},
      {"the fallback is the cluster's region", &east_api, "cluster-abc", 0, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fake_->set_responder(row.api->responder());
    const auto result = run_without_region({"--cluster-id", row.cluster, "--endpoint", fake_->base_url()});
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.err, row.err);
  }
  // Only the last row writes a file, so checking once after the loop is enough.
  EXPECT_EQ(written_servers(), (std::set<std::string>{"10.2.0.1"}));
}

TEST_F(LookupThroughTheTool, ACutShortAnswerIsRetriedByTheClient) {
  // A body cut short is a transient failure the client's own retries take
  // care of: the tool sees one successful call and prints no notice.
  webfake::Reply cut;
  cut.body = R"({"Clusters": [)";
  cut.fault = webfake::Fault::TruncateBody;
  // The queued reply answers the first request, and the repeated one falls through to the
  // fixture's responder, which gives the full list.
  fake_->push_reply(cut);
  const auto result = run({"--cluster-id", "cluster-abc", "--endpoint", fake_->base_url()});
  ASSERT_EQ(result.status, 0) << result.err;
  // The tool's own retry would have printed a notice, so an empty output shows that the repeat
  // happened below it.
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(written_servers(), (std::set<std::string>{"10.1.0.1", "10.1.0.2"}));
  EXPECT_EQ(fake_->requests().size(), 2u);
}

// Drives the client directly with a clock the test moves by hand, so the ten-second limit is
// reached without waiting for it in real time.
TEST_F(LookupThroughTheTool, AStalledCallTimesOut) {
  sdk::ManualClock clock;
  auto shared = sdk::config::SdkConfig::builder()
                    .region(sdk::config::Region("eu-west-1"))
                    .credentials_provider(sdk::config::SharedCredentialsProvider::make(
                        sdk::config::EnvironmentVariableCredentialsProvider()))
                    .behavior_version(sdk::BehaviorVersion::V2025_01_17)
                    .build();
  sdk::quillonv2::Builder b = sdk::quillonv2::Builder::from(shared);
  b.set_endpoint_url(fake_->base_url());
  auto client = sdk::quillonv2::Client::from_conf(std::move(b).build());
  ASSERT_TRUE(client) << sdk::display_string(*client.error());
  // The clock's sleep goes into the client, so the time-out of the call is counted on the manual
  // clock.
  const QuillonClient quillon(std::move(*client), clock.sleep_impl());
  webfake::Reply stall;
  // The fake takes the request but sends nothing back, so the time-out is the only way for the
  // call to end.
  stall.fault = webfake::Fault::StallBeforeHead;
  fake_->push_reply(stall);

  asio::io_context io;
  // Carries the answer from the thread that runs the context to the test's own thread.
  std::promise<DescribeClustersAnswer> done;
  asio::co_spawn(io, quillon.describe_clusters(get_single_cluster_filter("cluster-abc"), 10),
                 [&](std::exception_ptr, DescribeClustersAnswer a) { done.set_value(std::move(a)); });
  std::thread runner([&] { io.run(); });
  // A failed assertion returns from the test early, and destroying a thread that is still joinable
  // ends the process. This guard is declared after the context and the thread, so it is destroyed
  // first and can stop the one and join the other.
  struct Join {
    asio::io_context& io;
    std::thread& t;
    ~Join() {
      if (t.joinable()) {
        io.stop();
        t.join();
      }
    }
  } join{io, runner};
  // The request has to have arrived first, so that it is the answer that is late and not the
  // connection.
  ASSERT_TRUE(fake_->wait_for_requests(1));
  // The time-out must be asleep on the clock before the time moves. An advance made earlier would
  // be over before the sleep began, and the wait for the answer would not end.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  // Exactly the limit passed to describe_clusters above, so reaching it is enough to end the call.
  clock.advance(sdk::Duration::from_secs(10));
  auto answer = done.get_future().get();
  // After this the thread is no longer joinable, so the guard has nothing left to do.
  runner.join();
  // The stalled reply is let go only after the answer is in, so the answer cannot have come from
  // the fake.
  fake_->release_stalls();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().to_string(), "'Quillon API call timed out.'");
}

}  // namespace
}  // namespace quillon::configure
