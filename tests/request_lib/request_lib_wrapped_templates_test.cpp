#include "request_lib/wrapped_templates.hpp"
#include "support/gcc_access_warnings.hpp"
#include "tests/request_lib/request_lib_templates.hpp"
#include "wire/byte_order.hpp"
#include "wire/return_values.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace quillon::request_lib {
namespace {

using testing::template_entry;

TEST(VendorWrappedTemplates, EntryRules) {
  struct Case {
    std::uint32_t type;
    std::string value;
    bool ok;
  };
  const std::vector<Case> cases{
      {0, "3", true},
      {0, "4", true},
      {0, "2", false},
      {0, "33", false},
      {1, "1", true},
      {2, "1", true},
      {2, "", false},
      {259, "1", true},
      {260, "1", true},
      {261, "1", true},
      {263, "1", true},
      {264, "1", true},
      {264, "10", false},
      {265, "1", false},
      {262, "0", true},
      {262, "10", false},
      {3, std::string(128, 'l'), true},
      {3, std::string(129, 'l'), false},
      {258, std::string(129, 'i'), true},
      {258, "", false},
      {256, "31", true},
      {256, "310", false},
      {289, "2048", true},
      {289, "65535", true},
      {289, "0xFFFF", false},
      {289, "65536", false},
      {290, "abcd", true},
      {290, "abc", false},
      {353, "1", true},
      {353, "", false},
      {369, "1\n", true},
      {0x80000000, "x", true},
      {4, "1", false},
      {257, "1", false},
      {0x1234, "1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + ":" + c.value);
    EXPECT_EQ(checkValidAttribute(template_entry(c.type, c.value)), c.ok ? 0u : codes::ERR_INVALID_INPUT_PARAMS);
  }
}

// A carried blob: count and size in host order, the template, the key.
// GCC 12 misreads growing the vector here as an access past its old block (a false positive).
QUILLON_GCC_ACCESS_WARNINGS_OFF
std::vector<std::uint8_t> blob(const std::vector<std::uint8_t>& t, std::uint32_t count, std::size_t wrapped) {
  std::vector<std::uint8_t> out(8);
  const auto size = static_cast<std::uint32_t>(t.size());
  std::memcpy(out.data(), &count, 4);
  std::memcpy(out.data() + 4, &size, 4);
  out.insert(out.end(), t.begin(), t.end());
  out.resize(out.size() + wrapped, 0xEE);
  return out;
}
QUILLON_GCC_ACCESS_WARNINGS_ON

TEST(VendorWrappedTemplates, CarriedBlobs) {
  auto t = template_entry(0, "4");
  for (const auto& e : {template_entry(1, "0"), template_entry(258, "id"), template_entry(353, "32")})
    t.insert(t.end(), e.begin(), e.end());

  EXPECT_EQ(validateWrappedKeyTemplate(ByteSpan(t), 4), 0u);
  EXPECT_EQ(validateWrappedKeyTemplate(ByteSpan(t), 3), codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(validateWrappedKeyTemplate(ByteSpan(t).first(t.size() - 1), 4), codes::ERR_INVALID_INPUT_PARAMS);

  decoded_template out;
  const auto aes = blob(t, 4, 40);
  EXPECT_EQ(decodeTemplate(ByteSpan(aes), 1, 4241, &out), t.size() + 8);
  EXPECT_EQ(out.count, 4u);
  EXPECT_EQ(out.bytes[17], '1');  // the TOKEN entry now says token
  EXPECT_EQ(aes[8 + 17], '0');    // the caller's blob is left as it was

  struct Case {
    const char* name;
    std::vector<std::uint8_t> blob;
    std::uint32_t mechanism;
    bool ok;
  };
  auto without_id = template_entry(0, "3");
  const auto token = template_entry(1, "1");
  without_id.insert(without_id.end(), token.begin(), token.end());
  const std::vector<Case> cases{
      {"rsa key of 512", blob(t, 4, 512), 9, true},       {"rsa key of 520", blob(t, 4, 520), 9, false},
      {"no wrapped key", blob(t, 4, 0), 4241, false},     {"unaligned", blob(t, 4, 41), 4241, false},
      {"rsa-aes of 128", blob(t, 4, 128), 4180, false},   {"rsa-aes of 136", blob(t, 4, 136), 4180, true},
      {"unknown mechanism", blob(t, 4, 40), 4240, false}, {"no id", blob(without_id, 2, 40), 4241, false},
      {"wrong count", blob(t, 5, 40), 4241, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    decoded_template d;
    EXPECT_EQ(decodeTemplate(ByteSpan(c.blob), 0, c.mechanism, &d) != 0, c.ok);
  }
  EXPECT_EQ(decodeTemplate(std::nullopt, 0, 4241, &out), 0u);

  EXPECT_EQ(get_default_iv(4241), 0xA65959A600000000u);
  EXPECT_EQ(get_default_iv(4242), 0xA6A6A6A6A6A6A6A6u);
  EXPECT_EQ(get_default_iv(9), 0u);
}

}  // namespace
}  // namespace quillon::request_lib
