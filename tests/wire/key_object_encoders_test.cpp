#include "tests/common/log_capture.hpp"
#include "tests/wire/request_body.hpp"
#include "wire/encoders/key_object.hpp"
#include "wire/return_values.hpp"

#include <gtest/gtest.h>

namespace quillon::wire {
namespace {

using quillon::testing::LogCapture;
using testing::be32;
using testing::be64;
using testing::code_of;
using testing::decode_body;
using testing::encode;

std::vector<std::uint8_t> bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

TEST(FindKeys, ByHandleCarriesTheLowHandleBitsAsStartIndex) {
  std::uint32_t count = 1;
  auto request = encode([&](encoded_request* r) {
    return Qox2FindKeyFromIndex3(0x02000003, 0, 0x100000005u, KeyClass::ANY, _KeyType::KEY_TYPE_ANY, 255, {},
                                 ReplyBuffer::Given, &count, r);
  });
  ASSERT_TRUE(request);
  auto body = decode_body(request->payload_slice());
  EXPECT_EQ(request->header().opcode, 191);
  EXPECT_EQ(body.input_sizes(), (std::vector<std::uint16_t>{20, 12, 30}));
  EXPECT_EQ(body.output_sizes(), (std::vector<std::uint16_t>{24, 8}));
  const auto& find = body.input_bytes[0];
  EXPECT_EQ(be64(find, 0), 5u);
  EXPECT_EQ(be32(find, 12), 0x02000003u);
  EXPECT_EQ(be32(find, 16), 2u);  // scope from bits 24-29 of the session
  EXPECT_EQ(body.input_bytes[1], (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 42}));
  EXPECT_EQ(body.input_bytes[2][8], '1');
  EXPECT_EQ(body.param1, 62);
  EXPECT_EQ(body.reserved_word, 120u);
}

TEST(FindKeys, CriteriaChecks) {
  std::uint32_t count = 1;
  auto find = [&](std::uint32_t cls, std::uint32_t type, OptBytes label) {
    return code_of([&](encoded_request* r) {
      return Qox2FindKeyFromIndex3(1, 0, 0, cls, type, 255,
                                   {std::nullopt, std::nullopt, std::nullopt, label, std::nullopt}, ReplyBuffer::Given,
                                   &count, r);
    });
  };
  const auto publik = bytes("PuBlIc"), priv = bytes("private"), other = bytes("mine");
  EXPECT_EQ(find(KeyClass::ANY, _KeyType::KEY_TYPE_ANY, ByteSpan(publik)), codes::ERR_TRY_OTHER_LABEL);
  EXPECT_EQ(find(KeyClass::ANY, _KeyType::KEY_TYPE_ANY, ByteSpan(priv)), codes::ERR_TRY_OTHER_LABEL);
  EXPECT_EQ(find(KeyClass::ANY, _KeyType::KEY_TYPE_ANY, ByteSpan(other)), 0u);
  EXPECT_EQ(find(1, _KeyType::KEY_TYPE_ANY, std::nullopt), codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(find(KeyClass::SECRET_KEY, 2, std::nullopt), codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(find(KeyClass::SECRET_KEY, _KeyType::KEY_TYPE_AES, std::nullopt), 0u);
}

TEST(FindKeys, TemplateLimitsAndOpcode205Layout) {
  std::uint32_t count = 0;
  const std::uint64_t context = 0xABCDEF;
  std::vector<std::uint8_t> tmpl{0, 0, 0, 3, 0, 0, 0, 1, 'k'};
  auto request = encode([&](encoded_request* r) {
    return Qox2FindKeyFromIndexAsCountPkcs(7, 9, 3, ByteSpan(tmpl), ReplyBuffer::Given, &count, &context, r);
  });
  ASSERT_TRUE(request);
  auto body = decode_body(request->payload_slice());
  EXPECT_EQ(request->header().opcode, 205);
  EXPECT_EQ(request->header().op_ctx, 0xABCDEFu);
  EXPECT_EQ(be32(body.input_bytes[0], 0), 3u);
  EXPECT_EQ(be32(body.input_bytes[0], 4), 0u);
  EXPECT_EQ(be32(body.input_bytes[0], 16), 9u);
  EXPECT_EQ(be32(body.input_bytes[1], 4), 1u);
  EXPECT_EQ(body.output_sizes(), (std::vector<std::uint16_t>{24, 256}));

  std::uint32_t many = 1100;
  auto limit = [&](std::size_t size) {
    std::vector<std::uint8_t> t(size, 0);
    return code_of([&](encoded_request* r) {
      return Qox2FindKeyWithTemplateCommon(1, 205, 0, 0, ByteSpan(t), 0, ReplyBuffer::Given, &many, nullptr, r);
    });
  };
  EXPECT_EQ(limit(8160), 0u);
  EXPECT_EQ(limit(8161), codes::ERR_INPUT_TOO_BIG);
  std::vector<std::uint8_t> broken{0, 0, 0, 3, 0, 0, 0, 1, 'a', 0, 0, 0, 3, 0, 0, 0, 1, 'b'};
  EXPECT_EQ(code_of([&](encoded_request* r) {
              return Qox2FindKeyFromIndexAsCountPkcs(7, 0, 0, ByteSpan(broken), ReplyBuffer::Given, &count, nullptr, r);
            }),
            codes::ERR_INVALID_INPUT_PARAMS);
}

TEST(FindKeys, AllKeys) {
  std::uint32_t count = 5000;
  auto request = encode([&](encoded_request* r) {
    return Qox2FindAllKeysCommon(1, 206, 10, 0, ReplyBuffer::Given, ReplyBuffer::Given, &count, r);
  });
  ASSERT_TRUE(request);
  EXPECT_EQ(count, 980u);
  auto body = decode_body(request->payload_slice());
  EXPECT_EQ(request->header().opcode, 206);
  EXPECT_EQ(body.output_sizes(), (std::vector<std::uint16_t>{24, 8820}));
  EXPECT_EQ(be32(body.input_bytes[0], 0), 10u);
  std::uint32_t zero = 0;
  auto empty = encode([&](encoded_request* r) {
    return Qox2FindAllKeysCommon(1, 206, 0, 0, ReplyBuffer::Given, ReplyBuffer::Given, &zero, r);
  });
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(decode_body(empty->payload_slice()).output_sizes(), (std::vector<std::uint16_t>{24}));
  EXPECT_EQ(code_of([&](encoded_request* r) {
              return Qox2FindAllKeysCommon(1, 206, 102400, 0, ReplyBuffer::Given, ReplyBuffer::Given, &zero, r);
            }),
            codes::ERR_INVALID_INPUT_PARAMS);
}

TEST(KeyHandleCommands, ShortHandleInTheBlockAndFullHandleWhereCarried) {
  struct Case {
    std::string name;
    std::function<std::uint32_t(encoded_request*)> call;
    std::uint16_t opcode;
    std::uint64_t key_handle;
    std::uint32_t word, word2;
    std::uint16_t output;
  };
  const std::uint32_t n = 1;
  const std::vector<std::uint32_t> sessions{0x11};
  const std::vector<Case> cases{
      {"delete", [](encoded_request* r) { return Qox2DeleteKeyCommon(1, 0x08000001, r); }, 17, 0x08000001, 0, 0, 16},
      {"tombstone", [](encoded_request* r) { return Qox2TombstoneKeyCommon(1, 0x08000001, r); }, 45, 0, 0, 0, 16},
      {"key info", [&](encoded_request* r) { return Qox2GetKeyInfoCommon(1, 0x08000001, &n, &n, &n, r, 2); }, 16,
       0x08000001, 2, 0, 72},
      {"share", [&](encoded_request* r) { return Qox2ShareKeyCommon(1, 0x08000001, 1, sessions, {}, r); }, 18,
       0x08000001, 0, 1, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = encode(c.call);
    ASSERT_TRUE(request);
    auto body = decode_body(request->payload_slice());
    EXPECT_EQ(request->header().opcode, c.opcode);
    EXPECT_EQ(request->header().req_type, 1);
    EXPECT_EQ(body.key_handle, c.key_handle);
    EXPECT_EQ(be64(body.input_bytes[0], 24), 1u);
    EXPECT_EQ(be32(body.input_bytes[0], 8), c.word);
    EXPECT_EQ(be32(body.input_bytes[0], 16), c.word2);
    EXPECT_EQ(body.output_sizes(), (std::vector<std::uint16_t>{c.output}));
  }
  EXPECT_EQ(code_of([&](encoded_request* r) { return Qox2GetKeyInfoCommon(1, 1, &n, nullptr, &n, r, 2); }),
            codes::ERR_INVALID_INPUT_PARAMS);
}

TEST(KeyHandleCommands, ShareSections) {
  const std::vector<std::uint32_t> sessions{0x01020304};
  const std::vector<std::uint16_t> users{7, 9};
  auto request = encode([&](encoded_request* r) { return Qox2ShareKeyCommon(1, 5, 0, sessions, users, r); });
  ASSERT_TRUE(request);
  const std::vector<std::uint8_t> expected{'s', 'e', 's', 's', 'n', 's', ':', 0, 1, 1, 2, 3, 4,
                                           'u', 's', 'e', 'r', 's', ':', 0,   0, 2, 0, 7, 0, 9};
  EXPECT_EQ(decode_body(request->payload_slice()).input_bytes[1], expected);
  const std::vector<std::uint16_t> nine(9, 1);
  EXPECT_EQ(code_of([&](encoded_request* r) { return Qox2ShareKeyCommon(1, 5, 1, {}, nine, r); }),
            codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(code_of([&](encoded_request* r) { return Qox2ShareKeyCommon(1, 5, 1, {}, {}, r); }),
            codes::ERR_INVALID_INPUT_PARAMS);
}

TEST(AttributeCommands, GetOneGetAllSet) {
  const std::uint32_t length = 100;
  auto one = encode([&](encoded_request* r) {
    return Qox2GetAttributeCommon(1, 0x1122334455667788u, 0x162, 1, ReplyBuffer::Given, &length, r);
  });
  ASSERT_TRUE(one);
  auto body = decode_body(one->payload_slice());
  EXPECT_EQ(one->header().opcode, 19);
  EXPECT_EQ(body.input_sizes(), (std::vector<std::uint16_t>{40}));
  EXPECT_EQ(be32(body.input_bytes[0], 16), 0x1400u);
  EXPECT_EQ(be64(body.input_bytes[0], 24), 0x1122334455667788u);
  EXPECT_EQ(be32(body.input_bytes[0], 32), 0x162u);
  EXPECT_EQ(body.output_sizes(), (std::vector<std::uint16_t>{20, 100}));
  auto probe = encode(
      [&](encoded_request* r) { return Qox2GetAttributeCommon(1, 1, 0x162, 0, ReplyBuffer::Absent, &length, r); });
  ASSERT_TRUE(probe.has_value());
  EXPECT_EQ(probe->header().opcode, 20);
  EXPECT_EQ(be32(decode_body(probe->payload_slice()).input_bytes[0], 16), 0x0400u);
  EXPECT_EQ(decode_body(probe->payload_slice()).output_sizes(), (std::vector<std::uint16_t>{20}));

  auto all =
      encode([&](encoded_request* r) { return Qox2GetAllAttributesCommon(1, 9, 0, ReplyBuffer::Given, &length, r); });
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->header().opcode, 34);
  EXPECT_EQ(decode_body(all->payload_slice()).input_sizes(), (std::vector<std::uint16_t>{32}));
  EXPECT_EQ(decode_body(all->payload_slice()).output_sizes(), (std::vector<std::uint16_t>{20, 100}));
  EXPECT_EQ(
      code_of([&](encoded_request* r) { return Qox2GetAllAttributesCommon(1, 9, 0, ReplyBuffer::Given, nullptr, r); }),
      codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(Qox2GetAllAttributes2(1, 9, ReplyBuffer::Given, &length), codes::ONDREL_INVALID_MSG);

  const auto label = bytes("label");
  auto set = encode([&](encoded_request* r) { return Qox2SetAttribute(1, 9, 3, ByteSpan(label), r); });
  ASSERT_TRUE(set.has_value());
  auto set_body = decode_body(set->payload_slice());
  EXPECT_EQ(set->header().opcode, 21);
  EXPECT_EQ(set_body.input_bytes[1], (std::vector<std::uint8_t>{0, 0, 0, 3, 0, 0, 0, 5}));
  EXPECT_EQ(set_body.input_bytes[2], label);
  const std::vector<std::uint8_t> big(8153, 1), fits(8152, 1);
  EXPECT_EQ(code_of([&](encoded_request* r) { return Qox2SetAttribute(1, 9, 3, ByteSpan(big), r); }),
            codes::ERR_INPUT_TOO_BIG);
  EXPECT_EQ(code_of([&](encoded_request* r) { return Qox2SetAttribute(1, 9, 3, ByteSpan(fits), r); }), 0u);
}

TEST(KeyHash, DigestLengthByHashKind) {
  const std::vector<std::pair<std::uint8_t, std::uint16_t>> cases{
      {1, 16}, {2, 20}, {3, 32}, {4, 48}, {5, 64}, {6, 28}, {7, 16}, {8, 32}, {9, 48}, {10, 64}, {11, 28}, {12, 0}};
  for (auto [kind, length] : cases) {
    auto request =
        encode([&](encoded_request* r) { return Qox2GetPartnSingleKeyHandleHash(1, 77, kind, ReplyBuffer::Given, r); });
    ASSERT_TRUE(request);
    auto body = decode_body(request->payload_slice());
    EXPECT_EQ(body.output_sizes(), (std::vector<std::uint16_t>{16, length})) << int(kind);
    EXPECT_EQ(body.input_bytes[0][32], kind);
    EXPECT_EQ(body.key_handle, 77u);
  }
  EXPECT_EQ(
      code_of([](encoded_request* r) { return Qox2GetPartnSingleKeyHandleHash(1, 77, 3, ReplyBuffer::Absent, r); }),
      codes::ERR_INVALID_INPUT_PARAMS);
}

TEST(MaskedObjects, ExtractAndInsert) {
  auto extract = encode([](encoded_request* r) {
    return Qox2ExtractMaskedObjectCommon(1, 129, 0x55, 1, ReplyBuffer::Absent, nullptr, r, 2);
  });
  ASSERT_TRUE(extract);
  auto body = decode_body(extract->payload_slice());
  EXPECT_EQ(extract->header().opcode, 129);
  EXPECT_EQ(body.output_sizes(), (std::vector<std::uint16_t>{20, 8172}));
  EXPECT_EQ(body.output_length, 8192);
  EXPECT_EQ(body.input_bytes[0][16], 1);
  EXPECT_EQ(body.input_bytes[0][20], 1);
  EXPECT_EQ(body.key_handle, 0x55u);

  const std::uint64_t zero = 0;
  auto insert = [&](std::size_t size, std::uint16_t opcode = 241, std::uint64_t handle = 0, std::uint32_t force = 0) {
    std::vector<std::uint8_t> blob(size, 3);
    return code_of(
        [&](encoded_request* r) { return Qox2InsertMaskedObjectCommon(1, opcode, &handle, ByteSpan(blob), force, r); });
  };
  EXPECT_EQ(insert(24), 0u);
  EXPECT_EQ(insert(20), codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(insert(0), codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(insert(8152), 0u);
  EXPECT_EQ(insert(8168), codes::ERR_INPUT_TOO_BIG);
  EXPECT_EQ(insert(24, 241, 0x1FFFF), codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(insert(24, 130, 0x1FFFF, 1), 0u);
  EXPECT_EQ(insert(24, 241, 102399), 0u);

  std::vector<std::uint8_t> blob(24, 3);
  auto inserted =
      encode([&](encoded_request* r) { return Qox2InsertMaskedObjectCommon(1, 130, &zero, ByteSpan(blob), 1, r); });
  ASSERT_TRUE(inserted.has_value());
  auto ib = decode_body(inserted->payload_slice());
  EXPECT_EQ(ib.input_sizes(), (std::vector<std::uint16_t>{32, 4, 24}));
  EXPECT_EQ(be32(ib.input_bytes[0], 16), 1u);
  EXPECT_EQ(ib.input_bytes[1], (std::vector<std::uint8_t>{0, 0, 0, 24}));
  EXPECT_EQ(ib.output_sizes(), (std::vector<std::uint16_t>{24}));
}

TEST(ExportPublicKey, Outputs) {
  const std::uint32_t length = 600;
  auto request = encode(
      [&](encoded_request* r) { return Qox2ExportPublicKey2(1, 0x0900000001u, ReplyBuffer::Given, &length, r); });
  ASSERT_TRUE(request);
  auto body = decode_body(request->payload_slice());
  EXPECT_EQ(request->header().opcode, 31);
  EXPECT_EQ(request->header().req_type, 0);
  EXPECT_EQ(be64(body.input_bytes[0], 24), 0x0900000001u);
  EXPECT_EQ(body.key_handle, 0x0900000001u);
  EXPECT_EQ(body.output_sizes(), (std::vector<std::uint16_t>{16, 600, 1}));
}

TEST(KeyObjectRecords, WrapperKeyInfoAndConversions) {
  const std::vector<std::uint8_t> data{9, 9};
  auto wrapper = Object::new_as_wrapper(3, data);
  ASSERT_TRUE(wrapper);
  EXPECT_EQ(wrapper->to_vec(), (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 14, 9, 9}));
  LogCapture logs;
  EXPECT_FALSE(Object::wrapper_header(1, 0xFFFFFFF4u));
  EXPECT_TRUE(Object::wrapper_header(1, 0xFFFFFFF3u));
  EXPECT_TRUE(logs.contains(log::Level::Error,
                            "Failed to convert data length 4294967284 into U32. Error: out of range integral type "
                            "conversion attempted"));
  EXPECT_FALSE(Object::wrapper_header(1, SIZE_MAX - 5));

  const std::vector<std::uint32_t> nodes{0, 3, 32};
  auto info = korv_d2s_key_info::new_key_info(korv_d2s_key_info::kCacheAdd, 0x0102, nodes);
  EXPECT_TRUE(logs.contains(log::Level::Warn, "KS001 Unrecognized node ID: 32. Skipping key sync for this node."));
  auto record = info->to_bytes();
  EXPECT_EQ(record[0], 0x02);
  EXPECT_EQ(record[1], 0x01);
  EXPECT_EQ(testing::le32(record, 16), 0u);
  EXPECT_EQ(testing::le32(record, 20), 0xFFFFFFFFu);
  EXPECT_EQ(testing::le32(record, 28), 3u);
  EXPECT_EQ(record[144], 1);
  auto only_unknown = korv_d2s_key_info::new_key_info(2, 1, std::vector<std::uint32_t>{32});
  EXPECT_TRUE(std::all_of(only_unknown->node_slots.begin(), only_unknown->node_slots.end(),
                          [](std::uint32_t s) { return s == 0xFFFFFFFF; }));

  EXPECT_EQ(_KeyType::from_i64(31)->value, 31u);
  EXPECT_EQ(_KeyType::from_i64(0xFFFFFFFF)->value, 0xFFFFFFFFu);
  EXPECT_FALSE(_KeyType::from_i64(2));
  EXPECT_FALSE(_KeyType::from_attribute_i64(0xFFFFFFFF));
  EXPECT_FALSE(_KeyType::from_attribute_i64(0x80000000));
  EXPECT_TRUE(_KeyType::from_attribute_i64(21));
  EXPECT_EQ(hash_type_to_u32(HashType::SHA224_TYPE), 6u);
  hash_type::ConversionError error(hash_type::ConversionFailed{HashType::SHA1_TYPE});
  EXPECT_EQ(error.to_string(), "Hash type SHA1_TYPE could not be converted to a u32.");
  EXPECT_EQ(error.debug_string(), "ConversionFailed(SHA1_TYPE)");
  EXPECT_EQ(WrapperInitializationError(WrapperInitializationError::DataLengthTooLarge{}).to_string(),
            "The length of data is too large");
}

// The vendor's hash numbers and their digest lengths, as its request library
// lists them; the SHA ones come from the digests' rows.
TEST(KeyObjectEncoders, HashNumbersAndDigestLengths) {
  EXPECT_EQ(hash_type_to_u32(HashType::SHA1_TYPE), 2u);
  EXPECT_EQ(hash_type_to_u32(HashType::SHA256_TYPE), 3u);
  EXPECT_EQ(hash_type_to_u32(HashType::SHA384_TYPE), 4u);
  EXPECT_EQ(hash_type_to_u32(HashType::SHA512_TYPE), 5u);
  EXPECT_EQ(hash_type_to_u32(HashType::SHA224_TYPE), 6u);
  const std::uint32_t lengths[] = {0, 16, 20, 32, 48, 64, 28, 16, 32, 48, 64, 28, 0, 0};
  for (std::uint32_t hash = 0; hash < std::size(lengths); ++hash) {
    EXPECT_EQ(hash_digest_length(hash), lengths[hash]) << hash;
  }
  EXPECT_EQ(hash_digest_length(0xFFFFFFFF), 0u);
}

// Whole packet heads, worked out by hand: delete names the key in the body
// header, tombstone does not.
TEST(KeyObjectEncoders, WholePacketHeads) {
  const testing::PacketHeadGolden goldens[] = {
      {"delete", [](encoded_request* r) { return Qox2DeleteKeyCommon(0x40000002, 0x123456789A, r); },
       "00000000 00000000 02000000 00000000 5400 1000 1100 0000 0000000000000000 ffffffffffffffff 0000000000000000 "
       "56 00 00 01 00 00 00 00",
       "00 01 01 00 2000 1000 2000 1000 0000 0000 00000000 78000000 0000000000000000 9a78563412000000"},
      {"tombstone", [](encoded_request* r) { return Qox2TombstoneKeyCommon(0x40000002, 0x123456789A, r); },
       "00000000 00000000 02000000 00000000 5400 1000 2d00 0000 0000000000000000 ffffffffffffffff 0000000000000000 "
       "56 00 00 01 00 00 00 00",
       "00 01 01 00 2000 1000 2000 1000 0000 0000 00000000 78000000 0000000000000000 0000000000000000"},
  };
  testing::expect_packet_heads(goldens);
}

}  // namespace
}  // namespace quillon::wire
