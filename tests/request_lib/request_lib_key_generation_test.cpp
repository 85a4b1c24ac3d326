#include "request_lib/key_generation.hpp"
#include "tests/request_lib/request_lib_templates.hpp"
#include "tests/request_lib/request_lib_transport.hpp"
#include "wire/return_values.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

namespace quillon::request_lib {
namespace {

using testing::labelled;

using testing::be32;
using testing::bytes_of;
using testing::FakeTransport;
using testing::key_attribute_list;
using testing::status_reply;
using testing::template_entries;
using testing::template_holds;

constexpr std::uint32_t kModLen = 0x4000021D;

TEST(VendorKeyGeneration, SymmetricSizesAndRequest) {
  const auto label = bytes_of("sym");
  struct Case {
    std::uint32_t type;
    std::uint32_t size;
    std::uint32_t code;
    std::uint32_t mechanism;
  };
  const std::vector<Case> cases{
      {31, 24, 0, 4224},
      {31, 20, codes::ERR_INVALID_INPUT_PARAMS, 0},
      {16, 4096, 0, 848},
      {16, 4097, codes::ERR_INVALID_INPUT_PARAMS, 0},
      {18, 256, 0, 272},
      {21, 24, 0, 305},
      {19, 8, codes::ERR_INVALID_INPUT_PARAMS, 0},
      {5, 16, codes::ERR_INVALID_INPUT_PARAMS, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type * 10000 + c.size);
    FakeTransport transport(status_reply(0));
    std::uint64_t handle = 77;
    EXPECT_EQ(Qox2GenerateSymmetricKey(0x41000002, c.type, c.size, labelled(label), 0, 1, &handle), c.code);
    EXPECT_EQ(handle, 0u);  // written whatever the result
    ASSERT_EQ(transport.sent.size(), c.code == 0 ? 1u : 0u);
    if (c.code != 0) continue;
    const auto& sent = transport.sent[0];
    EXPECT_EQ(sent.header.opcode, 23);
    const auto& in = sent.body.input_bytes;
    ASSERT_EQ(in.size(), 3u);
    EXPECT_EQ(be32(in[0], 0), 0u);
    EXPECT_EQ(be32(in[0], 12), 0x01000002u);
    EXPECT_EQ(be32(in[0], 16), 0x00040000u);
    EXPECT_EQ(be32(in[0], 20), c.mechanism);
    EXPECT_EQ(be32(in[1], 4), template_entries(in[2]).size());
    EXPECT_EQ(be32(in[1], 8), in[2].size() + 12);
    EXPECT_TRUE(template_holds(in[2], 0x161, std::to_string(c.size) + "\n"));
    EXPECT_TRUE(template_holds(in[2], 0x10C, std::string("1\0", 2)));  // backward-compatible DERIVE
    EXPECT_EQ(sent.body.output_sizes(), (std::vector<std::uint16_t>{24}));
    EXPECT_EQ(sent.body.reserved_word, 120u);
  }

  // The response buffer and the 952-byte extra answer.
  FakeTransport transport(status_reply(0));
  std::vector<std::uint8_t> response(40), extra(952);
  std::uint64_t handle = 0, in_out = 0xABCD;
  template_ext ext;
  ext.key_gen_mech = 4224;
  EXPECT_EQ(Qox2GenerateSymmetricKey4(1, 31, 32, labelled(label), 0, 1, 0, &ext,
                                      {.handle = &handle,
                                       .response = std::span<std::uint8_t>(response),
                                       .extra_output = std::span<std::uint8_t>(extra),
                                       .in_out = &in_out}),
            0u);
  EXPECT_EQ(in_out, 0xABCDu);
  const auto& sent = transport.sent.at(0);
  EXPECT_EQ(sent.body.output_sizes(), (std::vector<std::uint16_t>{24, 40, 952}));
  EXPECT_EQ(sent.body.request_flag, 1);
  EXPECT_EQ(be32(sent.body.input_bytes[0], 0), 1u);
  EXPECT_TRUE(template_holds(sent.body.input_bytes[2], 0x166, "4224\n"));
  EXPECT_TRUE(template_holds(sent.body.input_bytes[2], 0x162, std::string("0\0", 2)));

  EXPECT_EQ(Qox2GenerateSymmetricKey(1, 31, 16, labelled(label), 0, 1, nullptr), codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(Qox2GenerateSymmetricKey5(1, 31, 16, labelled(label), 0, 9, 1, 1, nullptr, {.handle = &handle}),
            codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(QoxGenerateKey(nullptr), codes::ERR_INVALID_INPUT_PARAMS);
}

// The flat entries that differ only in what they hand back: the option byte
// they fix or take becomes the extractable attribute, the response buffer
// and the 952-byte answer become outputs after the 24-byte answer.
TEST(VendorKeyGeneration, SymmetricEntriesByWhatTheyHandBack) {
  const auto label = bytes_of("sym");
  std::vector<std::uint8_t> response(40), extra(952);
  std::uint64_t handle = 5, in_out = 0;
  struct Case {
    const char* name;
    std::function<std::uint32_t(std::uint64_t*)> call;
    std::string extractable;
    std::vector<std::uint16_t> outputs;
    std::uint8_t request_flag;
  };
  const std::vector<Case> cases{
      {"with a response buffer",
       [&](std::uint64_t* h) {
         return Qox2GenerateSymmetricKey2(1, 31, 32, labelled(label), 0, 1, h, std::span<std::uint8_t>(response));
       },
       std::string("1\0", 2),
       {24, 40},
       0},
      {"with the extra answer, not extractable",
       [&](std::uint64_t* h) {
         return Qox2GenerateSymmetricKey3(1, 31, 32, labelled(label), 0, 1, 0, h, std::span<std::uint8_t>(extra),
                                          &in_out);
       },
       std::string("0\0", 2),
       {24, 952},
       1},
      {"without the extra answer, extractable",
       [&](std::uint64_t* h) {
         return Qox2GenerateSymmetricKey3(1, 31, 32, labelled(label), 0, 1, 1, h, std::nullopt, &in_out);
       },
       std::string("1\0", 2),
       {24},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTransport transport(status_reply(0));
    EXPECT_EQ(c.call(nullptr), codes::ERR_INVALID_INPUT_PARAMS);
    EXPECT_TRUE(transport.sent.empty());
    handle = 5;
    ASSERT_EQ(c.call(&handle), 0u);
    EXPECT_EQ(handle, 0u);
    ASSERT_EQ(transport.sent.size(), 1u);
    const auto& sent = transport.sent[0];
    EXPECT_EQ(sent.header.opcode, 23);
    EXPECT_EQ(be32(sent.body.input_bytes.at(0), 20), 4224u);
    EXPECT_TRUE(template_holds(sent.body.input_bytes.at(2), 0x162, c.extractable));
    EXPECT_TRUE(template_holds(sent.body.input_bytes.at(2), 0x161, "32\n"));
    EXPECT_EQ(sent.body.output_sizes(), c.outputs);
    EXPECT_EQ(sent.body.request_flag, c.request_flag);
  }
}

TEST(VendorKeyGeneration, PairChecks) {
  const auto pub = bytes_of("pub");
  const auto priv = bytes_of("priv");
  const auto upper = bytes_of("PUBLIC");
  const auto long_label = std::vector<std::uint8_t>(129, 'a');
  struct Case {
    const char* name;
    std::uint32_t key_type;
    std::uint32_t bits;
    std::uint32_t exponent;
    const std::vector<std::uint8_t>* public_label;
    std::uint8_t token;
    std::uint32_t m_value;
    std::uint32_t code;
  };
  const std::vector<Case> cases{
      {"rsa 2048", 0, 2048, 65537, &pub, 1, 1, 0},
      {"rsa 2049 bits", 0, 2049, 65537, &pub, 1, 1, kModLen},
      {"rsa 512 bits", 0, 512, 65537, &pub, 1, 1, kModLen},
      {"even exponent", 0, 2048, 65536, &pub, 1, 1, codes::ERR_INVALID_INPUT_PARAMS},
      {"reserved label", 0, 2048, 65537, &upper, 1, 1, codes::ERR_TRY_OTHER_LABEL},
      {"long label", 0, 2048, 65537, &long_label, 1, 1, codes::ERR_INVALID_INPUT_PARAMS},
      {"token 2", 0, 2048, 65537, &pub, 2, 1, codes::ERR_INVALID_INPUT_PARAMS},
      {"rsa quorum 0", 0, 2048, 65537, &pub, 1, 0, codes::ERR_INVALID_INPUT_PARAMS},
      {"rsa quorum 9", 0, 2048, 65537, &pub, 1, 9, codes::ERR_INVALID_INPUT_PARAMS},
      {"dsa quorum 0", 1, 2048, 0, &pub, 1, 0, 0},
      {"unknown type", 2, 2048, 65537, &pub, 1, 1, codes::ERR_INVALID_INPUT_PARAMS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTransport transport(status_reply(0));
    key_pair_values values{.key_type = c.key_type, .modulus_bits = c.bits, .public_exponent = c.exponent};
    key_access access;
    access.label = ByteSpan(*c.public_label);
    std::uint64_t public_handle = 5, private_handle = 6;
    EXPECT_EQ(
        Qox2GenerateKeyPair2(1, values, access, c.m_value, ByteSpan(priv), c.token, &public_handle, &private_handle),
        c.code);
    EXPECT_EQ(public_handle, 0u);
    EXPECT_EQ(private_handle, 0u);
    EXPECT_EQ(transport.sent.size(), c.code == 0 ? 1u : 0u);
  }
  std::uint64_t handle = 0;
  EXPECT_EQ(Qox2RSAGenKeyPair(1, 2048, 65537, std::nullopt, ByteSpan(pub), ByteSpan(priv), 1, &handle, nullptr),
            codes::ERR_INVALID_INPUT_PARAMS);
}

TEST(VendorKeyGeneration, PairRequests) {
  const auto pub = bytes_of("pub");
  const auto priv = bytes_of("priv");
  FakeTransport transport(status_reply(0));
  std::uint64_t public_handle = 0, private_handle = 0;
  ASSERT_EQ(Qox2RSAGenKeyPair(1, 2048, 65537, std::nullopt, ByteSpan(pub), ByteSpan(priv), 1, &public_handle,
                              &private_handle),
            0u);
  ASSERT_EQ(Qox2DSAGenKeyPair(1, 2048, std::nullopt, ByteSpan(pub), ByteSpan(priv), 1, &public_handle, &private_handle),
            0u);
  ASSERT_EQ(Qox2ECCGenKeyPair(1, 256, std::nullopt, ByteSpan(pub), ByteSpan(priv), 0, &public_handle, &private_handle),
            0u);
  ASSERT_EQ(transport.sent.size(), 3u);
  const std::string quorum_one("m_value:\0\0\0\x01", 12);
  const std::string quorum_zero("m_value:\0\0\0\0", 12);
  struct Expect {
    std::uint32_t mechanism;
    const std::string& private_quorum;
    std::uint32_t public_bits_type;
    std::string public_bits;
  };
  const std::vector<Expect> expected{
      {10, quorum_one, 0x121, "2048\n"},
      {16, quorum_zero, 0x121, "2048\n"},
      {4160, quorum_one, 0x121, "256\n"},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& sent = transport.sent[i];
    const auto& in = sent.body.input_bytes;
    EXPECT_EQ(sent.header.opcode, 25);
    EXPECT_EQ(sent.body.reserved_word, 1080u);
    ASSERT_EQ(in.size(), 5u);
    EXPECT_EQ(in[0].size(), 28u);
    EXPECT_EQ(be32(in[0], 20), expected[i].mechanism);
    EXPECT_TRUE(template_holds(in[2], 0, "2\n"));
    EXPECT_TRUE(template_holds(in[2], 3, "pub"));
    EXPECT_TRUE(template_holds(in[2], 0x80000000, quorum_zero));  // the public key carries no quorum
    EXPECT_TRUE(template_holds(in[2], expected[i].public_bits_type, expected[i].public_bits));
    EXPECT_TRUE(template_holds(in[4], 0, "3\n"));
    EXPECT_TRUE(template_holds(in[4], 3, "priv"));
    EXPECT_TRUE(template_holds(in[4], 0x80000000, expected[i].private_quorum));
    EXPECT_EQ(be32(in[3], 4), template_entries(in[4]).size());
    EXPECT_EQ(sent.body.output_sizes(), (std::vector<std::uint16_t>{984}));
  }
  EXPECT_TRUE(template_holds(transport.sent[0].body.input_bytes[2], 0x122, "65537\n"));
}

TEST(VendorKeyGeneration, FlatPairEntriesFixTheirArguments) {
  const auto pub = bytes_of("pub");
  const auto priv = bytes_of("priv");
  const key_pair_values ec{.key_type = 3, .curve = 384};
  std::vector<std::uint8_t> response(40), extra(952);
  std::uint64_t public_handle = 9, private_handle = 9, in_out = 0x5151;
  // Two users may share the key, so a quorum of two can be asked for.
  const std::vector<std::uint16_t> users{3, 4};
  key_access access;
  access.label = ByteSpan(pub);
  access.users = std::span(users);
  access.user_count = 2;
  const pair_outputs outs{.public_handle = &public_handle,
                          .private_handle = &private_handle,
                          .response = std::span(response),
                          .extra_output = std::span(extra),
                          .in_out = &in_out};
  const std::string no_extraction("0\0", 2);
  struct Case {
    const char* name;
    std::function<std::uint32_t()> call;
    std::vector<std::uint16_t> outputs;
    std::string private_quorum;  // the "m_value:" entry of the private template
    std::string use_quorum;      // its "m_value2:" entry, empty for none
    bool extractable_given;      // option byte 0: EXTRACTABLE "0" on the private key
  };
  const std::vector<Case> cases{
      {"plain",
       [&] { return Qox2GenerateKeyPair(1, ec, access, ByteSpan(priv), 1, &public_handle, &private_handle); },
       {984},
       std::string("m_value:\0\0\0\x01", 12),
       std::string("m_value2:\x01", 10),
       false},
      {"3: response buffer",
       [&] {
         return Qox2GenerateKeyPair3(1, ec, access, 2, ByteSpan(priv), 1, &public_handle, &private_handle,
                                     std::span(response));
       },
       {984, 40},
       std::string("m_value:\0\0\0\x02", 12),
       std::string("m_value2:\x02", 10),
       false},
      {"4: option and extra answer",
       [&] {
         return Qox2GenerateKeyPair4(1, ec, access, 2, ByteSpan(priv), 1, 0, &public_handle, &private_handle,
                                     std::span(extra), &in_out);
       },
       {984, 952},
       std::string("m_value:\0\0\0\x02", 12),
       std::string("m_value2:\x02", 10),
       true},
      {"5: everything",
       [&] { return Qox2GenerateKeyPair5(1, ec, access, 2, ByteSpan(priv), 1, 0, nullptr, outs); },
       {984, 40, 952},
       std::string("m_value:\0\0\0\x02", 12),
       std::string("m_value2:\x02", 10),
       true},
      {"6: own use-key value",
       [&] { return Qox2GenerateKeyPair6(1, ec, access, 2, 5, ByteSpan(priv), 1, 0, nullptr, outs); },
       {984, 40, 952},
       std::string("m_value:\0\0\0\x02", 12),
       std::string("m_value2:\x05", 10),
       true},
  };
  for (const auto& c : cases) {
    FakeTransport transport(status_reply(0));
    ASSERT_EQ(c.call(), 0u) << c.name;
    ASSERT_EQ(transport.sent.size(), 1u) << c.name;
    const auto& sent = transport.sent[0];
    EXPECT_EQ(sent.body.output_sizes(), c.outputs) << c.name;
    const auto& private_template = sent.body.input_bytes.at(4);
    EXPECT_TRUE(template_holds(private_template, 0x80000000, c.private_quorum)) << c.name;
    EXPECT_TRUE(template_holds(private_template, 0x80000000, c.use_quorum)) << c.name;
    EXPECT_EQ(template_holds(private_template, 0x162, no_extraction), c.extractable_given) << c.name;
    EXPECT_TRUE(template_holds(sent.body.input_bytes.at(2), 0x121, "384\n")) << c.name;
  }
  EXPECT_EQ(public_handle, 0u);
  EXPECT_EQ(private_handle, 0u);
  EXPECT_EQ(in_out, 0x5151u);
  EXPECT_EQ(Qox2GenerateKeyPair6(1, ec, access, 2, 9, ByteSpan(priv), 1, 0, nullptr, outs),
            codes::ERR_INVALID_INPUT_PARAMS);
}

TEST(VendorKeyGeneration, FromReadyTemplates) {
  const auto label = bytes_of("t");
  auto make = [&](std::uint32_t cls, std::uint32_t type) {
    template_args a;
    a.op = template_op::kGenerate;
    a.key_class = cls;
    a.key_type = type;
    a.token = 1;
    a.label = ByteSpan(label);
    a.value_length = cls == 4 ? 16 : 0;
    a.modulus_bits = cls == 2 ? 2048 : 0;
    return *CreateTemplate(&a, nullptr, nullptr);
  };
  const auto aes = make(4, 31);
  const auto des = make(4, 19);
  const auto rsa_public = make(2, 0);
  const auto rsa_private = make(3, 0);

  const auto key_type = get_attribute_template(ByteSpan(aes), 0x100);
  ASSERT_TRUE(key_type);
  EXPECT_EQ(std::string(key_type->begin() + 8, key_type->end()), "31\n");
  EXPECT_FALSE(get_attribute_template(ByteSpan(aes), 0x121));
  EXPECT_FALSE(get_attribute_template(ByteSpan(aes).first(20), 0x100));  // the entry runs past the end
  EXPECT_FALSE(get_attribute_template(std::nullopt, 0));

  FakeTransport transport(status_reply(0));
  EXPECT_EQ(Qox2GenerateSymmetricKeyTemplate(1, ByteSpan(aes), std::nullopt), 0u);
  EXPECT_EQ(be32(transport.sent.at(0).body.input_bytes[0], 20), 4224u);
  EXPECT_EQ(Qox2GenerateSymmetricKeyTemplate2(1, ByteSpan(des), std::nullopt), codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(Qox2GenerateKeyPairTemplate(1, ByteSpan(rsa_public), ByteSpan(rsa_private), std::nullopt), 0u);
  EXPECT_EQ(be32(transport.sent.at(1).body.input_bytes[0], 20), 10u);
  EXPECT_EQ(Qox2GenerateKeyPairTemplate2(1, ByteSpan(rsa_private), ByteSpan(rsa_public), std::nullopt),
            codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(transport.sent.size(), 2u);
}

TEST(VendorKeyGeneration, FromKeyAttributeLists) {
  const auto label = bytes_of("l");
  const std::string yes("1\0", 2);
  FakeTransport transport(status_reply(0));
  const auto sign = key_attribute_list({{0x108, "\x01"}});
  EXPECT_EQ(Qox2GenerateSymmetricKey4WithKeyAttributes(1, 31, 16, labelled(label), 0, 1, nullptr, ByteSpan(sign),
                                                       std::nullopt),
            0u);
  ASSERT_EQ(transport.sent.size(), 1u);
  EXPECT_EQ(be32(transport.sent[0].body.input_bytes[0], 20), 4224u);
  EXPECT_TRUE(template_holds(transport.sent[0].body.input_bytes[2], 0x108, yes));
  const auto unknown = key_attribute_list({{0x300, "\x01"}});
  EXPECT_EQ(Qox2GenerateSymmetricKey4WithKeyAttributes(1, 31, 16, labelled(label), 0, 1, nullptr, ByteSpan(unknown),
                                                       std::nullopt),
            0x40000214u);

  // Packet mode builds the request for the caller.
  encoded_request packet{};
  EXPECT_EQ(Qox2GenerateKeyCommonWithKeyAttributes(1, 31, 16, labelled(label), 0, 1, nullptr, ByteSpan(sign),
                                                   std::nullopt, &packet),
            0u);
  ASSERT_TRUE(packet.header);
  EXPECT_EQ(packet.header->opcode, 23);
  EXPECT_EQ(transport.sent.size(), 1u);

  // The private template reads the second part of the list.
  auto list = key_attribute_list({{0x10A, "\x01"}}, 9);
  const auto second = key_attribute_list({{0x108, "\x01"}});
  list.insert(list.end(), second.begin(), second.end());
  const auto priv = bytes_of("p");
  key_pair_values ec{.key_type = 3, .curve = 256};
  EXPECT_EQ(Qox2GenerateKeyPair5WithKeyAttributes(1, ec, labelled(label), 1, ByteSpan(priv), 1, nullptr, ByteSpan(list),
                                                  std::nullopt, nullptr),
            0u);
  ASSERT_EQ(transport.sent.size(), 2u);
  const auto& in = transport.sent[1].body.input_bytes;
  EXPECT_EQ(be32(in[0], 20), 4160u);
  EXPECT_TRUE(template_holds(in[2], 0x10A, yes));
  EXPECT_FALSE(template_holds(in[2], 0x108, yes));
  EXPECT_TRUE(template_holds(in[4], 0x108, yes));
  EXPECT_TRUE(template_holds(in[4], 0x121, "256\n"));
  key_pair_values unknown_type{.key_type = 2};
  EXPECT_EQ(Qox2GenerateKeyPair5WithKeyAttributes(1, unknown_type, labelled(label), 1, ByteSpan(priv), 1, nullptr,
                                                  ByteSpan(list), std::nullopt, nullptr),
            codes::ERR_INVALID_INPUT_PARAMS);
}

// A record for an AES key of `size` bytes, as the flat entries fill one.
generate_record aes_record(const std::vector<std::uint8_t>& label, std::uint32_t size) {
  generate_record r;
  r.session = 0x41000002;
  r.args.key_type = 31;
  r.args.value_length = size;
  r.args.label = ByteSpan(label);
  r.args.token = 1;
  r.args.option = 1;
  default_attributes_for_backward_compatibility(&r.args, 4);
  return r;
}

TEST(VendorKeyGeneration, AtomicGenerateAndWrapLayout) {
  const auto label = bytes_of("gw");
  const std::vector<std::uint8_t> recipient(294, 0x30);  // stands for a public key's DER
  std::vector<std::uint8_t> wrapped(600, 0xEE);
  std::uint32_t capacity = 512;

  // The HSM reports 312 wrapped bytes after the 24-byte answer.
  FakeTransport transport([](request_lib::DirectCall& call) -> std::uint32_t {
    if (call.outputs.size() > 1 && call.outputs[1].size() == 4) put_be32(call.outputs[1], 0, 312);
    return 0;
  });
  generate_record sym = aes_record(label, 32);
  sym.wrap = {.wrapping_data = ByteSpan(recipient),
              .wrapped_key = std::span(wrapped),
              .wrapped_capacity = &capacity,
              .option = 2};
  ASSERT_EQ(QoxAtomicGenAndWrapSymKey(&sym), 0u);
  EXPECT_EQ(capacity, 312u);  // the wrapped length comes back
  EXPECT_EQ(sym.flags, kGenerateAndWrap);
  {
    const auto& sent = transport.sent.at(0);
    EXPECT_EQ(sent.header.opcode, 23);
    const auto& in = sent.body.input_bytes;
    ASSERT_EQ(in.size(), 5u);
    EXPECT_EQ(be32(in[0], 8), kGenerateAndWrap);
    EXPECT_EQ(be32(in[0], 20), 4224u);
    EXPECT_TRUE(template_holds(in[2], 0x161, "32\n"));
    ASSERT_EQ(in[3].size(), 16u);
    EXPECT_EQ(be32(in[3], 0), kRsaAesKeyWrap);
    EXPECT_EQ(be32(in[3], 4), recipient.size());
    EXPECT_EQ(be32(in[3], 8), 512u);
    EXPECT_EQ(in[3][12], 2);
    EXPECT_EQ(in[4], recipient);
    EXPECT_EQ(sent.body.output_sizes(), (std::vector<std::uint16_t>{24, 4, 512}));
    EXPECT_EQ(sent.body.input_length, 24 + 12 + in[2].size() + 16 + recipient.size());
  }

  // A pair: the wrap part follows both templates; the response buffer and
  // the extra answer keep their places behind the wrapped key.
  const auto pub = bytes_of("pub");
  const auto priv = bytes_of("priv");
  std::vector<std::uint8_t> extra(952);
  capacity = 512;
  generate_record pair;
  pair.session = 1;
  pair.args.key_type = 3;
  pair.args.modulus_bits2 = 415;
  pair.args.label = ByteSpan(pub);
  pair.args.token = 1;
  pair.args.option = 1;
  pair.private_args = pair.args;
  pair.private_args.label = ByteSpan(priv);
  pair.private_args.m_value = 1;
  pair.private_args.use_key_m_value = 1;
  default_attributes_for_backward_compatibility(&pair.args, 2);
  default_attributes_for_backward_compatibility(&pair.private_args, 3);
  pair.extra_output = std::span(extra);
  pair.wrap = {.wrapping_data = ByteSpan(recipient), .wrapped_key = std::span(wrapped), .wrapped_capacity = &capacity};
  ASSERT_EQ(QoxAtomicGenAndWrapASymKey(&pair), 0u);
  {
    const auto& sent = transport.sent.at(1);
    EXPECT_EQ(sent.header.opcode, 25);
    const auto& in = sent.body.input_bytes;
    ASSERT_EQ(in.size(), 7u);
    EXPECT_EQ(be32(in[0], 8), kGenerateAndWrap);
    EXPECT_TRUE(template_holds(in[4], 0, "3\n"));
    EXPECT_EQ(be32(in[5], 0), kRsaAesKeyWrap);
    EXPECT_EQ(in[6], recipient);
    EXPECT_EQ(sent.body.output_sizes(), (std::vector<std::uint16_t>{984, 4, 512, 952}));
  }

  // Without the flag a record's wrap part is not sent.
  generate_record plain = aes_record(label, 16);
  plain.wrap = sym.wrap;
  ASSERT_EQ(QoxGenerateKey(&plain), 0u);
  EXPECT_EQ(transport.sent.at(2).body.input_bytes.size(), 3u);
  EXPECT_EQ(be32(transport.sent.at(2).body.input_bytes[0], 8), 0u);
}

// The record entry for pairs checks the private half before anything is
// built: its use-key quorum, an RSA quorum of 1 to 8 and a token flag of 0
// or 1.
TEST(VendorKeyGeneration, PairRecordChecks) {
  const auto pub = bytes_of("pub");
  const auto priv = bytes_of("priv");
  const auto base = [&](std::uint32_t key_type) {
    generate_record pair;
    pair.session = 1;
    pair.args.key_type = key_type;
    pair.args.modulus_bits = 2048;
    pair.args.public_exponent = 65537;
    if (key_type != 0) pair.args.modulus_bits2 = 256;
    pair.args.label = ByteSpan(pub);
    pair.args.token = 1;
    pair.private_args = pair.args;
    pair.private_args.label = ByteSpan(priv);
    pair.private_args.m_value = 1;
    pair.private_args.use_key_m_value = 1;
    default_attributes_for_backward_compatibility(&pair.args, 2);
    default_attributes_for_backward_compatibility(&pair.private_args, 3);
    return pair;
  };
  struct Case {
    const char* name;
    std::uint32_t key_type;
    std::function<void(generate_record&)> change;
    std::uint32_t code;
  };
  const std::uint32_t bad = codes::ERR_INVALID_INPUT_PARAMS;
  const std::vector<Case> cases{
      {"ec", 3, [](auto&) {}, 0},
      {"rsa, quorum 1", 0, [](auto&) {}, 0},
      {"rsa, quorum 0", 0, [](auto& r) { r.private_args.m_value = r.private_args.use_key_m_value = 0; }, bad},
      {"rsa, quorum 9", 0, [](auto& r) { r.private_args.m_value = r.private_args.use_key_m_value = 9; }, bad},
      {"ec, quorum 0", 3, [](auto& r) { r.private_args.m_value = r.private_args.use_key_m_value = 0; }, 0},
      {"use-key quorum 9", 3, [](auto& r) { r.private_args.use_key_m_value = 9; }, bad},
      {"private token 2", 3, [](auto& r) { r.private_args.token = 2; }, bad},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTransport transport(status_reply(0));
    generate_record r = base(c.key_type);
    c.change(r);
    ASSERT_EQ(QoxGenerateKeyPair(&r), c.code);
    if (c.code != 0) {
      EXPECT_TRUE(transport.sent.empty());
      continue;
    }
    ASSERT_EQ(transport.sent.size(), 1u);
    EXPECT_EQ(transport.sent[0].header.opcode, 25);
    EXPECT_EQ(transport.sent[0].body.output_sizes(), (std::vector<std::uint16_t>{984}));
  }
  EXPECT_EQ(QoxGenerateKeyPair(nullptr), bad);
}

TEST(VendorKeyGeneration, AtomicGenerateAndWrapRefusals) {
  const auto label = bytes_of("gw");
  const std::vector<std::uint8_t> recipient(64, 0x30), too_long(8193, 0x30);
  std::vector<std::uint8_t> wrapped(64);
  std::uint32_t capacity = 64, too_much = 65;
  struct Case {
    const char* name;
    generate_wrap wrap;
    std::uint32_t size;
    std::uint32_t code;
  };
  const std::uint32_t bad = codes::ERR_INVALID_INPUT_PARAMS;
  const std::vector<Case> cases{
      {"no wrapping data", {.wrapped_key = std::span(wrapped), .wrapped_capacity = &capacity}, 32, bad},
      {"wrapping data above 8192 bytes",
       {.wrapping_data = ByteSpan(too_long), .wrapped_key = std::span(wrapped), .wrapped_capacity = &capacity},
       32,
       bad},
      {"no wrapped-key area", {.wrapping_data = ByteSpan(recipient), .wrapped_capacity = &capacity}, 32, bad},
      {"no capacity word", {.wrapping_data = ByteSpan(recipient), .wrapped_key = std::span(wrapped)}, 32, bad},
      {"capacity past the area",
       {.wrapping_data = ByteSpan(recipient), .wrapped_key = std::span(wrapped), .wrapped_capacity = &too_much},
       32,
       bad},
      {"key size",
       {.wrapping_data = ByteSpan(recipient), .wrapped_key = std::span(wrapped), .wrapped_capacity = &capacity},
       20,
       bad},
  };
  FakeTransport transport(status_reply(0));
  for (const auto& c : cases) {
    generate_record r = aes_record(label, c.size);
    r.wrap = c.wrap;
    EXPECT_EQ(QoxAtomicGenAndWrapSymKey(&r), c.code) << c.name;
  }
  EXPECT_EQ(QoxAtomicGenAndWrapSymKey(nullptr), bad);
  EXPECT_EQ(QoxAtomicGenAndWrapASymKey(nullptr), bad);
  EXPECT_TRUE(transport.sent.empty());

  // An answer claiming more than the area holds is not passed on as a length.
  FakeTransport liar([](request_lib::DirectCall& call) -> std::uint32_t {
    put_be32(call.outputs[1], 0, 65);
    return 0;
  });
  generate_record r = aes_record(label, 32);
  r.wrap = {.wrapping_data = ByteSpan(recipient), .wrapped_key = std::span(wrapped), .wrapped_capacity = &capacity};
  EXPECT_EQ(QoxAtomicGenAndWrapSymKey(&r), codes::RET_RESULT_SIZE);
  EXPECT_EQ(capacity, 64u);
}

}  // namespace
}  // namespace quillon::request_lib
