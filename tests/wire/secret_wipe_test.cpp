// A password handed to a request builder must not survive in freed memory:
// not through the request's copies and assignments, not through the packet
// that goes to the link or its end-to-end framing, and not through a reply
// turned into a secret reply.

#include "common/freed_block_scan.hpp"
#include "wire/commands/e2e_framing.hpp"
#include "wire/commands/login.hpp"
#include "wire/commands/users.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string_view>

QUILLON_SCAN_FREED_BLOCKS();

namespace quillon::wire {
namespace {

constexpr std::string_view kPassword = "pw-M4rker-that-must-never-leak-9";

support::SecretVec password() {
  return support::SecretVec(std::vector<std::uint8_t>(kPassword.begin(), kPassword.end()));
}

Username admin() {
  return *Username::try_from("admin");
}

HsmRequest login_request() {
  return *login::create_request(0x40000007, 2, admin(), password(), std::nullopt);
}

HsmRequest logout_request() {
  return *logout::create_request(0x40000007);
}

bool holds_password(std::span<const std::uint8_t> bytes) {
  return std::search(bytes.begin(), bytes.end(), kPassword.begin(), kPassword.end()) != bytes.end();
}

TEST(SecretRequests, BuildersOfPasswordCommandsDeclareTheirBodiesSecret) {
  struct Case {
    const char* name;
    std::function<std::optional<HsmRequest>()> build;
    BodySecrecy secrecy;
  };
  auto built = [](auto request) { return request ? std::optional<HsmRequest>(std::move(*request)) : std::nullopt; };
  const Case cases[] = {
      {"login", [] { return std::optional<HsmRequest>(login_request()); }, BodySecrecy::Secret},
      {"create user", [&] { return built(user::create::create_request(7, 2, admin(), password())); },
       BodySecrecy::Secret},
      {"change password",
       [&] { return built(user::change_password::create_request(7, 2, admin(), password(), std::nullopt)); },
       BodySecrecy::Secret},
      {"logout", [] { return std::optional<HsmRequest>(logout_request()); }, BodySecrecy::Plain},
      {"delete user", [&] { return built(user::delete_user::create_request(7, 2, admin())); }, BodySecrecy::Plain},
  };
  for (const auto& c : cases) {
    auto request = c.build();
    ASSERT_TRUE(request) << c.name;
    EXPECT_EQ(request->body_secrecy(), c.secrecy) << c.name;
    const bool redacted = request->debug_string().ends_with(
        fmt::format("payload: [redacted; {} bytes] }}", request->payload_slice().size()));
    EXPECT_EQ(redacted, c.secrecy == BodySecrecy::Secret) << c.name;
    if (c.secrecy == BodySecrecy::Secret) {
      EXPECT_TRUE(holds_password(request->payload_slice())) << c.name;
    }
  }
}

TEST(SecretRequests, NoFreedBlockHoldsThePasswordOverTheRequestsLife) {
  testing::FreedBlockScan scan(kPassword);
  {
    HsmRequest login = login_request();
    HsmRequest copy = login;
    HsmRequest assigned_over = login_request();
    assigned_over = logout_request();  // copy-assigned from a temporary: a move
    HsmRequest copied_over = login_request();
    const HsmRequest logout = logout_request();
    copied_over = logout;
    HsmRequest moved = std::move(copy);

    auto framed = e2e_channel::prepare_packet_data_wrapper(login);
    ASSERT_TRUE(framed);
    EXPECT_EQ(framed->request.body_secrecy(), BodySecrecy::Secret);

    auto packet = std::move(login).prepare_packet_to_dispatch();
    ASSERT_TRUE(packet);
    EXPECT_TRUE(holds_password(packet->bytes()));
  }
  EXPECT_EQ(scan.found(), 0);
}

TEST(SecretResponses, ConversionLeavesNoCopyOfTheSecretBehind) {
  testing::FreedBlockScan scan(kPassword);
  {
    std::vector<std::uint8_t> payload;
    payload.reserve(4 * kPassword.size());  // spare capacity, as a reply buffer that was read into
    payload.insert(payload.end(), kPassword.begin(), kPassword.end());
    HsmResponse response(korv_msg_fixed{}, std::move(payload));
    SecretHsmResponse secret = std::move(response).into_secret_response();
    EXPECT_TRUE(holds_password(secret.payload()));
  }
  EXPECT_EQ(scan.found(), 0);
}

TEST(SecretRequests, TheScanSeesAPlainPasswordCopy) {
  testing::FreedBlockScan scan(kPassword);
  { std::vector<std::uint8_t> plain(kPassword.begin(), kPassword.end()); }
  EXPECT_EQ(scan.found(), 1);
}

}  // namespace
}  // namespace quillon::wire
