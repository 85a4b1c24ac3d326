// Deleting and tombstoning keys, the server key-cache messages, persistent-
// key mitigation, masked-object extraction and insertion, and key sharing.
#include "wire/key_mgmt/object_lifecycle.hpp"

#include "tests/wire/commands/reply_fixture.hpp"
#include "tests/wire/request_body.hpp"
#include "wire/key_mgmt/key_share.hpp"
#include "wire/key_mgmt/masked_object.hpp"

#include <gtest/gtest.h>

namespace quillon::wire {
namespace {

using namespace wire::testing;
using quillon::testing::LogCapture;

TEST(DeleteAndTombstone, RequestsAndReplies) {
  auto deletion = delete_object::create_delete_object_request(2, 0x12345678);
  ASSERT_TRUE(deletion);
  EXPECT_EQ(deletion->header().opcode, 17);
  // The handle is cut to its low 27 bits, as 0x12345678 & 0x07FFFFFF is 0x02345678.
  EXPECT_EQ(be64(decode_body(deletion->payload_slice()).input_bytes.at(0), 24), 0x02345678u);
  auto tombstone = tombstone_object::create_tombstone_object_request(2, 0x12345678);
  ASSERT_TRUE(tombstone);
  EXPECT_EQ(tombstone->header().opcode, 45);

  // An empty payload is enough for success, so these two parsers go by the status alone.
  EXPECT_TRUE(delete_object::get_delete_object_response(reply(0, {})));
  EXPECT_TRUE(tombstone_object::process_tombstone_object_response(reply(0, {})));
  auto refused = delete_object::get_delete_object_response(reply(0x9F, {}));
  ASSERT_FALSE(refused);
  EXPECT_FALSE(tombstone_object::process_tombstone_object_response(reply(0x9F, {})));
}

TEST(ServerKeyCache, AdditionRecord) {
  LogCapture logs;
  // Nodes 0 and 3 have a slot in the record, while 40 lies beyond the 32 slots. It is skipped with
  // a log line and does not make the request fail.
  const std::vector<std::uint32_t> nodes{0, 3, 40};
  auto addition = server_key_cache::create_request_for_addition_with_mgmt_opcode(
      0x0102030405060708, nodes, server_key_cache::ManagementOperation::GenerateSymmetricKey);
  ASSERT_TRUE(addition);
  const auto header = header_bytes(addition->header());
  // The whole 56-byte header is compared, so a field that is set by mistake fails the test too.
  // Only the payload length 152, the opcode 23 and the message type 4 are not zero.
  ByteVec expected_header(56, 0);
  put_le16(expected_header, 0x10, 152);
  put_le16(expected_header, 0x14, 23);
  expected_header[0x30] = 4;
  EXPECT_EQ(header, expected_header);
  EXPECT_TRUE(addition->extended_header_slice().empty());
  const auto record = addition->payload_slice();
  ASSERT_EQ(record.size(), 152u);
  // Numbers in this record are little-endian, unlike the big-endian fields of the HSM command
  // bodies in the other tests.
  EXPECT_EQ(ByteVec(record.begin(), record.begin() + 8), hex("08 07 06 05 04 03 02 01"));
  // A node's id is also its slot number, and slot n starts at byte 16 + 4n. Node 3 is therefore
  // stored at byte 28, and slots without a node hold 0xFFFFFFFF, since 0 is a valid node id.
  for (std::uint32_t slot = 0; slot < 32; ++slot) {
    const std::uint32_t expected = slot == 0 || slot == 3 ? slot : 0xFFFFFFFF;
    EXPECT_EQ(get_le32(record, 16 + 4 * slot), expected) << slot;
  }
  // The slots end at 16 + 4 * 32 = 144. The byte there tells the operation: 1 for an addition and
  // 2 for a tombstone, as the next test shows.
  EXPECT_EQ(record[144], 1);
  EXPECT_EQ(logs.count("KS001 Unrecognized node ID: 40. Skipping key sync for this node."), 1u);

  // The management operation only chooses the opcode, here 45. The message type stays 4 and the
  // request is still an addition, while create_request_for_tombstone uses the same opcode with
  // type 7. An empty node list is allowed and leaves every slot unused.
  auto by_tombstone = server_key_cache::create_request_for_addition_with_mgmt_opcode(
      1, {}, server_key_cache::ManagementOperation::Tombstone);
  ASSERT_TRUE(by_tombstone);
  EXPECT_EQ(by_tombstone->header().opcode, 45);
  EXPECT_EQ(by_tombstone->header().msg_type, 4);
  for (std::uint32_t slot = 0; slot < 32; ++slot)
    EXPECT_EQ(get_le32(by_tombstone->payload_slice(), 16 + 4 * slot), 0xFFFFFFFFu);
}

TEST(ServerKeyCache, TombstoneOperationDoneAndLimits) {
  auto tombstone = server_key_cache::create_request_for_tombstone(9, std::vector<std::uint32_t>{1});
  ASSERT_TRUE(tombstone);
  EXPECT_EQ(tombstone->header().opcode, 45);
  EXPECT_EQ(tombstone->header().msg_type, 7);
  EXPECT_EQ(tombstone->payload_slice()[144], 2);

  // This message is a bare header with no payload, so apart from its type every byte is zero.
  auto done = server_key_cache::create_request_for_key_op_done();
  ByteVec expected(56, 0);
  expected[0x30] = 19;
  EXPECT_EQ(wire_bytes(done), expected);

  // The limit counts list entries and not different nodes: 32 copies of node 1 pass and 33 are
  // refused. An over-long list fails the request, whereas a single unknown node is just skipped.
  EXPECT_TRUE(server_key_cache::create_request_for_tombstone(9, std::vector<std::uint32_t>(32, 1)));
  LogCapture logs;
  auto too_many = server_key_cache::create_request_for_tombstone(9, std::vector<std::uint32_t>(33, 1));
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().to_string(), "Invalid parameters supplied to the key cache request.");
  EXPECT_TRUE(logged(logs, log::Level::Error, "Invalid node ID list provided for key handle: 9."));
}

TEST(PersistentKeyMitigation, MessageAndAnswer) {
  using persistent_key_mitigation::PersistentKeyMitigation;
  auto request = PersistentKeyMitigation::create_request(0x0102030405060708);
  // The key handle appears twice, in the header at 0x18 and in the first 8 bytes of the 24-byte
  // payload.
  ByteVec expected(56 + 24, 0);
  put_le16(expected, 0x10, 24);
  put_le64(expected, 0x18, 0x0102030405060708);
  expected[0x30] = 20;
  put_le64(expected, 56, 0x0102030405060708);
  EXPECT_EQ(wire_bytes(request), expected);

  // The request's own payload serves as the answer, as both have the same 24-byte layout.
  const ByteVec answer(request.payload_slice().begin(), request.payload_slice().end());
  EXPECT_EQ(PersistentKeyMitigation::read_key_handle_from_response(answer).value(), 0x0102030405060708u);
  EXPECT_TRUE(PersistentKeyMitigation::process_response(reply(0, answer)));
  auto failed = PersistentKeyMitigation::process_response(reply(0x9F, answer));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().to_string().starts_with("Persistent key mitigation failed. Reason: "));
  // One size lies below 24 and one above. The longer answer is refused as well and not read by its
  // first bytes.
  for (std::size_t size : {16u, 32u}) {
    auto wrong = PersistentKeyMitigation::read_key_handle_from_response(zeros(size));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().to_string(), "Failed to process the response received.");
  }
}

TEST(MaskedObjectExtraction, RequestAndReplies) {
  // The last argument selects the opcode: 240 for a key and 129 for a user.
  auto key = object_extraction::create_extract_masked_object_request(2, 0x44, false);
  auto user = object_extraction::create_extract_masked_object_request(2, 0x44, true);
  ASSERT_TRUE(key && user);
  EXPECT_EQ(key->header().opcode, 240);
  EXPECT_EQ(user->header().opcode, 129);
  EXPECT_EQ(decode_body(key->payload_slice()).output_sizes(), (std::vector<std::uint16_t>{20, 8172}));

  auto extract = [](ByteVec payload, std::uint32_t status = 0) {
    return object_extraction::process_hsm_response_to_extract_masked_object(reply(status, std::move(payload)));
  };
  // 5120 bytes is the largest object accepted, as the 5121 case below shows.
  const ByteVec object(5120, 0x3C);
  EXPECT_EQ(extract(concat({sub_header(0), be32(5120), object})).value(), object);
  // The length field after the sub-header decides the result, so of 3 bytes only the 2 announced
  // are returned.
  EXPECT_EQ(extract(concat({sub_header(0), be32(2), hex("01 02 03")})).value(), hex("01 02"));
  // Each reply breaks another rule. The first has all 5121 bytes but is over the size limit, the
  // second is one byte short of the 16 + 4 byte prefix, and the third announces 4 bytes and brings
  // 3.
  for (const auto& bad : {concat({sub_header(0), be32(5121), object, zeros(1)}), zeros(19),
                          concat({sub_header(0), be32(4), hex("01 02 03")})}) {
    auto result = extract(bad);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), "Length of the object is invalid");
  }
  // A length of 0 would not explain this failure, and the text names response code 159, which is
  // 0x9F. The code is thus reported instead of a length error.
  auto failed = extract(concat({sub_header(0x9F), be32(0)}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(),
            "HSM returned error. Error: General HSM Error: \"ExtractMaskedObject Failed\". Response Code: 159");
  EXPECT_TRUE(failed.error().error_cause());
}

TEST(MaskedObjectInsertion, FormsAndEncoderRules) {
  const ByteVec object(40, 0x11);
  struct Case {
    bool force;
    bool without_force;
    std::uint16_t opcode;
    std::uint32_t flag;
  };
  // The force argument changes the opcode, 130 against 241, but the flag is 1 in both cases. Only
  // the separate function without force insert sends flag 0, and it takes no force argument, so
  // c.force is not used in the last row.
  for (const auto& c : {Case{true, false, 130, 1}, Case{false, false, 241, 1}, Case{false, true, 241, 0}}) {
    auto request = c.without_force
                       ? insert_masked_object::create_insert_masked_object_request_without_force_insert(2, 7, object)
                       : insert_masked_object::create_insert_masked_object_request(2, 7, object, c.force);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->header().opcode, c.opcode);
    auto body = decode_body(request->payload_slice());
    EXPECT_EQ(be32(body.input_bytes.at(0), 16), c.flag);
    EXPECT_EQ(be64(body.input_bytes.at(0), 24), 7u);
    EXPECT_EQ(body.input_bytes.at(1), be32(40));
    EXPECT_EQ(body.input_bytes.at(2), object);
  }
  // The same call with 40 bytes passes in the loop above, and 41 bytes are refused by the encoder.
  auto odd = insert_masked_object::create_insert_masked_object_request(2, 0, ByteVec(41, 1), false);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().to_string(), "Unhandled return code received from qv1_api. Code: 4000021C.");
  // The refused handles form a range, not everything above a limit: 0x18FFF and 0x20000 on either
  // side of 0x19000 both pass. With force set, 0x19000 itself is accepted.
  EXPECT_FALSE(insert_masked_object::create_insert_masked_object_request(2, 0x19000, object, false));
  EXPECT_TRUE(insert_masked_object::create_insert_masked_object_request(2, 0x18FFF, object, false));
  EXPECT_TRUE(insert_masked_object::create_insert_masked_object_request(2, 0x20000, object, false));
  EXPECT_TRUE(insert_masked_object::create_insert_masked_object_request(2, 0x19000, object, true));
}

TEST(MaskedObjectInsertion, FoldKeepsOneErrorPerFailedHsm) {
  // One success, one request that got no reply, and one reply with a failing status. The success
  // leaves no entry, so positions shift: errors[0] belongs to outcomes[1] and errors[1] to
  // outcomes[2].
  std::vector<insert_masked_object::InsertOutcome> outcomes;
  outcomes.emplace_back(reply(0, {}));
  outcomes.emplace_back(std::unexpected(core::box_error(FirmwareError(FirmwareErrorKind::DeviceFailure))));
  outcomes.emplace_back(reply(0x9F, {}));
  auto errors = insert_masked_object::fold_insert_masked_object_responses(std::move(outcomes));
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0]->debug_string(), FirmwareError(FirmwareErrorKind::DeviceFailure).debug_string());
  // The expected error comes from the same status conversion, so the test does not depend on how
  // 0x9F is named.
  auto status_9f = from_u32_to_firmware_error(0x9F);
  ASSERT_FALSE(status_9f.has_value());
  EXPECT_EQ(errors[1]->debug_string(), status_9f.error().debug_string());
}

TEST(ShareKey, RequestAndRefusals) {
  auto share = share_key::create_request(2, 0x12345678, {0x0102}, share_key::ShareAction::Share);
  ASSERT_TRUE(share);
  EXPECT_EQ(share->header().opcode, 18);
  EXPECT_EQ(share->header().req_type, 1);
  auto body = decode_body(share->payload_slice());
  EXPECT_EQ(be32(body.input_bytes.at(0), 16), 1u);
  EXPECT_EQ(be64(body.input_bytes.at(0), 24), 0x02345678u);
  // The list ends with a count byte of 1 and the user id 0x0102 in big-endian order.
  EXPECT_EQ(body.input_bytes.at(1), hex("75 73 65 72 73 3A 00 00 01 0102"));
  auto unshare = share_key::create_request(2, 1, {5}, share_key::ShareAction::Unshare);
  ASSERT_TRUE(unshare.has_value());
  // The action travels as a flag at offset 16, 1 for Share and 0 for Unshare, within the same
  // layout.
  EXPECT_EQ(be32(decode_body(unshare->payload_slice()).input_bytes.at(0), 16), 0u);

  struct Case {
    std::size_t users;
    std::string debug;
  };
  // An empty list is refused outright, and 300 users exceed the 255 that a count byte can hold.
  // Both stop before the encoder is involved.
  for (const auto& c : {Case{0, "InvalidUserCount"}, Case{300, "TypeConversionTou8(300)"}}) {
    auto request =
        share_key::create_request(2, 1, std::vector<std::uint16_t>(c.users, 1), share_key::ShareAction::Share);
    ASSERT_FALSE(request);
    EXPECT_EQ(request.error().debug_string(), c.debug);
  }
  // Nine users fit the count byte, so this refusal comes from the encoder. Its code is printed in
  // decimal here: 1073742364 is the 4000021C seen in hex in other messages.
  auto nine = share_key::create_request(2, 1, std::vector<std::uint16_t>(9, 1), share_key::ShareAction::Share);
  ASSERT_FALSE(nine);
  EXPECT_EQ(nine.error().to_string(),
            "Failed to create key share/unshare request. Error: Unahndled response code received from qv1_api. "
            "Response code: 1073742364");

  EXPECT_TRUE(share_key::process_response(reply(0, sub_header(0))));
  EXPECT_FALSE(share_key::process_response(reply(0, sub_header(0x9F))));
}

}  // namespace
}  // namespace quillon::wire
