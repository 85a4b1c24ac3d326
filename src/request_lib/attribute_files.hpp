#pragma once
// Attribute, curve and user-attribute text files of the request library:
// pairs of lines, a name and its value, read into templates of entries
// {type u32 big-endian, length u32 big-endian, value} (4096 bytes at most),
// and templates, attribute lists and key information written back as text.

#include "request_lib/wire_names.hpp"
#include "wire/encoders/arguments.hpp"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

namespace quillon::request_lib {

using OptTemplate = std::optional<std::vector<std::uint8_t>>;

// The value readers: each appends its value at `*size` of the 4096-byte
// template and advances it; 0, or 1 for a bad value or one that would not
// fit.
std::uint32_t copy_str_value(std::string_view line, std::vector<std::uint8_t>& out, std::uint32_t* size);
std::uint32_t copy_byte_value(std::string_view line, std::vector<std::uint8_t>& out, std::uint32_t* size);
// Mode 1: decimal text and a newline; mode 2: four big-endian bytes.
std::uint32_t copy_pub_exp_value(std::string_view line, std::vector<std::uint8_t>& out, std::uint32_t* size,
                                 std::uint32_t mode);
std::uint32_t copy_ext_attr1_value(std::string_view line, std::vector<std::uint8_t>& out, std::uint32_t* size);
// Decimal text and a newline, at most 7 characters with it.
std::uint32_t copy_int_value(std::string_view line, std::vector<std::uint8_t>& out, std::uint32_t* size);

// 0 with the template, its size and entry count; 1 on any error (and no
// template).
std::uint32_t read_attr_file(std::string_view path, OptTemplate* out, std::uint32_t* size, std::uint32_t* count,
                             std::uint32_t exponent_mode);
std::uint32_t read_ec_curve_config(std::string_view path, OptTemplate* out, std::uint32_t* size);
// A value that is not a number ("Not Defined") is stored as the text 255.
std::uint32_t read_user_attribute_file(std::string_view path, OptTemplate* out, std::uint32_t* size,
                                       std::uint32_t* count);
// One entry: CKA_MANAGE_BY_CO set to 0.
std::uint32_t fill_disable_user_access_attribute_file(OptTemplate* out, std::uint32_t* size);

// Writes the user attributes of a list (a 12-byte head counting its
// entries in bytes 4-7) to `path`, appended or replacing it; without a path
// only the list is checked.
std::uint32_t dump_user_attr_to_file(std::optional<std::string_view> path, OptBytes list, std::uint8_t append);
std::uint32_t dump_user_info(std::optional<std::string_view> path, std::uint8_t enabled, OptBytes list,
                             std::uint8_t append);

// One attribute as text by its name; nothing is written without a file.
std::uint32_t dumpAttribute_utils(std::FILE* file, OptBytes value, std::optional<std::string_view> name);
// A nested template under a title.
void dumpTemplate(std::FILE* file, std::string_view title, ByteSpan nested);

// The key-information report; 1 for a missing or short record.
std::uint32_t parseTLVTuplesToFile(std::optional<std::string_view> path, OptBytes record);

void Qox2ListAttributes();

}  // namespace quillon::request_lib
