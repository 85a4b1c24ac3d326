#include "engine/provider_connection.hpp"

#include "common/log_capture.hpp"
#include "engine/sdk/event_loop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>

namespace quillon::engine {
namespace {

class ProviderError final : public core::QuillonInnerError {
 public:
  std::string to_string() const override { return "HSM 127.0.0.2 refused the connection"; }
  std::string debug_string() const override { return "Refused"; }
  bool error_cause() const override { return true; }
  bool retryable() const override { return true; }
};

// Refuses every cluster and counts the entries it was given.
class RefusingFactory final : public ClusterProviderFactory {
 public:
  std::atomic<int> entries{0};
  core::AsyncResult<core::SharedConnection, core::BoxedError> create_provider_connection(
      config::ClusterDetails, core::SdkVersion, std::optional<config::GlobalOptions>) override {
    ++entries;
    co_return std::unexpected(core::box_error(ProviderError{}));
  }
};

config::QuillonCluster entry(std::string type) {
  return config::QuillonCluster{std::move(type), config::ClusterDetails{}};
}

class ProviderConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(initialize_runtime());
    previous_ = set_cluster_provider_factory(factory_);
  }
  void TearDown() override {
    set_cluster_provider_factory(previous_);
    finalize_runtime();
    ::unsetenv("QUILLON_PIN");
    ::unsetenv("zelkfips_password");
  }
  std::expected<core::SharedConnection, InitializationError> connect(std::vector<config::QuillonCluster> clusters) {
    SdkConfig config;
    config.config.clusters = std::move(clusters);
    return create_provider_connection_from_config_inner(config);
  }
  std::shared_ptr<RefusingFactory> factory_ = std::make_shared<RefusingFactory>();
  std::shared_ptr<ClusterProviderFactory> previous_;
};

TEST_F(ProviderConnection, ExactlyOneClusterIsRequiredAfterEveryEntryWasTried) {
  testing::LogCapture capture;
  struct Case {
    std::vector<config::QuillonCluster> clusters;
    std::string expected;
    int tried;
  };
  const Case cases[] = {
      {{}, "Expect exactly one cluster to be provided, but found 0 clusters", 0},
      {{entry("qv1"), entry("qv2m")}, "Expect exactly one cluster to be provided, but found 2 clusters", 2},
      {{entry("Qv1")}, "Unknown cluster type 'Qv1'. Supported cluster types: 'qv1, qv2m'", 0},
      {{entry("qv2m")}, "HSM 127.0.0.2 refused the connection", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    factory_->entries = 0;
    auto connection = connect(c.clusters);
    ASSERT_FALSE(connection);
    EXPECT_EQ(connection.error().to_string(), c.expected);
    EXPECT_EQ(factory_->entries, c.tried);
  }
  EXPECT_TRUE(capture.contains(log::Level::Debug, "Found 0 element(s) in clusters array"));
  EXPECT_TRUE(capture.contains(log::Level::Debug, "Instantiating cluster provider of type Qv1"));
}

TEST_F(ProviderConnection, WithoutARuntimeNothingIsTried) {
  finalize_runtime();
  testing::LogCapture capture;
  auto connection = connect({entry("qv1")});
  ASSERT_FALSE(connection);
  EXPECT_EQ(connection.error().to_string(), "Error when initializing the runtime");
  EXPECT_EQ(factory_->entries, 0);
  EXPECT_TRUE(capture.contains(log::Level::Error, "Tried to block but the asynchronous Runtime was not initialized"));
  EXPECT_TRUE(capture.contains(log::Level::Error, "Runtime not initialized"));
}

TEST_F(ProviderConnection, LoginNeedsAPinFromEitherVariable) {
  ::unsetenv("QUILLON_PIN");
  ::unsetenv("zelkfips_password");
  // No session is opened without a PIN: the connection is never touched.
  auto session = initialize_inner(nullptr);
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().to_string(), "Environment variable QUILLON_PIN is not set");
}

TEST(ClusterProviderType, OnlyTheExactGenerationNamesAreKnown) {
  for (const char* known : {"qv1", "qv2m"}) EXPECT_TRUE(get_cluster_provider_type(known)) << known;
  for (const char* unknown : {"Qv1", " qv1", "", "qv3"}) {
    auto type = get_cluster_provider_type(unknown);
    ASSERT_FALSE(type) << unknown;
    EXPECT_EQ(type.error().to_string(),
              std::string("Unknown cluster type '") + unknown + "'. Supported cluster types: 'qv1, qv2m'");
  }
}

}  // namespace
}  // namespace quillon::engine
