/*
 * Checks the byte conversion helpers by the values they return and by the exact error, text and
 * log line they give on refusal. Refusals are mostly compared through error_of, which turns a
 * result into an optional error, so one EXPECT_EQ covers both the wrong error and an unexpected
 * success. The PrintTo overloads stand outside the unnamed namespace, where GoogleTest finds them
 * by argument-dependent lookup. Where log lines matter, a LogCapture is created before the first
 * call and questioned after it. The tests share no state, and the small record types fix the size,
 * alignment and padding the checks rely on.
 */
#include "support/conversion.hpp"

#include "support/byte_reader.hpp"
#include "support/conversion_error.hpp"
#include "support/element.hpp"
#include "support/slice.hpp"
#include "support/struct_with_trailing_array.hpp"
#include "support/zeroed_on_create.hpp"
#include "tests/common/dead_stack_scan.hpp"
#include "tests/common/log_capture.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <iterator>
#include <string_view>

namespace quillon::support {

// GoogleTest also uses this for an error held in a std::optional, so a failed comparison shows
// text such as BadAlignment(4) where it might otherwise show raw bytes.
void PrintTo(const ConversionError& e, std::ostream* os) {
  *os << e.debug_string();
}
void PrintTo(const ExtractionError& e, std::ostream* os) {
  *os << e.debug_string();
}
void PrintTo(const InsertionError& e, std::ostream* os) {
  *os << e.debug_string();
}

namespace {

using Bytes = std::vector<std::uint8_t>;

// The error of a result, or nothing when it holds a value (calling error()
// on a value would be undefined).
template <class T, class E>
std::optional<E> error_of(const std::expected<T, E>& result) {
  // An empty optional equals no error, so a test that expects a refusal fails in the normal way
  // when the call succeeds.
  if (result) return std::nullopt;
  return result.error();
}

// Both answers are true, the opposite of what the plain ConversionError cases give, so a forwarded
// answer can be told from a default one.
struct ToyInnerError final : core::QuillonInnerError {
  std::string to_string() const override { return "inner text"; }
  std::string debug_string() const override { return "Inner"; }
  bool error_cause() const override { return true; }
  bool retryable() const override { return true; }
};

// The table holds the cases that answer for themselves: false to both questions, and no source.
// UnexpectedValue is checked apart because it wraps another error and passes that error's answers
// on.
TEST(ConversionError, TextsDebugFormsAndAnswers) {
  struct Row {
    ConversionError error;
    std::string text;
    std::string debug;
  };
  // Where a case carries two numbers they differ, as in {20, 19}, so swapping expected and found
  // would change the text. 9223372036854775807 is 2^63 - 1, the largest signed 64-bit value.
  const Row rows[] = {
      {ConversionError::EmptySlice{}, "Empty slice is not allowed.", "EmptySlice"},
      {ConversionError::InvalidLengthOfSlice{20, 19}, "Invalid length of slice. Expect 20 bytes, but got 19 bytes.",
       "InvalidLengthOfSlice(20, 19)"},
      {ConversionError::BadAlignment{8}, "Bad alignment, expect alignment of 8.", "BadAlignment(8)"},
      {ConversionError::SizeOfTypeTooLarge{12}, "Size of type 12 is larger than isize::MAX: 9223372036854775807",
       "SizeOfTypeTooLarge(12)"},
      {ConversionError::UndersizedSlice{}, "Slice too short for given variable length type", "UndersizedSlice"},
      {ConversionError::InvalidUTF8{}, "Bytes are invalid UTF8", "InvalidUTF8"},
      {ConversionError::InvalidEnumValue{7, "Role"}, "Invalid numerical value of 7 for enum Role",
       "InvalidEnumValue(7, \"Role\")"},
      {ConversionError::IntConversionError{}, "Invalid integer conversion", "IntConversionError"},
      {ConversionError::InvalidBool{2}, "Invalid byte pattern for boolean value: 2", "InvalidBool(2)"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.error.to_string(), row.text);
    EXPECT_EQ(row.error.debug_string(), row.debug);
    // The debug form is streamed because the line is the same for each row; without it a failure
    // would not say which case gave the wrong answer.
    EXPECT_FALSE(row.error.error_cause()) << row.debug;
    EXPECT_FALSE(row.error.retryable()) << row.debug;
    EXPECT_EQ(row.error.source(), nullptr);
  }
  // The inner text follows a fixed prefix, while the debug form nests the inner debug form in
  // brackets: "Inner" becomes "UnexpectedValue(Inner)".
  ConversionError unexpected{ConversionError::UnexpectedValue{core::box_error(ToyInnerError{})}};
  EXPECT_EQ(unexpected.to_string(), "Found an unexpected value when converting types: inner text");
  EXPECT_EQ(unexpected.debug_string(), "UnexpectedValue(Inner)");
  EXPECT_TRUE(unexpected.error_cause());
  EXPECT_TRUE(unexpected.retryable());
  // Has to be an ASSERT, since the next line goes through the pointer.
  ASSERT_NE(unexpected.source(), nullptr);
  EXPECT_EQ(unexpected.source()->to_string(), "inner text");
}

TEST(ExtractionAndInsertionErrors, Texts) {
  EXPECT_EQ(ExtractionError(ExtractionError::InvalidLengthForNullPointer{5}).to_string(),
            "Length for null pointer is expected to be 0. Found `5`");
  // The found count comes first in the braces and the limit second, but the text names the limit
  // first: {10, 4} reads "less than `4`. Found `10`".
  ExtractionError too_many{ExtractionError::TooManyItems{10, 4}};
  EXPECT_EQ(too_many.to_string(), "Expected number of items to be less than `4`. Found `10`");
  EXPECT_EQ(too_many.debug_string(), "TooManyItems(10, 4)");
  EXPECT_EQ(InsertionError(InsertionError::DestinationTooSmall{8, 10}).to_string(),
            "Passed buffer of size `8` is smaller than the size of data to write `10`");
  EXPECT_EQ(InsertionError(InsertionError::NullDestination{}).to_string(),
            "Pointer is expected to be non-null to insert data. Found Null");
  EXPECT_FALSE(too_many.error_cause());
  EXPECT_FALSE(too_many.retryable());
}

// Five four-byte integers without padding, so that length (20) and alignment (4) can be made wrong
// independently of each other.
struct Record20 {
  std::uint32_t a, b, c, d, e;
};
// Made of single bytes, so its alignment is 1 and any address suits it.
struct Record2 {
  std::uint8_t major, minor;
};
static_assert(sizeof(Record20) == 20 && alignof(Record20) == 4);

TEST(GetElementFromByteSlice, ChecksEmptyLengthAndAlignmentInThatOrder) {
  testing::LogCapture capture;
  // The fixed alignment makes the offset alone decide: offset 4 suits a Record20 and offset 2 does
  // not. With a plain byte array the misaligned case could pass or fail by chance.
  alignas(8) std::array<std::uint8_t, 32> storage{};
  for (std::size_t i = 0; i < storage.size(); ++i) storage[i] = static_cast<std::uint8_t>(i);
  std::span<const std::uint8_t> all(storage);

  EXPECT_EQ(error_of(get_element_from_byte_slice<Record20>(all.first(0))), ConversionError::EmptySlice{});
  EXPECT_EQ(error_of(get_element_from_byte_slice<Record20>(all.first(19))),
            (ConversionError::InvalidLengthOfSlice{20, 19}));
  // The length is right here, so only the address can be refused: offset 2 is not a multiple of 4.
  EXPECT_EQ(error_of(get_element_from_byte_slice<Record20>(all.subspan(2, 20))), ConversionError::BadAlignment{4});
  // Both length and address are wrong, and the length error is the one reported, which shows that
  // the length is checked first.
  EXPECT_EQ(error_of(get_element_from_byte_slice<Record20>(all.subspan(2, 19))),
            (ConversionError::InvalidLengthOfSlice{20, 19}));
  auto ok = get_element_from_byte_slice<Record20>(all.subspan(4, 20));
  ASSERT_TRUE(ok);
  // The expected value is copied from the same four bytes, so the check holds in either host byte
  // order; the read does not swap bytes.
  std::uint32_t expect_a;
  std::memcpy(&expect_a, storage.data() + 4, 4);
  EXPECT_EQ(ok->a, expect_a);
  EXPECT_TRUE(get_element_from_byte_slice<Record2>(all.subspan(1, 2)));  // never misaligned
  // The trace line is written for refused slices too, even for the empty one.
  EXPECT_TRUE(capture.contains(log::Level::Trace, "Byte slice length: 19, expect element size 20"));
  EXPECT_TRUE(capture.contains(log::Level::Trace, "Byte slice length: 0, expect element size 20"));
}

// A record read from the wire may hold a secret (the server details carry a
// key), which its caller wipes: the read leaves no copy of its own behind.
TEST(GetElementFromByteSlice, LeavesNoCopyOfTheRecordOnTheStack) {
  // The text has exactly 32 characters, as many as the record has bytes; the static_assert keeps
  // the two equal if either is edited.
  constexpr std::string_view kSecret = "record-copy-M4rker-on-the-stack!";
  struct Record32 {
    std::uint8_t bytes[32];
  };
  static_assert(kSecret.size() == sizeof(Record32));
  // The source bytes sit in the vector's heap buffer, so the stack scan cannot mistake them for a
  // copy left by the read.
  const Bytes wire(kSecret.begin(), kSecret.end());
  ::quillon::testing::clear_dead_stack();
  auto record = ::quillon::testing::call_deep(
      [&] { return get_element_from_byte_slice<Record32>(std::span<const std::uint8_t>(wire)); });
  // The scan comes before the other checks on purpose: their own calls would reuse the dead frames
  // and could overwrite a leftover copy, or leave one themselves.
  EXPECT_FALSE(::quillon::testing::dead_stack_holds(kSecret));
  ASSERT_TRUE(record);
  EXPECT_EQ(Bytes(std::begin(record->bytes), std::end(record->bytes)), wire);
  // A copy left unwiped is seen.
  EXPECT_TRUE(::quillon::testing::dead_stack_scan_sees_a_copy_of(kSecret));
}

// The 15 bytes are 1 + 2 + 4 + 8, one read of each width. The big-endian reader therefore stops at
// 1, 3, 7 and 15, and the next read has nothing left.
TEST(ByteReader, ReadsIntegersInBothByteOrders) {
  Bytes bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
  ByteReader be(bytes);
  EXPECT_EQ(be.read_u8().value(), 0x01);
  EXPECT_EQ(be.read_u16_be().value(), 0x0203);
  EXPECT_EQ(be.read_u32_be().value(), 0x04050607u);
  EXPECT_EQ(be.position(), 7u);
  // Comparing with nullopt asserts that the eight-byte read succeeded; its value is not looked at.
  EXPECT_EQ(error_of(be.read_u64_be()), std::nullopt);
  EXPECT_EQ(error_of(be.read_u8()), ConversionError::UndersizedSlice{});
  EXPECT_EQ(be.position(), bytes.size());
  EXPECT_EQ(be.remaining(), 0u);

  // A second reader starts again at the first byte. Without the one-byte read it uses 2 + 4 + 8 =
  // 14 bytes, so one remains.
  ByteReader le(bytes);
  EXPECT_EQ(le.read_u16_le().value(), 0x0201);
  EXPECT_EQ(le.read_u32_le().value(), 0x06050403u);
  EXPECT_EQ(le.read_u64_le().value(), 0x0e0d0c0b0a090807ull);
  EXPECT_EQ(le.remaining(), 1u);

  // The bytes ff fe are 0xfffe, or -2, in big-endian order and 0xfeff, or -257, in little-endian
  // order. Each read gets a fresh reader because reading moves the position.
  Bytes negative{0xff, 0xfe};
  EXPECT_EQ(ByteReader(negative).read_i16_be().value(), -2);
  EXPECT_EQ(ByteReader(negative).read_i16_le().value(), -257);
}

TEST(ByteReader, BoolBytesAndShortReads) {
  Bytes bytes{0, 1, 2};
  ByteReader r(bytes);
  EXPECT_EQ(r.read_bool().value(), false);
  EXPECT_EQ(r.read_bool().value(), true);
  // The refused byte is consumed all the same: the next call finds the input used up and does not
  // meet the 2 again.
  EXPECT_EQ(error_of(r.read_bool()), ConversionError::InvalidBool{2});
  EXPECT_EQ(error_of(r.read_bool()), ConversionError::UndersizedSlice{});

  Bytes three{7, 8, 9, 10};
  ByteReader b(three);
  EXPECT_EQ(b.read_bytes(3).value(), (Bytes{7, 8, 9}));
  // One byte is left and two are asked for. The failed read returns nothing of it and still moves
  // the position to the end, 4.
  EXPECT_EQ(error_of(b.read_bytes(2)), ConversionError::UndersizedSlice{});
  EXPECT_EQ(b.position(), 4u);
  // A position set past the end is clamped, not an overflow.
  b.set_position(100);
  EXPECT_EQ(b.remaining(), 0u);
  // Asking for zero bytes succeeds even with nothing left.
  EXPECT_EQ(b.read_bytes(0).value(), Bytes{});
}

TEST(ByteReader, U32ArrayIsBigEndianAndShortReadMovesToTheEnd) {
  Bytes bytes(16, 0);
  // Byte 3 is the last of the first word and byte 4 the first of the second, giving 1 and
  // 0x80000000. Little-endian reading would give 0x01000000 and 0x80.
  bytes[3] = 1;
  bytes[4] = 0x80;
  auto values = ByteReader(bytes).read_u32_array<4>();
  ASSERT_TRUE(values);
  EXPECT_EQ((*values)[0], 1u);
  EXPECT_EQ((*values)[1], 0x80000000u);

  // Fifteen bytes hold three whole words, yet the array is refused as a whole, not returned in
  // part.
  Bytes short_bytes(15, 0);
  ByteReader r(short_bytes);
  EXPECT_EQ(error_of(r.read_u32_array<4>()), ConversionError::UndersizedSlice{});
  EXPECT_EQ(r.position(), 15u);
}

TEST(ByteReader, ReadStringStopsAtTheFirstZero) {
  Bytes abc{'a', 'b', 'c'};
  abc.resize(16, 0);
  EXPECT_EQ(ByteReader(abc).read_string<16>().value(), "abc");
  // With no zero in the field all 16 bytes belong to the string, and the space at the end is kept.
  Bytes full(16, 'x');
  full.back() = ' ';
  EXPECT_EQ(ByteReader(full).read_string<16>().value(), std::string(15, 'x') + " ");
  // The byte 0xff occurs nowhere in well-formed UTF-8.
  Bytes bad(16, 0xff);
  EXPECT_EQ(error_of(ByteReader(bad).read_string<16>()), ConversionError::InvalidUTF8{});
  Bytes inner_zero{'a', 0, 'b', 0};
  EXPECT_EQ(string_from_null_terminated_utf8(inner_zero).value(), "a");
  std::array<std::uint8_t, 4> arr{0xc3, 0xa9, 0, 0};
  EXPECT_EQ(string_from_null_terminated_utf8(arr).value(), "\xc3\xa9");
}

TEST(Utf8, AcceptsWellFormedAndRejectsMalformed) {
  // The accepted rows cover the empty string and sequences of one to four bytes. Among the
  // rejected ones, c0 af and e0 80 af both spell "/" in too many bytes, ed a0 80 would be U+D800,
  // f4 90 80 80 would be U+110000, and e2 28 a1 has 0x28 where a continuation byte must stand.
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"plain", true},
      {"\xc3\xa9", true},
      {"\xe2\x82\xac", true},
      {"\xf0\x9f\x98\x80", true},
      {"\xc0\xaf", false},          // overlong
      {"\xe0\x80\xaf", false},      // overlong
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xc3", false},              // truncated
      {"\x80", false},              // stray continuation
      {"\xe2\x28\xa1", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(is_valid_utf8(text), valid) << ::testing::PrintToString(text);
}

TEST(SliceFromBytesRemoveTrailingZeros, KeepsInnerZeros) {
  Bytes bytes{0x61, 0x62, 0x00, 0x63, 0x00, 0x00};
  auto trimmed = slice_from_bytes_remove_trailing_zeros(bytes);
  EXPECT_EQ(Bytes(trimmed.begin(), trimmed.end()), (Bytes{0x61, 0x62, 0x00, 0x63}));
  // Input made up of zeros shrinks to nothing. The temporary vector lives until the end of the
  // statement, long enough for empty() to be asked.
  EXPECT_TRUE(slice_from_bytes_remove_trailing_zeros(Bytes{0, 0}).empty());
  EXPECT_TRUE(slice_from_bytes_remove_trailing_zeros({}).empty());
}

TEST(GetSlice, NullPointersAndCounts) {
  testing::LogCapture capture;
  // Null with a count of zero is a success that holds no slice, so the result and the optional
  // inside it are tested separately.
  auto none = get_slice(nullptr, 0);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(error_of(get_slice(nullptr, 5)), ExtractionError::InvalidLengthForNullPointer{5});
  EXPECT_TRUE(capture.contains(log::Level::Debug, "Null pointer but length is 5."));
  std::uint8_t data[3] = {1, 2, 3};
  auto view = get_slice(data, 3);
  ASSERT_TRUE(view && view->has_value());
  // The same address comes back: the slice views the caller's memory and is not a copy.
  EXPECT_EQ((*view)->data(), data);
  // The array has three bytes, so this huge count must be refused by its size alone, before any
  // element is read.
  EXPECT_EQ(error_of(get_slice(data, kMaxSignedSize + 1)),
            (ExtractionError::TooManyItems{kMaxSignedSize + 1, kMaxSignedSize}));
}

TEST(VecFromRawParts, AdoptsMallocBuffersAndRefusesBadParts) {
  testing::LogCapture capture;
  // The buffer comes from malloc because the result takes it over; the test does not free raw
  // itself.
  auto* raw = static_cast<std::uint8_t*>(std::malloc(8));
  std::memcpy(raw, "abcdefgh", 8);
  auto owned = vec_from_raw_parts(raw, 5, 8);
  ASSERT_TRUE(owned);
  // Only the first five of the eight allocated bytes count as content, while the capacity stays 8.
  EXPECT_EQ(owned->to_vector(), (Bytes{'a', 'b', 'c', 'd', 'e'}));
  EXPECT_EQ(owned->capacity(), 8u);

  auto empty = vec_from_raw_parts(nullptr, 0, 0);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  // A stack array must never be adopted, as it cannot be freed. It can be passed here because
  // capacity 4 is below length 5 and the call is refused.
  std::uint8_t stack[4]{};
  EXPECT_FALSE(vec_from_raw_parts(stack, 5, 4));
  EXPECT_TRUE(capture.contains(log::Level::Error, "vector capacity 4 is less than length 5"));
  EXPECT_FALSE(vec_from_raw_parts(nullptr, 0, 3));
  EXPECT_TRUE(capture.contains(log::Level::Error, "Vector capacity 3 must be zero when ptr is null"));
}

TEST(WriteNonoverlappingSlice, WritesOrRefusesWithoutTouchingTheDestination) {
  testing::LogCapture capture;
  Bytes source(10, 0xab);
  std::array<std::uint8_t, 8> small{};
  EXPECT_EQ(error_of(write_nonoverlapping_slice(source, small.data(), small.size())),
            (InsertionError::DestinationTooSmall{8, 10}));
  // A refused write leaves no partial data behind: all eight bytes are still zero.
  EXPECT_EQ(small, (std::array<std::uint8_t, 8>{}));
  // The stated room of 100 would be enough for ten bytes, so the null pointer is the only reason
  // to refuse.
  EXPECT_EQ(error_of(write_nonoverlapping_slice(source, nullptr, 100)), InsertionError::NullDestination{});
  EXPECT_TRUE(capture.contains(log::Level::Debug, "Pointer is null"));
  std::array<std::uint8_t, 12> big{};
  // The value returned is the number of bytes written, 10, not the size of the destination; the
  // bytes from index 10 on stay as they were.
  EXPECT_EQ(write_nonoverlapping_slice(source, big.data(), big.size()).value(), 10u);
  EXPECT_EQ(big[9], 0xab);
  EXPECT_EQ(big[10], 0);
}

// The fields start at 0, 4 and 8, so bytes 5 to 7 are padding.
struct Fixed12 {
  std::uint32_t kind;
  std::uint8_t flag;  // followed by three bytes of padding that must be zero
  std::uint32_t length;
};
static_assert(sizeof(Fixed12) == 12);

TEST(WrapperForStructWithIncompleteArrayField, FixedPartThenTrailingBytes) {
  Bytes trailing{1, 2, 3, 4, 5};
  WrapperForStructWithIncompleteArrayField<Fixed12> wrapper(trailing);
  wrapper.fixed().kind = 0x11223344;
  wrapper.fixed().flag = 0xee;
  wrapper.fixed().length = 5;
  // to_vec is called on an rvalue, so the fixed part has to be filled in before this line. The
  // result is 12 fixed bytes and 5 trailing ones, with no spare capacity.
  Bytes out = std::move(wrapper).to_vec();
  ASSERT_EQ(out.size(), 17u);
  EXPECT_EQ(out.capacity(), 17u);
  Fixed12 expect;
  // Clears the padding as well as the fields, which memcmp needs as it compares all 12 bytes. It
  // has to run before the assignments or it would erase them.
  std::memset(&expect, 0, sizeof expect);
  expect.kind = 0x11223344;
  expect.flag = 0xee;
  expect.length = 5;
  EXPECT_EQ(std::memcmp(out.data(), &expect, 12), 0);
  EXPECT_EQ(out[5], 0);  // padding
  EXPECT_EQ(Bytes(out.begin() + 12, out.end()), trailing);
}

TEST(ZeroedOnCreate, CellsStartZeroAndHoldValues) {
  auto cell = zeroed_on_create<Fixed12>();
  // Looks at the cell as raw bytes, so that padding is checked for zero too and not just the three
  // fields.
  const auto* raw = reinterpret_cast<const std::uint8_t*>(cell.get());
  EXPECT_TRUE(std::all_of(raw, raw + sizeof(Fixed12), [](std::uint8_t b) { return b == 0; }));
  auto i32 = ZeroedOnCreateWrapper<std::int32_t>::from(-5);
  EXPECT_EQ(*i32, -5);
  *i32.as_mut_ptr() = 9;
  // Moving hands over the cell with the 9 written through the pointer, and leaves the source
  // holding null.
  auto moved = std::move(i32);
  EXPECT_EQ(moved.value(), 9);
  EXPECT_EQ(i32.get(), nullptr);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(alignof(decltype(*ZeroedOnCreateWrapper<std::uint16_t>().get())), alignof(std::uint16_t));
}

}  // namespace
}  // namespace quillon::support
