// The removal of a key the engine generated and gives up, as the front tells
// it: nothing when the key went, WARN when its removal failed (an operator
// deletes it by hand), DEBUG when the stop cut the removal off, no fault of
// an HSM's.
#include "engine/unclaimed_key_deletion.hpp"

#include "core/common_errors.hpp"
#include "core/key.hpp"
#include "core/key_lifecycle_errors.hpp"
#include "engine/runtime/event_loop.hpp"
#include "link/dispatcher.hpp"
#include "link/link_tasks.hpp"
#include "tests/common/log_capture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillon::engine {
namespace {

class NamedKey final : public core::HashableBy<NamedKey, core::Key> {
 public:
  std::string debug_string() const override { return "NamedKey"; }
  std::span<const std::uint8_t> key_reference() const override { return reference_; }
  std::unique_ptr<core::Key> clone_box() const override { return std::make_unique<NamedKey>(*this); }
  void hash_value(core::DynHasher& hasher) const { hasher.write(reference_); }
  friend bool operator==(const NamedKey& a, const NamedKey& b) { return a.reference_ == b.reference_; }

 private:
  std::vector<std::uint8_t> reference_{0, 0, 0, 0, 0, 0, 3, 1};
};

// A session whose removal of a key nobody got succeeds or fails as the test
// says; a deletion of a key someone holds is never asked for.
class Deletion final : public core::DeleteObject {
 public:
  core::AsyncResult<void, core::DeleteObjectError> delete_key(const core::Key&) override { std::abort(); }
  core::AsyncResult<void, core::DeleteObjectError> delete_unclaimed_key(const core::Key&) override {
    ++asked;
    if (fails) {
      co_return std::unexpected(
          core::DeleteObjectError(core::CommonDeviceError(core::CommonDeviceError::Disconnected)));
    }
    co_return std::expected<void, core::DeleteObjectError>{};
  }
  int asked = 0;
  bool fails = false;
};

class UnclaimedKeyDeletion : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(initialize_runtime()); }
  void TearDown() override { finalize_runtime(); }
};

// One stop for the last case: it stays for good.
TEST_F(UnclaimedKeyDeletion, AFailedRemovalIsToldAtWarnAndOneTheStopCutOffAtDebug) {
  struct Case {
    const char* name;
    bool fails;
    bool stop;
    std::optional<log::Level> told;  // none: no line
  };
  const Case cases[] = {
      {"removed", false, false, std::nullopt},
      {"failed", true, false, log::Level::Warn},
      {"cut off by the stop", true, true, log::Level::Debug},
  };
  auto deletion = std::make_shared<Deletion>();
  const core::SharedKey key = std::make_shared<const NamedKey>();
  const std::string line =
      "Failed to delete key from HSM. Cause: " +
      core::DeleteObjectError(core::CommonDeviceError(core::CommonDeviceError::Disconnected)).to_string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.stop) {
      ASSERT_TRUE(block_on(link::wind_down_links(
          link::DispatcherError::Disconnected{"Send Failed. The runtime is stopping."}, std::chrono::nanoseconds(0))));
    }
    deletion->fails = c.fails;
    const int asked = deletion->asked;
    quillon::testing::LogCapture capture;
    ASSERT_TRUE(block_on(delete_key_from_hsm_unchecked(deletion, key)));
    EXPECT_EQ(deletion->asked, asked + 1);
    const auto events = capture.events();
    std::vector<log::Level> levels;
    for (const auto& e : events) {
      if (e.message == line) levels.push_back(e.level);
    }
    EXPECT_EQ(levels, c.told ? std::vector<log::Level>{*c.told} : std::vector<log::Level>{});
  }
}

}  // namespace
}  // namespace quillon::engine
