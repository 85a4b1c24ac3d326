/*
 * Checks how a user name is built from caller text and how it is read from a zero-padded 32-byte
 * field. Text goes through try_from, which folds ASCII capitals and refuses names over 31 bytes or
 * holding a zero byte. Wire bytes go through read, which keeps their case and moves a ByteReader
 * forward. The reader's position is checked after a good read and after one that fails for lack of
 * bytes.
 */
#include "wire/commands/username.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quillon::wire {
namespace {

// The copy has no bounds check, so text must not be longer than size.
std::vector<std::uint8_t> field_of(std::string_view text, std::size_t size = 32) {
  std::vector<std::uint8_t> field(size, 0);
  std::copy(text.begin(), text.end(), field.begin());
  return field;
}

TEST(Username, FromTextFoldsCapitalsAndPadsWithZeros) {
  struct Case {
    std::string_view text;
    std::string_view stored;
  };
  // Only ASCII capitals fold; the bytes of other characters are kept.
  for (auto c :
       {Case{"Admin", "admin"}, Case{"Crypto_User1", "crypto_user1"}, Case{"", ""}, Case{"\xC3\x84X", "\xC3\x84x"}}) {
    auto name = Username::try_from(c.text);
    ASSERT_TRUE(name) << c.text;
    EXPECT_EQ(name->view(), c.stored);
    // Length counts bytes, not characters: "\xC3\x84X" is two characters but has length 3.
    EXPECT_EQ(name->length(), c.text.size());
    EXPECT_EQ(std::vector<std::uint8_t>(name->field().begin(), name->field().end()), field_of(c.stored));
  }
}

TEST(Username, FromTextRefusesLongNamesAndZeroBytes) {
  EXPECT_TRUE(Username::try_from(std::string(31, 'a')));
  auto too_long = Username::try_from(std::string(32, 'a'));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().to_string(), "Invalid username length: 32. Maximum allowed length is: 31.");
  // The explicit length 3 keeps the zero byte; without it the view would end after "a".
  auto with_zero = Username::try_from(std::string_view("a\0b", 3));
  ASSERT_FALSE(with_zero);
  EXPECT_EQ(with_zero.error().to_string(), "Invalid username: username contains null bytes");
}

TEST(Username, ReadKeepsCaseAndAdvancesByTheField) {
  // Eight bytes beyond the 32-byte field show that read stops at the field's end.
  auto bytes = field_of("Bob", 40);
  support::ByteReader reader(bytes);
  auto name = Username::read(reader);
  ASSERT_TRUE(name);
  EXPECT_EQ(name->to_string(), "Bob");
  EXPECT_EQ(name->length(), 3);
  EXPECT_EQ(reader.position(), 32u);
  EXPECT_EQ(name->debug_string(), "\"Bob\"");
}

TEST(Username, ReadRefusesFullFieldsShortInputAndBadUtf8) {
  // With all 32 bytes set no terminating zero is left, so the name counts as 32 long.
  std::vector<std::uint8_t> full(32, 'x');
  support::ByteReader full_reader(full);
  auto unterminated = Username::read(full_reader);
  ASSERT_FALSE(unterminated);
  EXPECT_TRUE(unterminated.error().is<support::ConversionError::UnexpectedValue>());
  EXPECT_EQ(unterminated.error().to_string(),
            "Found an unexpected value when converting types: Invalid username length: 32. Maximum allowed length is: "
            "31.");

  auto short_bytes = field_of("bob", 31);
  support::ByteReader short_reader(short_bytes);
  auto short_read = Username::read(short_reader);
  ASSERT_FALSE(short_read);
  EXPECT_TRUE(short_read.error().is<support::ConversionError::UndersizedSlice>());
  // The failed read still uses up the 31 bytes that were there.
  EXPECT_EQ(short_reader.position(), 31u);

  auto bad = field_of("\xFF\xFE");
  support::ByteReader bad_reader(bad);
  auto invalid = Username::read(bad_reader);
  ASSERT_FALSE(invalid);
  EXPECT_TRUE(invalid.error().is<support::ConversionError::InvalidUTF8>());
}

}  // namespace
}  // namespace quillon::wire
