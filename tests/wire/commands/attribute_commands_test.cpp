// Reading one attribute, reading every attribute and setting one attribute:
// what each request asks for and how each reply is checked and decoded.
#include "wire/key_mgmt/attribute_commands.hpp"

#include "support/openssl/ec_curve.hpp"
#include "tests/wire/commands/reply_fixture.hpp"
#include "tests/wire/request_body.hpp"
#include "wire/key_mgmt/get_attribute.hpp"
#include "wire/text_forms.hpp"

#include <gtest/gtest.h>

namespace quillon::wire {
namespace {

using core::Attribute;
using core::ReadAttribute;
using namespace wire::testing;
using quillon::testing::LogCapture;

// This status has two meanings below. Reading one attribute treats it as a buffer that was too
// small, while reading all attributes treats it as the normal answer to a size query.
constexpr std::uint32_t kInvalidLength = 183;

ByteVec command_text_bytes(std::string_view s) {
  return ByteVec(s.begin(), s.end());
}

// The length is taken from the value, so it is right by construction. Cases that need a wrong
// length write their bytes by hand.
ByteVec entry(std::uint32_t type, const ByteVec& value) {
  return concat({be32(type), be32(static_cast<std::uint32_t>(value.size())), value});
}

// --- get attribute -------------------------------------------------------------

TEST(GetAttribute, RequestNamesTypeAndReplySize) {
  struct Case {
    Attribute attribute;
    std::uint32_t type;
    std::uint16_t buffer;
  };
  // The reply size follows from the kind, not from the value passed in: an empty label still asks
  // for 128 bytes. The first output, 20 bytes, is the reply's sub-header together with the length
  // word. The second one receives the value.
  for (const auto& c : std::vector<Case>{{Attribute::Label(""), 0x3, 128},
                                         {Attribute::Modulus({}), 0x120, 4096},
                                         {Attribute::Sign(false), 0x108, 1},
                                         {Attribute::CheckValue({}), 0x173, 8},
                                         {Attribute::UseKeyQuorumValue(0), 0x80000000, 5}}) {
    auto request = get_attribute::create_get_attribute_request(7, 0x1234, c.attribute);
    ASSERT_TRUE(request) << c.attribute.debug_string();
    EXPECT_EQ(request->header().opcode, 19);
    auto body = decode_body(request->payload_slice());
    EXPECT_EQ(be64(body.input_bytes.at(0), 24), 0x1234u);
    EXPECT_EQ(be32(body.input_bytes.at(0), 32), c.type) << c.attribute.debug_string();
    EXPECT_EQ(body.output_sizes(), (std::vector<std::uint16_t>{20, c.buffer}));
  }
  auto subject = get_attribute::create_get_attribute_request(7, 1, Attribute::Subject({1}));
  // The refusal comes while the request is being built, because a kind without a type code has
  // nothing to ask for.
  ASSERT_FALSE(subject);
  EXPECT_EQ(subject.error().to_string(), "Provider does not support Attribute: Subject([1])");
  EXPECT_FALSE(subject.error().error_cause());

  // The false flag selects the unwrap template, type 40000212. A size of 0 is passed on as an
  // empty value buffer and does not switch to another opcode.
  auto unwrap = get_attribute::create_get_attribute_request_for_template(7, 1, false, 0);
  ASSERT_TRUE(unwrap);
  EXPECT_EQ(unwrap->header().opcode, 19) << "always the form with a value buffer";
  auto body = decode_body(unwrap->payload_slice());
  EXPECT_EQ(be32(body.input_bytes.at(0), 32), 0x40000212u);
  EXPECT_EQ(body.output_sizes(), (std::vector<std::uint16_t>{20, 0}));
}

TEST(GetAttribute, ReplyValue) {
  // A reply can fail at two levels: the status given here and the code inside the sub-header. The
  // cases set them separately.
  auto value = [](ByteVec payload, std::uint32_t status = 0) {
    return get_attribute::process_get_attribute_response(reply(status, std::move(payload)));
  };
  EXPECT_EQ(value(concat({sub_header(0), be32(0)})).value(), ByteVec{});
  // The length word decides how much is returned. Bytes after it are dropped, so AA BB CC with
  // length 2 gives AA BB, while a length beyond the payload is an error.
  EXPECT_EQ(value(concat({sub_header(0), be32(2), hex("AA BB CC")})).value(), hex("AA BB"));

  auto short_value = value(concat({sub_header(0), be32(5), hex("AA BB CC")}));
  ASSERT_FALSE(short_value);
  EXPECT_EQ(short_value.error().to_string(), "Expected attribute data to be 5 bytes, but was 3 bytes.");
  // One byte less than the 20-byte header. The failure is marked retryable, which callers may act
  // on, so the flag is checked along with the text.
  auto short_header = value(zeros(19));
  ASSERT_FALSE(short_header);
  EXPECT_EQ(short_header.error().to_string(),
            "Response header could not be parsed due to Response is 19 bytes, but expected at least 20 bytes.");
  EXPECT_TRUE(short_header.error().retryable());
  auto refused = value(concat({sub_header(0x9F), be32(0)}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "Response header has a non-zero response code of 159.");
  // The status is judged before the payload: an empty payload would fail to parse, yet the result
  // here is the buffer error, and a firmware error for the other status.
  auto too_small = value({}, kInvalidLength);
  ASSERT_FALSE(too_small);
  EXPECT_EQ(too_small.error().debug_string(), "DataBufferTooSmall");
  auto firmware = value({}, 0x9F);
  ASSERT_FALSE(firmware);
  EXPECT_TRUE(firmware.error().is<get_attribute::GetAttributeResponseError::FirmwareError>());
}

TEST(GetAttribute, TemplateValue) {
  auto list = [](std::uint32_t count, ByteVec entries) {
    // The list header is three words, of which the entry count drives the reading. The last word
    // is left at zero here and the list is still accepted.
    return get_attribute::build_template_from(concat({be32(0), be32(count), be32(0), std::move(entries)}));
  };
  auto empty = list(0, {});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  // The value "x" is not a boolean, so the second place stays empty. The result keeps the length
  // and order of the reply, which lets a caller match positions.
  auto attributes = list(3, concat({entry(1, command_text_bytes("1")), entry(0x108, command_text_bytes("x")),
                                    entry(0x3, command_text_bytes("ab"))}));
  ASSERT_TRUE(attributes);
  ASSERT_EQ(attributes->size(), 3u);
  EXPECT_EQ((*attributes)[0], Attribute::Token(true));
  EXPECT_FALSE((*attributes)[1]) << "one unconvertible value does not fail the template";
  EXPECT_EQ((*attributes)[2], Attribute::Label("ab"));

  struct Bad {
    std::uint32_t count;
    ByteVec entries;
    std::string text;
  };
  // Unlike a bad value, broken framing or an unknown type fails the whole template. The rows cover
  // bytes left over after the last entry, a header cut at 6 of its 8 bytes, a value shorter than
  // its length, and a type the lookup does not know.
  for (const auto& b : std::vector<Bad>{
           {0, hex("00"),
            "HSM response could not be interpreted due to After processing results, 1 bytes were not consumed."},
           {1, hex("00000001 0000"),
            "HSM response could not be interpreted due to Wanted to consume 8 bytes to get attribute header, but was "
            "only 6 bytes left."},
           {1, hex("00000001 00000004 31"),
            "HSM response could not be interpreted due to Wanted to consume 4 bytes to get attribute value, but were "
            "only 1 bytes left."},
           {1, entry(0x181, hex("04")), "HSM response included an unknown attribute ID 385"},
       }) {
    auto built = list(b.count, b.entries);
    ASSERT_FALSE(built) << b.text;
    EXPECT_EQ(built.error().to_string(), b.text);
  }
  // Eleven bytes is one short of the three header words, so the count is not read at all.
  auto short_list = get_attribute::build_template_from(zeros(11));
  ASSERT_FALSE(short_list);
  EXPECT_EQ(short_list.error().to_string(),
            "HSM response could not be interpreted due to Expected 12 bytes for Qv1AttributeList, but got 11 from the "
            "HSM");
}

// --- get all attributes --------------------------------------------------------

HsmResponse all_reply(ByteVec payload, std::uint32_t status = 0, std::uint16_t opcode = 34) {
  // The opcode in the reply is part of what is checked, so it defaults to 34, the value the
  // request with a buffer uses.
  return reply(ReplyHeader{status, opcode}, std::move(payload));
}
ByteVec attributes_body(std::uint32_t count, ByteVec entries, std::uint32_t code = 0) {
  // The first zero word completes the 20-byte header. The next three are the list header: zero,
  // the number of entries, zero.
  return concat({sub_header(code), be32(0), be32(0), be32(count), be32(0), std::move(entries)});
}
std::vector<ReadAttribute> read_all(ByteVec payload) {
  // This helper returns a value, so it cannot use the ASSERT macros, which need a void function.
  // It records the failure and hands back an empty list for the caller's size check to catch.
  auto result = get_all_attributes::process_response(all_reply(std::move(payload)));
  EXPECT_TRUE(result) << (result ? "" : result.error().to_string());
  if (!result) return {};
  // The response holds either a size or a list of attributes, so the list has to be asked for.
  auto* list = std::get_if<std::vector<ReadAttribute>>(&result->value);
  EXPECT_NE(list, nullptr);
  return list ? *list : std::vector<ReadAttribute>{};
}

TEST(GetAllAttributes, RequestWithAndWithoutBuffer) {
  auto sized = get_all_attributes::create_request(3, 9, 4500);
  ASSERT_TRUE(sized);
  EXPECT_EQ(sized->header().opcode, 34);
  // The caller gives the room for entries, and the request adds 12 bytes for the list header: 4500
  // becomes 4512.
  EXPECT_EQ(decode_body(sized->payload_slice()).output_sizes(), (std::vector<std::uint16_t>{20, 4512}));
  // Without a size the request uses opcode 33 and serves to learn how much room is needed.
  auto probe = get_all_attributes::create_request(3, 9, std::nullopt);
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->header().opcode, 33);
}

TEST(GetAllAttributes, SizeAnswerAndHeaderChecks) {
  using Size = get_all_attributes::GetAllAttributesResponse::Size;
  // A size answer has status 183, and its sub-header may carry the same code or zero. Any other
  // code, such as the 9F below, is a refusal even though a size follows it.
  for (std::uint32_t code : {kInvalidLength, 0u}) {
    auto size = get_all_attributes::process_response(all_reply(concat({sub_header(code), be32(600)}), kInvalidLength));
    ASSERT_TRUE(size) << code;
    EXPECT_EQ(std::get<Size>(size->value).size, 600u);
  }
  auto refused = get_all_attributes::process_response(all_reply(concat({sub_header(0x9F), be32(600)}), kInvalidLength));
  EXPECT_FALSE(refused);

  // The body is a valid empty list, so the opcode alone causes the refusal.
  auto wrong_opcode = get_all_attributes::process_response(all_reply(attributes_body(0, {}), 0, 35));
  ASSERT_FALSE(wrong_opcode);
  EXPECT_EQ(wrong_opcode.error(), FirmwareErrorKind::HsmResponseProcessing);

  // The body is read before the response code: a malformed one is reported as such.
  auto malformed = get_all_attributes::process_response(all_reply(attributes_body(1, hex("00000001"), 0x9F)));
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error(), FirmwareErrorKind::HsmResponseProcessing);
  // The code is the same 9F, but the body is well formed this time, so the code itself is reported
  // and the error is not the processing one.
  auto failed = get_all_attributes::process_response(all_reply(attributes_body(0, {}, 0x9F)));
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error(), FirmwareErrorKind::HsmResponseProcessing);
}

TEST(GetAllAttributes, EntriesInTheirReplyForm) {
  // Values here are binary, not text: the object class is the byte 03 and the size is a 32-bit
  // word. Seven entries give five results because types 17 and 384 are skipped without failing the
  // reply. The label loses the zero bytes at its end.
  auto list = read_all(attributes_body(
      7, concat({entry(1, hex("01")), entry(0, hex("03")), entry(353, hex("00000020")), entry(17, hex("AA BB")),
                 entry(384, hex("06 01")), entry(3, hex("61 62 00 00")), entry(256, hex("09"))})));
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[0], ReadAttribute::Token(true));
  EXPECT_EQ(list[1], ReadAttribute::ObjectClass(core::ObjectClass::PrivateKey));
  EXPECT_EQ(list[2], ReadAttribute::Size(32));
  EXPECT_EQ(list[3], ReadAttribute::Label("ab"));
  EXPECT_EQ(list[4], ReadAttribute::KeyType(std::nullopt)) << "an unknown key type keeps its place without a value";

  // A bad value in an entry of a known type fails the whole reply, in contrast to the unknown key
  // type above, which only loses its value.
  for (const auto& bad : {entry(1, hex("02")), entry(265, hex("02")), entry(3, hex("C3 28")),
                          // A one-byte kind whose length says 4 would shift every later entry.
                          concat({be32(1), be32(4), hex("01 00 00 00")})}) {
    auto result = get_all_attributes::process_response(all_reply(attributes_body(1, bad)));
    ASSERT_FALSE(result) << byte_list(bad);
    EXPECT_EQ(result.error(), FirmwareErrorKind::HsmResponseProcessing);
  }
  // Type 267 accepts FF and reads it as false, whereas type 265 above refuses 02. The two are
  // decoded differently although they look like a pair.
  EXPECT_EQ(read_all(attributes_body(1, entry(267, hex("FF"))))[0], ReadAttribute::VerifyRecover(false));
}

// Each id the reply reader knows, by the number it has always had, and the
// kind its entry becomes.
TEST(GetAllAttributes, EachIdBecomesItsKind) {
  using K = core::AttributeKind;
  struct Row {
    std::uint32_t id;
    K kind;
  };
  const ByteVec one = hex("01");
  const ByteVec big = hex("01 00 01");
  // Values are chosen to be readable for their kind, since the kind is what gets compared. Types
  // 288 and 289 are left out because their meaning depends on the key type, which the next test
  // covers.
  const std::vector<std::pair<Row, ByteVec>> rows{
      {{0, K::ObjectClass}, hex("03")},
      {{256, K::KeyType}, hex("1F")},
      {{258, K::Id}, hex("61 00")},
      {{371, K::CheckValue}, big},
      {{3, K::Label}, hex("61")},
      {{296, K::Coefficient}, big},
      {{294, K::Exponent1}, big},
      {{295, K::Exponent2}, big},
      {{292, K::Prime1}, big},
      {{293, K::Prime2}, big},
      {{291, K::PrivateExponent}, big},
      {{290, K::PublicExponent}, big},
      {{353, K::Size}, hex("00000020")},
      {{357, K::AlwaysSensitive}, one},
      {{261, K::Decrypt}, one},
      {{268, K::Derive}, one},
      {{370, K::Destroyable}, one},
      {{260, K::Encrypt}, one},
      {{354, K::Extractable}, one},
      {{355, K::Local}, one},
      {{368, K::Modifiable}, one},
      {{356, K::NeverExtractable}, one},
      {{2, K::Private}, one},
      {{259, K::Sensitive}, one},
      {{264, K::Sign}, one},
      {{265, K::SignRecover}, one},
      {{1, K::Token}, one},
      {{134, K::Trusted}, one},
      {{263, K::Unwrap}, one},
      {{266, K::Verify}, one},
      {{267, K::VerifyRecover}, one},
      {{262, K::Wrap}, one},
      {{528, K::WrapWithTrusted}, one},
      {{0xF000000D, K::ManageKeyQuorumValue}, one},
      {{0xF000000F, K::UseKeyQuorumValue}, one},
  };
  for (const auto& [row, value] : rows) {
    SCOPED_TRACE(row.id);
    // Every entry is sent alone, so none of these kinds needs a key type entry beside it to be
    // decoded.
    const auto list = read_all(attributes_body(1, entry(row.id, value)));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].kind(), row.kind);
  }
}

TEST(GetAllAttributes, ModulusEntriesFollowTheKeyType) {
  // A zero byte, C1 and 255 more bytes make 257. Without the leading zero that is 256 bytes, or
  // 2048 bits, which matches the 00000800 sent as the modulus size.
  const ByteVec modulus = concat({hex("00 C1"), ByteVec(255, 0x11)});
  // The key type is sent last but returned first. The modulus entries cannot be interpreted until
  // it is known, so their order in the reply must not matter.
  auto rsa =
      read_all(attributes_body(3, concat({entry(288, modulus), entry(289, hex("00000800")), entry(256, hex("00"))})));
  ASSERT_EQ(rsa.size(), 3u);
  EXPECT_EQ(rsa[0], ReadAttribute::KeyType(core::KeyType::Rsa));
  EXPECT_EQ(rsa[1],
            ReadAttribute::Modulus(core::BigEndianUnsignedBigInteger(ByteVec(modulus.begin() + 1, modulus.end()))));
  EXPECT_EQ(rsa[2], ReadAttribute::ModulusBits(2048));

  // For an AES key (1F) both modulus entries are dropped, which leaves just the key type.
  auto secret =
      read_all(attributes_body(3, concat({entry(256, hex("1F")), entry(288, modulus), entry(289, hex("00000800"))})));
  EXPECT_EQ(secret.size(), 1u);

  const ByteVec point =
      hex("04 6B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296"
          "4FE342E2FE1A7F9B8EE7EB4A7C0F9E162BCE33576B315ECECBB6406837BF51F5");
  const ByteVec der = concat({hex("04 41"), point});
  auto p256 = support::curve_ec_params(support::CurveId::Prime256v1);
  // The point may be stored bare or already wrapped in DER. Both must come back as the same DER
  // form, and the wrapped one must not be wrapped twice. The size word 19F is 415, the number of
  // P-256.
  for (const auto& stored : {point, der}) {
    auto ec =
        read_all(attributes_body(3, concat({entry(256, hex("03")), entry(289, hex("0000019F")), entry(288, stored)})));
    ASSERT_EQ(ec.size(), 3u);
    EXPECT_EQ(ec[1], ReadAttribute::EcParams(ByteVec(p256.begin(), p256.end())));
    EXPECT_EQ(ec[2], ReadAttribute::EcPoint(der));
  }
  // 1A0 is 416, which names no curve. For an EC key this fails the reply and does not drop the
  // entry.
  auto unknown_curve = get_all_attributes::process_response(
      all_reply(attributes_body(2, concat({entry(256, hex("03")), entry(289, hex("000001A0"))}))));
  ASSERT_FALSE(unknown_curve);
  EXPECT_EQ(unknown_curve.error(), FirmwareErrorKind::HsmResponseProcessing);
}

TEST(GetAllAttributes, SubTemplates) {
  // The total covers the 12 header bytes and the entries, as in the objects that key templates
  // send.
  auto object = [](std::uint32_t count, ByteVec entries) {
    const auto total = static_cast<std::uint32_t>(12 + entries.size());
    return concat({be32(0), be32(count), be32(total), std::move(entries)});
  };
  // The capture has to exist before the reply is read, because the warnings are written during
  // decoding.
  LogCapture logs;
  // Values inside a sub-template are text, unlike the binary ones around it. "1" is read as true,
  // but "1" with a newline is refused, so that entry alone is dropped with a warning. The unknown
  // type 385 removes its whole sub-template, yet the rest of the reply is still returned.
  auto list = read_all(attributes_body(
      2, concat({entry(0x40000211,
                       object(2, concat({entry(1, command_text_bytes("1")), entry(0x108, command_text_bytes("1\n"))}))),
                 entry(0x40000212, object(1, entry(385, hex("04"))))})));
  ASSERT_EQ(list.size(), 1u) << "a sub-template with an unknown entry type is left out";
  EXPECT_EQ(list[0], ReadAttribute::WrapTemplate({ReadAttribute::Token(true)}));
  EXPECT_TRUE(logs.contains(log::Level::Warn, "Invalid attribute type in sub-template: 385"));
  EXPECT_TRUE(logs.contains(log::Level::Warn, "Invalid attribute value in sub-template for attribute type: 264."));
}

// --- set attribute ---------------------------------------------------------------

TEST(SetAttribute, TypeCodeAndValueBytes) {
  struct Case {
    Attribute attribute;
    std::uint32_t type;
    ByteVec value;
  };
  // These forms differ from template entries. A label goes out without its zero byte, while an id
  // gains one. Booleans are a digit and a zero byte, 2048 is a 32-bit word, and a size takes eight
  // bytes. SignRecover can be set here although it has no template entry.
  for (const auto& c : std::vector<Case>{
           {Attribute::Label("abc"), 0x3, hex("61 62 63")},
           {Attribute::Id(hex("01 02")), 0x102, hex("01 02 00")},
           {Attribute::Decrypt(true), 0x105, hex("31 00")},
           {Attribute::SignRecover(false), 0x109, hex("30 00")},
           {Attribute::ModulusBits(2048), 0x121, hex("00000800")},
           {Attribute::Size(32), 0x161, hex("00000000 00000020")},
           {Attribute::ObjectClass(core::ObjectClass::PrivateKey), 0x0, hex("00000003")},
           {Attribute::KeyType(core::KeyType::Aes), 0x100, hex("0000001F")},
           {Attribute::WrapTemplate({}), 0x40000211, hex("00000000 00000000 0000000C")},
       }) {
    auto request = set_attribute::create_request(1, 0x55, c.attribute);
    ASSERT_TRUE(request) << c.attribute.debug_string();
    EXPECT_EQ(request->header().opcode, 21);
    auto body = decode_body(request->payload_slice());
    // The request has three inputs: the fixed part with the object number at byte 24, the type
    // with the value length, and the value. The length includes an added zero byte, so the id 01
    // 02 is announced as 3.
    ASSERT_EQ(body.input_bytes.size(), 3u) << c.attribute.debug_string();
    EXPECT_EQ(be64(body.input_bytes[0], 24), 0x55u);
    EXPECT_EQ(body.input_bytes[1], concat({be32(c.type), be32(static_cast<std::uint32_t>(c.value.size()))}));
    EXPECT_EQ(body.input_bytes[2], c.value) << c.attribute.debug_string();
  }
  // The longest accepted label has 127 bytes. The refusals below start at 128.
  EXPECT_TRUE(set_attribute::create_request(1, 1, Attribute::Label(std::string(127, 'a'))));
}

TEST(SetAttribute, Refusals) {
  struct Case {
    Attribute attribute;
    std::string text;
  };
  // Label length and zero bytes are checked with errors of their own. A quorum value can be read
  // through the other commands but not set through this one, and a refused kind inside a wrap
  // template is reported with the inner error unchanged.
  for (const auto& c : std::vector<Case>{
           {Attribute::Label(std::string(128, 'a')), "Value of attribute Label(\"" + std::string(128, 'a') +
                                                         "\") with length 128 is too large for SetAttribute of QV1."},
           {Attribute::Label(std::string("a\0b", 3)), "Invalid label: label contains null bytes"},
           {Attribute::ObjectClass(core::ObjectClass::Certificate), "Unsupported Object Class Certificate"},
           {Attribute::Copyable(true), "Attribute Copyable(true) is not supported in SetAttribute of QV1"},
           {Attribute::ManageKeyQuorumValue(1),
            "Attribute ManageKeyQuorumValue(1) is not supported in SetAttribute of QV1"},
           {Attribute::WrapTemplate({Attribute::Subject({})}), "Provider does not support Attribute: Subject([])"},
       }) {
    auto request = set_attribute::create_request(1, 1, c.attribute);
    ASSERT_FALSE(request) << c.text;
    EXPECT_EQ(request.error().to_string(), c.text);
  }
  // 8152 value bytes and the zero byte exceed what the encoder sends.
  auto too_long = set_attribute::create_request(1, 1, Attribute::Value(ByteVec(8152, 1)));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().to_string(),
            "IE000: SetAttribute request creation failed with internal error: Unahndled response code received from "
            "qv1_api. Response code: 1073742386");
}

TEST(SetAttribute, ReplyChecksStatusThenSubHeader) {
  // Success needs both codes to be zero. The 9F is placed in each position in turn, with the other
  // left at zero, to show that neither check covers for the other.
  EXPECT_TRUE(set_attribute::process_response(reply(0, sub_header(0))));
  EXPECT_FALSE(set_attribute::process_response(reply(0, sub_header(0x9F))));
  EXPECT_FALSE(set_attribute::process_response(reply(0x9F, sub_header(0))));
}

}  // namespace
}  // namespace quillon::wire
