// Reading DescribeClusters answers and the service's error responses.

#include "sdk/cluster_api/reader.hpp"

#include <gtest/gtest.h>

namespace quillon::sdk::quillonv2 {
namespace {

http::Headers headers(std::vector<std::pair<std::string, std::string>> entries = {}) {
  http::Headers h;
  for (const auto& [k, v] : entries) h.insert(k, v);
  return h;
}

DescribeClustersOutput read(std::string_view body) {
  auto out = de_describe_clusters_http_response(200, headers({{"x-oxq-request-id", "rid"}}), body);
  if (!out) ADD_FAILURE() << body << ": " << debug_string(out.error());
  return out ? *out : DescribeClustersOutput{};
}

std::string failure(std::string_view body) {
  auto out = de_describe_clusters_http_response(200, headers(), body);
  if (out) return "read";
  const DescribeClustersError& e = out.error();
  EXPECT_TRUE(e.is_unhandled());
  EXPECT_EQ(e.code(), std::nullopt);
  const auto* cause = dynamic_cast<const json::DeserializeError*>(e.source());
  if (cause == nullptr) return "no cause";
  return std::string(cause->kind() == json::DeserializeError::Kind::Custom ? cause->message() : "tokenizer");
}

TEST(ClusterReader, ReadsMembersByTheirExactKeys) {
  auto out = read(R"({"Clusters": [null, {"Cl\u0075sterId": "c-1", "clusterId": {"skip": [1, {"x": 2}]},
    "CreateTimestamp": 12.5, "State": "active", "Hsms": [{"TevoIp": "10.0.0.1", "State": "ACTIVE"}],
    "TagList": [{}], "SubnetMapping": {"a": "x", "b": null, "a": "y"}, "VpcId": "v", "VpcId": null,
    "HsmType": "t1", "HsmType": "t2", "Mode": "", "Unknown": {"deep": [[[]]]}, "BackupPolicy": "DEFAULT"}],
    "NextToken": "n"}  )");
  ASSERT_TRUE(out.clusters);
  ASSERT_EQ(out.clusters->size(), 1u);
  const Cluster& c = out.clusters->front();
  EXPECT_EQ(c.cluster_id, "c-1");
  EXPECT_EQ(c.create_timestamp, DateTime::from_secs_and_nanos(12, 500'000'000));
  EXPECT_EQ(c.state, ClusterState::from("active"));
  EXPECT_FALSE(c.state->known());
  EXPECT_EQ(c.state->as_str(), "active");
  EXPECT_EQ(debug_string(*c.state), R"(Unknown(UnknownVariantValue("active")))");
  ASSERT_TRUE(c.hsms && c.hsms->size() == 1u);
  EXPECT_EQ(c.hsms->front().hsm_id, "");
  EXPECT_TRUE(c.hsms->front().state->is(HsmState::Case::Active));
  ASSERT_TRUE(c.tag_list && c.tag_list->size() == 1u);
  EXPECT_EQ(c.tag_list->front(), (Tag{"", ""}));
  EXPECT_EQ(c.subnet_mapping, (SubnetMapping{{"a", "y"}}));
  EXPECT_EQ(c.vpc_id, std::nullopt);
  EXPECT_EQ(c.hsm_type, "t2");
  EXPECT_EQ(debug_string(*c.mode), R"(Unknown(UnknownVariantValue("")))");
  EXPECT_TRUE(c.backup_policy->is(BackupPolicyTraits::Case::Default));
  EXPECT_EQ(out.next_token, "n");
  EXPECT_EQ(out._request_id, "rid");

  EXPECT_EQ(read(R"({"Clusters": []})").clusters, std::vector<Cluster>{});
  EXPECT_EQ(read(R"({"Clusters": null})").clusters, std::nullopt);
  EXPECT_EQ(read(R"({"Clusters": [{"CreateTimestamp": null}]})").clusters->front().create_timestamp, std::nullopt);
}

TEST(ClusterReader, BrokenAnswersFailWithoutAPartialOutput) {
  struct Row {
    std::string body;
    std::string error;
  };
  const std::vector<Row> rows{
      // A success without a document is a broken answer, not "no clusters".
      {"", "expected StartObject"},
      {"[]", "expected StartObject"},
      {R"({"Clusters": [{"ClusterId": 5}]})", "expected ValueString or ValueNull"},
      {R"({"Clusters": [{"Hsms": {}}]})", "expected start array or null"},
      {R"({"Clusters": {}})", "expected start array or null"},
      {R"({"Clusters": [5]})", "expected start object or null"},
      {R"({"Clusters": [{"SubnetMapping": []}]})", "expected start object or null"},
      {R"({"Clusters": [{"SubnetMapping": {"a": 1}}]})", "expected ValueString or ValueNull"},
      {R"({"Clusters": [{"CreateTimestamp": "12"}]})",
       "only `Infinity`, `-Infinity`, `NaN` can represent a float as a string but found `12`"},
      {R"({"Clusters": [{"CreateTimestamp": "NaN"}]})", "NaN is not a valid epoch"},
      {R"({"Clusters": [{"CreateTimestamp": "-Infinity"}]})", "infinity is not a valid epoch"},
      {R"({"Clusters": []} {})", "found more JSON tokens after completing parsing"},
      {R"({"Clusters": [{"ClusterId": "c")", "expected object key or end object, found: None"},
      {R"({"Clusters": [{"ClusterId": "c)", "tokenizer"},
      {R"({"Clusters": [{"PreCoPassword": 1}]})", "expected ValueString or ValueNull"},
  };
  for (const auto& row : rows) EXPECT_EQ(failure(row.body), row.error) << row.body;
  EXPECT_EQ(read("{}  \n").clusters, std::nullopt);
}

TEST(ClusterReader, EnumerationsMatchExactly) {
  EXPECT_TRUE(HsmState::from("ACTIVE").is(HsmState::Case::Active));
  EXPECT_TRUE(HsmState::from("DELETE_IN_PROGRESS").is(HsmState::Case::DeleteInProgress));
  for (std::string_view text : {"active", "", "ACTIVE ", "RETIRED"}) {
    const HsmState s = HsmState::from(text);
    EXPECT_FALSE(s.known()) << text;
    EXPECT_EQ(s.as_str(), text);
  }
  EXPECT_EQ(debug_string(HsmState::from("CREATE_IN_PROGRESS")), "CreateInProgress");
  EXPECT_TRUE(ClusterState::from("UPDATE_IN_PROGRESS").is(ClusterState::Case::UpdateInProgress));
  EXPECT_TRUE(NetworkType::from("DUALSTACK").is(NetworkTypeTraits::Case::Dualstack));
  EXPECT_TRUE(ClusterMode::from("NON_FIPS").is(ClusterModeTraits::Case::NonFips));
}

TEST(ClusterReader, TheBuildersRequireTheirMembers) {
  auto hsm = HsmBuilder().build();
  ASSERT_FALSE(hsm);
  EXPECT_EQ(debug_string(hsm.error()).find("hsm_id was not specified but it is required when building Hsm") !=
                std::string::npos,
            true);
  TagBuilder no_key;
  no_key.set_value("v");
  ASSERT_FALSE(std::move(no_key).build());
  TagBuilder no_value;
  no_value.set_key("k");
  auto t = std::move(no_value).build();
  ASSERT_FALSE(t);
  EXPECT_NE(debug_string(t.error()).find("value was not specified"), std::string::npos);
}

TEST(ClusterReader, ThePasswordIsRedactedInDebugForms) {
  auto out = read(R"({"Clusters": [{"ClusterId": "c", "PreCoPassword": "hunter2-\u0041pw"}]})");
  ASSERT_TRUE(out.clusters->front().pre_co_password);
  EXPECT_EQ(out.clusters->front().pre_co_password->view(), "hunter2-Apw");
  const std::string form = debug_string(out);
  EXPECT_EQ(form.find("hunter2"), std::string::npos) << form;
  EXPECT_NE(form.find(R"(pre_co_password: Some("*** Sensitive Data Redacted ***"))"), std::string::npos) << form;
}

// The error responses: code from the header, the body's "code" or
// "__type"; the message; the exception's own "Message".
TEST(ClusterErrors, CodesAndMessagesSelectTheException) {
  struct Row {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string display;
    std::optional<std::string> code;
    std::optional<std::string> meta_message;
  };
  const std::vector<Row> rows{
      {{},
       R"({"__type": "com.tessel#QuillonInvalidRequestException", "message": "bad input"})",
       "QuillonInvalidRequestException: bad input",
       "QuillonInvalidRequestException",
       "bad input"},
      {{{"x-oxqn-errortype", "QuillonAccessDeniedException:http://internal.test/"}},
       R"({"__type": "com.tessel#QuillonInvalidRequestException", "message": "bad input"})",
       "QuillonAccessDeniedException: bad input",
       "QuillonAccessDeniedException",
       "bad input"},
      {{},
       R"({"code": "SomethingElse", "__type": "QuillonTagException"})",
       "unhandled error (SomethingElse)",
       "SomethingElse",
       std::nullopt},
      {{},
       R"({"code": "QuillonTagException", "Message": "own", "message": "meta"})",
       "QuillonTagException: own",
       "QuillonTagException",
       "meta"},
      {{},
       R"({"code": "QuillonServiceException", "Message": null, "errorMessage": "from meta"})",
       "QuillonServiceException: from meta",
       "QuillonServiceException",
       "from meta"},
      {{},
       R"({"code": "QuillonServiceException", "Message": null})",
       "QuillonServiceException",
       "QuillonServiceException",
       std::nullopt},
      {{},
       R"({"code": "quillonserviceexception"})",
       "unhandled error (quillonserviceexception)",
       "quillonserviceexception",
       std::nullopt},
      {{},
       R"({"code": "QuillonTagException", "M\u0065ssage": "escaped key"})",
       "QuillonTagException: escaped key",
       "QuillonTagException",
       std::nullopt},
      {{},
       R"({"code": "QuillonTagException", "m\u0065ssage": "not recognised"})",
       "QuillonTagException",
       "QuillonTagException",
       std::nullopt},
  };
  for (const auto& row : rows) {
    const DescribeClustersError e = de_describe_clusters_http_error(400, headers(row.headers), row.body);
    EXPECT_EQ(display_string(e), row.display) << row.body;
    EXPECT_EQ(e.code(), row.code) << row.body;
    EXPECT_EQ(e.meta().message(), row.meta_message) << row.body;
  }
  const DescribeClustersError with_id =
      de_describe_clusters_http_error(400, headers({{"x-oxqn-requestid", "r-1"}}), R"({"__type": "Nope"})");
  EXPECT_EQ(with_id.meta().extra("ywk_request_id"), "r-1");
  ASSERT_NE(with_id.source(), nullptr);
}

TEST(ClusterErrors, UnreadableBodiesAreUnhandledWithoutMetadata) {
  struct Row {
    std::string body;
    std::string display;
  };
  const std::vector<Row> rows{
      {"", "unhandled error"},
      {"<html><body>Bad Gateway</body></html>", "unhandled error"},
      {R"({"code": "X"} trailing)", "unhandled error"},
      {R"({"code": "QuillonServiceException", "Message": 5})", "unhandled error"},
      {"[1, 2]", "unhandled error"},
  };
  for (const auto& row : rows) {
    const DescribeClustersError e = de_describe_clusters_http_error(500, headers(), row.body);
    EXPECT_EQ(display_string(e), row.display) << row.body;
    EXPECT_TRUE(e.is_unhandled()) << row.body;
    EXPECT_EQ(e.code(), std::nullopt) << row.body;
  }
  EXPECT_EQ(json_errors::sanitize_error_code("ns#Name:suffix"), "Name");
  EXPECT_EQ(json_errors::sanitize_error_code("a:b#c"), "a");
  EXPECT_EQ(json_errors::sanitize_error_code("Plain"), "Plain");
}

}  // namespace
}  // namespace quillon::sdk::quillonv2
