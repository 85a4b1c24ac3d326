// The window of reply sequence numbers: each number once, and only within
// reach of the window's base; a refusal changes nothing.

#include "link/e2e/e2e_connection.hpp"
#include "link/e2e/out_of_order_tls_stream.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace quillon::link::e2e {
namespace {

using W = SetSequenceNumberError;

OutOfOrderTlsStream fresh_window() {
  const std::vector<std::uint8_t> zeros(2 * (16 + 4), 0);
  auto keys = SessionKeys::from_key_block(AeadCipher::Aes128Gcm, zeros);
  auto stream = TlsStream::client(*keys);
  return OutOfOrderTlsStream(std::move(*stream));
}

enum class E2eWindowOutcome { Accepted, Above, Below, Repeated };

E2eWindowOutcome offer(OutOfOrderTlsStream& window, std::uint64_t n) {
  const std::uint64_t base = window.base();
  const std::uint64_t read_before = window.tls_stream().next_read_sequence_number();
  auto accepted = window.accept_sequence_number(n);
  if (accepted) {
    EXPECT_EQ(window.tls_stream().next_read_sequence_number(), n);
    return E2eWindowOutcome::Accepted;
  }
  EXPECT_EQ(window.base(), base) << n;
  EXPECT_EQ(window.tls_stream().next_read_sequence_number(), read_before) << n;
  if (accepted.error().is<W::AboveWindow>()) return E2eWindowOutcome::Above;
  if (accepted.error().is<W::BelowWindow>()) return E2eWindowOutcome::Below;
  return E2eWindowOutcome::Repeated;
}

TEST(OutOfOrderWindow, FreshWindowStartsAtOne) {
  auto window = fresh_window();
  EXPECT_EQ(offer(window, 1), E2eWindowOutcome::Accepted);
  EXPECT_EQ(offer(window, 0), E2eWindowOutcome::Below);
  EXPECT_EQ(offer(window, 1), E2eWindowOutcome::Repeated);
  EXPECT_EQ(offer(window, std::numeric_limits<std::uint64_t>::max()), E2eWindowOutcome::Above);
  EXPECT_EQ(window.base(), 1u);
}

TEST(OutOfOrderWindow, AcceptsTheFirst128InAnyOrderThenSlidesByOne) {
  auto window = fresh_window();
  for (std::uint64_t n = 128; n >= 1; --n) ASSERT_EQ(offer(window, n), E2eWindowOutcome::Accepted) << n;
  EXPECT_EQ(window.base(), 1u);
  EXPECT_EQ(offer(window, 129), E2eWindowOutcome::Accepted);
  EXPECT_EQ(window.base(), 2u);
  EXPECT_EQ(offer(window, 1), E2eWindowOutcome::Below);
  for (std::uint64_t n = 2; n <= 129; ++n) ASSERT_EQ(offer(window, n), E2eWindowOutcome::Repeated) << n;
}

TEST(OutOfOrderWindow, ReachesExactly1023AheadOfItsBase) {
  auto refused = fresh_window();
  EXPECT_EQ(offer(refused, 1025), E2eWindowOutcome::Above);
  EXPECT_EQ(offer(refused, 1), E2eWindowOutcome::Accepted);

  auto window = fresh_window();
  EXPECT_EQ(offer(window, 5), E2eWindowOutcome::Accepted);
  EXPECT_EQ(offer(window, 1024), E2eWindowOutcome::Accepted);
  EXPECT_EQ(window.base(), 897u);
  EXPECT_EQ(offer(window, 1), E2eWindowOutcome::Below);
  EXPECT_EQ(offer(window, 896), E2eWindowOutcome::Below);
  EXPECT_EQ(offer(window, 1024), E2eWindowOutcome::Repeated);
  // Everything the jump passed over was forgotten, 5's slot among them.
  EXPECT_EQ(offer(window, 897 + 4), E2eWindowOutcome::Accepted);
  EXPECT_EQ(offer(window, 897 + 1023), E2eWindowOutcome::Accepted);
  EXPECT_EQ(window.base(), 897u + 1023 - 127);
  EXPECT_EQ(offer(window, window.base() + 1024), E2eWindowOutcome::Above);
}

TEST(OutOfOrderWindow, ASlideAcrossTheArrayEndClearsTailAndHead) {
  auto window = fresh_window();
  ASSERT_EQ(offer(window, 247), E2eWindowOutcome::Accepted);
  ASSERT_EQ(window.base(), 120u);
  for (std::uint64_t n : {125, 130, 172, 173}) ASSERT_EQ(offer(window, n), E2eWindowOutcome::Accepted) << n;

  // New base 173: the slots of 120..172 (indices 120..127 and 0..44) go.
  ASSERT_EQ(offer(window, 300), E2eWindowOutcome::Accepted);
  EXPECT_EQ(window.base(), 173u);
  EXPECT_EQ(offer(window, 172), E2eWindowOutcome::Below);
  EXPECT_EQ(offer(window, 173), E2eWindowOutcome::Repeated);
  EXPECT_EQ(offer(window, 247), E2eWindowOutcome::Repeated);
  EXPECT_EQ(offer(window, 300), E2eWindowOutcome::Repeated);
  // Numbers whose slots 125 and 130 held are new again.
  EXPECT_EQ(offer(window, 125 + 128), E2eWindowOutcome::Accepted);
  EXPECT_EQ(offer(window, 130 + 128), E2eWindowOutcome::Accepted);
}

TEST(OutOfOrderWindow, RefusalsShowTheRefusedNumber) {
  auto window = fresh_window();
  ASSERT_TRUE(window.accept_sequence_number(9).has_value());
  auto repeated = window.accept_sequence_number(9);
  ASSERT_FALSE(repeated.has_value());
  EXPECT_EQ(repeated.error().to_string(), "Sequence number 9 has already been processed.");
  auto below_window = window.accept_sequence_number(0);
  ASSERT_FALSE(below_window.has_value());
  EXPECT_EQ(below_window.error().to_string(), "Sequence number 0 is outside of window.");
  auto above_window = window.accept_sequence_number(2000);
  ASSERT_FALSE(above_window.has_value());
  EXPECT_EQ(above_window.error().to_string(), "Sequence number 2000 is outside of window.");
}

// The order of the checks around the window when a reply is opened.
TEST(ReplyDecryption, ChecksTheTypeBeforeTheWindowAndUsesTheNumberBeforeOpening) {
  E2eConnectionInner inner(fresh_window());
  std::vector<std::uint8_t> alert = {21, 3, 3, 0, 2, 2, 40};
  auto refused = inner.decrypt(alert, 1, 0);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().is<E2eEncryptionError::Disconnected>());
  EXPECT_EQ(offer(inner.stream(), 1), E2eWindowOutcome::Accepted);  // the alert did not use it

  std::vector<std::uint8_t> forged(5 + 8 + 4 + 16, 0x33);
  forged[0] = 23;
  forged[3] = 0;
  forged[4] = static_cast<std::uint8_t>(forged.size() - 5);
  auto failed = inner.decrypt(forged, 2, 0);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().is<E2eEncryptionError::DecryptFailed>());
  auto again = inner.decrypt(forged, 2, 0);
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(again.error().is<E2eEncryptionError::Disconnected>()) << again.error().to_string();

  std::vector<std::uint8_t> empty = {23, 3, 3, 0, 0};
  auto nothing = inner.decrypt(empty, 3, 0);
  ASSERT_TRUE(nothing.has_value());
  EXPECT_TRUE(nothing->empty());
}

}  // namespace
}  // namespace quillon::link::e2e
