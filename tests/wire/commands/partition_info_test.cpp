// Partition information and HSM information.
#include "wire/commands/partition_info.hpp"

#include "tests/wire/commands/reply_fixture.hpp"
#include "wire/commands/hsm_info.hpp"
#include "wire/return_values.hpp"

#include <gtest/gtest.h>

namespace quillon::wire {
namespace {

using namespace wire::testing;

// A 20-byte name goes in and its first 15 bytes come out followed by one zero byte, so the 16-byte
// name area still ends in a zero when the name is cut. Handle 0xC0000003 reaches the header as 3,
// with its top bits dropped.
TEST(PartitionInfo, RequestCarriesAtMost15NameBytes) {
  const ByteVec name = hex("41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 51 52 53 54");  // 20 bytes
  auto request = get_partition_info::create_get_partition_info_request(0xC0000003, name);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->header().opcode, 162);
  EXPECT_EQ(request->header().session_handle, 3u);
  auto inputs = body_inputs(request->payload_slice());
  EXPECT_EQ(ByteVec(inputs.begin(), inputs.end()),
            concat({zeros(12), hex("00 00 00 03"), zeros(4), ByteVec(name.begin(), name.begin() + 15), zeros(1)}));

  // An empty name is refused rather than sent as zeros. to_string() prints the code in hex and
  // debug_string() in decimal: 0x4000021C and 1073742364 are the same value.
  auto empty = get_partition_info::create_get_partition_info_request(1, {});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().to_string(), "Unhandled return code received from qv1_api. Code: 4000021C.");
  EXPECT_EQ(empty.error().debug_string(), "FfiUnhandledRc(1073742364)");
  EXPECT_TRUE(empty.error().error_cause());
}

// Each record byte holds its own index, so a decoded value shows the offset it came from:
// 0x14151617 is a big-endian word at offset 20, 0x18191A1B one at offset 24, and 48 the byte at
// offset 48.
TEST(PartitionInfo, ReplyRecordFollowsASuccessfulSubHeader) {
  ByteVec record(248);
  for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<std::uint8_t>(i);
  auto partition = get_partition_info::process_get_partition_info_response(reply(0, concat({sub_header(0), record})));
  ASSERT_TRUE(partition);
  EXPECT_EQ(ByteVec(partition->bytes.begin(), partition->bytes.end()), record);
  EXPECT_EQ(partition->first_hsm_id(), 0x14151617u);
  EXPECT_EQ(partition->second_hsm_id(), 0x18191A1Bu);
  EXPECT_EQ(partition->fips_state(), 48);
}

// The reply size must match exactly: a 16-byte sub-header plus the 248-byte record makes 264, so
// 260 and 268 both fail. A non-zero code in the sub-header fails the call even under status 0, and
// a non-zero status fails it even when the payload has the right size.
TEST(PartitionInfo, MalformedOrFailingRepliesAreFirmwareErrors) {
  struct Case {
    std::uint32_t status;
    ByteVec payload;
    FirmwareError error;
    std::string_view log_prefix;
  };
  const std::vector<Case> cases{
      {0, zeros(260), FirmwareError(FirmwareErrorKind::HsmResponseProcessing),
       "Failed to process response of getting partition info. Response: "},
      {0, zeros(268), FirmwareError(FirmwareErrorKind::HsmResponseProcessing),
       "Failed to process response of getting partition info. Response: "},
      {0, concat({sub_header(5), zeros(248)}), FirmwareError(FirmwareErrorKind::UnMappedErrorCode, 5),
       "HSM failed to get partition info: An unmapped error code, 0x00000005, was returned while processing the "
       "request.."},
      {139, zeros(264), FirmwareError(FirmwareErrorKind::InvalidSession, 139), ""},
  };
  for (const auto& c : cases) {
    // The first two cases expect the same message, so each case gets its own capture; otherwise
    // the first case's log line could satisfy the second.
    quillon::testing::LogCapture logs;
    auto partition = get_partition_info::process_get_partition_info_response(reply(c.status, c.payload));
    ASSERT_FALSE(partition);
    EXPECT_EQ(partition.error(), c.error);
    // An empty prefix marks a case whose log output is not checked.
    if (!c.log_prefix.empty()) {
      EXPECT_TRUE(logged(logs, log::Level::Error, c.log_prefix)) << c.log_prefix;
    }
  }
}

// The selector is read little-endian at offset 4, unlike the big-endian words in the reply built
// by hsm_info_payload().
TEST(HsmInfo, RequestAsksFor748Bytes) {
  auto request = get_hsm_info::create_request(0x40000002);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->header().opcode, 148);
  EXPECT_EQ(request->header().out_len, 748);
  EXPECT_EQ(request->header().session_handle, 2u);
  EXPECT_EQ(request->payload_slice().size(), 46u);
  EXPECT_EQ(get_le16(request->payload_slice(), 4), 1) << "param1 is the selector";

  // This error type prints the code in decimal inside quotes, while the partition request above
  // prints the same number in hex.
  auto error = get_hsm_info::CreateGetHSMInfoRequestError::from(
      HsmRequestFfiError::FfiUnhandledRc{codes::ERR_INVALID_INPUT_PARAMS});
  EXPECT_EQ(error.to_string(),
            "Unhandled return code received from qv1_api. Error: \"qv1_api Return Code: 1073742364\".");
}

// Writes the characters with no terminator and no bounds check, so offset plus text length must
// stay within the payload. Bytes after the text keep their old value, which matters when a shorter
// text replaces a longer one.
void put_text(ByteVec& payload, std::size_t offset, std::string_view text) {
  std::copy(text.begin(), text.end(), payload.begin() + static_cast<std::ptrdiff_t>(offset));
}

// Gives the fields distinct values, so a read from a wrong offset shows up as a wrong value. The
// last write ends at 667 + 9 = 676, so size must be at least that. A non-zero response_code turns
// the same payload into a failing reply.
ByteVec hsm_info_payload(std::size_t size = 748, std::uint32_t response_code = 0) {
  ByteVec payload(size, 0);
  put_be32(payload, 0, response_code);
  put_text(payload, 20, "info text  ");
  put_text(payload, 70, "LS2");
  put_text(payload, 102, std::string(32, 'r'));  // fills its whole field
  // These 24 words cover offsets 136 to 231; six more follow at 252, after the single bytes and
  // the raw block. The decoder joins both runs into one array, so counters[24] is the word at 252,
  // which is 100.
  for (std::uint32_t i = 0; i < 24; ++i) put_be32(payload, 136 + 4 * i, i + 1);
  payload[232] = 3;
  payload[233] = 1;
  payload[234] = 0xAA;
  payload[235] = 0xBB;
  payload[236] = 0x11;
  for (std::uint32_t i = 0; i < 6; ++i) put_be32(payload, 252 + 4 * i, 100 + i);
  put_text(payload, 276, "short");
  put_text(payload, 292, "ab 1.2 3");
  put_text(payload, 356, "second\t\n");
  // Bytes 420 and 435 are the outer ends of two adjacent raw values. The second is read at index
  // 7, so it starts at 428.
  payload[420] = 0x01;
  payload[435] = 0x02;
  put_be32(payload, 436, 7);
  put_be32(payload, 464, 8);
  put_be32(payload, 468, 9);
  put_text(payload, 472, "long");
  put_text(payload, 600, "third");
  payload[664] = 4;
  payload[666] = 6;
  // The three bytes after "fourth" are the UTF-8 form of the ideographic space U+3000. The
  // expected text is plain "fourth", so trimming has to cover Unicode white space as well as the
  // ASCII blanks used above.
  put_text(payload, 667, "fourth\xE3\x80\x80");
  return payload;
}

// Texts lose their trailing white space, and build_text also loses what precedes its first space:
// "ab 1.2 3" becomes "1.2 3", with the later space kept. The hardware version 3, 1 comes from
// bytes 232 and 233.
TEST(HsmInfo, ReplyIsReadFieldByField) {
  auto info = get_hsm_info::process_response(reply(0, hsm_info_payload()));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->info_text, "info text");
  EXPECT_EQ(info->model_text, "LS2");
  EXPECT_EQ(info->revision_text, std::string(32, 'r'));
  EXPECT_EQ(info->counters[0], 1u);
  EXPECT_EQ(info->counters[23], 24u);
  EXPECT_EQ(info->counters[24], 100u);
  EXPECT_EQ(info->counters[29], 105u);
  EXPECT_EQ(info->extra_byte_a, 0xAA);
  EXPECT_EQ(info->extra_byte_b, 0xBB);
  EXPECT_EQ(info->raw_block[0], 0x11);
  EXPECT_EQ(info->short_text, "short");
  EXPECT_EQ(info->build_text, "1.2 3");
  EXPECT_EQ(info->second_text, "second");
  EXPECT_EQ(info->raw_value_a[0], 0x01);
  EXPECT_EQ(info->raw_value_b[7], 0x02);
  EXPECT_EQ(info->words_a[0], 7u);
  EXPECT_EQ(info->words_b[3], 8u);
  EXPECT_EQ(info->last_counter, 9u);
  EXPECT_EQ(info->long_text, "long");
  EXPECT_EQ(info->third_text, "third");
  EXPECT_EQ(info->tail_bytes, (std::array<std::uint8_t, 3>{4, 0, 6}));
  EXPECT_EQ(info->fourth_text, "fourth");
  EXPECT_EQ(info->hardware_version,
            (get_hsm_info::HardwareVersion{get_hsm_info::HardwareVersion::Kind::FromModelBytes, 3, 1}));
  EXPECT_TRUE(info->reported);

  // The request asks for 748 bytes, yet 731 are enough; 730 is refused in the next test.
  EXPECT_TRUE(get_hsm_info::process_response(reply(0, hsm_info_payload(731))));
}

TEST(HsmInfo, MalformedOrFailingRepliesAreFirmwareErrors) {
  auto build_without_space = hsm_info_payload();
  // Clears the 64 bytes up to the next text at 356 first. Without this, "abc" would overwrite
  // three characters and leave the old text with its space behind it.
  std::fill_n(build_without_space.begin() + 292, 64, 0);
  put_text(build_without_space, 292, "abc");
  auto plain = get_hsm_info::process_response(reply(0, build_without_space));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->build_text, "abc");

  // 0xFF can't occur in UTF-8, and one bad text makes the whole reply fail instead of leaving that
  // field empty.
  auto bad_utf8 = hsm_info_payload();
  bad_utf8[600] = 0xFF;
  struct Case {
    std::uint32_t status;
    ByteVec payload;
    FirmwareError error;
  };
  // Code 161 gives the same error whether it arrives inside the payload under status 0 or as the
  // status itself. The last case has no payload at all, so the status has to be looked at before
  // the length.
  const std::vector<Case> cases{
      {0, hsm_info_payload(730), FirmwareError(FirmwareErrorKind::HsmResponseProcessing)},
      {0, zeros(15), FirmwareError(FirmwareErrorKind::HsmResponseProcessing)},
      {0, bad_utf8, FirmwareError(FirmwareErrorKind::HsmResponseProcessing)},
      {0, hsm_info_payload(748, 161), FirmwareError(FirmwareErrorKind::OfficerNotLoggedIn)},
      {161, {}, FirmwareError(FirmwareErrorKind::OfficerNotLoggedIn)},
  };
  for (const auto& c : cases) {
    auto info = get_hsm_info::process_response(reply(c.status, c.payload));
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error(), c.error);
  }
}

}  // namespace
}  // namespace quillon::wire
