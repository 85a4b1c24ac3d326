#include "request_lib/set_template.hpp"
#include "tests/request_lib/request_lib_templates.hpp"
#include "tests/request_lib/request_lib_transport.hpp"
#include "wire/return_values.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quillon::request_lib {
namespace {

using testing::be32;
using testing::bytes_of;

using Entries = testing::TemplateEntries;
using testing::key_attribute_list;

using testing::kTrue;

template_fields aes_create(const std::vector<std::uint8_t>& label) {
  template_fields f;
  f.op = template_op::kCreate;
  f.key_class = 4;
  f.key_type = 31;
  f.token = 1;
  f.user_count = 0;
  f.label = ByteSpan(label);
  return f;
}

TEST(VendorSetTemplate, PositionalBuilder) {
  const auto label = bytes_of("a");
  std::uint32_t size = 0, count = 0;
  auto t = SetTemplate(aes_create(label), &size, &count);
  ASSERT_TRUE(t);
  const Entries expected{{0x0, "4\n"},    {0x162, kTrue}, {0x106, kTrue}, {0x107, kTrue},
                         {0x100, "31\n"}, {0x1, "1\n"},   {0x171, "1\n"}, {0x3, "a"},
                         {0x104, kTrue},  {0x105, kTrue}, {0x2, kTrue},   {0x103, kTrue}};
  EXPECT_EQ(testing::template_entries(*t), expected);
  EXPECT_EQ(count, 12u);
  EXPECT_EQ(size, t->size());

  template_fields no_label = aes_create(label);
  no_label.label.reset();
  EXPECT_FALSE(SetTemplate(no_label, nullptr, nullptr));
  template_fields search;
  search.op = template_op::kFind;
  EXPECT_TRUE(SetTemplate(search, nullptr, nullptr));
  template_fields mismatch = aes_create(label);
  mismatch.key_type = 0;
  EXPECT_FALSE(SetTemplate(mismatch, nullptr, nullptr));

  // Ten users: the access entry keeps two characters of "11\n".
  const std::vector<std::uint16_t> users(10, 7);
  template_fields many = aes_create(label);
  many.user_count = 10;
  many.user_ids = std::span<const std::uint16_t>(users);
  many.m_value = 3;
  auto m = SetTemplate(many, nullptr, nullptr);
  ASSERT_TRUE(m);
  const auto e = testing::template_entries(*m);
  EXPECT_EQ(e[6], (std::pair<std::uint32_t, std::string>{0x171, "11"}));
  EXPECT_EQ(e[7].second.size(), 8u + 20u);
  EXPECT_EQ(e[8].second, std::string("m_value:\0\0\0\x03", 12));

  // An RSA public key to find: exponent, modulus bytes, modulus bits.
  const std::vector<std::uint8_t> modulus(64, 0x5A);
  template_fields rsa;
  rsa.op = template_op::kFind;
  rsa.key_class = 2;
  rsa.key_type = 0;
  rsa.public_exponent = 3;
  rsa.modulus = ByteSpan(modulus);
  rsa.modulus_bits = 512;
  auto r = SetTemplate(rsa, nullptr, nullptr);
  ASSERT_TRUE(r);
  const Entries rsa_expected{
      {0x0, "2\n"}, {0x100, "0\n"}, {0x10A, kTrue}, {0x122, "3\n"}, {0x120, std::string(64, '\x5A')}, {0x121, "512\n"}};
  EXPECT_EQ(testing::template_entries(*r), rsa_expected);
  rsa.modulus_bits = 1024;  // more bits than the modulus holds
  EXPECT_FALSE(SetTemplate(rsa, nullptr, nullptr));
}

TEST(VendorSetTemplate, RecordForms) {
  const auto label = bytes_of("a");
  template_fields f = aes_create(label);
  f.m_value = 1;
  auto t = SetTemplate3(f, 0, nullptr, nullptr, nullptr);
  ASSERT_TRUE(t);
  const auto e = testing::template_entries(*t);
  EXPECT_NE(std::find(e.begin(), e.end(), std::pair<std::uint32_t, std::string>{0x162, std::string("0\0", 2)}),
            e.end());
  // The backward-compatible defaults of a secret key.
  EXPECT_NE(std::find(e.begin(), e.end(), std::pair<std::uint32_t, std::string>{0x10C, kTrue}), e.end());
  EXPECT_FALSE(SetTemplate4(f, 9, 0, nullptr, nullptr, nullptr));
  const auto kcv = bytes_of("kcv");
  f.kcv = ByteSpan(kcv);
  auto with = SetTemplate3(f, 1, nullptr, nullptr, nullptr);
  auto without = SetTemplate2(f, 1, nullptr, nullptr);
  ASSERT_TRUE(with && without);
  EXPECT_EQ(with->size(), without->size() + 8 + 3);
}

TEST(VendorSetTemplate, KeyAttributeLists) {
  const auto label = bytes_of("a");
  template_fields gen = aes_create(label);
  gen.op = template_op::kGenerate;
  template_fields find;
  find.op = template_op::kFind;
  const auto unknown = key_attribute_list({{0x300, "\x01"}});
  const auto four_bytes =
      key_attribute_list({{0x104, std::string("\0\0\0\x01", 4)}, {0x108, "\x01"}, {0x162, std::string(1, '\0')}});
  struct Case {
    const char* name;
    const template_fields& fields;
    const std::vector<std::uint8_t>& list;
    std::uint32_t code;
  };
  const std::vector<Case> cases{
      {"unused attribute, generate", gen, unknown, 0x40000214},
      {"unused attribute, find", find, unknown, 0},
      {"four-byte boolean", gen, four_bytes, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::vector<std::uint8_t>> out = std::vector<std::uint8_t>{1};
    EXPECT_EQ(SetTemplate3WithKeyAttributes(c.fields, nullptr, ByteSpan(c.list), &out, nullptr, nullptr), c.code);
    EXPECT_EQ(out.has_value(), c.code == 0);
  }
  std::optional<std::vector<std::uint8_t>> out;
  ASSERT_EQ(SetTemplate3WithKeyAttributes(gen, nullptr, ByteSpan(four_bytes), &out, nullptr, nullptr), 0u);
  const auto e = testing::template_entries(*out);
  const Entries expected{{0x0, "4\n"},
                         {0x162, std::string("0\0", 2)},
                         {0x100, "31\n"},
                         {0x1, "1\n"},
                         {0x171, "1\n"},
                         {0x80000000, std::string("users:\0\0", 8)},
                         {0x80000000, std::string("m_value:\0\0\0\0", 12)},
                         {0x3, "a"},
                         {0x108, kTrue},
                         {0x103, kTrue}};
  EXPECT_EQ(e, expected);

  template_fields quorum = gen;
  quorum.m_value = 2;
  EXPECT_EQ(SetTemplate3WithKeyAttributes(quorum, nullptr, std::nullopt, &out, nullptr, nullptr),
            codes::ERR_TEMPLATE_SETUP);
  EXPECT_FALSE(out);
  auto truncated = unknown;
  truncated.pop_back();
  EXPECT_EQ(SetTemplate3WithKeyAttributes(find, nullptr, ByteSpan(truncated), &out, nullptr, nullptr),
            codes::ERR_TEMPLATE_SETUP);
}

TEST(VendorSetTemplate, UpdateAttribute) {
  const auto label = bytes_of("abc");
  auto t = *SetTemplate(aes_create(label), nullptr, nullptr);
  const auto before = t;
  const auto longer = bytes_of("abcd");
  const auto shorter = bytes_of("x");
  const std::span<std::uint8_t> whole(t);
  EXPECT_EQ(UpdateAttribute(whole, 0x3, ByteSpan(longer)), codes::ERR_INVALID_MEMCPY_OP);
  EXPECT_EQ(t, before);
  EXPECT_EQ(UpdateAttribute(whole, 0x121, ByteSpan(shorter)), codes::ERR_INCORRECT_ARG_LENGTH);
  EXPECT_EQ(UpdateAttribute(whole.first(7), 0x3, ByteSpan(shorter)), codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(UpdateAttribute(std::nullopt, 0x3, ByteSpan(shorter)), codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(UpdateAttribute(whole, 0x3, ByteSpan(shorter)), 0u);
  const auto e = testing::template_entries(t);
  EXPECT_EQ(e[7], (std::pair<std::uint32_t, std::string>{0x3, "xbc"}));

  std::uint32_t count = 0;
  EXPECT_EQ(validateTemplateFromUser(ByteSpan(t), &count, template_mode::kCreatePublicKey), 0u);
  EXPECT_EQ(count, 12u);
}

// Answers the attribute reads in turn, from the start again once through:
// {status, value text}.
testing::FakeTransport::Reply attribute_answers(std::vector<std::pair<std::uint32_t, std::string>> answers) {
  auto next = std::make_shared<std::size_t>(0);
  return [answers = std::move(answers), next](request_lib::DirectCall& call) -> std::uint32_t {
    const auto& [status, text] = answers[(*next)++ % answers.size()];
    put_be32(call.outputs[0], 0, status);
    put_be32(call.outputs[0], 16, static_cast<std::uint32_t>(text.size()));
    std::copy(text.begin(), text.end(), call.outputs[1].begin());
    return 0;
  };
}

TEST(VendorSetTemplate, ChangeOfAnExistingKeyAttribute) {
  const std::string kFalse("0\0", 2);
  const std::uint32_t bad = codes::ERR_INVALID_INPUT_PARAMS;
  struct Case {
    std::string key_class, key_type;
    std::uint32_t type;
    std::string value;
    std::uint32_t expected;
  };
  const std::vector<Case> cases{
      {"4", "31", 3, "renamed", 0},
      {"4", "31", 0x162, kFalse, 0},   // a key may stop being extractable
      {"4", "31", 0x162, kTrue, bad},  // but never become so
      {"3", "0", 0x162, kTrue, bad},
      {"2", "0", 0x162, kTrue, 0},  // public keys stay extractable
      {"2", "0", 0x162, kFalse, bad},
      {"4", "31", 0x103, kTrue, 0},
      {"4", "31", 0x103, kFalse, bad},
      {"4", "31", 0x2, kFalse, bad},
      {"4", "31", 0x161, "16\n", bad},  // what creation fixed does not move
      {"4", "31", 0x0, "3\n", bad},
      {"4", "31", 0x100, "16\n", bad},
      {"2", "0", 0x122, "3\n", bad},
      {"3", "3", 0x181, "point", bad},
      {"9", "31", 3, "renamed", bad},  // no such class
      // A nested template the key could never unwrap into.
      {"4", "31", 0x40000212,
       std::string(12, '\0').replace(7, 1, "\x01") + std::string("\0\0\x01\x64\0\0\0\x02", 8) + kTrue, 129},
  };
  for (const auto& c : cases) {
    testing::FakeTransport transport(attribute_answers({{0, c.key_class}, {0, c.key_type}}));
    const auto value = bytes_of(c.value);
    EXPECT_EQ(validate_setAttribute_template(0x40000003, 0x1234, c.type, ByteSpan(value)), c.expected)
        << c.key_class << "/" << c.key_type << " type " << c.type;
    ASSERT_EQ(transport.sent.size(), 2u);
    for (std::uint32_t i : {0u, 1u}) {
      const auto& block = transport.sent[i].body.input_bytes[0];
      EXPECT_EQ(transport.sent[i].header.opcode, 19);
      EXPECT_EQ(testing::be64(block, 24), 0x1234u);
      EXPECT_EQ(be32(block, 32), i == 0 ? 0u : 0x100u);  // CLASS, then KEY_TYPE
    }
  }
}

TEST(VendorSetTemplate, ChangeCheckReadsTheKeyFirst) {
  const auto label = bytes_of("renamed");
  {
    // TRUSTED needs no look at the key.
    testing::FakeTransport transport;
    EXPECT_EQ(validate_setAttribute_template(1, 7, 0x86, ByteSpan(label)), 0u);
    EXPECT_TRUE(transport.sent.empty());
  }
  {
    // An unreadable class ends the check with the read's status.
    testing::FakeTransport transport(attribute_answers({{0xA3, ""}}));
    EXPECT_EQ(validate_setAttribute_template(1, 7, 3, ByteSpan(label)), 0xA3u);
    EXPECT_EQ(transport.sent.size(), 1u);
  }
  {
    // An unreadable key type is no reason to refuse.
    testing::FakeTransport transport(attribute_answers({{0, "4"}, {0xA3, ""}}));
    EXPECT_EQ(validate_setAttribute_template(1, 7, 3, ByteSpan(label)), 0u);
    EXPECT_EQ(validate_setAttribute_template(1, 7, 3, std::nullopt), codes::ERR_INVALID_INPUT_PARAMS);
  }
  // Without a transport the read cannot be sent, which is what this system
  // answers.
  EXPECT_EQ(validate_setAttribute_template(1, 7, 3, ByteSpan(label)), codes::ONDREL_INVALID_MSG);
}

}  // namespace
}  // namespace quillon::request_lib
