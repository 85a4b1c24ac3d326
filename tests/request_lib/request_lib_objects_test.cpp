#include "request_lib/daemon_client.hpp"
#include "request_lib/objects.hpp"
#include "tests/request_lib/request_lib_transport.hpp"
#include "wire/encoders/key_object.hpp"
#include "wire/return_values.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <tuple>

namespace quillon::request_lib {
namespace {

using testing::be32;
using testing::be64;
using testing::FakeTransport;
using testing::status_reply;

TEST(ObjectCommands, HandleHashLayoutAndValue) {
  struct Case {
    std::uint8_t index;
    std::uint16_t digest;
  };
  for (const auto& c : std::vector<Case>{{3, 32}, {5, 64}, {6, 28}, {11, 28}, {0, 0}, {12, 0}}) {
    SCOPED_TRACE(int{c.index});
    FakeTransport transport(status_reply(0));
    std::array<std::uint8_t, 64> hash{};
    std::uint64_t value = 0x0000000100000002;
    EXPECT_EQ(Qox2GetPartnHandlesHashNew(0xC0000004, c.index, hash, &value, 1), 0u);
    const auto& sent = transport.sent.at(0);
    EXPECT_EQ(sent.header.opcode, 32);
    const auto& block = sent.body.input_bytes[0];
    EXPECT_EQ(std::vector<std::uint8_t>(block.begin(), block.begin() + 8),
              (std::vector<std::uint8_t>{0, 0, 0, 2, 0, 0, 0, 1}));
    EXPECT_EQ(be32(block, 8), 1u);
    EXPECT_EQ(be32(block, 12), 4u);
    EXPECT_EQ(block[20], c.index);
    EXPECT_EQ(sent.body.output_sizes(), (std::vector<std::uint16_t>{16, c.digest}));
    EXPECT_EQ(sent.body.param2, 16 + c.digest);
  }
  std::uint64_t value = 0;
  FakeTransport transport([](request_lib::DirectCall& call) {
    call.outputs[0][7] = 9;   // ulFlags
    call.outputs[0][11] = 3;  // ulTotalSize
    return 0u;
  });
  std::array<std::uint8_t, 32> hash{};
  EXPECT_EQ(Qox2GetPartnVersionBasedKeysHash(1, 3, hash, &value, 1), 0u);
  EXPECT_EQ(value, 0x0000000300000009u);
  EXPECT_EQ(Qox2GetPartnHandlesHashNew(1, 3, std::nullopt, &value, 0), codes::ERR_INVALID_INPUT_PARAMS);
}

TEST(ObjectCommands, DeleteTombstoneGoesToTheKeysNode) {
  EXPECT_EQ(Qox2DeleteTombstoneKey(1, 5), 0x40000040u);  // no threads table
}

TEST(ObjectCommands, FindVariantsPickTheirOpcode) {
  FakeTransport transport;
  std::uint32_t count = 4;
  find_criteria criteria;
  EXPECT_EQ(Qox2FindKey(1, criteria, ReplyBuffer::Given, &count), 0u);
  EXPECT_EQ(Qox2FindKeyFromIndex(1, criteria, 7, ReplyBuffer::Given, &count), 0u);
  EXPECT_EQ(Qox2FindKeyFromIndexAsCount(1, criteria, 7, ReplyBuffer::Given, &count), 0u);
  EXPECT_EQ(Qox2FindAllKeys(1, 0, &count), 0u);
  const std::vector<std::uint8_t> value{1, 2};
  std::uint32_t request_id = 9;
  EXPECT_EQ(Qox2FindKey2(1, criteria, ByteSpan(value), ReplyBuffer::Given, &count), 0u);
  EXPECT_EQ(Qox2FindKeyFromIndex4(1, criteria, 7, ByteSpan(value), ReplyBuffer::Given, &count, &request_id), 0u);
  EXPECT_EQ(Qox2FindKeyFromIndex5(1, criteria, 7, ByteSpan(value), std::nullopt, ReplyBuffer::Given, &count, nullptr),
            0u);
  EXPECT_EQ(Qox2FindKeyFromIndexAsCount3(1, criteria, 7, ByteSpan(value), ReplyBuffer::Given, &count, nullptr), 0u);
  EXPECT_EQ(request_id, 0u);
  std::vector<std::uint16_t> opcodes;
  for (const auto& s : transport.sent) opcodes.push_back(s.header.opcode);
  EXPECT_EQ(opcodes, (std::vector<std::uint16_t>{22, 191, 205, 243, 22, 191, 191, 205}));
  // The value does not enter the request.
  EXPECT_EQ(transport.sent[4].body.input_bytes, transport.sent[0].body.input_bytes);
  EXPECT_EQ(Qox2FindKeyCommon(1, 23, criteria, 0, ReplyBuffer::Given, &count, nullptr, nullptr),
            codes::ERR_INVALID_OPCODE);
  const std::vector<std::uint8_t> label{'P', 'r', 'i', 'v', 'a', 't', 'e'};
  criteria.search_values[3] = ByteSpan(label);
  EXPECT_EQ(Qox2FindKey(1, criteria, ReplyBuffer::Given, &count), codes::ERR_TRY_OTHER_LABEL);
}

TEST(ObjectCommands, MoreFindVariants) {
  FakeTransport transport;
  std::uint32_t count = 4, request_id = 0;
  find_criteria criteria;
  // A find template: the sharing count plus one and the quorum value.
  const std::vector<std::uint8_t> find_template{0, 0, 1, 0x71, 0, 0, 0, 2, '1', '\n'};
  const std::vector<std::uint8_t> bad_template{0, 0, 0, 3, 0, 0, 0, 1, 'a', 0, 0, 0, 3, 0, 0, 0, 1, 'b'};
  struct Case {
    const char* name;
    std::function<std::uint32_t()> call;
    std::uint16_t opcode;
  };
  const std::vector<Case> cases{
      {"from index 2", [&] { return Qox2FindKeyFromIndex2(1, criteria, 7, ReplyBuffer::Given, &count, &request_id); },
       191},
      {"as count 2",
       [&] { return Qox2FindKeyFromIndexAsCount2(1, criteria, 7, ReplyBuffer::Given, &count, &request_id); }, 205},
      {"3", [&] { return Qox2FindKey3(1, criteria, ReplyBuffer::Given, &count, nullptr); }, 22},
      {"as count, template",
       [&] {
         return Qox2FindKeyFromIndexAsCountTemplate(1, 7, ByteSpan(find_template), 1, ReplyBuffer::Given, &count,
                                                    nullptr, &request_id);
       },
       205},
      {"pkcs", [&] { return Qox2FindKeyPkcs(1, 0, ByteSpan(find_template), ReplyBuffer::Given, &count); }, 22},
      {"pkcs from index",
       [&] { return Qox2FindKeyFromIndexPkcs(1, 0, 7, ByteSpan(find_template), ReplyBuffer::Given, &count); }, 191},
      {"all from index",
       [&] { return Qox2FindAllKeysFromIndex(1, 7, 0, ReplyBuffer::Given, ReplyBuffer::Given, &count); }, 242},
      {"all from index as count",
       [&] { return Qox2FindAllKeysFromIndexAsCount(1, 7, 0, ReplyBuffer::Given, ReplyBuffer::Given, &count); }, 206},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(c.call(), 0u) << c.name;
    EXPECT_EQ(transport.sent.back().header.opcode, c.opcode) << c.name;
  }
  EXPECT_EQ(transport.sent.size(), cases.size());
  // A template the search check refuses (two labels) is not sent.
  EXPECT_EQ(Qox2FindKeyPkcs(1, 0, ByteSpan(bad_template), ReplyBuffer::Given, &count), codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(transport.sent.size(), cases.size());
}

TEST(ObjectCommands, MaskedObjectsHashesAndSharingByTable) {
  std::vector<std::uint8_t> hash(64);
  const std::uint32_t size = 512;
  const std::uint64_t value = 0;
  const std::uint64_t handle = 0x100;
  const std::vector<std::uint8_t> object(24, 0x0B);  // 8 + 16: a whole number of blocks
  const std::vector<std::uint32_t> sessions{2};
  const std::vector<std::uint16_t> users{3};
  struct Case {
    const char* name;
    std::function<std::uint32_t()> call;
    std::uint16_t opcode;
  };
  const std::vector<Case> cases{
      {"extract", [&] { return Qox2ExtractMaskedObject(1, 5, 0, ReplyBuffer::Given, &size); }, 129},
      {"extract with user information",
       [&] { return Qox2ExtractMaskedObjectWithUserInfo(1, 5, ReplyBuffer::Given, &size, &value); }, 240},
      {"extract for 3.x", [&] { return Qox2ExtractMaskedObjectFor3X(1, 5, 0, ReplyBuffer::Given, &size, 1); }, 129},
      {"insert", [&] { return Qox2InsertMaskedObject(1, &handle, object, 0); }, 130},
      {"insert with user information",
       [&] { return Qox2InsertMaskedObjectWithUserInfo(1, &handle, object, 0, &value); }, 241},
      {"key handles hash", [&] { return Qox2GetPartnKeyHandlesHash(1, 2, std::span(hash)); }, 32},
      {"user handles hash", [&] { return Qox2GetPartnUserHandlesHash(1, 2, std::span(hash)); }, 32},
      {"single user hash", [&] { return Qox2GetPartnSingleUserHandleHash(1, 7, 2, ReplyBuffer::Given); }, 52},
      {"single key hash by version",
       [&] { return Qox2GetPartnVersionBasedSingleKeyHash(1, 7, 2, ReplyBuffer::Given, &value); }, 52},
      {"share", [&] { return Qox2ShareKey(1, 5, 1, sessions, users, nullptr); }, 18},
      {"public key", [&] { return Qox2ExportPublicKey(1, 5, ReplyBuffer::Given, &size, nullptr); }, 31},
      {"all attributes", [&] { return Qox2GetAllAttributes(1, 5, ReplyBuffer::Given, &size); }, 34},
      {"one attribute", [&] { return Qox2GetAttribute(1, 5, 3, ReplyBuffer::Given, &size); }, 19},
  };
  for (const auto& c : cases) {
    FakeTransport transport;
    ASSERT_EQ(c.call(), 0u) << c.name;
    ASSERT_EQ(transport.sent.size(), 1u) << c.name;
    EXPECT_EQ(transport.sent[0].header.opcode, c.opcode) << c.name;
  }
  {
    // The 3.x form marks its format; the kind words tell the hashes apart.
    FakeTransport transport;
    ASSERT_EQ(Qox2ExtractMaskedObjectFor3X(1, 5, 0, ReplyBuffer::Given, &size, 1), 0u);
    ASSERT_EQ(Qox2ExtractMaskedObjectFor3X(1, 5, 0, ReplyBuffer::Given, &size, 0), 0u);
    ASSERT_EQ(Qox2GetPartnKeyHandlesHash(1, 2, std::span(hash)), 0u);
    ASSERT_EQ(Qox2GetPartnUserHandlesHash(1, 2, std::span(hash)), 0u);
    EXPECT_EQ(transport.sent[0].body.input_bytes[0][20], 1);
    EXPECT_EQ(transport.sent[1].body.input_bytes[0][20], 0);
    EXPECT_EQ(be32(transport.sent[2].body.input_bytes[0], 8), 0u);
    EXPECT_EQ(be32(transport.sent[3].body.input_bytes[0], 8), 2u);
  }
}

TEST(AttributeCommands, FlagsAttestationAndOpcodes) {
  struct Case {
    const char* name;
    std::function<std::uint32_t(const std::uint32_t*, OptOut)> call;
    std::uint16_t opcode;
    std::size_t block;
    std::uint32_t flags_word;
  };
  const std::vector<Case> cases{
      {"attribute2",
       [](auto size, OptOut at) { return Qox2GetAttribute2(1, 0x8000005, 3, ReplyBuffer::Given, size, at, nullptr); },
       19, 40, 0x0400},
      {"attribute3",
       [](auto size, OptOut at) {
         return Qox2GetAttribute3(1, 0x8000005, 3, 1, ReplyBuffer::Absent, size, at, nullptr);
       },
       20, 40, 0x1400},
      {"with flags",
       [](auto size, OptOut at) {
         return Qox2GetAttributeWithFlags(1, 0x8000005, 3, 1, ReplyBuffer::Given, size, at, nullptr, 1);
       },
       19, 40, 0x9400},
      {"all3",
       [](auto size, OptOut at) {
         return Qox2GetAllAttributes3(1, 0x8000005, 0, ReplyBuffer::Given, size, at, nullptr);
       },
       34, 32, 0x0400},
      {"all with flags",
       [](auto size, OptOut at) {
         return Qox2GetAllAttributesWithFlags(1, 0x8000005, 1, ReplyBuffer::Absent, size, at, nullptr, 1);
       },
       33, 32, 0x9400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(nullptr, std::nullopt), codes::ERR_INVALID_INPUT_PARAMS);
    const std::uint32_t size = 100;
    std::vector<std::uint8_t> attestation(20 + 100 + 256);
    {
      FakeTransport transport(status_reply(0));
      ASSERT_EQ(c.call(&size, std::nullopt), 0u);
      const auto& sent = transport.sent.at(0);
      EXPECT_EQ(sent.header.opcode, c.opcode);
      const auto& block = sent.body.input_bytes[0];
      ASSERT_EQ(block.size(), c.block);
      EXPECT_EQ(be32(block, 12), 1u);
      EXPECT_EQ(be32(block, 16), c.flags_word);
      EXPECT_EQ(be64(block, 24), 0x8000005u);
      if (c.block == 40) {
        EXPECT_EQ(be32(block, 32), 3u);
      }
      EXPECT_EQ(sent.body.request_flag, 0);

      // The attestation goes behind the declared outputs and needs room for them.
      ASSERT_EQ(c.call(&size, attestation), 0u);
      auto outputs = transport.sent.at(0).body.output_sizes();
      outputs.push_back(256);
      EXPECT_EQ(transport.sent.at(1).body.output_sizes(), outputs);
      EXPECT_EQ(transport.sent.at(1).body.request_flag, 1);
    }
    const bool with_buffer = c.opcode == 19 || c.opcode == 34;
    attestation.resize(with_buffer ? 20 + 100 + 255 : 20 + 255);
    EXPECT_EQ(c.call(&size, attestation), codes::ERR_BUFFER_TOO_SMALL);
  }
  const std::uint32_t size = 8725;
  std::vector<std::uint8_t> attestation(9100);
  EXPECT_EQ(Qox2GetAttribute2(1, 5, 3, ReplyBuffer::Given, &size, attestation, nullptr), codes::ERR_INPUT_TOO_BIG);
  EXPECT_EQ(Qox2GetAttributeWithFlags(1, 5, 3, 0, ReplyBuffer::Given, &size, std::nullopt, nullptr, 2),
            codes::ERR_INVALID_INPUT_PARAMS);
}

// The exponent is read first, into four bytes; the modulus only after it.
TEST(AttributeCommands, PlainRsaPublicKeyExport) {
  struct Case {
    const char* name;
    ReplyBuffer modulus;
    bool with_size;
    ReplyBuffer exponent;
    std::uint32_t exponent_status, modulus_status;
    std::uint32_t code;
    // Per request sent: opcode, attribute, output sizes.
    std::vector<std::tuple<std::uint16_t, std::uint32_t, std::vector<std::uint16_t>>> requests;
  };
  const std::vector<Case> cases{
      {"both read", ReplyBuffer::Given, true, ReplyBuffer::Given, 0, 0, 0, {{19, 290, {20, 4}}, {19, 288, {20, 384}}}},
      {"modulus size only",
       ReplyBuffer::Absent,
       true,
       ReplyBuffer::Given,
       0,
       0,
       0,
       {{19, 290, {20, 4}}, {20, 288, {20}}}},
      {"exponent refused", ReplyBuffer::Given, true, ReplyBuffer::Given, 129, 0, 129, {{19, 290, {20, 4}}}},
      {"modulus refused",
       ReplyBuffer::Given,
       true,
       ReplyBuffer::Given,
       0,
       183,
       183,
       {{19, 290, {20, 4}}, {19, 288, {20, 384}}}},
      {"no size", ReplyBuffer::Given, false, ReplyBuffer::Given, 0, 0, codes::ERR_INVALID_INPUT_PARAMS, {}},
      {"no exponent buffer", ReplyBuffer::Given, true, ReplyBuffer::Absent, 0, 0, codes::ERR_INVALID_INPUT_PARAMS, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The forwarded encoder answers with the send's code, not the HSM's
    // status word: a refusal arrives as the descriptor's result.
    FakeTransport transport([&c](request_lib::DirectCall& call) {
      const bool exponent = be32(testing::decode_body(call.body).input_bytes.at(0), 32) == 290;
      call.result = exponent ? c.exponent_status : c.modulus_status;
      return 0u;
    });
    const std::uint32_t modulus_size = 384;
    EXPECT_EQ(Qox2ExportRSAPublicKeyPlain(0xC0000002, 0x8000005, c.modulus, c.with_size ? &modulus_size : nullptr,
                                          c.exponent),
              c.code);
    ASSERT_EQ(transport.sent.size(), c.requests.size());
    for (std::size_t i = 0; i < c.requests.size(); ++i) {
      const auto& [opcode, attribute, outputs] = c.requests[i];
      const auto& sent = transport.sent[i];
      EXPECT_EQ(sent.header.opcode, opcode);
      const auto& block = sent.body.input_bytes.at(0);
      EXPECT_EQ(be32(block, 12), 2u);
      EXPECT_EQ(be64(block, 24), 0x8000005u);
      EXPECT_EQ(be32(block, 32), attribute);
      EXPECT_EQ(sent.body.output_sizes(), outputs);
    }
  }
}

TEST(AttributeCommands, SetTemplateMatchesTheOneAttributeForm) {
  // One template entry {type, length, value} is what the one-attribute set carries.
  const std::vector<std::uint8_t> entry{0, 0, 0, 3, 0, 0, 0, 4, 'n', 'a', 'm', 'e'};
  encoded_request single{};
  ASSERT_EQ(Qox2SetAttribute(0xC0000002, 0x8000007, 3, ByteSpan(entry).subspan(8), &single), 0u);
  encoded_request common{};
  ASSERT_EQ(Qox2SetAttribute2(0xC0000002, 0x8000007, 1, entry, nullptr, nullptr, &common), 0u);
  const auto a = testing::decode_body(single.body);
  const auto b = testing::decode_body(common.body);
  EXPECT_EQ(common.header->opcode, 21);
  EXPECT_EQ(a.input_bytes[0], b.input_bytes[0]);
  std::vector<std::uint8_t> joined = a.input_bytes[1];
  joined.insert(joined.end(), a.input_bytes[2].begin(), a.input_bytes[2].end());
  EXPECT_EQ(joined, b.input_bytes[1]);
  EXPECT_EQ(b.param1, 32 + entry.size());
  EXPECT_EQ(b.output_sizes(), std::vector<std::uint16_t>{16});

  std::vector<std::uint8_t> big(8192 - 32 + 1);
  EXPECT_EQ(Qox2SetAttributeCommon(1, 7, 1, big, nullptr), codes::ERR_INPUT_TOO_BIG);
  big.pop_back();
  EXPECT_EQ(Qox2SetAttributeCommon(1, 7, 1, big, nullptr), codes::ONDREL_INVALID_MSG);
}

TEST(SignCommands, SizeLimitsAndLayout) {
  std::array<std::uint8_t, 256> signature{};
  std::uint32_t size = 256;
  const std::vector<std::uint8_t> fits(8152, 1), over(8153, 1);
  FakeTransport transport([](request_lib::DirectCall& call) {
    call.outputs[0][15] = 0x40;  // ulBufferSize
    return 0u;
  });
  EXPECT_EQ(Qox2RsaSign(1, fits, signature, &size, 0x123456789), 0u);
  EXPECT_EQ(size, 0x40u);
  EXPECT_EQ(Qox2RsaSign(1, over, signature, &size, 1), codes::ERR_INPUT_TOO_BIG);
  const auto& block = transport.sent.at(0).body.input_bytes[0];
  EXPECT_EQ(transport.sent[0].header.opcode, 49);
  EXPECT_EQ(be32(block, 8), 1u);
  EXPECT_EQ(be32(block, 20), 8152u);
  EXPECT_EQ(be32(block, 28), 6u);
  EXPECT_EQ(be64(block, 32), 0x123456789u);

  const std::vector<std::uint8_t> sig(4096, 2), data(4056, 3), more(4057, 3);
  EXPECT_EQ(Qox2EcdsaVerify(1, data, sig, 0x123456789), 0u);
  EXPECT_EQ(Qox2EcdsaVerify(1, more, sig, 1), codes::ERR_INPUT_TOO_BIG);
  const auto& verify = transport.sent.at(1);
  EXPECT_EQ(be32(verify.body.input_bytes[0], 28), 4162u);
  EXPECT_EQ(be64(verify.body.input_bytes[0], 32), 0x23456789u);  // low 32 bits only
  EXPECT_EQ(verify.body.input_sizes(), (std::vector<std::uint16_t>{40, 4096, 4056}));

  const std::vector<std::uint8_t> peer(8160, 4), peer_over(8161, 4);
  EXPECT_EQ(Qox2Ecdh(1, peer, 7, 9, 11), 0u);
  EXPECT_EQ(Qox2Ecdh(1, peer_over, 7, 9, 11), codes::ERR_INPUT_TOO_BIG);
  EXPECT_EQ(transport.sent.at(2).body.context_handle, 11u);
}

TEST(SignCommands, ThinEntriesFixMechanismAndFlags) {
  std::array<std::uint8_t, 256> signature{};
  std::uint32_t size = 256;
  const std::vector<std::uint8_t> data(32, 1), sig(64, 2);
  struct Case {
    const char* name;
    std::function<std::uint32_t()> call;
    std::uint16_t opcode;
    std::uint32_t mechanism;
    std::uint32_t flags;
  };
  const std::vector<Case> cases{
      {"sign", [&] { return Qox2Sign(1, data, signature, &size, 7, 0x40); }, 49, 0x40, 0},
      {"sign 2", [&] { return Qox2Sign2(1, data, signature, &size, 7, 0x40, 3); }, 49, 0x40, 3},
      {"dsa sign", [&] { return Qox2DsaSign(1, data, signature, &size, 7); }, 49, 18, 1},
      {"ecdsa sign", [&] { return Qox2EcdsaSign(1, data, signature, &size, 7); }, 49, 4162, 1},
      {"verify", [&] { return Qox2Verify(1, data, sig, 7, 0x40); }, 50, 0x40, 0},
      {"verify 2", [&] { return Qox2Verify2(1, data, sig, 7, 0x40, 3); }, 50, 0x40, 3},
      {"rsa verify", [&] { return Qox2RsaVerify(1, data, sig, 7); }, 50, 6, 1},
      {"dsa verify", [&] { return Qox2DsaVerify(1, data, sig, 7); }, 50, 18, 1},
  };
  for (const auto& c : cases) {
    FakeTransport transport;
    ASSERT_EQ(c.call(), 0u) << c.name;
    ASSERT_EQ(transport.sent.size(), 1u) << c.name;
    const auto& block = transport.sent[0].body.input_bytes[0];
    EXPECT_EQ(transport.sent[0].header.opcode, c.opcode) << c.name;
    EXPECT_EQ(be32(block, 8), c.flags) << c.name;
    EXPECT_EQ(be32(block, 28), c.mechanism) << c.name;
  }
}

TEST(ObjectCommands, DeleteAndTombstoneEntries) {
  FakeTransport transport;
  ASSERT_EQ(Qox2DeleteKey(1, 0x18000005), 0u);
  ASSERT_EQ(Qox2DeleteKey2(1, 0x18000005, &transport), 0u);
  ASSERT_EQ(Qox2TombstoneKey(1, 0x18000005), 0u);
  ASSERT_EQ(transport.sent.size(), 3u);
  EXPECT_EQ(transport.sent[0].header.opcode, 17);
  EXPECT_EQ(transport.sent[1].body.input_bytes, transport.sent[0].body.input_bytes);
  EXPECT_EQ(transport.sent[2].header.opcode, 45);
  for (const auto& sent : transport.sent) EXPECT_EQ(be64(sent.body.input_bytes[0], 24), 5u);  // the low 27 bits
  // The tombstone removal goes to the key's own node, which needs the daemon.
  EXPECT_EQ(Qox2DeleteTombstoneKeyCommon(1, 5), 0x40000040u);
}

TEST(RandomCommands, ChunksOf8000) {
  struct Case {
    std::size_t length;
    std::vector<std::uint16_t> requests;
  };
  for (const auto& c : std::vector<Case>{{16000, {8000, 8000}}, {8001, {8000, 1}}, {8000, {8000}}}) {
    FakeTransport transport([](request_lib::DirectCall& call) {
      std::fill(call.outputs[0].begin(), call.outputs[0].end(), 0xAA);
      return 0u;
    });
    std::vector<std::uint8_t> buffer(c.length);
    EXPECT_EQ(Qox2GenerateFipsRandom(1, buffer), 0u);
    std::vector<std::uint16_t> sizes;
    for (const auto& s : transport.sent) sizes.push_back(s.body.output_sizes().at(0));
    EXPECT_EQ(sizes, c.requests);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](auto b) { return b == 0xAA; }));
  }
  // A failing second request wipes what the first filled.
  int calls = 0;
  FakeTransport failing([&](request_lib::DirectCall& call) {
    std::fill(call.outputs[0].begin(), call.outputs[0].end(), 0xAA);
    return ++calls == 2 ? 129u : 0u;
  });
  std::vector<std::uint8_t> buffer(8001);
  EXPECT_EQ(Qox2GenerateFipsRandom(1, buffer), 129u);
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.begin() + 8000, [](auto b) { return b == 0; }));
  EXPECT_EQ(Qox2GenerateFipsRandom(1, std::nullopt), 0x40000102u);
}

}  // namespace
}  // namespace quillon::request_lib
