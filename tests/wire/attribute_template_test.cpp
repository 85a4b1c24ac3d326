/*
 * Checks how attribute templates are judged and rendered, by feeding hand-built bytes to the
 * validator and comparing return code and entry count. Template lays the entries out, aes_key
 * gives the table rows a three-entry base to extend, and validate hands the finished bytes to
 * validateTemplateFromUser2 together with a mode. The same bytes can pass in one mode and fail in
 * another, so the mode is part of what a row states. The last two tests go the other way: they
 * look at the bytes CreateTemplate produces from a search record, and at GetTemplate yielding
 * nothing.
 */
#include "wire/encoders/attribute_template.hpp"

#include "wire/return_values.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillon::wire {
namespace {

namespace at = attribute_type;

// A template written entry by entry: u32 BE type, u32 BE length, value.
class Template {
 public:
  // Numbers travel as decimal text, so "32" becomes the two bytes '3' and '2' with length 2. The
  // characters are copied without a terminator.
  Template& add(std::uint32_t type, std::string_view value) {
    return add(type, std::vector<std::uint8_t>(value.begin(), value.end()));
  }
  // Returns the object itself so that calls chain. On a temporary that reference dies with the
  // full expression, so a chained result must be copied to be kept.
  Template& add(std::uint32_t type, const std::vector<std::uint8_t>& value) {
    put(type);
    put(static_cast<std::uint32_t>(value.size()));
    bytes_.insert(bytes_.end(), value.begin(), value.end());
    return *this;
  }
  // A wrap or unwrap template around `nested` with `count` entries.
  Template& nested(std::uint32_t type, const Template& inner, std::uint32_t count) {
    // The value starts with 12 bytes that are zero except for the big-endian count in bytes 4 to
    // 7; a count of 3 puts 03 in byte 7. The inner entries follow from byte 12.
    std::vector<std::uint8_t> value(12, 0);
    value[4] = static_cast<std::uint8_t>(count >> 24);
    value[5] = static_cast<std::uint8_t>(count >> 16);
    value[6] = static_cast<std::uint8_t>(count >> 8);
    value[7] = static_cast<std::uint8_t>(count);
    value.insert(value.end(), inner.bytes_.begin(), inner.bytes_.end());
    // The outer length covers the 12 bytes and the inner entries. aes_key() takes 9 + 10 + 10 = 29
    // bytes, so nesting it gives a length of 41.
    return add(type, value);
  }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  void put(std::uint32_t v) {
    // The shift is signed on purpose: the loop ends when it reaches -8, which an unsigned counter
    // never would.
    for (int shift = 24; shift >= 0; shift -= 8) bytes_.push_back(static_cast<std::uint8_t>(v >> shift));
  }
  std::vector<std::uint8_t> bytes_;
};

// Passing no count still hands the validator a real address, because a null count is itself
// refused and would hide the result under test.
std::uint32_t validate(const Template& t, std::uint32_t mode, std::uint32_t* count = nullptr) {
  std::uint32_t local = 0;
  return validateTemplateFromUser2(ByteSpan(t.bytes()), count ? count : &local, mode);
}

// Rows that nest this template must pass 3 as its count, since nested() takes the number as given.
// Adding an entry here would change those rows and the expected counts of 3 and 4 in other tests.
Template aes_key() {
  return Template().add(at::CKA_CLASS, "4").add(at::CKA_KEY_TYPE, "31").add(at::CKA_VALUE_LEN, "32");
}

TEST(TemplateValidation, SecretKeyForGeneration) {
  std::uint32_t count = 0;
  // Plain auto copies the template out of the chain; a reference would point into the temporary
  // aes_key() returned.
  auto sensitive = aes_key().add(at::CKA_SENSITIVE, "1");
  EXPECT_EQ(validate(sensitive, template_mode::kGenerate, &count), 0u);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(validate(aes_key().add(at::CKA_SENSITIVE, "0"), template_mode::kGenerate), codes::ERR_INVALID_INPUT_PARAMS);
}

// Repeats are judged by type: two labels fail, while two entries of type 0x300 pass. Tagged values
// are told apart by the tag before the colon, so "users:1" clashes with "users:2" but not with
// "sessns:2". A tag of "m_value" also clashes with a separate M_VALUE entry, and "m_value2" with
// M_VALUE2, in either order.
TEST(TemplateValidation, TableOfRules) {
  struct Case {
    std::string name;
    // Rows with a nested template show that inner entries are checked too: a value length of 1000
    // fails where 32 passes, and class 3 fails with key type 31 but passes with 0. A wrap template
    // is also refused beside CKA_WRAP "0" and accepted beside "1".
    Template tmpl;
    std::uint32_t mode;
    // Two different codes stand for refusal, and which one comes back depends on the rule broken.
    // Two entries of 0x80000002 give ERR_INVALID_INPUT_PARAMS, two of 0x80000004 give
    // RET_INVALID_INPUT.
    std::uint32_t code;
  };
  // Some rules hang on the mode or on another entry. A missing class fails in kGenerate and passes
  // in kSearch, and a public exponent of 0 fails for class 2 until key type 3 is added.
  const std::vector<Case> cases{
      {"two labels", aes_key().add(at::CKA_LABEL, "a").add(at::CKA_LABEL, "b"), template_mode::kGenerate,
       codes::RET_INVALID_INPUT},
      {"two 0x80000002", aes_key().add(0x80000002, "1").add(0x80000002, "1"), template_mode::kGenerate,
       codes::ERR_INVALID_INPUT_PARAMS},
      {"two 0x80000004", aes_key().add(0x80000004, "1").add(0x80000004, "1"), template_mode::kGenerate,
       codes::RET_INVALID_INPUT},
      {"repeated unchecked type", aes_key().add(0x300, "1").add(0x300, "1"), template_mode::kGenerate, 0},
      {"same tag twice", aes_key().add(at::TAGGED_VALUE, "users:1").add(at::TAGGED_VALUE, "users:2"),
       template_mode::kGenerate, codes::RET_INVALID_INPUT},
      {"different tags", aes_key().add(at::TAGGED_VALUE, "users:1").add(at::TAGGED_VALUE, "sessns:2"),
       template_mode::kGenerate, 0},
      {"m_value aliases", aes_key().add(at::TAGGED_VALUE, "m_value:1234").add(at::M_VALUE, "1"),
       template_mode::kGenerate, codes::RET_INVALID_INPUT},
      {"m_value2 aliases", aes_key().add(at::M_VALUE2, "1").add(at::TAGGED_VALUE, "m_value2:1"),
       template_mode::kGenerate, codes::RET_INVALID_INPUT},
      {"no class, generate", Template().add(at::CKA_KEY_TYPE, "31"), template_mode::kGenerate,
       codes::ERR_INVALID_INPUT_PARAMS},
      {"no class, search", Template().add(at::CKA_KEY_TYPE, "31"), template_mode::kSearch, 0},
      {"class 1", Template().add(at::CKA_CLASS, "1"), template_mode::kImportOrUnwrap, codes::ERR_INVALID_INPUT_PARAMS},
      {"wrap 0 with wrap template", aes_key().add(at::CKA_WRAP, "0").nested(at::CKA_WRAP_TEMPLATE, aes_key(), 3),
       template_mode::kGenerate, codes::ERR_INVALID_INPUT_PARAMS},
      {"unwrap 0 with unwrap template",
       aes_key().add(at::CKA_UNWRAP, "0").nested(at::CKA_UNWRAP_TEMPLATE, aes_key(), 3), template_mode::kGenerate,
       codes::ERR_INVALID_INPUT_PARAMS},
      {"wrap 1 with wrap template", aes_key().add(at::CKA_WRAP, "1").nested(at::CKA_WRAP_TEMPLATE, aes_key(), 3),
       template_mode::kGenerate, 0},
      {"nested value len 1000",
       aes_key().nested(at::CKA_WRAP_TEMPLATE, Template().add(at::CKA_CLASS, "4").add(at::CKA_VALUE_LEN, "1000"), 2),
       template_mode::kGenerate, codes::RET_INVALID_INPUT},
      {"nested value len 32",
       aes_key().nested(at::CKA_WRAP_TEMPLATE, Template().add(at::CKA_CLASS, "4").add(at::CKA_VALUE_LEN, "32"), 2),
       template_mode::kGenerate, 0},
      {"nested empty", aes_key().nested(at::CKA_WRAP_TEMPLATE, Template(), 0), template_mode::kGenerate, 0},
      {"nested never extractable",
       aes_key().nested(at::CKA_UNWRAP_TEMPLATE, Template().add(at::CKA_NEVER_EXTRACTABLE, "0"), 1),
       template_mode::kGenerate, codes::RET_INVALID_INPUT},
      {"nested public class", aes_key().nested(at::CKA_WRAP_TEMPLATE, Template().add(at::CKA_CLASS, "2"), 1),
       template_mode::kGenerate, codes::RET_INVALID_INPUT},
      {"nested secret with modulus bits",
       aes_key().nested(at::CKA_WRAP_TEMPLATE, Template().add(at::CKA_CLASS, "4").add(at::CKA_MODULUS_BITS, "2048"), 2),
       template_mode::kGenerate, codes::RET_INVALID_INPUT},
      {"nested AES as private",
       aes_key().nested(at::CKA_WRAP_TEMPLATE, Template().add(at::CKA_CLASS, "3").add(at::CKA_KEY_TYPE, "31"), 2),
       template_mode::kGenerate, codes::RET_INVALID_INPUT},
      {"nested RSA as private",
       aes_key().nested(at::CKA_WRAP_TEMPLATE, Template().add(at::CKA_CLASS, "3").add(at::CKA_KEY_TYPE, "0"), 2),
       template_mode::kGenerate, 0},
      {"nested key type 2", aes_key().nested(at::CKA_WRAP_TEMPLATE, Template().add(at::CKA_KEY_TYPE, "2"), 1),
       template_mode::kGenerate, codes::RET_INVALID_INPUT},
      {"nested key type 32", aes_key().nested(at::CKA_WRAP_TEMPLATE, Template().add(at::CKA_KEY_TYPE, "32"), 1),
       template_mode::kGenerate, codes::RET_INVALID_INPUT},
      {"local 0 generate", aes_key().add(at::CKA_LOCAL, "0"), template_mode::kGenerate,
       codes::ERR_INVALID_INPUT_PARAMS},
      {"local 0 create public", Template().add(at::CKA_CLASS, "2").add(at::CKA_LOCAL, "0"),
       template_mode::kCreatePublicKey, 0},
      {"public exponent 0", Template().add(at::CKA_CLASS, "2").add(at::CKA_PUBLIC_EXPONENT, "0"),
       template_mode::kCreatePublicKey, codes::ERR_INVALID_INPUT_PARAMS},
      {"public exponent 65537", Template().add(at::CKA_CLASS, "2").add(at::CKA_PUBLIC_EXPONENT, "65537"),
       template_mode::kCreatePublicKey, 0},
      {"public exponent 0 on EC",
       Template().add(at::CKA_CLASS, "2").add(at::CKA_KEY_TYPE, "3").add(at::CKA_PUBLIC_EXPONENT, "0"),
       template_mode::kCreatePublicKey, 0},
      {"public not extractable", Template().add(at::CKA_CLASS, "2").add(at::CKA_EXTRACTABLE, "0"),
       template_mode::kCreatePublicKey, codes::ERR_INVALID_INPUT_PARAMS},
      {"private extractable 2", Template().add(at::CKA_CLASS, "3").add(at::CKA_EXTRACTABLE, "2"),
       template_mode::kGenerate, codes::ERR_INVALID_INPUT_PARAMS},
      {"private not sensitive", Template().add(at::CKA_CLASS, "3").add(at::CKA_SENSITIVE, "0"),
       template_mode::kGenerate, codes::ERR_INVALID_INPUT_PARAMS},
      {"public not sensitive", Template().add(at::CKA_CLASS, "2").add(at::CKA_SENSITIVE, "0"), template_mode::kGenerate,
       0},
      {"private 0", aes_key().add(at::CKA_PRIVATE, "0"), template_mode::kGenerate, codes::ERR_INVALID_INPUT_PARAMS},
      {"value with trailing text", Template().add(at::CKA_CLASS, "4\n"), template_mode::kGenerate, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(validate(c.tmpl, c.mode), c.code) << c.name;
}

TEST(TemplateValidation, EmptyAndMissingTemplates) {
  // Starting from 99 proves that the validator writes the 0 expected below.
  std::uint32_t count = 99;
  const std::vector<std::uint8_t> empty;
  // An empty template is a valid search with no conditions, but generation needs a class and
  // refuses it. An absent template, std::nullopt, is refused even for a search.
  EXPECT_EQ(validateTemplateFromUser2(ByteSpan(empty), &count, template_mode::kSearch), 0u);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(validateTemplateFromUser2(ByteSpan(empty), &count, template_mode::kGenerate),
            codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(validateTemplateFromUser2(std::nullopt, &count, template_mode::kSearch), codes::ERR_INVALID_INPUT_PARAMS);
  // The template is good here, so the refusal comes from the null count alone. The temporary
  // behind the span lives until the end of the statement.
  EXPECT_EQ(validateTemplateFromUser2(ByteSpan(aes_key().bytes()), nullptr, template_mode::kSearch),
            codes::ERR_INVALID_INPUT_PARAMS);
}

TEST(TemplateValidation, EntryRunningPastTheEndStopsTheWalk) {
  auto bytes = aes_key().bytes();
  // Type 3 and length 0x00000100, with a single byte behind them.
  const std::vector<std::uint8_t> overlong{0, 0, 0, 3, 0, 0, 1, 0, 'x'};  // claims 256 bytes
  bytes.insert(bytes.end(), overlong.begin(), overlong.end());
  std::uint32_t count = 0;
  EXPECT_EQ(validateTemplateFromUser2(ByteSpan(bytes), &count, template_mode::kGenerate), 0u);
  // The three entries before the overlong one are counted and the result is still 0; the entry
  // that does not fit is neither counted nor reported as an error.
  EXPECT_EQ(count, 3u);
}

TEST(CreateTemplate, FindByHandleRecord) {
  key_search_record record{};
  record.is_search = true;
  std::uint32_t length = 0, count = 0;
  auto rendered = CreateTemplate(&record, &length, &count);
  ASSERT_TRUE(rendered);
  // The first entry is type 0x171, length 2, the text "1" and a newline. The second is type
  // 0x80000000, length 12: the eight characters "m_value:" and four raw zero bytes, not digits.
  // That makes 8 + 2 + 8 + 12 = 30 bytes.
  const std::vector<std::uint8_t> expected{0x00, 0x00, 0x01, 0x71, 0x00, 0x00, 0x00, 0x02, '1',  0x0A,
                                           0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 'm',  '_',
                                           'v',  'a',  'l',  'u',  'e',  ':',  0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(*rendered, expected);
  EXPECT_EQ(length, 30u);
  EXPECT_EQ(count, 2u);
  EXPECT_FALSE(CreateTemplate(nullptr, &length, &count));
}

TEST(GetTemplate, NoTemplateCanBeRead) {
  // Both start at a non-zero value, so the 0 checked below shows that length is reset even though
  // no template comes back.
  std::uint32_t length = 7, count = 7;
  EXPECT_FALSE(GetTemplate(1, 2, &length, &count));
  EXPECT_EQ(length, 0u);
}

}  // namespace
}  // namespace quillon::wire
