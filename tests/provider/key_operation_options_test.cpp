// The options key operations read: each from its own key of the cluster's
// "options", an absent one from its row's default, the weak-hash leave from
// what the cluster allows when the file says nothing.

#include "config/options.hpp"
#include "provider/session.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace quillon::provider {
namespace {

using Options = SessionHost::KeyOperationOptions;

TEST(KeyOperationOptions, EachComesFromItsOwnKeyAndAnAbsentOneFromItsRow) {
  const Options absent = Options::of(config::Options{}, false);
  EXPECT_TRUE(absent.validate_key_at_init);
  EXPECT_FALSE(absent.enable_ecdsa_with_weak_hash);
  EXPECT_FALSE(absent.triple_des_key_reuse);
  EXPECT_EQ(absent.triple_des_retry_pause, SessionHost::kTripleDesRetryPause);
  EXPECT_FALSE(absent.ecdh_without_kdf);
  EXPECT_FALSE(absent.ecdh_digest_kdf);

  // Each key set against its default turns its own member and no other.
  struct Row {
    std::optional<bool> config::Options::*key;
    bool Options::*member;
  };
  const Row rows[] = {
      {&config::Options::validate_key_at_init, &Options::validate_key_at_init},
      {&config::Options::enable_ecdsa_with_weak_hash, &Options::enable_ecdsa_with_weak_hash},
      {&config::Options::triple_des_key_reuse, &Options::triple_des_key_reuse},
      {&config::Options::ecdh_without_kdf, &Options::ecdh_without_kdf},
      {&config::Options::ecdh_digest_kdf, &Options::ecdh_digest_kdf},
  };
  for (const Row& row : rows) {
    config::Options file;
    file.*row.key = !(absent.*row.member);
    const Options read = Options::of(file, false);
    for (const Row& other : rows) {
      EXPECT_EQ(read.*other.member, other.member == row.member ? !(absent.*other.member) : absent.*other.member);
    }
  }

  // Absent, the weak-hash leave is the cluster's; given, the file's.
  EXPECT_TRUE(Options::of(config::Options{}, true).enable_ecdsa_with_weak_hash);
  config::Options refused;
  refused.enable_ecdsa_with_weak_hash = false;
  EXPECT_FALSE(Options::of(refused, true).enable_ecdsa_with_weak_hash);
}

}  // namespace
}  // namespace quillon::provider
