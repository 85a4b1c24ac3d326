// The default plugins: which components and settings they bring for each
// behaviour version, the validators that refuse a base configuration that
// cannot work, and the system DNS resolver.

#include "sdk/orchestrator/defaults.hpp"

#include "tests/sdk/orchestrator_support.hpp"

#include <gtest/gtest.h>

namespace quillon::sdk::orchestrator {
namespace {

using namespace testkit;

// The bag and the merged builder the defaults give a client.
struct Applied {
  // Filled by the plugins while the builder is being made, so both must come from the same run.
  ConfigBag cfg;
  RuntimeComponentsBuilder components{"applied"};
};

// Runs the default plugins alone, as client plugins, so what the tests see comes from nothing
// else. A plugin that fails makes value() throw, which fails the test.
Applied apply(std::optional<BehaviorVersion> version) {
  Applied out;
  RuntimePlugins plugins = RuntimePlugins().with_client_plugins(default_plugins({"defaults-test", version}));
  out.components = plugins.apply_client_configuration(out.cfg).value();
  return out;
}

TEST(DefaultPlugins, TheBehaviourVersionChoosesTheClientAndUploadProtection) {
  struct Case {
    std::optional<BehaviorVersion> version;
    bool upload;
  };
  // No version behaves like the later ones: upload protection is off only for V2023_11_09.
  for (const Case& c : {Case{std::nullopt, true}, Case{BehaviorVersion::V2023_11_09, false},
                        Case{BehaviorVersion::V2024_03_28, true}, Case{BehaviorVersion::V2025_01_17, true}}) {
    Applied a = apply(c.version);
    const auto* stall = a.cfg.load<StalledStreamProtectionConfig>();
    ASSERT_NE(stall, nullptr);
    EXPECT_EQ(stall->upload_enabled, c.upload);
    EXPECT_TRUE(stall->download_enabled);
    EXPECT_EQ(stall->grace_period, Duration::from_secs(5));
    EXPECT_TRUE(a.components.http_client().has_value());
    // The defaults must pass their own validators, or a client without further settings could not
    // be built.
    EXPECT_TRUE(a.components.validate_base_client_config(a.cfg).has_value());
  }
  Applied a = apply(std::nullopt);
  // The first try counts as an attempt, so 1 means no retries.
  EXPECT_EQ(a.cfg.load<RetryConfig>()->max_attempts, 1u);
  // The partition takes the name that was given to default_plugins.
  EXPECT_EQ(a.cfg.load<RetryPartition>()->name, "defaults-test");
  EXPECT_EQ(*a.cfg.load<TimeoutConfig>(), TimeoutConfig::disabled());
}

TEST(DefaultPlugins, ValidatorsRefuseWhatCannotWork) {
  ManualClock clock;
  // Two sets of components: one with nothing, one with only a sleep implementation. Comparing them
  // shows which component a validator asks for.
  RuntimeComponentsBuilder none("none");
  RuntimeComponentsBuilder sleep_only("sleep");
  sleep_only.set_sleep_impl(clock.sleep_impl());
  ConfigBag empty;
  // With an empty bag, each validator reports the missing setting itself, not a missing component.
  auto retry_removed = validate_retry_config(none, empty);
  ASSERT_FALSE(retry_removed.has_value());
  EXPECT_EQ(display_string(*retry_removed.error()),
            "The default retry config was removed, and no other config was put in its place.");
  auto timeout_removed = validate_timeout_config(none, empty);
  ASSERT_FALSE(timeout_removed.has_value());
  EXPECT_EQ(display_string(*timeout_removed.error()),
            "The default timeout config was removed, and no other config was put in its place.");
  auto stall_removed = validate_stalled_stream_protection_config(none, empty);
  ASSERT_FALSE(stall_removed.has_value());
  EXPECT_EQ(display_string(*stall_removed.error()),
            "The default stalled stream protection config was removed, and no other config was put in its place.");

  ConfigBag cfg;
  RetryConfig retry;
  // More than one attempt means waiting between them, which needs a sleep implementation.
  retry.max_attempts = 3;
  cfg.interceptor_state().store_put(retry);
  TimeoutConfig timeouts = TimeoutConfig::disabled();
  // A single timeout that is set is enough to need the sleep implementation.
  timeouts.operation_timeout = CanDisable<Duration>::set(Duration::from_secs(1));
  cfg.interceptor_state().store_put(timeouts);
  cfg.interceptor_state().store_put(StalledStreamProtectionConfig{});
  auto retry_no_sleep = validate_retry_config(none, cfg);
  ASSERT_FALSE(retry_no_sleep.has_value());
  EXPECT_TRUE(display_string(*retry_no_sleep.error())
                  .starts_with("An async sleep implementation is required for retry to work."));
  EXPECT_TRUE(validate_retry_config(sleep_only, cfg).has_value());
  auto timeout_no_sleep = validate_timeout_config(none, cfg);
  ASSERT_FALSE(timeout_no_sleep.has_value());
  EXPECT_EQ(display_string(*timeout_no_sleep.error()),
            "An async sleep implementation is required for timeouts to work. Please provide a `sleep_impl` on the "
            "config, or disable timeouts.");
  EXPECT_TRUE(validate_timeout_config(sleep_only, cfg).has_value());
  // sleep_only has no time source, so the check gets past sleeping and stops at the clock.
  auto stall_no_time = validate_stalled_stream_protection_config(sleep_only, cfg);
  ASSERT_FALSE(stall_no_time.has_value());
  EXPECT_TRUE(display_string(*stall_no_time.error())
                  .starts_with("A time source is required for stalled stream protection to work."));

  // With one attempt there is nothing to wait for, so the same empty components are now accepted.
  // The changed config has to be stored again for the validator to see it.
  retry.max_attempts = 1;
  cfg.interceptor_state().store_put(retry);
  EXPECT_TRUE(validate_retry_config(none, cfg).has_value());
}

// An address literal needs no name server, so the test does not depend on the network.
TEST(SystemDnsResolver, AnAddressLiteralResolvesToItself) {
  Loop loop;
  // A static function has no captures, so the coroutine holds no reference to a closure that may
  // be gone when it resumes.
  struct Run {
    static asio::awaitable<std::expected<std::vector<std::string>, ResolveDnsError>> go() {
      // On the heap, so that reset really frees the text while the lookup is still to be awaited.
      auto name = std::make_unique<std::string>("127.0.0.1");
      // The resolver is a temporary that ends with this statement, so the future must not depend
      // on it either.
      DnsFuture f = SystemDnsResolver().resolve_dns(*name);
      name.reset();  // the future keeps its own copy of the name
      auto r = co_await DnsFuture::wait(std::move(f));
      co_return r;
    }
  };
  // Waits here until the coroutine has finished on the loop.
  auto r = loop.spawn(Run::go()).get();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, std::vector<std::string>{"127.0.0.1"});
}

}  // namespace
}  // namespace quillon::sdk::orchestrator
