/*
 * Follows a vendor request through end-to-end framing and back: the body becomes packet data, an
 * encrypted TLS record is wrapped for sending, a reply is turned back into a TLS record, and
 * decrypted plaintext replaces the reply's payload. The request steps return a new request,
 * whereas the reply steps rewrite the response they are given. Encryption itself is not run; fixed
 * bytes stand where ciphertext or plaintext would be. The refusal tests pin the error for each bad
 * input and, on the reply side, that a refused reply keeps its payload size.
 */
#include "wire/commands/e2e_framing.hpp"

#include "tests/wire/commands/reply_fixture.hpp"
#include "wire/commands/e2e_packet_data.hpp"

#include <gtest/gtest.h>

namespace quillon::wire::e2e_channel {
namespace {

using namespace wire::testing;

// A vendor body with one input of `input_length` bytes and one output.
ByteVec framing_vendor_body(std::uint16_t input_length, std::uint16_t output_length) {
  // 52 is a 40-byte fixed part plus two 6-byte entries at offsets 40 and 46; the input bytes
  // follow. Each entry keeps its length in its last two bytes, hence the writes at 44 and 50. The
  // lengths at 8 and 10 repeat these as totals, and the two places should agree unless a test
  // wants a mismatch.
  ByteVec body(52 + input_length, 0);
  body[1] = 1;
  body[2] = 1;
  put_le16(body, 8, input_length);
  put_le16(body, 10, output_length);
  put_le16(body, 44, input_length);
  body[46] = 1;
  put_le16(body, 50, output_length);
  // Each byte holds its own index, wrapping at 256, so a shifted copy shows up as a wrong value.
  for (std::size_t i = 0; i < input_length; ++i) body[52 + i] = static_cast<std::uint8_t>(i);
  return body;
}

korv_msg_fixed request_header() {
  korv_msg_fixed header{};
  header.session_handle = 7;
  header.opcode = 13;
  header.msg_type = 0x56;
  // All bits set, so a framing step that cleared or narrowed the field would be noticed when it is
  // compared later.
  header.inconnid = ~0ull;
  return header;
}

// Creation has to accept even an empty or cut-off body, because the refusal tests pass such bodies
// through here and expect the framing step to be the one that objects.
HsmRequest vendor_request(ByteVec body, ByteVec extended = {}) {
  return HsmRequest::create(request_header(), std::move(extended), std::move(body), BodySecrecy::Plain).value();
}

TEST(PreparePacketDataWrapper, FramesTheBodyAndKeepsTheRest) {
  const auto original = vendor_request(framing_vendor_body(100, 16), hex("01 00 00 00"));
  auto framed = prepare_packet_data_wrapper(original);
  ASSERT_TRUE(framed);
  // 72 is the 56-byte fragment header plus the 16 output bytes: this length describes the expected
  // reply, not the request.
  EXPECT_EQ(framed->frag0_len, 72u);
  EXPECT_EQ(framed->frag1_len, 0u);
  const auto& header = framed->request.header();
  EXPECT_EQ(header.req_type, 1);
  // in_len counts the extended header too: 4 bytes of it, then 56 header bytes plus 100 input
  // bytes.
  EXPECT_EQ(header.in_len, 4 + 156);
  EXPECT_EQ(header.opcode, 13);
  EXPECT_EQ(header.inconnid, ~0ull);
  auto payload = framed->request.payload_slice();
  ASSERT_EQ(payload.size(), 156u);
  // The last two bytes are the fragment's data length in big-endian order, 0x64 for 100 input
  // bytes, although the vendor body stored it little-endian.
  EXPECT_EQ(ByteVec(payload.begin() + 16, payload.begin() + 24), hex("FF FF FF FF 00 00 00 64"));
  // The session handle 7 from the request header is copied into the packet data itself.
  EXPECT_EQ(ByteVec(payload.begin() + 32, payload.begin() + 36), hex("00 00 00 07"));
  EXPECT_EQ(payload[155], 99);
  EXPECT_EQ(ByteVec(framed->request.extended_header_slice().begin(), framed->request.extended_header_slice().end()),
            hex("01 00 00 00"));
  EXPECT_EQ(original.header().req_type, 0) << "the given request stays as it was";
  EXPECT_EQ(original.payload_slice().size(), 152u);
}

TEST(PreparePacketDataWrapper, SecretVariantProducesTheSameBytes) {
  // Large enough to need two fragments each way, so the comparison of both variants also covers
  // the split.
  const auto body = framing_vendor_body(9000, 20000);
  auto plain = prepare_packet_data_wrapper(vendor_request(body));
  auto secret_request = SecretHsmRequest::create(request_header(), {}, support::SecretVec(ByteVec(body))).value();
  auto secret = prepare_packet_data_wrapper_into_secret_vec(secret_request);
  ASSERT_TRUE(plain);
  ASSERT_TRUE(secret);
  EXPECT_EQ(secret->frag0_len, 8928u);
  // The 20000 output bytes are capped at 16296. Fragment 0 takes 8872 of them, and the other 7424
  // plus a 32-byte header make 7456.
  EXPECT_EQ(secret->frag1_len, 7456u);
  EXPECT_EQ(wire_bytes(secret->request), wire_bytes(plain->request));
  // 88 is the cost of both fragment headers, 56 plus 32.
  EXPECT_EQ(secret->request.payload_slice().size(), 9000u + 88u);
}

TEST(PreparePacketDataWrapper, RefusesRequestsThatCannotBeFramed) {
  auto empty = prepare_packet_data_wrapper(vendor_request({}));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().to_string(), "Failed to create packet for payload of 0 size.");
  EXPECT_TRUE(empty.error().error_cause());

  auto inconsistent = vendor_request(framing_vendor_body(10, 16));
  // The body really has 62 bytes, so the header now contradicts the payload; framing must notice
  // this before it relies on either.
  inconsistent.header_mut().in_len = 10;
  auto refused = prepare_packet_data_wrapper(inconsistent);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "Invalid request header fields specified.");
  EXPECT_FALSE(refused.error().error_cause());

  // One byte over the limit of 16296, which is what two fragments can carry: 8872 plus 7424. The
  // output length below is held to the same limit.
  auto too_long = prepare_packet_data_wrapper(vendor_request(framing_vendor_body(16297, 16)));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().to_string(), "Maximum request length for E2E is exceeded.");
  auto output_too_long = prepare_packet_data_wrapper(vendor_request(framing_vendor_body(10, 16297)));
  ASSERT_FALSE(output_too_long);
  EXPECT_EQ(output_too_long.error().to_string(), "Maximum request length for E2E is exceeded.");

  auto truncated_body = framing_vendor_body(10, 16);
  // Cuts into the second entry, which spans bytes 46 to 51. The parser's failure comes back as a
  // numeric response code inside the text.
  truncated_body.resize(50);
  auto malformed = prepare_packet_data_wrapper(vendor_request(truncated_body));
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().to_string(), "Unexpected failure when invoking ondrix_api. Response code: 1073741899.");
}

TEST(CreateE2eEncryptRecord, WrapsTheRecordBodyBehindThe28ByteRecord) {
  auto framed = prepare_packet_data_wrapper(vendor_request(framing_vendor_body(100, 16)));
  ASSERT_TRUE(framed);
  ByteVec body(16);
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(0xA0 + i);
  // The record is a 5-byte TLS header, whose last two bytes give the length 16, followed by the
  // 16-byte body. The final argument is the sequence number.
  auto outer = create_e2e_encrypt_record(framed->request, {72, 0}, concat({hex("17 03 03 00 10"), body}), 5);
  ASSERT_TRUE(outer);
  // Byte order is mixed: the sequence number is big-endian, the lengths after it little-endian.
  // 0x10 is the record body's length and 0x60 is 96, which is 24 more than the reply length 72
  // passed in; the second reply length stays 0. The TLS header is dropped, so the total is 28 plus
  // 16, or 44.
  EXPECT_EQ(ByteVec(outer->payload_slice().begin(), outer->payload_slice().end()),
            concat({hex("00 00 00 00 00 00 00 05"), zeros(8), hex("10 00 00 00 60 00 00 00 00 00 00 00"), body}));
  EXPECT_EQ(outer->header().e2e_msg, 2);
  EXPECT_EQ(outer->header().req_type, 1);
  EXPECT_EQ(outer->header().in_len, 44);
}

TEST(CreateE2eEncryptRecord, RefusesRecordsThatAreNotOneApplicationDataRecord) {
  auto framed = prepare_packet_data_wrapper(vendor_request(framing_vendor_body(100, 16)));
  ASSERT_TRUE(framed);
  struct Case {
    ByteVec record;
    std::string debug;
  };
  // Each record is wrong in one respect only, so that the expected check is the one that fires:
  // the second has a consistent length but type 0x16, and the last declares 2 bytes but holds 1.
  for (const auto& c : {Case{hex("17 03 03 00"), "EncryptedPacketLengthTooSmall(4, 5)"},
                        Case{hex("16 03 03 00 01 AA"), "InvalidTlsRecordType(22)"},
                        Case{hex("17 03 03 00 00"), "TlsRecordLengthIsZero"},
                        Case{hex("17 03 03 00 02 AA"), "InvalidTlsRecordLength(2, 1)"}}) {
    auto outer = create_e2e_encrypt_record(framed->request, {72, 0}, c.record, 1);
    ASSERT_FALSE(outer);
    EXPECT_EQ(outer.error().debug_string(), c.debug);
  }
}

TEST(PrepareE2eResponseForDecrypt, RebuildsTheTlsRecordAndReturnsItsSequenceNumber) {
  ByteVec body(16, 0x5A);
  // A reply carries its sequence number as the last 8 bytes, big-endian. The call takes them off
  // the end and puts a 5-byte TLS header in front, so 24 payload bytes become 21.
  auto response = reply({.status = 0, .e2e_msg = 2}, concat({body, hex("00 00 00 00 00 00 00 09")}));
  auto sequence = prepare_e2e_response_for_decrypt(response);
  ASSERT_TRUE(sequence);
  EXPECT_EQ(*sequence, 9u);
  EXPECT_EQ(ByteVec(response.payload().begin(), response.payload().end()), concat({hex("17 03 03 00 10"), body}));
}

TEST(PrepareE2eResponseForDecrypt, RefusesRepliesThatAreNotEncryptedRecords) {
  struct Case {
    ReplyHeader header;
    ByteVec payload;
    std::string text;
  };
  for (const auto& c :
       {Case{{.status = 0, .e2e_msg = 1}, zeros(24), "Invalid response buffer received from HSM."},
        Case{{.status = 0, .e2e_msg = 2}, zeros(7), "Invalid response buffer received from HSM."},
        Case{{.status = 5, .e2e_msg = 2}, zeros(24), "Received error response code from Server. Response Code: 5"}}) {
    auto response = reply(c.header, c.payload);
    auto sequence = prepare_e2e_response_for_decrypt(response);
    ASSERT_FALSE(sequence);
    EXPECT_EQ(sequence.error().to_string(), c.text);
    EXPECT_EQ(response.payload().size(), c.payload.size()) << "the reply is left as it was";
  }
}

// Builds decrypted packet data: a 56-byte header with the data length at 22 and the status at 24,
// both big-endian, then bytes holding their own offset. A length of 55 is allowed, since both
// fields still fit.
ByteVec plaintext(std::size_t length, std::uint16_t data0, std::uint32_t status) {
  ByteVec plain(length, 0);
  for (std::size_t i = 56; i < length; ++i) plain[i] = static_cast<std::uint8_t>(i);
  put_be16(plain, 22, data0);
  put_be32(plain, 24, status);
  return plain;
}

TEST(CreateE2eDecryptRecord, PutsTheCommandStatusAndPayloadInPlace) {
  auto response = reply({.status = 0, .e2e_msg = 2}, zeros(30));
  // The header claims 10 data bytes but only 60 - 56 = 4 are there, so 4 are taken, starting with
  // 0x38, which is 56. A status of 0xB7 does not make the call fail; it is passed on in the
  // response header.
  ASSERT_TRUE(create_e2e_decrypt_record(response, plaintext(60, 10, 0xB7)));
  EXPECT_EQ(ByteVec(response.payload().begin(), response.payload().end()), hex("38 39 3A 3B"));
  EXPECT_EQ(response.header().status, 0xB7u);
  EXPECT_EQ(response.header().out_len, 4);
  EXPECT_EQ(response.header().e2e_msg, 2);

  // Starts from the header just rewritten, which still holds status 0xB7, so the 0 checked below
  // proves that the status is overwritten. Here the claimed length, 3 of 44 available bytes, is
  // the smaller one and decides.
  SecretHsmResponse secret(response.header(), support::SecretVec(zeros(30)));
  ASSERT_TRUE(create_secret_e2e_decrypt_record(secret, plaintext(100, 3, 0)));
  EXPECT_EQ(ByteVec(secret.payload().begin(), secret.payload().end()), hex("38 39 3A"));
  EXPECT_EQ(secret.header().status, 0u);
}

TEST(CreateE2eDecryptRecord, RefusesPlaintextThatIsNotPacketData) {
  auto response = reply({.status = 0, .e2e_msg = 2}, zeros(30));
  auto short_plain = create_e2e_decrypt_record(response, plaintext(55, 0, 0));
  ASSERT_FALSE(short_plain);
  EXPECT_EQ(short_plain.error().to_string(), "Invalid response buffer received from HSM.");
  // The status 5 is what causes the refusal; a claimed length beyond the available bytes is only
  // cut down, as the test above shows.
  auto failing = create_e2e_decrypt_record(response, plaintext(60, 200, 5));
  ASSERT_FALSE(failing);
  EXPECT_EQ(response.payload().size(), 30u) << "the reply is left as it was";
}

}  // namespace
}  // namespace quillon::wire::e2e_channel
