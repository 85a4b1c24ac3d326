/*
 * Converts between text files of name and value pairs and binary templates, in both directions.
 * For reading, Pairs cuts the text into pairs, a lookup by name gives the type, and `entry` writes
 * a head around what one of the copy functions appends, all working on one buffer and one running
 * size. A reader hands its buffer to the caller only after the last pair has parsed. For writing,
 * the dump functions walk the entries with entry_at and print them as text. Those that use
 * decimal_text expect numbers as digits, while parseTLVTuplesToFile takes them as big-endian
 * binary.
 */
#include "request_lib/attribute_files.hpp"

#include "request_lib/common_values.hpp"
#include "request_lib/tables.hpp"
#include "wire/attribute_ids.hpp"
#include "wire/byte_order.hpp"
#include "wire/return_values.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <string>

namespace quillon::request_lib {
namespace {

// Both the limit and the fixed length of a built template: the vector has 4096 bytes from the
// start, zero after the last entry, so the used length is what comes back through `size`, not the
// vector's own size.
constexpr std::size_t kTemplate = 4096;
constexpr std::size_t kMaxName = 2047;
constexpr std::size_t kMaxLine = 4095;
// The dump functions return this for a missing list, value or name, and kInvalidLength for a list
// whose head or entries do not fit its bytes.
constexpr std::uint32_t kBadArguments = 0x40000102;
constexpr std::uint32_t kInvalidLength = 0x40000116;

// Gives nullopt when the file cannot be opened. An empty file gives an empty string, which the
// readers below turn into a template of zero entries and a return of 0.
std::optional<std::string> read_text(std::string_view path) {
  auto file = open_file(path, "rb");
  if (!file) return std::nullopt;
  std::string text;
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file.get())) > 0;) text.append(chunk, n);
  return text;
}

// The cast matters: isspace is undefined for negative values, which a plain char can hold for
// bytes from 0x80 up.
bool space(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Name and value pairs: a word, the whitespace after it, then the rest of
// that line.
class Pairs {
 public:
  // The views that `next` hands out point into text_, so they are valid only while this object
  // lives and stays where it is.
  explicit Pairs(std::string text) : text_(std::move(text)) {}
  // False at the end of the text; `bad` when a pair is malformed.
  bool next(std::string_view& name, std::string_view& value, bool& bad) {
    while (at_ < text_.size() && space(text_[at_])) ++at_;
    // Blank lines and spaces after the last value end here, so they do not count as a pair.
    if (at_ == text_.size()) return false;
    const std::size_t start = at_;
    while (at_ < text_.size() && !space(text_[at_])) ++at_;
    name = std::string_view(text_).substr(start, at_ - start);
    while (at_ < text_.size() && space(text_[at_])) ++at_;
    // The skipped whitespace may include newlines, so the value can stand on the line after its
    // name: "CKA_TOKEN\n1\n" gives the name CKA_TOKEN and the value "1". A name at the very end of
    // the text gets an empty value.
    const std::size_t line = at_;
    while (at_ < text_.size() && text_[at_] != '\n') ++at_;
    // The value runs up to the newline with trailing blanks kept, so "12 " reaches `number` as
    // three characters and is refused there.
    value = std::string_view(text_).substr(line, at_ - line);
    // A malformed pair still returns true, so the caller has to test `bad` before it uses the
    // pair. A name of 2047 characters passes, one of 2048 does not.
    bad = name.size() > kMaxName || value.size() > kMaxLine;
    return true;
  }

 private:
  std::string text_;
  // Position of the next unread character. After a pair it rests on the newline that ended the
  // value, and the following call skips it.
  std::size_t at_ = 0;
};

// A number with automatic base, nothing after it; all ones only when
// allowed.
std::optional<std::uint64_t> number(std::string_view line, bool all_ones_allowed = false) {
  if (line.empty()) return std::nullopt;
  // strtoull needs a terminating zero, which a string_view does not promise, hence the copy.
  const std::string text(line);
  // strtoull sets errno on overflow but does not clear it on success, so an older error would
  // otherwise look like a failed conversion.
  errno = 0;
  char* end = nullptr;
  // Base 0 follows the prefix: "0x10" is 16, "010" is 8 and "10" is 10.
  const unsigned long long n = std::strtoull(text.c_str(), &end, 0);
  // Refuses in turn text without digits, text with something after the number, and a number over
  // 64 bits.
  if (end == text.c_str() || *end != '\0' || errno != 0) return std::nullopt;
  // Overflow has already been refused, so all ones here was really written, as 0xFFFFFFFFFFFFFFFF
  // or as "-1", which strtoull wraps to the same value.
  if (n == std::numeric_limits<unsigned long long>::max() && !all_ones_allowed) return std::nullopt;
  return n;
}

// Every value ends up here. On refusal `*size` keeps its value and nothing is copied, so a value
// is never half written.
std::uint32_t append(std::vector<std::uint8_t>& out, std::uint32_t* size, ByteSpan bytes) {
  if (out.size() < kTemplate) out.resize(kTemplate, 0);
  // The first test keeps the subtraction from wrapping below zero. At a size of 4090, six bytes
  // still fit and seven are refused.
  if (*size > kTemplate || kTemplate - *size < bytes.size()) return 1;
  std::copy(bytes.begin(), bytes.end(), out.begin() + *size);
  *size += static_cast<std::uint32_t>(bytes.size());
  return 0;
}

// Adds the characters alone, with no zero after them; callers that want a newline put it in the
// text.
std::uint32_t append_text(std::vector<std::uint8_t>& out, std::uint32_t* size, std::string_view text) {
  return append(out, size, ByteSpan(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Gives 0 to 15, or -1 for a character that is no hex digit, which callers test before combining
// two digits.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One entry: the head, the value by `read`, then the head's length.
template <class Read>
std::uint32_t entry(std::vector<std::uint8_t>& out, std::uint32_t* size, std::uint32_t type, Read&& read) {
  if (out.size() < kTemplate) out.resize(kTemplate, 0);
  // Remembers where the head belongs, because `read` moves `*size` on while it appends the value
  // behind it.
  const std::uint32_t at = *size;
  if (at + 8 > kTemplate) return 1;
  *size = at + 8;
  // After a failure `*size` has already moved past the head, so the buffer is of no further use;
  // the file readers drop it and return 1.
  if (read() != 0) return 1;
  put_be32(out, at, type);
  // The length is known only now. A label "abc" at offset 0 appends four bytes, `*size` becomes
  // 12, and 12 - 0 - 8 gives 4.
  put_be32(out, at + 4, *size - at - 8);
  return 0;
}

std::string hex(ByteSpan bytes) {
  std::string out;
  for (auto b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

// Accepting a null file lets the dump functions walk and check a list without writing anything.
void write(std::FILE* file, std::string_view text) {
  if (file != nullptr) std::fwrite(text.data(), 1, text.size(), file);
}

// One byte of 0xFF marks a value that is not set; longer values that merely begin with 0xFF do not
// count.
bool single_ff(ByteSpan value) {
  return value.size() == 1 && value[0] == 0xFF;
}

// Reads leading digits and stops at the first other byte, so "255\n" and "255" with a zero byte
// both give 255, and a value with no digits gives 0. The bound on n stops the loop long before 64
// bits could overflow.
std::uint64_t decimal_text(ByteSpan value) {
  std::uint64_t n = 0;
  for (std::size_t i = 0; i < value.size() && value[i] >= '0' && value[i] <= '9' && n < 1'000'000'000'000; ++i) {
    n = n * 10 + (value[i] - '0');
  }
  return n;
}

// Drops zero bytes wherever they stand, which removes both the terminator that copy_str_value adds
// and any padding of a fixed-width field.
std::string without_zeros(ByteSpan value) {
  std::string out;
  for (auto b : value) {
    if (b != 0) out += static_cast<char>(b);
  }
  return out;
}

// Walks {type, length, value} entries of `bytes` from `at`.
struct Entry {
  std::uint32_t type;
  // A view into the walked bytes, not a copy: those bytes must outlive the entry.
  ByteSpan value;
};
// Gives nullopt when `at` lies past the end, when fewer than 8 bytes remain, or when the stated
// length exceeds the rest. Each test makes the next subtraction valid, so their order matters. The
// caller steps on by 8 plus the value's size, which moves forward even for an empty value.
std::optional<Entry> entry_at(ByteSpan bytes, std::size_t at) {
  if (bytes.size() < at || bytes.size() - at < 8) return std::nullopt;
  const std::uint32_t length = get_be32(bytes, at + 4);
  if (bytes.size() - at - 8 < length) return std::nullopt;
  return Entry{get_be32(bytes, at), bytes.subspan(at + 8, length)};
}

// Declared ahead because dumpAttribute_utils calls it for CKA_ALL, while its body, further down,
// calls dumpTemplate.
void list_dump(std::FILE* file, ByteSpan list);

}  // namespace

std::uint32_t copy_str_value(std::string_view line, std::vector<std::uint8_t>& out, std::uint32_t* size) {
  // The text and its zero go in together or not at all.
  std::vector<std::uint8_t> value(line.begin(), line.end());
  // The zero is part of the stored length: "abc" becomes an entry of length 4.
  value.push_back(0);
  return append(out, size, value);
}

// Takes hex digits with or without a leading 0x: "0x1aF0" gives the bytes 1A F0. A lone digit
// counts as one byte, so "7" gives 07, but any other odd number of digits is refused. No digits at
// all append nothing and succeed.
std::uint32_t copy_byte_value(std::string_view line, std::vector<std::uint8_t>& out, std::uint32_t* size) {
  if (line.size() >= 2 && line[0] == '0' && (line[1] == 'x' || line[1] == 'X')) line.remove_prefix(2);
  std::vector<std::uint8_t> bytes;
  if (line.size() == 1) {
    const int d = hex_digit(line[0]);
    if (d < 0) return 1;
    bytes.push_back(static_cast<std::uint8_t>(d));
  } else {
    if (line.size() % 2 != 0) return 1;
    // The even length checked above keeps line[i + 1] inside the text.
    for (std::size_t i = 0; i < line.size(); i += 2) {
      const int hi = hex_digit(line[i]);
      const int lo = hex_digit(line[i + 1]);
      if (hi < 0 || lo < 0) return 1;
      bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
  }
  return append(out, size, bytes);
}

// For 65537, mode 1 appends the six characters "65537\n" and mode 2 the bytes 00 01 00 01. Any
// other mode is refused.
std::uint32_t copy_pub_exp_value(std::string_view line, std::vector<std::uint8_t>& out, std::uint32_t* size,
                                 std::uint32_t mode) {
  const auto n = number(line);
  if (!n) return 1;
  if (mode == 1) return append_text(out, size, fmt::format("{}\n", *n));
  // Four bytes cannot carry a larger exponent.
  if (mode != 2 || *n > std::numeric_limits<std::uint32_t>::max()) return 1;
  std::array<std::uint8_t, 4> bytes{};
  put_be32(bytes, 0, static_cast<std::uint32_t>(*n));
  return append(out, size, bytes);
}

std::uint32_t copy_ext_attr1_value(std::string_view line, std::vector<std::uint8_t>& out, std::uint32_t* size) {
  // Here all 64 bits set is a legal value, so `number` is told to let it through.
  const auto n = number(line, true);
  if (!n) return 1;
  std::array<std::uint8_t, 8> bytes{};
  put_be64(bytes, 0, *n);
  return append(out, size, bytes);
}

// Stores the number in decimal whatever base it was written in: "0x10" becomes "16\n". With the
// newline counted, 999999 is the largest value that fits and 1000000 is refused. Negative input
// such as "-2" wraps to a huge number and fails the same test.
std::uint32_t copy_int_value(std::string_view line, std::vector<std::uint8_t>& out, std::uint32_t* size) {
  const auto n = number(line);
  if (!n) return 1;
  const auto text = fmt::format("{}\n", *n);
  if (text.size() > 7) return 1;
  return append_text(out, size, text);
}

std::uint32_t read_attr_file(std::string_view path, OptTemplate* out, std::uint32_t* size, std::uint32_t* count,
                             std::uint32_t exponent_mode) {
  if (out == nullptr || size == nullptr) return 1;
  // Clearing the result first means that each later error return leaves the caller without a
  // template. `*size` and `*count` are written only on success.
  out->reset();
  auto text = read_text(path);
  if (!text) return 1;
  std::vector<std::uint8_t> built(kTemplate, 0);
  std::uint32_t used = 0;
  std::uint32_t n = 0;
  Pairs pairs(std::move(*text));
  std::string_view name, value;
  bool bad = false;
  while (pairs.next(name, value, bad)) {
    const std::uint32_t type = attr_name_to_type(name);
    if (bad || type == kUnknownAttributeName) return 1;
    // Picks the value format by type and runs inside `entry`, after the head's 8 bytes are
    // reserved, so that the value lands right behind them.
    const auto read = [&]() -> std::uint32_t {
      switch (type) {
        case attribute_id::CKA_LABEL:
        case attribute_id::CKA_ID: return copy_str_value(value, built, &used);
        case attribute_id::CKA_MODULUS:
        case attribute_id::CKA_PRIME:
        case attribute_id::CKA_SUBPRIME:
        case attribute_id::CKA_BASE:
        case attribute_id::CKA_KCV:
        case attribute_id::CKA_EKCV:
        case attribute_id::CKA_CMAC_KCV: return copy_byte_value(value, built, &used);
        case attribute_id::CKA_PUBLIC_EXPONENT: return copy_pub_exp_value(value, built, &used, exponent_mode);
        case attribute_id::CKA_EXT_ATTR1: return copy_ext_attr1_value(value, built, &used);
        // Types without a case of their own are stored as decimal text, the form that decimal_text
        // reads back.
        default: return copy_int_value(value, built, &used);
      }
    };
    if (entry(built, &used, type, read) != 0) return 1;
    ++n;
  }
  *size = used;
  if (count != nullptr) *count = n;
  *out = std::move(built);
  return 0;
}

// Works as read_attr_file does, but the type word of an entry holds the number found for the curve
// name, and each value is a decimal integer. No entry count is reported.
std::uint32_t read_ec_curve_config(std::string_view path, OptTemplate* out, std::uint32_t* size) {
  if (out == nullptr || size == nullptr) return 1;
  out->reset();
  auto text = read_text(path);
  if (!text) return 1;
  std::vector<std::uint8_t> built(kTemplate, 0);
  std::uint32_t used = 0;
  Pairs pairs(std::move(*text));
  std::string_view name, value;
  bool bad = false;
  while (pairs.next(name, value, bad)) {
    // Zero is the lookup's answer for an unknown name, so it cannot serve as an entry type.
    const std::uint32_t nid = curve_name_to_type(name);
    if (bad || nid == 0) return 1;
    if (entry(built, &used, nid, [&] { return copy_int_value(value, built, &used); }) != 0) return 1;
  }
  *size = used;
  *out = std::move(built);
  return 0;
}

std::uint32_t read_user_attribute_file(std::string_view path, OptTemplate* out, std::uint32_t* size,
                                       std::uint32_t* count) {
  if (out == nullptr || size == nullptr) return 1;
  out->reset();
  auto text = read_text(path);
  if (!text) return 1;
  std::vector<std::uint8_t> built(kTemplate, 0);
  std::uint32_t used = 0;
  std::uint32_t n = 0;
  Pairs pairs(std::move(*text));
  std::string_view name, value;
  bool bad = false;
  while (pairs.next(name, value, bad)) {
    const int type = user_attr_name_to_type(name);
    // User attributes are numbered 1 to 7; the same range is tested when a list is dumped.
    if (bad || type < 1 || type > 7) return 1;
    const auto read = [&]() -> std::uint32_t {
      // A value that is no number comes back as the text 255: not defined.
      if (!number(value)) return append(built, &used, std::array<std::uint8_t, 4>{'2', '5', '5', 0});
      return copy_int_value(value, built, &used);
    };
    if (entry(built, &used, static_cast<std::uint32_t>(type), read) != 0) return 1;
    ++n;
  }
  *size = used;
  if (count != nullptr) *count = n;
  *out = std::move(built);
  return 0;
}

std::uint32_t fill_disable_user_access_attribute_file(OptTemplate* out, std::uint32_t* size) {
  if (out == nullptr || size == nullptr) return codes::ERR_MEMORY_ALLOC_FAILURE;
  std::vector<std::uint8_t> built(kTemplate, 0);
  std::uint32_t used = 0;
  // The result can be ignored: 8 bytes of head and 2 of text always fit an empty template. `used`
  // ends at 10.
  entry(built, &used, 7, [&] { return append_text(built, &used, "0\n"); });
  *size = used;
  *out = std::move(built);
  return 0;
}

// Text is written while the list is walked, so a malformed entry returns kInvalidLength with the
// entries before it already in the file.
std::uint32_t dump_user_attr_to_file(std::optional<std::string_view> path, OptBytes list, std::uint8_t append_flag) {
  if (!list) return kBadArguments;
  File file;
  if (path) {
    file = open_file(*path, append_flag != 0 ? "a+" : "w+");
    if (!file) return codes::ERR_INVALID_INPUT_PARAMS;
  }
  if (list->size() < 12) return kInvalidLength;
  const std::uint32_t count = get_be32(*list, 4);
  std::size_t at = 12;
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto e = entry_at(*list, at);
    // The count comes from the list itself, so each entry is checked against the bytes really
    // present. An empty value is refused as well.
    if (!e || e->value.empty()) return kInvalidLength;
    at += 8 + e->value.size();
    // Entries of other types are passed over. `at` has moved on by then, so the walk stays in
    // step.
    if (e->type < 1 || e->type > 7) continue;
    // The value 05 prints as 0x05, a single FF as Not Defined.
    const auto text = single_ff(e->value) ? std::string("Not Defined") : "0x" + hex(e->value);
    write(file.get(), fmt::format("{}\n{}\n", user_attr_type_to_ext_name(static_cast<int>(e->type)), text));
  }
  return 0;
}

std::uint32_t dump_user_info(std::optional<std::string_view> path, std::uint8_t enabled, OptBytes list,
                             std::uint8_t append_flag) {
  // A zero `enabled` is refused before the file is opened, so an existing file stays as it was.
  if (enabled == 0) return kBadArguments;
  return dump_user_attr_to_file(path, list, append_flag);
}

// The name alone decides how the bytes are read: as text, hex, a nested list, two raw bytes or
// decimal digits.
std::uint32_t dumpAttribute_utils(std::FILE* file, OptBytes value, std::optional<std::string_view> name) {
  if (!name || !value) return kBadArguments;
  const std::uint32_t type = attr_name_to_type(*name);
  const ByteSpan v = *value;
  const auto line = [&](std::string_view label, std::string_view text) {
    write(file, fmt::format("{}\n{}\n", label, text));
  };
  switch (type) {
    case attribute_id::CKA_LABEL:
    case attribute_id::CKA_ID: line(*name, without_zeros(v)); break;
    case attribute_id::CKA_MODULUS:
    case attribute_id::CKA_PRIME:
    case attribute_id::CKA_SUBPRIME:
    // These print a lone FF as 0xff, unlike the group below, where it means Not Defined.
    case attribute_id::CKA_BASE: line(*name, "0x" + hex(v)); break;
    case attribute_id::CKA_PUBLIC_EXPONENT:
    case attribute_id::CKA_KCV:
    case attribute_id::CKA_EKCV:
    case attribute_id::CKA_CMAC_KCV: line(*name, single_ff(v) ? std::string("Not Defined") : "0x" + hex(v)); break;
    case attribute_id::CKA_ALL: list_dump(file, v); break;
    case attribute_id::CKA_EXT_ATTR1: break;
    case attribute_id::CKA_WRAP_TEMPLATE:
    case attribute_id::CKA_UNWRAP_TEMPLATE: dumpTemplate(file, *name, v); break;
    case attribute_id::CKA_VOLATILE_MANAGE_KEY_USE_KEY_MVALUE:
      // Two raw bytes, one line each: {2, 255} prints 0x00000002 for the first and Not Defined for
      // the second. A shorter value prints fewer lines.
      for (std::size_t i = 0; i < 2 && i < v.size(); ++i) {
        line(i == 0 ? "OBJ_ATTR_M_VALUE" : "OBJ_ATTR_USE_KEY_MVALUE",
             v[i] == 255 ? std::string("Not Defined") : fmt::format("0x{:08x}", v[i]));
      }
      break;
    default: {
      const std::uint64_t n = decimal_text(v);
      // "16\n" prints as 0x00000010. 255 means not defined except for CKA_VALUE_LEN, where it is
      // an ordinary number and prints as 0x000000ff.
      if (n == 255 && type != attribute_id::CKA_VALUE_LEN) {
        line(*name, "Not Defined");
      } else {
        line(*name, fmt::format("0x{:08x}", n));
      }
    }
  }
  return 0;
}

void dumpTemplate(std::FILE* file, std::string_view title, ByteSpan nested) {
  write(file, fmt::format("\n\n{}\n\n", title));
  // 20 bytes are the 12-byte head and one entry head. The size test must come first because the
  // count is read from bytes 4 to 7. If a test fails, the title and closing blank lines are still
  // written.
  if (nested.size() > 19 && get_be32(nested, 4) != 0 && entry_at(nested, 12)) {
    const std::uint32_t count = get_be32(nested, 4);
    std::size_t at = 12;
    for (std::uint32_t i = 0; i < count; ++i) {
      const auto e = entry_at(nested, at);
      // An empty or incomplete entry ends the walk quietly; what was printed before it stays.
      if (!e || e->value.empty()) break;
      at += 8 + e->value.size();
      const std::uint64_t n = decimal_text(e->value);
      const auto text =
          n == 255 && e->type != attribute_id::CKA_VALUE_LEN ? std::string("Not Defined") : fmt::format("0x{:08x}", n);
      write(file, fmt::format("{}\n{}\n", attr_type_to_name(e->type), text));
    }
  }
  write(file, "\n\n");
}

namespace {

void list_dump(std::FILE* file, ByteSpan list) {
  if (list.size() <= 11) return;
  const std::uint32_t count = get_be32(list, 4);
  // A zero count, one with the top bit set, or a first entry that does not fit prints nothing at
  // all.
  if (count == 0 || count >= 0x80000000u || !entry_at(list, 12)) return;
  std::size_t at = 12;
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto e = entry_at(list, at);
    if (!e) break;
    at += 8 + e->value.size();
    const auto name = attr_type_to_name(e->type);
    switch (e->type) {
      case attribute_id::CKA_EXT_ATTR1:
        if (!e->value.empty()) {
          // The value is big-endian, so bits 0 and 1 are in its last byte: 0x02 there prints
          // Parking 0 and Parkable 1.
          const std::uint8_t last = e->value.back();
          write(file, fmt::format("{} : 0x{}\n\tParking  [0]       : {}\n\tParkable [1]       : {}\n"
                                  "\tReserved [63..2]   : 0\n",
                                  name, hex(e->value), last & 1u, (last >> 1) & 1u));
        }
        break;
      case attribute_id::CKA_WRAP_TEMPLATE:
      case attribute_id::CKA_UNWRAP_TEMPLATE: dumpTemplate(file, name, e->value); break;
      case attribute_id::CKA_LABEL:
      case attribute_id::CKA_ID: write(file, fmt::format("{}\n{}\n", name, without_zeros(e->value))); break;
      default: {
        std::string text = "0x" + hex(e->value);
        // A single FF is a real length for CKA_VALUE_LEN and means not defined for the rest.
        if (single_ff(e->value)) text = e->type == attribute_id::CKA_VALUE_LEN ? "0xff" : "Not Defined";
        write(file, fmt::format("{}\n{}\n", name, text));
      }
    }
  }
}

// Reads a big-endian binary number of 1, 2, 4 or 8 bytes; any other size counts as 0. Eight-byte
// values keep just their low 32 bits, so 00 00 00 01 00 00 00 05 gives 5. CKA_EXT_ATTR1 keeps all
// 64.
std::uint64_t integer(const Entry& e) {
  std::uint64_t n = 0;
  switch (e.value.size()) {
    case 1: n = e.value[0]; break;
    case 2: n = get_be16(e.value, 0); break;
    case 4: n = get_be32(e.value, 0); break;
    case 8: n = get_be64(e.value, 0); break;
    default: return 0;
  }
  return e.value.size() == 8 && e.type != attribute_id::CKA_EXT_ATTR1 ? n & 0xFFFFFFFF : n;
}

// Pads the label to 20 columns so that the colons of the report line up.
std::string report_line(std::string_view label, std::string_view text) {
  return fmt::format("{:<20} : {}\n", label, text);
}

}  // namespace

std::uint32_t parseTLVTuplesToFile(std::optional<std::string_view> path, OptBytes record) {
  // Only a bad record is an error. Without a path, or with one that cannot be opened, the function
  // returns 0 and writes no report.
  if (!record || record->size() < 8) return 1;
  if (!path) return 0;
  auto file = open_file(*path, "w+");
  if (!file) return 0;
  // The entries kept in `seen` are views into this copy, so it has to live until the report is
  // finished.
  const std::vector<std::uint8_t> copy(record->begin(), record->end());
  // Besides attribute entries the record carries fields of its own, under
  // tags the attribute table has no row for (0xF0000001, 0xFFFFFF00 and the
  // like; 0xFFFFFFFF ends the record).
  std::map<std::uint32_t, Entry> seen;
  // Entries start at byte 8 here and no count is read: the walk ends at the closing tag or at the
  // first entry that does not fit.
  for (std::size_t at = 8;;) {
    const auto e = entry_at(copy, at);
    if (!e || e->type == 0xFFFFFFFF) break;
    at += 8 + e->value.size();
    switch (e->type) {
      case attribute_id::CKA_LABEL:
        write(file.get(), report_line(tlvConvertTypeToString(e->type), without_zeros(e->value)));
        break;
      case attribute_id::CKA_KCV:
      case attribute_id::CKA_EKCV:
      case 0xF0000001:
      case 0xF0000005:
      case 0xFFFFFF00:
      case 0xFFFFFF01:
      case 0xFFFFFF02: write(file.get(), report_line(tlvConvertTypeToString(e->type), "0x" + hex(e->value))); break;
      // Types with a case above are printed at once, in record order. The others wait here for the
      // fixed-order part below, and a repeated type replaces the earlier one.
      default: seen.insert_or_assign(e->type, *e);
    }
  }
  // A missing entry reads as 0, which the report shows as No or as a zero number.
  const auto value = [&](std::uint32_t type) -> std::uint64_t {
    const auto it = seen.find(type);
    return it == seen.end() ? 0 : integer(it->second);
  };
  const auto id_count = value(0xFFFFFF03);
  const auto owners = value(0xF0000009);
  const auto block = seen.find(0xF000000A);
  // The block holds id_count four-byte words followed by the owner names. The tests keep the
  // subtraction from wrapping and the division from dividing by zero.
  if (id_count != 0 && owners != 0 && block != seen.end() && block->second.value.size() >= 4 * id_count) {
    // With two ids, one owner and a 40-byte block, the name is (40 - 8) / 1 = 32 bytes long and
    // starts at byte 8. With more owners, only the first name is printed.
    const std::size_t name_length = (block->second.value.size() - 4 * id_count) / owners;
    const auto name = block->second.value.subspan(4 * id_count, name_length);
    write(file.get(), report_line("Key owner", without_zeros(name)));
  }
  const auto key_type = seen.find(0xF0000006);
  // Only the last, lowest byte of the key type is shown; a missing or empty entry shows as 0x00.
  const std::uint8_t type_byte =
      key_type != seen.end() && !key_type->second.value.empty() ? key_type->second.value.back() : 0;
  write(file.get(), report_line("Key type", fmt::format("0x{:02x}", type_byte)));
  const auto id = seen.find(attribute_id::CKA_ID);
  write(file.get(), report_line("ID", id != seen.end() ? without_zeros(id->second.value) : ""));
  // The order of this table is the order of the lines in the report.
  constexpr auto kFlags =
      std::to_array<std::pair<std::uint32_t, std::string_view>>({{attribute_id::CKA_TOKEN, "Token key"},
                                                                 {attribute_id::CKA_PRIVATE, "Private key"},
                                                                 {attribute_id::CKA_SENSITIVE, "Sensitive"},
                                                                 {attribute_id::CKA_ENCRYPT, "Encrypt allowed"},
                                                                 {attribute_id::CKA_DECRYPT, "Decrypt allowed"},
                                                                 {attribute_id::CKA_WRAP, "Wrap allowed"},
                                                                 {attribute_id::CKA_UNWRAP, "Unwrap allowed"},
                                                                 {attribute_id::CKA_SIGN, "Sign allowed"},
                                                                 {attribute_id::CKA_VERIFY, "Verify allowed"},
                                                                 {attribute_id::CKA_EXTRACTABLE, "Extractable"},
                                                                 {attribute_id::CKA_LOCAL, "Generated in adapter"}});
  for (const auto& [type, label] : kFlags) write(file.get(), report_line(label, value(type) != 0 ? "Yes" : "No"));
  write(file.get(), report_line("M value", fmt::format("0x{:08x}", value(attribute_id::CKA_M_VALUE))));
  const auto modulus = seen.find(attribute_id::CKA_MODULUS);
  if (modulus != seen.end()) write(file.get(), fmt::format("Modulus\n0x{}\n", hex(modulus->second.value)));
  const auto parking = value(attribute_id::CKA_EXT_ATTR1);
  write(file.get(), report_line("Parking Key ", (parking & 1) != 0 ? "Yes" : "No"));
  write(file.get(), report_line("Parkable key", (parking & 2) != 0 ? "Yes" : "No"));
  // Releasing the handle leaves the closing to this one call. Its result is returned because
  // buffered text may fail to reach the file only at this point.
  return static_cast<std::uint32_t>(std::fclose(file.release()));
}

void Qox2ListAttributes() {}

}  // namespace quillon::request_lib
