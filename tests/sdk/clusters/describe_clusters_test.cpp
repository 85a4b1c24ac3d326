// DescribeClusters end to end against the web fake's cluster API: the
// signed JSON request the fake reads with its own code, the answer, paging,
// and every error reply as the caller sees it.

#include "tests/common/log_capture.hpp"
#include "tests/sdk/clusters/cluster_fake.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quillon::sdk::quillonv2 {
namespace {

using testkit::ClusterFake;

std::vector<webfake::FakeCluster> two_clusters() {
  return {{"cluster-abc", "ACTIVE", {{"hsm-1", "10.0.0.1", "ACTIVE"}, {"hsm-2", "10.0.0.2", "DEGRADED"}}, "pre-co"},
          {"cluster-def", "ACTIVE", {{"hsm-3", "10.0.1.1", "ACTIVE"}}, std::nullopt}};
}

TEST(DescribeClusters, SendsASignedJsonRequestAndReadsTheAnswer) {
  ClusterFake f;
  f.api->set_clusters(two_clusters());
  auto result = f.describe(f.client(), Filters{{"clusterIds", {"cluster-abc"}}});
  ASSERT_TRUE(result) << debug_string(result.error());
  EXPECT_EQ(f.api->last_refusal(), "");

  ASSERT_TRUE(result->clusters);
  ASSERT_EQ(result->clusters->size(), 1u);
  const Cluster& c = result->clusters->front();
  EXPECT_EQ(c.cluster_id, "cluster-abc");
  EXPECT_TRUE(c.state && c.state->is(ClusterState::Case::Active));
  ASSERT_TRUE(c.hsms);
  ASSERT_EQ(c.hsms->size(), 2u);
  EXPECT_EQ((*c.hsms)[0].hsm_id, "hsm-1");
  EXPECT_EQ((*c.hsms)[0].tevo_ip, "10.0.0.1");
  EXPECT_TRUE((*c.hsms)[1].state && (*c.hsms)[1].state->is(HsmState::Case::Degraded));
  ASSERT_TRUE(c.pre_co_password);
  EXPECT_EQ(c.pre_co_password->view(), "pre-co");
  EXPECT_EQ(c.create_timestamp, DateTime::from_secs(1'700'000'000));
  EXPECT_FALSE(result->next_token);
  EXPECT_EQ(result->_request_id, "fake-request-1");

  const auto seen = f.fake->requests();
  ASSERT_EQ(seen.size(), 1u);
  const auto& r = seen[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/");
  EXPECT_EQ(r.body, R"({"Filters":{"clusterIds":["cluster-abc"]}})");
  ASSERT_NE(r.header("x-oxq-target"), nullptr);
  EXPECT_EQ(*r.header("x-oxq-target"), "TesselApiService.DescribeClusters");
  ASSERT_NE(r.header("content-type"), nullptr);
  EXPECT_EQ(*r.header("content-type"), "application/x-oxq-json-1.1");
  ASSERT_NE(r.header("authorization"), nullptr);
  EXPECT_NE(r.header("authorization")->find("/eu-west-1/quillon/ywk4_request"), std::string::npos)
      << *r.header("authorization");
  ASSERT_NE(r.header("x-oxq-user-agent"), nullptr);
  EXPECT_NE(r.header("x-oxq-user-agent")->find("api/quillonv2/1.64.0"), std::string::npos);
}

TEST(DescribeClusters, ANextTokenFetchesTheFollowingPage) {
  ClusterFake f(1);
  f.api->set_clusters(two_clusters());
  const Client client = f.client();
  auto first = f.describe(client, std::nullopt);
  ASSERT_TRUE(first) << debug_string(first.error());
  ASSERT_TRUE(first->clusters && first->clusters->size() == 1u);
  ASSERT_TRUE(first->next_token);
  auto second = f.loop.spawn(client.describe_clusters().set_next_token(first->next_token).send()).get();
  ASSERT_TRUE(second) << debug_string(second.error());
  ASSERT_TRUE(second->clusters && second->clusters->size() == 1u);
  EXPECT_EQ(second->clusters->front().cluster_id, "cluster-def");
  EXPECT_FALSE(second->next_token);
  auto limited = f.loop.spawn(client.describe_clusters().set_max_results(2).send()).get();
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->clusters->size(), 2u);
  const auto seen = f.fake->requests();
  EXPECT_EQ(seen[1].body, R"({"NextToken":")" + *first->next_token + R"("})");
  EXPECT_EQ(seen[2].body, R"({"MaxResults":2})");
}

TEST(DescribeClusters, EveryErrorReplyBecomesTheOperationsError) {
  using F = webfake::ClusterApiFault;
  struct Row {
    F fault;
    std::string display;
    std::optional<std::string> code;
  };
  const std::vector<Row> rows{
      {F::AccessDenied, "QuillonAccessDeniedException: The caller may not describe clusters.",
       "QuillonAccessDeniedException"},
      {F::InternalFailure, "QuillonInternalFailureException: The service failed internally.",
       "QuillonInternalFailureException"},
      {F::InvalidRequest, "QuillonInvalidRequestException: The request was not valid.",
       "QuillonInvalidRequestException"},
      {F::ServiceException, "QuillonServiceException: The service refused the request.", "QuillonServiceException"},
      {F::TagException, "QuillonTagException: A tag was not valid.", "QuillonTagException"},
      {F::Throttling, "unhandled error (ThrottlingException)", "ThrottlingException"},
      {F::UnknownCode, "unhandled error (QuillonBrandNewException)", "QuillonBrandNewException"},
      {F::MalformedBody, "unhandled error", std::nullopt},
      {F::EmptyBody, "unhandled error", std::nullopt},
      {F::NotJson, "unhandled error", std::nullopt},
  };
  ClusterFake f;
  const Client client = f.client();
  for (const auto& row : rows) {
    f.api->push_fault(row.fault);
    auto result = f.describe(client, std::nullopt);
    ASSERT_FALSE(result) << row.display;
    const DescribeClustersError* e = result.error().as_service_error();
    ASSERT_NE(e, nullptr) << row.display << ": " << debug_string(result.error());
    EXPECT_EQ(display_string(*e), row.display);
    EXPECT_EQ(e->code(), row.code) << row.display;
    if (row.code && !e->is_unhandled()) {
      EXPECT_TRUE(e->meta().extra("ywk_request_id").has_value()) << row.display;
    }
  }
}

TEST(DescribeClusters, ThrottlingIsRetriedAfterTheBackOff) {
  ClusterFake f;
  f.api->set_clusters(two_clusters());
  f.api->push_fault(webfake::ClusterApiFault::Throttling);
  const Client client = f.client(3);
  quillon::testing::LogCapture logs(log::Level::Debug);
  auto pending = f.loop.spawn(client.describe_clusters().send());
  // Only once the back-off is announced is the sleep waited on the back-off's
  // and not one of the first attempt's own timers.
  ASSERT_TRUE(logs.wait_for_count("delaying for 1s", 1));
  ASSERT_TRUE(f.clock.wait_for_sleepers(1));
  f.clock.advance(Duration::from_secs(20));
  auto result = pending.get();
  ASSERT_TRUE(result) << debug_string(result.error());
  EXPECT_EQ(result->clusters->size(), 2u);
  EXPECT_EQ(f.fake->requests().size(), 2u);
}

TEST(DescribeClusters, AWrongSecretIsRefusedByTheService) {
  ClusterFake f;
  auto result = f.describe(f.client(1, "not-the-secret"), std::nullopt);
  ASSERT_FALSE(result);
  ASSERT_NE(result.error().as_service_error(), nullptr);
  EXPECT_EQ(display_string(*result.error().as_service_error()), "unhandled error (InvalidSignatureException)");
  EXPECT_EQ(f.api->last_refusal().substr(0, 10), "signature:");
}

}  // namespace
}  // namespace quillon::sdk::quillonv2
