/*
 * Checks that an HsmRequest keeps its header in step with its bytes from creation to dispatch:
 * in_len has to equal the extended header plus the payload and fit in 16 bits. Each test builds
 * its own requests, so none depends on another. Dispatch consumes the request, so whatever a test
 * needs from it is read before that step. Other tests follow the secrecy label through debug
 * output and copies, and repeat the length checks for SecretHsmRequest.
 */
#include "wire/request.hpp"

#include "core/common_errors.hpp"
#include "tests/common/log_capture.hpp"

#include <gtest/gtest.h>

namespace quillon::wire {
namespace {

using quillon::testing::LogCapture;

std::vector<std::uint8_t> bytes_of(std::size_t n, std::uint8_t fill = 0xAB) {
  return std::vector<std::uint8_t>(n, fill);
}

// 65535 is the largest length a 16-bit in_len can hold. One byte more has to be refused, since a
// plain cast of 65536 would put 0 in the header.
TEST(HsmRequest, CreateSetsInLenUpTo65535) {
  korv_msg_fixed header{};
  header.opcode = 7;
  auto ok = HsmRequest::create(header, {}, bytes_of(65535), BodySecrecy::Plain);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->header().in_len, 65535);
  EXPECT_EQ(ok->header().opcode, 7);

  auto too_long = HsmRequest::create(header, {}, bytes_of(65536), BodySecrecy::Plain);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().to_string(),
            "Extended header creation failed. Reason: Failed to convert the total payload length 65536 to u16.");
  EXPECT_EQ(too_long.error().debug_string(),
            "HeaderUpdateWithPayloadLengthFailed(Internal(PayloadLengthConversion(65536)))");
  // The conversion error stays reachable through source(). Retrying can't help, because the same
  // bytes would overflow the field again.
  ASSERT_NE(too_long.error().source(), nullptr);
  EXPECT_FALSE(too_long.error().error_cause());
  EXPECT_FALSE(too_long.error().retryable());

  // The limit applies to the sum: 20 + 65515 = 65535 still fits, and one more payload byte
  // doesn't, though each part is short enough alone.
  auto split = HsmRequest::create(header, bytes_of(20), bytes_of(65515), BodySecrecy::Plain);
  ASSERT_TRUE(split);
  EXPECT_EQ(split->header().in_len, 65535);
  EXPECT_FALSE(HsmRequest::create(header, bytes_of(20), bytes_of(65515 + 1), BodySecrecy::Plain));
}

TEST(HsmRequest, ExtendedHeaderFromKeyHandle) {
  korv_msg_fixed header{};
  // A bit set beforehand shows that the flag is merged in, not overwritten: 0x01 | 0x10 = 0x11.
  header.srv_flag = 0x01;
  auto request = HsmRequest::create(header, {}, bytes_of(100), BodySecrecy::Plain);
  ASSERT_TRUE(request);
  // The second round has to replace the extended header, not add another: in_len stays 100 + 20 =
  // 120 and doesn't grow to 140.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(request->set_extended_header_from_key_handle(258));
    EXPECT_EQ(request->header().in_len, 120);
    EXPECT_EQ(request->header().srv_flag, 0x11);
    EXPECT_EQ(request->extended_header_slice().size(), 20u);
  }
  // 258 is 0x0102, stored little-endian from byte 12, so 0x02 comes first.
  EXPECT_EQ(request->extended_header_slice()[12], 0x02);
  EXPECT_EQ(request->extended_header_slice()[13], 0x01);

  // No room for the 20 extended bytes: the header and flag change, in_len stays.
  auto full = HsmRequest::create(header, {}, bytes_of(65530), BodySecrecy::Plain);
  ASSERT_TRUE(full.has_value());
  auto failed = full->set_extended_header_from_key_handle(1);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(),
            "Extended header creation failed. Reason: Failed to convert the total payload length 65550 to u16.");
  EXPECT_EQ(full->header().in_len, 65530);
  EXPECT_EQ(full->header().srv_flag, 0x11);
}

TEST(HsmRequest, SessionHandleReadAndReplaced) {
  auto request = HsmRequest::create(korv_msg_fixed{}, {}, {}, BodySecrecy::Plain);
  ASSERT_TRUE(request.has_value());
  HsmRequestT& generic = *request;
  generic.set_session_handle(7);
  EXPECT_EQ(generic.session_handle(), 7u);
  // The handle was set through the HsmRequestT reference, while the packet is built from the
  // request itself, so this shows that both work on the same header.
  auto wire = std::move(*request).prepare_packet_to_dispatch();
  ASSERT_TRUE(wire);
  // The handle occupies bytes 8 to 11, least significant byte first.
  EXPECT_EQ(std::vector<std::uint8_t>(wire->data() + 8, wire->data() + 12), (std::vector<std::uint8_t>{7, 0, 0, 0}));
}

TEST(HsmRequest, VerifyComparesInLenWithTheBytesThatFollow) {
  auto request = HsmRequest::create(korv_msg_fixed{}, {}, bytes_of(30), BodySecrecy::Plain);
  ASSERT_TRUE(request.has_value());
  EXPECT_TRUE(request->verify());
  // header_mut() gives direct access to the header, so in_len can drift from the real 30 bytes;
  // verify() is what notices.
  request->header_mut().in_len += 1;
  auto bad = request->verify();
  ASSERT_FALSE(bad);
  ASSERT_TRUE(bad.error().is<DispatcherStrategyError::InvalidRequestPayloadLen>());
  // Both full stops belong to the reason; to_string() then quotes it and adds its own.
  EXPECT_EQ(bad.error().get_if<DispatcherStrategyError::InvalidRequestPayloadLen>()->reason,
            "The input length in header 31 doesn't match the expected payload length 30..");
  EXPECT_EQ(bad.error().to_string(),
            "Invalid length of the request payload: \"The input length in header 31 doesn't match the expected "
            "payload length 30..\".");
}

TEST(HsmRequest, PreparedPacketIsHeaderExtendedHeaderPayload) {
  korv_msg_fixed header{};
  header.opcode = 0x1234;
  header.inconnid = 99;
  auto request = HsmRequest::create(header, {0xE1, 0xE2}, {0x01, 0x02, 0x03}, BodySecrecy::Plain);
  ASSERT_TRUE(request.has_value());
  // Taken after create has filled in in_len and before the request is moved away.
  auto expected_header = request->header().to_bytes();
  auto packet = std::move(*request).prepare_packet_to_dispatch();
  ASSERT_TRUE(packet);
  std::vector<std::uint8_t> expected(expected_header.begin(), expected_header.end());
  expected.insert(expected.end(), {0xE1, 0xE2, 0x01, 0x02, 0x03});
  EXPECT_EQ(std::vector<std::uint8_t>(packet->bytes().begin(), packet->bytes().end()), expected);
  EXPECT_EQ(packet->bytes()[16], 5);  // in_len
}

TEST(HsmRequest, DebugFormListsBytesAndHidesSecretBodies) {
  // The declaration decides, not the opcode: a login opcode with a plain body
  // is shown, an unknown opcode with a secret body is not.
  korv_msg_fixed header{};
  header.msg_type = 0x56;
  header.opcode = 13;
  auto plain = HsmRequest::create(header, {}, {1, 2, 3}, BodySecrecy::Plain);
  ASSERT_TRUE(plain.has_value());
  EXPECT_TRUE(plain->debug_string().ends_with("extended_header_slice: [], payload: [1, 2, 3] }"));
  EXPECT_TRUE(plain->debug_string().starts_with("HsmRequest { header: korv_msg_fixed { req_id: 0,"));
  header.opcode = 0x7777;
  auto secret = HsmRequest::create(header, {}, {0x70, 0x77, 0x64}, BodySecrecy::Secret);
  ASSERT_TRUE(secret.has_value());
  EXPECT_TRUE(secret->debug_string().ends_with("payload: [redacted; 3 bytes] }"));
  // The label travels with the bytes: a copy of a secret request is secret, and assigning a plain
  // one over it makes it plain again.
  HsmRequest copy = *secret;
  EXPECT_EQ(copy.body_secrecy(), BodySecrecy::Secret);
  copy = *plain;
  EXPECT_EQ(copy.body_secrecy(), BodySecrecy::Plain);
}

TEST(HsmRequestCreationError, MapsToTheCommonInternalError) {
  auto oversized = HsmRequest::create(korv_msg_fixed{}, {}, bytes_of(70000), BodySecrecy::Plain);
  ASSERT_FALSE(oversized.has_value());
  auto error = oversized.error();
  auto common = error.map_common_errors<core::CommonProviderError>();
  EXPECT_TRUE(common.is<core::CommonProviderError::InternalError>());
  EXPECT_EQ(common.to_string(), error.to_string());
}

TEST(SecretHsmRequest, CreateSetsInLen) {
  auto request = SecretHsmRequest::create(korv_msg_fixed{}, {}, support::SecretVec(bytes_of(40)));
  ASSERT_TRUE(request);
  EXPECT_EQ(request->header().in_len, 40);
  EXPECT_EQ(request->payload_slice().size(), 40u);
  EXPECT_FALSE(SecretHsmRequest::create(korv_msg_fixed{}, {}, support::SecretVec(bytes_of(65536))));
}

}  // namespace
}  // namespace quillon::wire
