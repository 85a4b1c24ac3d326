// The device core in-process: how requests reach handlers, which is the seam
// later commands plug into, and how fault rules are chosen.

#include "simulator/base/device.hpp"

#include "simulator/base/faults.hpp"
#include "simulator/base/message_types.hpp"

#include <gtest/gtest.h>

namespace quillon::simulator {
namespace {

Packet request(std::uint8_t msg_type, std::uint16_t opcode = 0, std::uint64_t id = 7) {
  Packet p;
  p.header.msg_type = msg_type;
  p.header.opcode = opcode;
  p.header.inconnid = id;
  return p;
}

TEST(DeviceTest, VendorCommandsRouteByOpcodeAndServerMessagesByType) {
  Device device(DeviceIdentity{});
  device.on_opcode(0x00A2,
                   [](DeviceState&, const Packet& r) -> std::optional<Packet> { return make_reply(r, 0, {0xA2}); });

  auto by_opcode = device.handle(request(0x60, 0x00A2));
  ASSERT_TRUE(by_opcode);
  EXPECT_EQ(by_opcode->payload, std::vector<std::uint8_t>{0xA2});
  EXPECT_EQ(by_opcode->header.inconnid, 7u);

  // A server message keeps its meaning whatever its opcode field holds.
  auto keep_alive = device.handle(request(msg::kKeepAlive, 0x00A2));
  ASSERT_TRUE(keep_alive);
  EXPECT_TRUE(keep_alive->payload.empty());

  auto unknown = device.handle(request(0x60, 0x7FFE));
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->header.status, status::kInvalidCommand);

  EXPECT_FALSE(device.handle(request(msg::kPersistentKeyMitigation)));  // one-way
}

TEST(DeviceTest, HandlerThatThrowsIsAnsweredAsBadInput) {
  Device device(DeviceIdentity{});
  device.on_opcode(0x0042, [](DeviceState&, const Packet& r) -> std::optional<Packet> {
    return make_reply(r, 0, {r.payload.at(10)});  // reads past a short payload
  });
  auto reply = device.handle(request(0x60, 0x0042));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->header.status, status::kInvalidInput);
  EXPECT_EQ(reply->header.inconnid, 7u);
  EXPECT_TRUE(device.handle(request(msg::kKeepAlive)));  // the device goes on
}

TEST(DeviceTest, ReplyClearsWeightsAndOutputSizeHighBits) {
  Packet r = request(msg::kKeepAlive);
  r.header.asymm_weight = 0x12;  // high bytes of a large output size in a request
  r.header.reserved = 0x34;
  r.header.mgmt_weight = 0x03;
  const Packet reply = make_reply(r, 0, {1, 2, 3});
  EXPECT_EQ(reply.header.asymm_weight, 0);
  EXPECT_EQ(reply.header.reserved, 0);
  EXPECT_EQ(reply.header.mgmt_weight, 0);
  EXPECT_EQ(reply.header.in_len, 3);
  const auto bytes = reply.encode();
  ASSERT_EQ(bytes.size(), 59u);
  EXPECT_EQ(bytes[16], 3);
  EXPECT_EQ(bytes[48], msg::kKeepAlive);
}

// A request marked long is handed away from its link so that the link reads
// on (keep-alives among its next requests) while the work goes on; one that
// is not is served on the link's strand, so a generation left unmarked would
// hold its link. The mark follows the routing: by message type first.
TEST(DeviceTest, OnlyTheRequestsOfAHandlerMarkedLongMayTakeLong) {
  constexpr std::uint8_t kVendor = 0x60;
  constexpr std::uint8_t kOwnLong = 0x7D;
  constexpr std::uint8_t kOwnShort = 0x7C;
  constexpr std::uint16_t kGenerateKeyPair = 25;
  Device device(DeviceIdentity{});
  const Handler ok = [](DeviceState&, const Packet& r) -> std::optional<Packet> { return make_reply(r, status::kOk); };
  device.on_message(kOwnLong, ok);
  device.takes_long_on_message(kOwnLong);
  device.on_message(kOwnShort, ok);

  struct Case {
    const char* what;
    std::uint8_t msg_type;
    std::uint16_t opcode;
    bool long_work;
  };
  const Case before_wrapping[] = {
      {"key-pair generation", kVendor, kGenerateKeyPair, true},
      {"key generation (no generation off the lock)", kVendor, 23, false},
      {"public-key creation", kVendor, 15, false},
      {"keep-alive carrying the generation's opcode", msg::kKeepAlive, kGenerateKeyPair, false},
      {"a message type marked long", kOwnLong, 0, true},
      {"a message type marked long, any opcode", kOwnLong, 15, true},
      {"a message type not marked, the generation's opcode", kOwnShort, kGenerateKeyPair, false},
      {"no handler", kVendor, 0x7FFE, false},
  };
  for (const auto& c : before_wrapping) {
    EXPECT_EQ(device.may_take_long(request(c.msg_type, c.opcode).header), c.long_work) << c.what;
  }

  // A test's handler in place of the generation's keeps its mark.
  Handler generation = device.opcode_handler(kGenerateKeyPair);
  device.on_opcode(kGenerateKeyPair,
                   [generation](DeviceState& state, const Packet& r) { return generation(state, r); });
  EXPECT_TRUE(device.may_take_long(request(kVendor, kGenerateKeyPair).header));
}

TEST(FaultPlanTest, FirstLiveMatchingRuleDecides) {
  FaultPlan plan;
  plan.set_reply_delay(std::chrono::milliseconds(5));
  plan.add({Match::command(0x10), fault::Status{150}, 1});
  plan.add({Match::message(3), fault::NoReply{}, std::nullopt});
  plan.add({Match::any(), fault::WrongType{9}, std::nullopt});
  plan.add({Match::message(3), fault::Status{1}, 0});  // zero uses: never applies

  Header command;
  command.msg_type = 3;
  command.opcode = 0x10;
  auto first = plan.decide(command);
  ASSERT_TRUE(first.action);
  EXPECT_TRUE(std::holds_alternative<fault::Status>(*first.action));
  EXPECT_EQ(first.reply_delay, std::chrono::milliseconds(5));

  auto second = plan.decide(command);  // the one-use rule is spent
  ASSERT_TRUE(second.action);
  EXPECT_TRUE(std::holds_alternative<fault::NoReply>(*second.action));

  Header other;
  other.msg_type = 10;
  auto third = plan.decide(other);
  ASSERT_TRUE(third.action);
  EXPECT_EQ(std::get<fault::WrongType>(*third.action).msg_type, 9);

  plan.clear();
  auto none = plan.decide(other);
  EXPECT_FALSE(none.action);
  EXPECT_EQ(none.reply_delay, Duration{0});
}

}  // namespace
}  // namespace quillon::simulator
