/*
 * Checks how reply bytes become an HsmResponse and how the outcome is then judged in stages:
 * packet length first, then the status in the header, then the response code at the start of the
 * payload. packet() makes raw wire bytes for the parsing tests, while reply() constructs a
 * response directly, so the tests of the later stages don't go through parsing. The rest covers
 * the readers for the sub-header and for length-value arrays, and the texts and answers of the
 * error types.
 */
#include "wire/response.hpp"

#include "tests/common/log_capture.hpp"
#include "wire/response_header.hpp"

#include <gtest/gtest.h>

namespace quillon::wire {
namespace {

using quillon::testing::LogCapture;

// The two header lengths are set independently of the real payload size, so a test can make them
// disagree. The payload counts up from 0, which makes lost or reordered bytes visible.
std::vector<std::uint8_t> packet(std::uint16_t in_len, std::uint16_t out_len, std::size_t payload,
                                 std::uint32_t status = 0) {
  korv_msg_fixed header{};
  header.in_len = in_len;
  header.out_len = out_len;
  header.status = status;
  auto bytes = header.to_bytes();
  std::vector<std::uint8_t> out(bytes.begin(), bytes.end());
  for (std::size_t i = 0; i < payload; ++i) out.push_back(static_cast<std::uint8_t>(i));
  return out;
}

TEST(HsmResponse, PayloadLengthMustMatchInLenOrOutLen) {
  auto empty = HsmResponse::from_slice(packet(0, 0, 0));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->payload().empty());

  // One matching length is enough: in_len says 8, but out_len agrees with the 4 bytes present.
  auto by_out_len = HsmResponse::from_slice(packet(8, 4, 4));
  ASSERT_TRUE(by_out_len);
  EXPECT_EQ(by_out_len->payload().size(), 4u);

  LogCapture logs;
  // Neither 8 nor 0 equals the 4 payload bytes, so both comparisons fail.
  auto mismatch = HsmResponse::from_slice(packet(8, 0, 4));
  ASSERT_FALSE(mismatch);
  EXPECT_TRUE(mismatch.error().is<HsmResponseProcessingError::InvalidResponsePayloadReceived>());
  EXPECT_EQ(mismatch.error().to_string(), "Invalid Hsm response payload received.");
  EXPECT_EQ(logs.events().back().level, log::Level::Error);
  EXPECT_TRUE(logs.events().back().message.starts_with(
      "Invalid response received from the HSM. Response payload length: 4. Response header: korv_msg_fixed {"));

  // The deserializer reports the same mismatch as a DispatcherStrategyError, and the original
  // reason goes to the log.
  auto deserialized = HsmResponse::deserializer(packet(8, 0, 4));
  ASSERT_FALSE(deserialized);
  EXPECT_TRUE(deserialized.error().is<DispatcherStrategyError::SliceToStructFailed>());
  EXPECT_TRUE(logs.contains(log::Level::Error, "HsmResponseProcessingError: InvalidResponsePayloadReceived"));
}

TEST(HsmResponse, ShortPacketsFailAsHeaderErrors) {
  LogCapture logs;
  // 40 bytes can't hold the 56-byte header, so all three entry points have to fail before any
  // length field is used.
  std::vector<std::uint8_t> bytes(40, 0);
  auto len = HsmResponse::payload_len(bytes);
  ASSERT_FALSE(len);
  EXPECT_TRUE(len.error().is<DispatcherStrategyError::SliceToStructFailed>());
  EXPECT_TRUE(
      logs.contains(log::Level::Error,
                    "Failed to convert partial packet to Hsm header. Error: ProcessingFailed(\"Invalid response "
                    "size: 40. Minimum expected: 56.\")"));
  auto short_slice = HsmResponse::from_slice(bytes);
  ASSERT_FALSE(short_slice.has_value());
  EXPECT_TRUE(short_slice.error().is<HsmResponseProcessingError::HeaderProcessingFailed>());
  auto short_deserialized = HsmResponse::deserializer(bytes);
  ASSERT_FALSE(short_deserialized.has_value());
  EXPECT_TRUE(short_deserialized.error().is<DispatcherStrategyError::SliceToStructFailed>());
  // payload_len needs just the header: it returns in_len, here 300, although no payload bytes
  // follow.
  EXPECT_EQ(HsmResponse::payload_len(packet(300, 0, 0)).value(), 300);
}

TEST(HsmResponse, VerifyHeaderFoldsTheStatus) {
  // A nonzero status isn't a failure by itself: 149 and 156 pass just as 0 does.
  for (std::uint32_t status : {0u, 149u, 156u}) {
    EXPECT_TRUE(HsmResponse::from_slice(packet(0, 0, 0, status)).value().verify_header()) << status;
  }
  auto failed = HsmResponse::from_slice(packet(0, 0, 0, 139)).value().verify_header();
  ASSERT_FALSE(failed);
  // The error keeps the raw status next to the kind derived from it.
  EXPECT_EQ(failed.error(), FirmwareError(FirmwareErrorKind::InvalidSession, 139));
}

TEST(HsmResponse, IntoSecretResponseKeepsHeaderAndBytes) {
  // Status 3 is a refusal, yet parsing succeeds, because from_slice checks lengths and leaves the
  // status to verify_header().
  auto response = HsmResponse::from_slice(packet(5, 0, 5, 3));
  ASSERT_TRUE(response.has_value());
  auto secret = std::move(*response).into_secret_response();
  EXPECT_EQ(secret.header().status, 3u);
  EXPECT_EQ(std::vector<std::uint8_t>(secret.payload().begin(), secret.payload().end()),
            (std::vector<std::uint8_t>{0, 1, 2, 3, 4}));
  secret.set_payload(support::SecretVec(std::vector<std::uint8_t>{9}));
  EXPECT_EQ(secret.payload().size(), 1u);
  // Called through the VerifiableHsmResponse interface. The status from the original header has to
  // survive both the conversion and the replaced payload.
  const VerifiableHsmResponse& reply = secret;
  auto header_refused = reply.verify_header();
  ASSERT_FALSE(header_refused.has_value());
  EXPECT_EQ(header_refused.error(), FirmwareError(FirmwareErrorKind::BadArguments, 3));
}

// The payloads passed in this file are at most 20 bytes, so the cast to 16 bits loses nothing.
HsmResponse reply(std::uint32_t status, std::vector<std::uint8_t> payload) {
  korv_msg_fixed header{};
  header.status = status;
  header.in_len = static_cast<std::uint16_t>(payload.size());
  return HsmResponse(header, std::move(payload));
}

TEST(VerifyResponseHeaders, ChecksStatusThenSubHeader) {
  {
    // The scope limits the capture to the one successful call.
    LogCapture logs;
    EXPECT_TRUE(verify_response_headers(reply(0, std::vector<std::uint8_t>(16, 0)), "logout"));
    EXPECT_TRUE(logs.contains(log::Level::Debug, "HSM returned RET_OK response code for logout."));
    EXPECT_TRUE(logs.contains(log::Level::Debug, "Successfully processed response of logout."));
    EXPECT_TRUE(logs.contains(log::Level::Debug, "Operation: logout was successful."));
  }
  // The sub-header is four 32-bit words, 16 bytes in all, so 15 bytes are one too few.
  auto short_payload = verify_response_headers(reply(0, std::vector<std::uint8_t>(15, 0)), "logout");
  ASSERT_FALSE(short_payload);
  EXPECT_EQ(short_payload.error(), FirmwareErrorKind::HsmResponseProcessing);

  // The empty payload would fail too, as HsmResponseProcessing. Getting UserLocked instead proves
  // that the status is checked first.
  auto status_first = verify_response_headers(reply(164, {}), "login");
  ASSERT_FALSE(status_first);
  EXPECT_EQ(status_first.error(), FirmwareErrorKind::UserLocked);

  // The code is big-endian: 0x95 is 149, which counts as success here as it does in the header
  // status.
  std::vector<std::uint8_t> auth_success{0x00, 0x00, 0x00, 0x95};
  auth_success.resize(16, 0);
  EXPECT_TRUE(verify_response_headers(reply(0, auth_success), "login"));
  // 0x8B is 139. The header status is 0, so this failure comes from the sub-header alone.
  std::vector<std::uint8_t> invalid_session{0x00, 0x00, 0x00, 0x8B};
  invalid_session.resize(20, 0);
  auto code = verify_response_headers(reply(0, invalid_session), "login");
  ASSERT_FALSE(code);
  EXPECT_EQ(code.error(), FirmwareError(FirmwareErrorKind::InvalidSession, 139));
}

TEST(ResponseHeader, ReadsFourBigEndianWords) {
  // The third word, 00 00 01 00, reads as 256. The 17th byte is there to show that read() stops
  // after 16.
  std::vector<std::uint8_t> bytes{0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 1, 0, 0x12, 0x34, 0x56, 0x78, 0xFF};
  support::ByteReader cursor(bytes);
  auto header = ResponseHeader::read(cursor);
  ASSERT_TRUE(header);
  EXPECT_EQ(*header, (ResponseHeader{1, 2, 256, 0x12345678}));
  EXPECT_EQ(cursor.position(), 16u);
  EXPECT_EQ(header->debug_string(),
            "ResponseHeader { ulResponseCode: 1, ulFlags: 2, ulTotalSize: 256, ulBufferSize: 305419896 }");
  auto again = ResponseHeader::read(cursor);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().is<support::ConversionError::UndersizedSlice>());
  // A failed read still uses up the leftover byte, moving from 16 to 17, so the caller can't retry
  // from the old position.
  EXPECT_EQ(cursor.position(), bytes.size());
}

TEST(LengthValueArray, ReadsLengthAndValue) {
  // The length prefix takes two bytes; the error gives the size found, then the size needed.
  auto one_byte = get_length_from_length_value_array(std::vector<std::uint8_t>{0x01});
  ASSERT_FALSE(one_byte.has_value());
  EXPECT_EQ(one_byte.error().debug_string(), "PayloadLengthInvalid(1, 2)");
  EXPECT_EQ(get_length_from_length_value_array(std::vector<std::uint8_t>{0x01, 0x00}).value(), 256);
  // The prefix 0x0003 selects three bytes, and the trailing 0xDD is dropped.
  EXPECT_EQ(get_value_from_length_value_array({0x00, 0x03, 0xAA, 0xBB, 0xCC, 0xDD}).value(),
            (std::vector<std::uint8_t>{0xAA, 0xBB, 0xCC}));
  // Both numbers leave out the prefix: one value byte is present where five were announced.
  auto short_value = get_value_from_length_value_array({0x00, 0x05, 0xAA});
  ASSERT_FALSE(short_value);
  EXPECT_EQ(short_value.error().debug_string(), "PayloadLengthInvalid(1, 5)");
  EXPECT_EQ(short_value.error().to_string(), "Payload length 1 is smaller than expected 5.");
  // A length of zero is valid and gives an empty value, not an error.
  EXPECT_TRUE(get_value_from_length_value_array({0x00, 0x00}).value().empty());
  EXPECT_EQ(ReadValueFromArrayError(ReadValueFromArrayError::UnexpectedLengthConversionError{}).to_string(),
            "Unexpected conversion when converting length bytes to int type.");
}

TEST(PacketErrors, TextsAndAnswers) {
  auto inner = core::box_error(FirmwareError(FirmwareErrorKind::Throttled));
  // The message is printed as a quoted literal, so its own quotation marks come out escaped.
  HsmResponseProcessingError general(HsmResponseProcessingError::GeneralHsmError{"bad \"x\"", 5});
  EXPECT_EQ(general.to_string(), "General HSM Error: \"bad \\\"x\\\"\". Response Code: 5");
  EXPECT_TRUE(general.error_cause());
  HsmResponseProcessingError payload(HsmResponseProcessingError::PayloadProcessingFailed{"short"});
  EXPECT_EQ(payload.to_string(), "Failed to process payload: \"short\".");
  HsmResponseProcessingError code(HsmResponseProcessingError::ResponseCodeProcessingFailed{"x"});
  EXPECT_EQ(code.to_string(), "Failed to process the response code: \"x\".");
  EcParamsAttributeHandlingError ec(EcParamsAttributeHandlingError::InvalidEcParamAttributeValue{{inner}});
  EXPECT_EQ(ec.to_string(),
            "Invalid Ec Params attribute value specified. Reason: The HSM could not queue the request for processing.");
  EXPECT_TRUE(ec.retryable());
  EcParamsAttributeHandlingError nid(EcParamsAttributeHandlingError::NidToU32Conversion{-3});
  EXPECT_EQ(nid.to_string(), "Failed to convert NID -3 to u32.");
  EXPECT_TRUE(nid.error_cause());
  ExtendedHeaderError ext(ExtendedHeaderError::ExtendedHeaderCreation{{inner}});
  EXPECT_EQ(ext.to_string(),
            "Extended header creation failed. Reason: The HSM could not queue the request for processing.");
  EXPECT_EQ(ext.debug_string(), "ExtendedHeaderCreation(Throttled)");
  EXPECT_TRUE(ext.error_cause());
  // Compares addresses: source() has to return the very error that was boxed, not an equal copy.
  EXPECT_EQ(ext.source(), inner.get());
}

}  // namespace
}  // namespace quillon::wire
