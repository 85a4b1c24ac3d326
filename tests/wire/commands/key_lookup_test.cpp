// Asking an HSM about keys: key information, public-key export, find by
// handle, find by template, find all keys and the single-key hash.
#include "tests/wire/commands/reply_fixture.hpp"
#include "tests/wire/request_body.hpp"
#include "wire/key_mgmt/find.hpp"
#include "wire/key_mgmt/key_info.hpp"
#include "wire/key_mgmt/key_share.hpp"

#include <gtest/gtest.h>

namespace quillon::wire {
namespace {

using namespace wire::testing;
using quillon::testing::LogCapture;

// The find parsers below accept this status, and read the reply as usual when it comes as the
// transport status or as the sub-header code. The single-key hash parser turns the same status
// into InvalidLength.
constexpr std::uint32_t kKeyLookupInvalidLength = 183;

// --- key information ------------------------------------------------------------

ByteVec key_info_body(std::uint8_t count, std::uint8_t users) {
  // Builds a key information reply with both lists at full size whatever the count bytes claim, so
  // a parser must trim by the counts and not by the bytes left. After the 16-byte sub-header come
  // 4 bytes holding the counts, 8 values of 4 bytes, the first user id, 7 further ids of 2 bytes
  // and one last byte, which makes 4 + 32 + 2 + 14 + 1 = 53.
  ByteVec values;
  // The values run 0x10, 0x20 up to 0x80 and the ids below run 101 to 107, so a read at a wrong
  // offset shows up as a wrong number.
  for (std::uint32_t i = 1; i <= 8; ++i) values = concat({values, be32(i * 0x10)});
  ByteVec others;
  for (std::uint16_t i = 1; i <= 7; ++i) others = concat({others, be16(static_cast<std::uint16_t>(100 + i))});
  return concat({sub_header(0), ByteVec{count, users, 0xEE, 0xEE}, values, be16(7), others, ByteVec{0x5A}});
}

TEST(KeyInfo, RequestAsksForTheKeyByItsShortHandle) {
  auto request = key_info::create_request(2, 0x12345678);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->header().opcode, 16);
  auto body = decode_body(request->payload_slice());
  // 0x12345678 & 0x07FFFFFF is 0x02345678: the bits above the low 27 are dropped before the handle
  // is written as a 64-bit field at offset 24.
  EXPECT_EQ(be64(body.input_bytes.at(0), 24), 0x02345678u) << "the low 27 bits";
  EXPECT_EQ(be32(body.input_bytes.at(0), 8), 2u);
}

TEST(KeyInfo, ValueAndUserCountsTrimTheLists) {
  struct Case {
    std::uint8_t count;
    std::uint8_t users;
    std::size_t values;
    std::size_t others;
  };
  // The high nibble of the users byte counts all users, the first one included, and the low nibble
  // is passed through as it is. 0x10 means one user and so no others, 0x21 means two and so one
  // other, and 0xF3 means fifteen, of which only the 7 that have room in the reply are returned. A
  // value count of 12 is likewise cut to 8.
  for (const auto& c : {Case{12, 0x10, 8, 0}, Case{3, 0xF3, 3, 7}, Case{0, 0x21, 0, 1}}) {
    auto info = key_info::process_response(reply(0, key_info_body(c.count, c.users)));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->u32_values.size(), c.values);
    EXPECT_EQ(info->other_user_ids.size(), c.others);
    if (c.values > 0) {
      EXPECT_EQ(info->u32_values[0], 0x10u);
    }
    if (c.others > 0) {
      EXPECT_EQ(info->other_user_ids[0], 101);
    }
    EXPECT_EQ(info->first_user_id, 7);
    EXPECT_EQ(info->low_nibble, c.users & 0x0F);
    EXPECT_EQ(info->last_byte, 0x5A);
  }
}

TEST(KeyInfo, MalformedRepliesAreProcessingErrors) {
  LogCapture logs;
  // 0x05 has a high nibble of 0, so the reply claims no user at all. That is refused even though
  // the body has its full length.
  auto no_user = key_info::process_response(reply(0, key_info_body(1, 0x05)));
  ASSERT_FALSE(no_user);
  EXPECT_EQ(no_user.error(), FirmwareErrorKind::HsmResponseProcessing);
  EXPECT_TRUE(logged(logs, log::Level::Error, "Error in deserialization of data:"));
  // The counts are valid here and one byte is missing from the end, so the length alone causes the
  // failure.
  auto body = key_info_body(1, 0x10);
  body.pop_back();
  auto short_body = key_info::process_response(reply(0, body));
  ASSERT_FALSE(short_body);
  EXPECT_EQ(short_body.error(), FirmwareErrorKind::HsmResponseProcessing);
  // The 53 zero bytes give this reply its full length, so the error must come from response code
  // 0x9F and not from a failed parse.
  auto refused = key_info::process_response(reply(0, concat({sub_header(0x9F), zeros(53)})));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error(), FirmwareErrorKind::HsmResponseProcessing);
}

// --- public-key export ---------------------------------------------------------------

TEST(ExportPublicKey, RequestAndReplies) {
  auto request = export_public_key::create_export_public_key_request(0x77, 2);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->header().opcode, 31);
  EXPECT_EQ(decode_body(request->payload_slice()).output_sizes(), (std::vector<std::uint16_t>{16, 1024, 1}));

  // The fourth sub-header argument is the data length the HSM reports. It says 3 while 4 bytes
  // follow, so the result is cut to the first 3, and a reported length of 0 gives an empty key and
  // no error.
  auto key = export_public_key::process_export_public_key_response(
      reply(0, concat({sub_header(0, 0, 0, 3), hex("01 02 03 04")})));
  ASSERT_TRUE(key);
  EXPECT_EQ(*key, hex("01 02 03"));
  EXPECT_EQ(export_public_key::process_export_public_key_response(reply(0, sub_header(0))).value(), ByteVec{});

  struct Bad {
    HsmResponse response;
    std::string text;
  };
  // These are the two length checks in the order they can fail: first the 16-byte sub-header must
  // be there, then the reported length must not exceed the bytes that follow it.
  for (auto& b : std::vector<Bad>{
           {reply(0, zeros(15)), "IE000: Expected at least 16 bytes, but only received 15."},
           {reply(0, concat({sub_header(0, 0, 0, 4), hex("01")})),
            "IE000: HSM reported the response was 4 bytes, but the response was only 1 bytes long."},
       }) {
    auto result = export_public_key::process_export_public_key_response(b.response);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), b.text);
    EXPECT_TRUE(result.error().error_cause());
  }
  auto refused = export_public_key::process_export_public_key_response(reply(0, sub_header(0x9F)));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().to_string().starts_with("Failed to get ExportPublicKey response. Error: "));
}

// --- find ----------------------------------------------------------------------------

ByteVec find_body(std::uint32_t count, std::vector<std::uint64_t> handles, std::uint32_t code = 0) {
  // The fixed part is 24 bytes: the 16-byte sub-header, the 4-byte count and 4 zero bytes. The
  // count is passed apart from the handles so that tests can make the two disagree.
  ByteVec out = concat({sub_header(code), be32(count), zeros(4)});
  for (auto h : handles) out = concat({out, be64(h)});
  return out;
}

TEST(FindObjects, RequestsCarryIndexTemplateAndMaximum) {
  auto by_handle = find_objects::create_find_key_by_handle_request(2, 0x4005);
  ASSERT_TRUE(by_handle);
  EXPECT_EQ(by_handle->header().opcode, 191);
  auto body = decode_body(by_handle->payload_slice());
  EXPECT_EQ(be64(body.input_bytes.at(0), 0), 0x4005u);
  EXPECT_EQ(body.output_sizes(), (std::vector<std::uint16_t>{24, 8}));

  // Without a maximum the builder picks 1100 and returns it beside the request. The output buffer
  // follows from it: 1100 handles of 8 bytes are 8800.
  auto search = find_objects::create_find_objects_from_index_request(
      2, 17, {core::Attribute::Label("k"), core::Attribute::Token(true)}, {}, std::nullopt);
  ASSERT_TRUE(search);
  EXPECT_EQ(search->second, 1100u);
  EXPECT_EQ(search->first.header().opcode, 205);
  body = decode_body(search->first.payload_slice());
  EXPECT_EQ(be32(body.input_bytes.at(0), 0), 17u);
  EXPECT_EQ(be32(body.input_bytes.at(1), 4), 3u) << "label, token and the access entry";
  EXPECT_EQ(body.output_sizes(), (std::vector<std::uint16_t>{24, 8800}));

  auto limited = find_objects::create_find_objects_from_index_request(2, 0, {}, {}, 5);
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->second, 5u);

  auto unsupported =
      find_objects::create_find_objects_from_index_request(2, 0, {core::Attribute::Issuer({1})}, {}, std::nullopt);
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(unsupported.error().to_string(), "Unsupported attribute provided to FindObjects. Attribute: Issuer([1]).");
  // 2^32 is the first value that no longer fits the 32-bit maximum, so the request is refused
  // instead of being cut to 0.
  auto too_many = find_objects::create_find_objects_from_index_request(2, 0, {}, {}, std::uint64_t{1} << 32);
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().to_string(), "UX000: Failed to convert 4294967296 to u32");
}

TEST(FindObjects, ReplyHandles) {
  auto handles = [](HsmResponse response, std::uint64_t max) {
    return find_objects::process_find_objects_response(std::move(response), max);
  };
  // The number of handles read is the smaller of the reported count and the caller's maximum. With
  // count 5 and maximum 1, one handle is enough and the reply is not too short.
  EXPECT_EQ(handles(reply(0, find_body(5, {9})), 1).value(), (std::vector<std::uint64_t>{9}));
  EXPECT_EQ(handles(reply(0, find_body(0, {})), 1100).value(), std::vector<std::uint64_t>{});
  // Handle 0 stays in this result, whereas find all keys drops zero handles.
  EXPECT_EQ(handles(reply(kKeyLookupInvalidLength, find_body(2, {0, 3})), 10).value(),
            (std::vector<std::uint64_t>{0, 3}));

  LogCapture logs;
  // Three handles need 24 bytes and only 20 follow the prefix. The whole reply is refused, and the
  // two complete handles are not returned.
  auto short_handles = handles(reply(0, concat({find_body(3, {}), zeros(20)})), 1100);
  ASSERT_FALSE(short_handles);
  EXPECT_EQ(short_handles.error(), FirmwareErrorKind::HsmResponseProcessing);
  EXPECT_TRUE(logs.contains(log::Level::Error, "Expected 24 bytes of data. Found 20"));
  auto short_prefix = handles(reply(0, zeros(23)), 1);
  ASSERT_FALSE(short_prefix);
  EXPECT_TRUE(logs.contains(log::Level::Error, "Expect response of find objects to be at least 24 bytes"));
  EXPECT_FALSE(handles(reply(0x9F, find_body(1, {1})), 1));
}

TEST(FindObjects, RefusalInTheSubHeaderIsNotAnEmptyResult) {
  // A key that is missing must not be told apart from a search that failed
  // only by a status word the caller may not look at.
  auto refused = find_objects::process_find_objects_response(reply(0, find_body(0, {}, 0x9F)), 1);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error(), FirmwareErrorKind::HsmResponseProcessing);
  EXPECT_TRUE(find_objects::process_find_objects_response(reply(0, find_body(1, {4}, kKeyLookupInvalidLength)), 1));
}

TEST(FindAllKeys, RequestAndReply) {
  // 102399 is the highest start value shown to pass, and 102400 is refused by the encoder. The
  // reply buffer of 8820 bytes holds 980 entries of 9 bytes.
  auto request = find_all_keys::create_find_all_keys_request(2, 102399);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->header().opcode, 206);
  EXPECT_EQ(decode_body(request->payload_slice()).output_sizes(), (std::vector<std::uint16_t>{24, 8820}));
  auto refused = find_all_keys::create_find_all_keys_request(2, 102400);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "Unhandled return code received from qv1_api. Code: 4000021C.");

  // Each entry is an 8-byte handle followed by one more byte. Only entry 3 and the last one, 979,
  // get a handle, which proves that the parser walks the whole table and skips zero handles on the
  // way.
  ByteVec entries(980 * 9, 0);
  put_be64(entries, 9 * 3, 0x33);
  put_be64(entries, 9 * 979, 0x979);
  // Sets the ninth byte of entry 3. The handle must still read 0x33, so this byte is not part of
  // it.
  entries[9 * 3 + 8] = 0xFF;
  for (std::uint32_t status : {0u, kKeyLookupInvalidLength}) {
    auto keys = find_all_keys::process_find_all_keys_response(reply(status, concat({find_body(1, {}), entries})));
    ASSERT_TRUE(keys);
    EXPECT_EQ(*keys, (std::vector<std::uint64_t>{0x33, 0x979})) << "the count field never limits the list";
  }
  auto all_zero = find_all_keys::process_find_all_keys_response(reply(0, concat({find_body(7, {}), zeros(8820)})));
  ASSERT_TRUE(all_zero.has_value());
  EXPECT_EQ(*all_zero, std::vector<std::uint64_t>{});
  // One byte less than 980 full entries is an error, even though the missing byte comes after the
  // last handle.
  entries.pop_back();
  auto short_entries = find_all_keys::process_find_all_keys_response(reply(0, concat({find_body(1, {}), entries})));
  ASSERT_FALSE(short_entries);
  EXPECT_EQ(short_entries.error(), FirmwareErrorKind::HsmResponseProcessing);
  auto failed = find_all_keys::process_find_all_keys_response(reply(0, concat({find_body(1, {}, 0x9F), zeros(8820)})));
  EXPECT_FALSE(failed);
}

// --- single-key hash ----------------------------------------------------------------

TEST(SingleKeyHash, RequestAndReplies) {
  auto request = get_single_key_hash::create_get_single_key_hash_request(0x40000005, 0x99);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->header().opcode, 52);
  auto body = decode_body(request->payload_slice());
  // 0x40000005 & 0x3FFFFFFF is 5.
  EXPECT_EQ(be32(body.input_bytes.at(0), 12), 5u) << "the session masked to 30 bits";
  EXPECT_EQ(be64(body.input_bytes.at(0), 24), 0x99u);
  EXPECT_EQ(body.input_bytes.at(0)[32], 3) << "SHA-256";
  EXPECT_EQ(body.output_sizes(), (std::vector<std::uint16_t>{16, 32}));

  ByteVec hash(32);
  for (std::size_t i = 0; i < hash.size(); ++i) hash[i] = static_cast<std::uint8_t>(i);
  auto ok = get_single_key_hash::process_get_single_key_hash_response(reply(0, concat({sub_header(0), hash})));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ByteVec(ok->begin(), ok->end()), hash);

  LogCapture logs;
  // 40 bytes pass the 16-byte check but leave 24 for a 32-byte hash, so this fails in
  // deserialization. The 15-byte reply below fails the earlier check and logs another text.
  auto short40 = get_single_key_hash::process_get_single_key_hash_response(reply(0, zeros(40)));
  ASSERT_FALSE(short40);
  EXPECT_TRUE(logged(logs, log::Level::Error, "Error in deserialization of data:"));
  auto short15 = get_single_key_hash::process_get_single_key_hash_response(reply(0, zeros(15)));
  ASSERT_FALSE(short15);
  EXPECT_TRUE(logs.contains(log::Level::Error, "Expect response of get single key hash to be at least 16 bytes"));
  EXPECT_TRUE(logs.contains(log::Level::Trace, "Received the following payload length: 15"));
  // The payload is empty, yet the error is InvalidLength and not a processing error, so the status
  // is judged before the payload size.
  auto invalid_length = get_single_key_hash::process_get_single_key_hash_response(reply(kKeyLookupInvalidLength, {}));
  ASSERT_FALSE(invalid_length);
  EXPECT_EQ(invalid_length.error(), FirmwareErrorKind::InvalidLength);
}

}  // namespace
}  // namespace quillon::wire
