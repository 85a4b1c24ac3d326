#include "request_lib/object_creation.hpp"
#include "tests/request_lib/request_lib_templates.hpp"
#include "tests/request_lib/request_lib_transport.hpp"
#include "wire/return_values.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace quillon::request_lib {
namespace {

using testing::be32;
using testing::bytes_of;
using testing::FakeTransport;
using testing::status_reply;
using testing::template_holds;

TEST(VendorObjectCreation, PublicKeyObjects) {
  const auto label = bytes_of("pk");
  const std::vector<std::uint8_t> modulus(256, 0xC3);
  FakeTransport transport(status_reply(0));
  std::uint64_t handle = 0;
  EXPECT_EQ(Qox2CreateRSAPublicKey(0x42000001, ByteSpan(modulus), 65537, std::nullopt, ByteSpan(label), 1, &handle),
            0u);
  ASSERT_EQ(transport.sent.size(), 1u);
  const auto& sent = transport.sent[0];
  EXPECT_EQ(sent.header.opcode, 15);
  const auto& in = sent.body.input_bytes;
  ASSERT_EQ(in.size(), 5u);
  EXPECT_EQ(in[0].size(), 20u);
  EXPECT_EQ(be32(in[0], 12), 0x02000001u);
  EXPECT_EQ(be32(in[0], 16), 0x00040000u);
  EXPECT_EQ(be32(in[1], 8), in[2].size() + 12);
  EXPECT_TRUE(template_holds(in[2], 0, "2\n"));
  EXPECT_TRUE(template_holds(in[2], 0x122, "65537\n"));
  // The one length serves as modulus bits and as key data length.
  EXPECT_TRUE(template_holds(in[2], 0x121, "256\n"));
  EXPECT_TRUE(template_holds(in[2], 0x120, std::string(32, '\xC3')));
  EXPECT_EQ(be32(in[3], 0), 256u);
  EXPECT_EQ(in[4], modulus);
  EXPECT_EQ(sent.body.output_sizes(), (std::vector<std::uint16_t>{24}));

  struct Case {
    const char* name;
    std::function<std::uint32_t()> call;
    std::uint32_t code;
  };
  const auto long_label = std::vector<std::uint8_t>(129, 'l');
  const std::vector<Case> cases{
      {"exponent 0",
       [&] { return Qox2CreateRSAPublicKey(1, ByteSpan(modulus), 0, std::nullopt, ByteSpan(label), 1, &handle); },
       codes::ERR_INVALID_INPUT_PARAMS},
      {"import sends exponent 0",
       [&] { return Qox2ImportRSAPublicKey(1, std::nullopt, ByteSpan(label), ByteSpan(modulus), 1, &handle); },
       codes::ERR_INVALID_INPUT_PARAMS},
      {"long label",
       [&] { return Qox2CreateRSAPublicKey(1, ByteSpan(modulus), 3, std::nullopt, ByteSpan(long_label), 1, &handle); },
       codes::ERR_INCORRECT_ARG_LENGTH},
      {"no handle",
       [&] { return Qox2CreateRSAPublicKey(1, ByteSpan(modulus), 3, std::nullopt, ByteSpan(label), 1, nullptr); },
       codes::ERR_INVALID_INPUT_PARAMS},
      {"no record", [] { return QoxCreateObject(nullptr); }, codes::RET_INVALID_INPUT},
      {"template not for create",
       [&] { return Qox2CreatePublicKeyTemplate(1, std::nullopt, ByteSpan(label), &handle); },
       codes::ERR_INVALID_INPUT_PARAMS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), c.code);
  }
  EXPECT_EQ(transport.sent.size(), 1u);

  // From a key-attribute list the modulus size counts bytes.
  std::vector<std::uint8_t> list(12);
  EXPECT_EQ(Qox2CreateRSAPublicKeyWithKeyAttributes(1, ByteSpan(modulus).first(64), 3, std::nullopt, ByteSpan(label), 1,
                                                    &handle, ByteSpan(list)),
            0u);
  ASSERT_EQ(transport.sent.size(), 2u);
  EXPECT_TRUE(template_holds(transport.sent[1].body.input_bytes[2], 0x121, "512\n"));
  EXPECT_TRUE(template_holds(transport.sent[1].body.input_bytes[2], 0x120, std::string(64, '\xC3')));
}

TEST(VendorObjectCreation, PublicKeyEntriesByTable) {
  const auto label = bytes_of("pk");
  const std::vector<std::uint8_t> modulus(256, 0xC3), list(12);
  public_key_values rsa;
  rsa.key_type = 0;
  rsa.modulus_bits = 2048;
  rsa.public_exponent = 65537;
  rsa.key_data = ByteSpan(modulus);
  // From a key-attribute list the modulus size counts bytes.
  public_key_values rsa_in_bytes = rsa;
  rsa_in_bytes.modulus_bits = 256;
  key_access access;
  access.label = ByteSpan(label);
  std::vector<std::uint8_t> response(40);
  std::uint64_t handle = 0, in_out = 0;
  struct Case {
    const char* name;
    std::function<std::uint32_t()> call;
    std::vector<std::uint16_t> outputs;
  };
  const std::vector<Case> cases{
      {"1", [&] { return Qox2CreatePublicKey(1, rsa, access, 1, &handle); }, {24}},
      {"2", [&] { return Qox2CreatePublicKey2(1, rsa, access, 1, 0, &handle); }, {24}},
      {"3",
       [&] { return Qox2CreatePublicKey3(1, rsa, access, 1, 0, &handle, std::span(response), &in_out); },
       {24, 40}},
      {"4",
       [&] { return Qox2CreatePublicKey4(1, rsa, access, 1, nullptr, 0, &handle, std::span(response), &in_out); },
       {24, 40}},
      {"common",
       [&] { return Qox2CreateObjectCommon(1, rsa, access, 1, nullptr, &handle, std::nullopt, nullptr); },
       {24}},
      {"from a key-attribute list",
       [&] { return Qox2CreatePublicKeyWithKeyAttributes(1, rsa_in_bytes, access, 1, &handle, ByteSpan(list)); },
       {24}},
      {"common, key-attribute list",
       [&] { return Qox2CreateObjectCommonWithKeyAttributes(1, rsa_in_bytes, access, 1, &handle, ByteSpan(list)); },
       {24}},
  };
  for (const auto& c : cases) {
    FakeTransport transport(status_reply(0));
    ASSERT_EQ(c.call(), 0u) << c.name;
    ASSERT_EQ(transport.sent.size(), 1u) << c.name;
    const auto& sent = transport.sent[0];
    EXPECT_EQ(sent.header.opcode, 15) << c.name;
    EXPECT_TRUE(template_holds(sent.body.input_bytes[2], 0, "2\n")) << c.name;
    EXPECT_TRUE(template_holds(sent.body.input_bytes[2], 3, "pk")) << c.name;
    EXPECT_EQ(sent.body.input_bytes.back(), modulus) << c.name;
    EXPECT_EQ(sent.body.output_sizes(), c.outputs) << c.name;
  }

  // The common encoder with a ready template, also into a caller's packet.
  FakeTransport transport(status_reply(0));
  const auto t = testing::template_entry(0, "2\n");
  encoded_request packet;
  ASSERT_EQ(Qox2CreateObjectWithTemplateCommon(1, ByteSpan(modulus), ByteSpan(t), 1, &handle, std::nullopt, &packet),
            0u);
  ASSERT_TRUE(packet.header);
  EXPECT_EQ(packet.header->opcode, 15);
  EXPECT_EQ(Qox2CreateObjectWithTemplateCommon(1, ByteSpan(modulus), std::nullopt, 1, &handle, std::nullopt, nullptr),
            codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(Qox2CreateObjectWithTemplateCommon(1, ByteSpan(modulus), ByteSpan(t), 1, nullptr, std::nullopt, nullptr),
            codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_TRUE(transport.sent.empty());
}

TEST(VendorObjectCreation, UnwrapTemplate) {
  unwrap_template_values v;
  v.key_class = 3;
  v.key_type = 0;
  v.token = 1;
  v.modulus_bits = 2048;
  v.public_exponent = 65537;
  v.option = 0;
  std::vector<std::uint8_t> out(4096);
  std::uint32_t size = 0, count = 0;
  ASSERT_EQ(Qox2CreateUnwrapTemplate(v, std::span<std::uint8_t>(out), &size, &count), 0u);
  const auto t = ByteSpan(out).first(size);
  EXPECT_TRUE(template_holds(t, 0x80000000, "640\n"));
  EXPECT_TRUE(template_holds(t, 0x122, std::string("\0\x01\0\x01", 4)));
  EXPECT_TRUE(template_holds(t, 0x121, "2048\n"));
  EXPECT_GT(count, 0u);
  std::vector<std::uint8_t> small(8);
  EXPECT_EQ(Qox2CreateUnwrapTemplate(v, std::span<std::uint8_t>(small), &size, &count), codes::ERR_BUFFER_TOO_SMALL);
  v.use_key_m_value = 9;
  EXPECT_EQ(Qox2CreateUnwrapTemplate(v, std::span<std::uint8_t>(out), &size, &count), codes::RET_INVALID_INPUT);
}

class KeyFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ::testing::TempDir() + "request-lib-kek-" + std::to_string(::getpid());
    std::filesystem::create_directories(dir_ + "/nfbe1");
    std::ofstream(dir_ + "/nfbe1/kek_pub_key.pem_2") << "KEK-PUBLIC";
    set_key_file_directory(dir_);
  }
  void TearDown() override {
    set_key_file_directory("/opt/quillon");
    std::filesystem::remove_all(dir_);
  }
  std::string dir_;
};

constexpr std::uint32_t kPartitionSession = 0x42000003;  // device 1, partition 2

TEST_F(KeyFiles, KeyEncryptionKey) {
  const std::vector<std::uint8_t> value(32, 0x01);
  std::vector<std::uint8_t> output(300);
  // The HSM answers with a length word and, in the two-output form, its key.
  FakeTransport transport([](request_lib::DirectCall& call) {
    status_reply(0, {32 + 5})(call);
    if (call.outputs.size() == 3) std::copy_n("HSMPK", 5, call.outputs[2].begin());
    return 0u;
  });
  std::uint32_t capacity = 255;
  EXPECT_EQ(Qox2GenKeyEncKeyNew(kPartitionSession, 1, ByteSpan(value), &capacity, std::span<std::uint8_t>(output)),
            codes::ERR_INVALID_INPUT_PARAMS);
  capacity = 256;
  EXPECT_EQ(Qox2GenKeyEncKeyNew(kPartitionSession, 1, ByteSpan(value), &capacity, std::span<std::uint8_t>(output)), 0u);
  EXPECT_EQ(capacity, 37u);
  ASSERT_EQ(transport.sent.size(), 1u);
  const auto& first = transport.sent[0];
  EXPECT_EQ(first.header.opcode, 28);
  EXPECT_EQ(be32(first.body.input_bytes[0], 20), 10u + 32u);
  EXPECT_EQ(first.body.input_bytes[1], value);
  EXPECT_EQ(std::string(first.body.input_bytes[2].begin(), first.body.input_bytes[2].end()), "KEK-PUBLIC");
  EXPECT_EQ(first.body.output_sizes(), (std::vector<std::uint16_t>{20, 256}));

  EXPECT_EQ(Qox2GenKeyEncKey(kPartitionSession, ByteSpan(value), std::span<std::uint8_t>(output)), 0u);
  EXPECT_EQ(transport.sent.at(1).body.output_sizes(), (std::vector<std::uint16_t>{20, 32, 1024}));
  std::ifstream written(dir_ + "/nfbe1/kek_hsm_pub_key.pem_2");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "HSMPK");

  // No password-encryption key file: nothing is sent.
  EXPECT_EQ(Qox2GenPswdEncKey(kPartitionSession, ByteSpan(value), &capacity, std::span<std::uint8_t>(output)),
            0x40000223u);
  EXPECT_EQ(transport.sent.size(), 2u);
}

TEST(VendorObjectCreation, StandardKeyInputLimit) {
  FakeTransport transport(status_reply(0));
  const std::vector<std::uint8_t> value(32);
  std::vector<std::uint8_t> output(32);
  for (std::size_t length : {8136u, 8137u}) {
    const std::vector<std::uint8_t> file(length, 'f');
    std::uint32_t capacity = 32;
    EXPECT_EQ(Qox2DeriveStandardKeyCommon(1, 29, 1, ByteSpan(value), ByteSpan(file), std::span<std::uint8_t>(output),
                                          &capacity, std::nullopt, nullptr),
              length == 8136 ? 0u : codes::ERR_INPUT_TOO_BIG);
  }
  std::uint32_t capacity = 31;
  EXPECT_EQ(Qox2DeriveStandardKeyCommon(1, 29, 1, ByteSpan(value), std::nullopt, std::span<std::uint8_t>(output),
                                        &capacity, std::nullopt, nullptr),
            codes::ERR_INVALID_INPUT_PARAMS);
  capacity = 32;
  EXPECT_EQ(Qox2DeriveStandardKeyCommon(1, 28, 0, ByteSpan(value), std::nullopt, std::span<std::uint8_t>(output),
                                        &capacity, std::nullopt, nullptr),
            codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(transport.sent.size(), 1u);
}

}  // namespace
}  // namespace quillon::request_lib
