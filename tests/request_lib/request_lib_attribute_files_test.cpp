#include "request_lib/attribute_files.hpp"
#include "request_lib/tables.hpp"
#include "support/gcc_access_warnings.hpp"
#include "tests/wire/request_body.hpp"
#include "wire/byte_order.hpp"
#include "wire/return_values.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

namespace quillon::request_lib {
namespace {

// ctest runs each test as its own process side by side: the file names carry
// the test's name so that two tests never write the same file.
std::string temp_path(const std::string& name) {
  return ::testing::TempDir() + "attribute_files_" + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
         "_" + name;
}

std::string written(const std::string& text, const std::string& name = "input") {
  const auto path = temp_path(name);
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::uint8_t> bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

// GCC 12 misreads growing the vector here as an access past its old block (a false positive).
QUILLON_GCC_ACCESS_WARNINGS_OFF
std::vector<std::uint8_t> entry(std::uint32_t type, std::vector<std::uint8_t> value) {
  std::vector<std::uint8_t> out(8);
  put_be32(out, 0, type);
  put_be32(out, 4, static_cast<std::uint32_t>(value.size()));
  out.insert(out.end(), value.begin(), value.end());
  return out;
}
QUILLON_GCC_ACCESS_WARNINGS_ON

TEST(AttributeFiles, ReaderValueRules) {
  struct Case {
    const char* name;
    std::string text;
    std::uint32_t code;
    std::vector<std::uint8_t> expected;
  };
  const std::vector<Case> cases{
      {"label", "OBJ_ATTR_LABEL\n  my key\n", 0, entry(0x3, bytes(std::string("my key\0", 7)))},
      {"kcv", "OBJ_ATTR_KCV\n0XaBcD01\n", 0, entry(0x173, {0xAB, 0xCD, 0x01})},
      {"empty kcv", "OBJ_ATTR_KCV\n0x\n", 0, entry(0x173, {})},
      {"one digit", "OBJ_ATTR_KCV\n0x7\n", 0, entry(0x173, {7})},
      {"three digits", "OBJ_ATTR_KCV\n0xabc\n", 1, {}},
      {"value len 999999", "OBJ_ATTR_VALUE_LEN\n999999\n", 0, entry(0x161, bytes("999999\n"))},
      {"value len 1000000", "OBJ_ATTR_VALUE_LEN\n1000000\n", 1, {}},
      {"hex integer", "OBJ_ATTR_KEY_TYPE\n0x1f\n", 0, entry(0x100, bytes("31\n"))},
      {"trailing characters", "OBJ_ATTR_KEY_TYPE\n31x\n", 1, {}},
      {"unknown name", "OBJ_ATTR_NOTHING\n1\n", 1, {}},
      {"exponent as text", "OBJ_ATTR_PUBLIC_EXPONENT\n65537\n", 0, entry(0x122, bytes("65537\n"))},
      {"ext attr all ones", "OBJ_EXT_ATTR1\n0xffffffffffffffff\n", 0,
       entry(0x1000, std::vector<std::uint8_t>(8, 0xFF))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OptTemplate out;
    std::uint32_t size = 0, count = 0;
    EXPECT_EQ(read_attr_file(written(c.text), &out, &size, &count, 1), c.code);
    if (c.code != 0) {
      EXPECT_FALSE(out);
      continue;
    }
    ASSERT_TRUE(out);
    EXPECT_EQ(out->size(), 4096u);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(std::vector<std::uint8_t>(out->begin(), out->begin() + size), c.expected);
  }
  OptTemplate out;
  std::uint32_t size = 0;
  ASSERT_EQ(read_attr_file(written("OBJ_ATTR_PUBLIC_EXPONENT\n65537\n"), &out, &size, nullptr, 2), 0u);
  EXPECT_EQ(std::vector<std::uint8_t>(out->begin(), out->begin() + size), entry(0x122, {0, 1, 0, 1}));
  EXPECT_EQ(read_attr_file(written("OBJ_ATTR_PUBLIC_EXPONENT\n65537\n"), &out, &size, nullptr, 3), 1u);
  EXPECT_EQ(read_attr_file(temp_path("missing"), &out, &size, nullptr, 1), 1u);
  // A template of 4096 bytes takes no more entries.
  std::string many;
  for (int i = 0; i < 400; ++i) many += "OBJ_ATTR_KEY_TYPE\n31\n";
  EXPECT_EQ(read_attr_file(written(many), &out, &size, nullptr, 1), 1u);
}

// Each value reader appends at the template's used size and refuses a value
// that would end past its 4096 bytes.
TEST(AttributeFiles, ValueReadersByTable) {
  using Reader = std::function<std::uint32_t(std::string_view, std::vector<std::uint8_t>&, std::uint32_t*)>;
  const Reader str = copy_str_value, bytes_of_hex = copy_byte_value, ext = copy_ext_attr1_value,
               integer = copy_int_value;
  auto exponent = [](std::uint32_t mode) -> Reader {
    return [mode](std::string_view line, std::vector<std::uint8_t>& out, std::uint32_t* size) {
      return copy_pub_exp_value(line, out, size, mode);
    };
  };
  struct Case {
    const char* name;
    Reader read;
    std::string line;
    std::uint32_t at;  // the used size before the call
    std::uint32_t code;
    std::vector<std::uint8_t> value;
  };
  const std::vector<Case> cases{
      {"text", str, "my key", 0, 0, bytes(std::string("my key\0", 7))},
      {"text ending at the last byte", str, "abcde", 4090, 0, bytes(std::string("abcde\0", 6))},
      {"text one byte too long", str, "abcdef", 4090, 1, {}},
      {"hex pairs", bytes_of_hex, "0XaBcD01", 0, 0, {0xAB, 0xCD, 0x01}},
      {"hex without a prefix", bytes_of_hex, "ff00", 0, 0, {0xFF, 0x00}},
      {"prefix alone", bytes_of_hex, "0x", 0, 0, {}},
      {"a single digit", bytes_of_hex, "7", 0, 0, {7}},
      {"three digits", bytes_of_hex, "abc", 0, 1, {}},
      {"not hex", bytes_of_hex, "0xzz", 0, 1, {}},
      {"hex past the end", bytes_of_hex, "0102", 4095, 1, {}},
      {"integer", integer, "999999", 0, 0, bytes("999999\n")},
      {"integer too long", integer, "1000000", 0, 1, {}},
      {"octal", integer, "010", 0, 0, bytes("8\n")},
      {"hexadecimal", integer, "0x1f", 0, 0, bytes("31\n")},
      {"empty", integer, "", 0, 1, {}},
      {"trailing characters", integer, "12x", 0, 1, {}},
      {"all ones", integer, "-1", 0, 1, {}},
      {"integer past the end", integer, "42", 4094, 1, {}},
      {"exponent as text", exponent(1), "65537", 0, 0, bytes("65537\n")},
      {"exponent as four bytes", exponent(2), "65537", 0, 0, {0, 1, 0, 1}},
      {"exponent beyond four bytes", exponent(2), "0x100000000", 0, 1, {}},
      {"exponent in an unknown mode", exponent(3), "3", 0, 1, {}},
      {"extension attribute", ext, "1", 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}},
      {"extension attribute all ones", ext, "0xffffffffffffffff", 0, 0, std::vector<std::uint8_t>(8, 0xFF)},
      {"extension attribute at the end", ext, "1", 4088, 0, {0, 0, 0, 0, 0, 0, 0, 1}},
      {"extension attribute past the end", ext, "1", 4089, 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> out(4096, 0xEE);
    std::uint32_t size = c.at;
    EXPECT_EQ(c.read(c.line, out, &size), c.code);
    if (c.code != 0) {
      // Nothing written where the value would have gone.
      EXPECT_EQ(size, c.at);
      EXPECT_TRUE(std::all_of(out.begin() + c.at, out.end(), [](std::uint8_t b) { return b == 0xEE; }));
      continue;
    }
    EXPECT_EQ(size, c.at + c.value.size());
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + c.at, out.begin() + size), c.value);
  }
}

// The curve list is what the pre-generated cache command takes: entries
// typed by the curve's NID with a decimal count.
TEST(AttributeFiles, CurveConfiguration) {
  struct Case {
    const char* name;
    std::string text;
    std::uint32_t code;
    std::vector<std::uint8_t> expected;
  };
  auto both = entry(415, bytes("9\n"));
  const auto second = entry(715, bytes("12\n"));
  both.insert(both.end(), second.begin(), second.end());
  const std::vector<Case> cases{
      {"two curves", "NID_X9_62_prime256v1\n9\nNID_secp384r1\n  12\n", 0, both},
      {"an empty file", "", 0, {}},
      {"unknown curve", "NID_nothing\n9\n", 1, {}},
      {"a value that is no number", "NID_secp384r1\nmany\n", 1, {}},
      {"a value too long", "NID_secp384r1\n1000000\n", 1, {}},
      {"a name without a value", "NID_secp384r1\n", 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OptTemplate out;
    std::uint32_t size = 99;
    EXPECT_EQ(read_ec_curve_config(written(c.text, "curves"), &out, &size), c.code);
    if (c.code != 0) {
      EXPECT_FALSE(out);
      continue;
    }
    ASSERT_TRUE(out);
    EXPECT_EQ(out->size(), 4096u);
    EXPECT_EQ(std::vector<std::uint8_t>(out->begin(), out->begin() + size), c.expected);
    std::uint32_t count = 0;
    EXPECT_EQ(validate_config_pregen_cache_template(ByteSpan(*out).first(size), &count), 0u);
    EXPECT_EQ(count, c.expected.empty() ? 0u : 2u);
  }
  OptTemplate out;
  std::uint32_t size = 0;
  EXPECT_EQ(read_ec_curve_config(temp_path("no-curves"), &out, &size), 1u);
  EXPECT_EQ(read_ec_curve_config(written("NID_secp384r1\n1\n", "curves"), nullptr, &size), 1u);
}

TEST(AttributeFiles, UserAttributesRoundTrip) {
  OptTemplate out;
  std::uint32_t size = 0, count = 0;
  ASSERT_EQ(read_user_attribute_file(written("CKA_USER_SIGN\nNot Defined\nCKA_MANAGE_BY_CO\n1\n"), &out, &size, &count),
            0u);
  EXPECT_EQ(count, 2u);
  auto expected = entry(1, {'2', '5', '5', 0});
  const auto second = entry(7, bytes("1\n"));
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(std::vector<std::uint8_t>(out->begin(), out->begin() + size), expected);
  EXPECT_EQ(read_user_attribute_file(written("CKA_USER_NOTHING\n1\n"), &out, &size, &count), 1u);

  // Dumped back as a list: a 12-byte head counting the entries.
  std::vector<std::uint8_t> list(12);
  put_be32(list, 4, 3);
  list.insert(list.end(), expected.begin(), expected.end());
  const auto other = entry(9, {1});
  list.insert(list.end(), other.begin(), other.end());
  const auto path = temp_path("user_dump");
  ASSERT_EQ(dump_user_attr_to_file(path, list, 0), 0u);
  EXPECT_EQ(contents(path), "CKA_USER_SIGN\n0x32353500\nCKA_MANAGE_BY_CO\n0x310a\n");
  ASSERT_EQ(dump_user_info(path, 1, list, 1), 0u);
  EXPECT_EQ(contents(path).size(), 2 * std::string("CKA_USER_SIGN\n0x32353500\nCKA_MANAGE_BY_CO\n0x310a\n").size());
  EXPECT_EQ(dump_user_info(path, 0, list, 1), 0x40000102u);
  EXPECT_EQ(dump_user_attr_to_file(std::nullopt, std::nullopt, 0), 0x40000102u);
  put_be32(list, 4, 4);  // one entry more than the list holds
  EXPECT_EQ(dump_user_attr_to_file(std::nullopt, list, 0), 0x40000116u);

  ASSERT_EQ(fill_disable_user_access_attribute_file(&out, &size), 0u);
  EXPECT_EQ(std::vector<std::uint8_t>(out->begin(), out->begin() + size), entry(7, bytes("0\n")));
}

std::string dumped(const std::function<void(std::FILE*)>& write) {
  const auto path = temp_path("dump");
  std::FILE* file = std::fopen(path.c_str(), "w");
  write(file);
  std::fclose(file);
  return contents(path);
}

TEST(AttributeFiles, AttributeDumps) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> value;
    std::string text;
  };
  const std::vector<Case> cases{
      {"OBJ_ATTR_VALUE_LEN", bytes("255\n"), "OBJ_ATTR_VALUE_LEN\n0x000000ff\n"},
      {"OBJ_ATTR_KEY_TYPE", bytes("255\n"), "OBJ_ATTR_KEY_TYPE\nNot Defined\n"},
      {"OBJ_ATTR_KEY_TYPE", bytes("31\n"), "OBJ_ATTR_KEY_TYPE\n0x0000001f\n"},
      {"OBJ_ATTR_LABEL", bytes(std::string("ke\0y", 4)), "OBJ_ATTR_LABEL\nkey\n"},
      {"OBJ_ATTR_KCV", {0xFF}, "OBJ_ATTR_KCV\nNot Defined\n"},
      {"OBJ_ATTR_MODULUS", {0xAB, 0x01}, "OBJ_ATTR_MODULUS\n0xab01\n"},
      {"OBJ_EXT_ATTR1", {1}, ""},
      {"OBJ_ATTR_VOLATILE_MANAGE_KEY_USE_KEY_MVALUE",
       {2, 255},
       "OBJ_ATTR_M_VALUE\n0x00000002\nOBJ_ATTR_USE_KEY_MVALUE\nNot Defined\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(dumped([&](std::FILE* file) { EXPECT_EQ(dumpAttribute_utils(file, c.value, c.name), 0u); }), c.text);
  }
  EXPECT_EQ(dumpAttribute_utils(nullptr, bytes("1"), std::nullopt), 0x40000102u);
  EXPECT_EQ(dumpAttribute_utils(nullptr, bytes("1"), "OBJ_ATTR_KEY_TYPE"), 0u);

  std::vector<std::uint8_t> nested(12);
  put_be32(nested, 4, 2);
  for (const auto& e : {entry(0x161, bytes("255\n")), entry(0x100, bytes("16\n"))}) {
    nested.insert(nested.end(), e.begin(), e.end());
  }
  EXPECT_EQ(dumped([&](std::FILE* file) { dumpTemplate(file, "OBJ_ATTR_WRAP_TEMPLATE", nested); }),
            "\n\nOBJ_ATTR_WRAP_TEMPLATE\n\nOBJ_ATTR_VALUE_LEN\n0x000000ff\nOBJ_ATTR_KEY_TYPE\n0x00000010\n\n\n");
}

// Every id the readers and dumps treat apart, by the number it has always
// had: the same text reads and prints as its id's form, so a row of the id
// table that moved or a case that lost its id shows here.
TEST(AttributeFiles, EachIdKeepsItsForm) {
  struct Read {
    std::uint32_t id;
    const char* name;
    std::vector<std::uint8_t> value;  // of the text "0x0102"
  };
  const std::vector<std::uint8_t> text = bytes(std::string("0x0102\0", 7));
  const std::vector<std::uint8_t> pair{0x01, 0x02};
  const std::vector<Read> reads{
      {0x3, "OBJ_ATTR_LABEL", text},
      {0x102, "OBJ_ATTR_ID", text},
      {0x120, "OBJ_ATTR_MODULUS", pair},
      {0x130, "OBJ_ATTR_PRIME", pair},
      {0x131, "OBJ_ATTR_SUBPRIME", pair},
      {0x132, "OBJ_ATTR_BASE", pair},
      {0x173, "OBJ_ATTR_KCV", pair},
      {0x1003, "OBJ_ATTR_EKCV", pair},
      {0x80000005, "OBJ_ATTR_CMAC_KCV", pair},
      {0x122, "OBJ_ATTR_PUBLIC_EXPONENT", {0, 0, 1, 2}},
      {0x1000, "OBJ_EXT_ATTR1", {0, 0, 0, 0, 0, 0, 1, 2}},
      {0x133, "OBJ_ATTR_PRIME_BITS", bytes("258\n")},
      {0x121, "OBJ_ATTR_MODULUS_BITS", bytes("258\n")},
  };
  for (const auto& r : reads) {
    SCOPED_TRACE(r.name);
    OptTemplate out;
    std::uint32_t size = 0;
    ASSERT_EQ(read_attr_file(written(std::string(r.name) + "\n0x0102\n"), &out, &size, nullptr, 2), 0u);
    EXPECT_EQ(std::vector<std::uint8_t>(out->begin(), out->begin() + size), entry(r.id, r.value));
  }

  struct Dump {
    const char* name;
    std::vector<std::uint8_t> value;
    std::string text;
  };
  const std::vector<std::uint8_t> ff{0xFF};
  const std::vector<Dump> dumps{
      {"OBJ_ATTR_ID", {'i', 0, 'd'}, "OBJ_ATTR_ID\nid\n"},
      {"OBJ_ATTR_PRIME", ff, "OBJ_ATTR_PRIME\n0xff\n"},
      {"OBJ_ATTR_SUBPRIME", ff, "OBJ_ATTR_SUBPRIME\n0xff\n"},
      {"OBJ_ATTR_BASE", ff, "OBJ_ATTR_BASE\n0xff\n"},
      {"OBJ_ATTR_PUBLIC_EXPONENT", ff, "OBJ_ATTR_PUBLIC_EXPONENT\nNot Defined\n"},
      {"OBJ_ATTR_EKCV", ff, "OBJ_ATTR_EKCV\nNot Defined\n"},
      {"OBJ_ATTR_CMAC_KCV", ff, "OBJ_ATTR_CMAC_KCV\nNot Defined\n"},
      {"OBJ_ATTR_PRIME_BITS", ff, "OBJ_ATTR_PRIME_BITS\n0x00000000\n"},
      {"OBJ_ATTR_UNWRAP_TEMPLATE", ff, "\n\nOBJ_ATTR_UNWRAP_TEMPLATE\n\n\n\n"},
  };
  for (const auto& d : dumps) {
    SCOPED_TRACE(d.name);
    EXPECT_EQ(dumped([&](std::FILE* file) { EXPECT_EQ(dumpAttribute_utils(file, d.value, d.name), 0u); }), d.text);
  }

  // The list of all attributes prints each entry by its id.
  std::vector<std::uint8_t> all(12);
  put_be32(all, 4, 7);
  for (const auto& e : {entry(0x3, {'l', 0}), entry(0x102, {'i', 0}), entry(0x1000, {0, 0, 0, 0, 0, 0, 0, 3}),
                        entry(0x161, ff), entry(0x100, ff), entry(0x40000211, ff), entry(0x40000212, ff)}) {
    all.insert(all.end(), e.begin(), e.end());
  }
  EXPECT_EQ(dumped([&](std::FILE* file) { EXPECT_EQ(dumpAttribute_utils(file, all, "OBJ_ATTR_ALL"), 0u); }),
            "OBJ_ATTR_LABEL\nl\nOBJ_ATTR_ID\ni\n"
            "OBJ_EXT_ATTR1 : 0x0000000000000003\n\tParking  [0]       : 1\n\tParkable [1]       : 1\n"
            "\tReserved [63..2]   : 0\n"
            "OBJ_ATTR_VALUE_LEN\n0xff\nOBJ_ATTR_KEY_TYPE\nNot Defined\n"
            "\n\nOBJ_ATTR_WRAP_TEMPLATE\n\n\n\n\n\nOBJ_ATTR_UNWRAP_TEMPLATE\n\n\n\n");

  // The key-information report: each flag by its id, and the hex fields.
  struct Flag {
    std::uint32_t id;
    const char* label;
  };
  const std::vector<Flag> flags{{0x1, "Token key"},         {0x2, "Private key"},           {0x103, "Sensitive"},
                                {0x104, "Encrypt allowed"}, {0x105, "Decrypt allowed"},     {0x106, "Wrap allowed"},
                                {0x107, "Unwrap allowed"},  {0x108, "Sign allowed"},        {0x10A, "Verify allowed"},
                                {0x162, "Extractable"},     {0x163, "Generated in adapter"}};
  std::vector<std::uint8_t> record(8);
  for (const auto& f : flags) {
    const auto e = entry(f.id, {1});
    record.insert(record.end(), e.begin(), e.end());
  }
  for (const auto& e : {entry(0x1003, {0xEE}), entry(0x120, {0xAB, 0xCD}), entry(0xF000000D, {0, 0, 0, 4})}) {
    record.insert(record.end(), e.begin(), e.end());
  }
  const auto path = temp_path("report");
  ASSERT_EQ(parseTLVTuplesToFile(path, record), 0u);
  const auto report = contents(path);
  for (const auto& f : flags) {
    EXPECT_NE(report.find(fmt::format("{:<20} : Yes\n", f.label)), std::string::npos) << f.label;
  }
  EXPECT_NE(report.find(fmt::format("{:<20} : 0xee\n", "EKCV")), std::string::npos);
  EXPECT_NE(report.find("Modulus\n0xabcd\n"), std::string::npos);
  EXPECT_NE(report.find(fmt::format("{:<20} : 0x00000004\n", "M value")), std::string::npos);
}

TEST(AttributeFiles, KeyInformationReport) {
  std::vector<std::uint8_t> record(8);
  for (const auto& e :
       {entry(0x3, bytes("one")), entry(0x1, {1}), entry(0x3, bytes("two")), entry(0x1, {0}),
        entry(0xF0000006, {0, 0, 0, 3}), entry(0x173, {0xAB, 0xCD}), entry(0x102, bytes("id7")),
        entry(0xF000000D, {0, 0, 0, 0, 0, 0, 0, 2}), entry(0x1000, {0, 0, 0, 0, 0, 0, 0, 2}), entry(0xFFFFFF03, {1}),
        entry(0xF0000009, {1}), entry(0xF000000A, {0, 0, 0, 5, 'o', 'w', 'n', 'e', 'r'}), entry(0xFFFFFFFF, {}),
        entry(0x3, bytes("after the end"))}) {
    record.insert(record.end(), e.begin(), e.end());
  }
  const auto path = temp_path("report");
  ASSERT_EQ(parseTLVTuplesToFile(path, record), 0u);
  const auto text = contents(path);
  EXPECT_NE(text.find("Label                : one\n"), std::string::npos);
  EXPECT_NE(text.find("Label                : two\n"), std::string::npos);
  EXPECT_EQ(text.find("after the end"), std::string::npos);
  EXPECT_NE(text.find("Token key            : No\n"), std::string::npos);  // the last token entry counts
  EXPECT_NE(text.find("Key owner            : owner\n"), std::string::npos);
  EXPECT_NE(text.find("Key type             : 0x03\n"), std::string::npos);
  EXPECT_NE(text.find("ID                   : id7\n"), std::string::npos);
  EXPECT_NE(text.find("M value              : 0x00000002\n"), std::string::npos);
  EXPECT_NE(text.find(" : 0xabcd\n"), std::string::npos);
  EXPECT_NE(text.find("Parking Key          : No\nParkable key         : Yes\n"), std::string::npos);
  EXPECT_EQ(parseTLVTuplesToFile(path, std::vector<std::uint8_t>(7)), 1u);
  EXPECT_EQ(parseTLVTuplesToFile(std::nullopt, record), 0u);
}

}  // namespace
}  // namespace quillon::request_lib
