#pragma once
// Query-protocol request bodies: form-encoded `name=value` pairs joined by
// `&`, starting with the operation's action and API version. Members of a
// structure get dotted names, list members numbered ones. Values are
// percent-encoded; parameter names are written as they are.

#include "sdk/types/cow_str.hpp"
#include "sdk/types/number.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillon::sdk::query {

class QueryValueWriter;
class QueryListWriter;

// Unreserved bytes (letters, digits, - . _ ~) stay; every other byte becomes
// %XX with upper-case hex. The input itself when nothing changes.
CowStr percent_encode(std::string_view text);

class QueryWriter {
 public:
  // Appends "Action=<action>&Version=<version>".
  QueryWriter(std::string& out, std::string_view action, std::string_view version);
  // The writer of one top-level parameter.
  QueryValueWriter prefix(std::string_view name);

 private:
  std::string* out_;
};

// Writes exactly one parameter, or hands its name on to a nested writer.
class QueryValueWriter {
 public:
  QueryValueWriter(std::string& out, CowStr prefix) : out_(&out), prefix_(std::move(prefix)) {}
  // A member of a structure: the name becomes "<prefix>.<name>".
  QueryValueWriter prefix(std::string_view name) const;
  void string(std::string_view value);
  void number(Number value);
  QueryListWriter start_list(bool flat, std::optional<std::string_view> member_name);

 private:
  std::string* out_;
  CowStr prefix_;
};

class QueryListWriter {
 public:
  QueryListWriter(std::string& out, CowStr prefix, bool flat, std::optional<std::string_view> member_name)
      : out_(&out), prefix_(std::move(prefix)), flat_(flat), member_name_(member_name) {}
  // The writer of the next member: "<prefix>.<n>" when flat, else
  // "<prefix>.<member name>.<n>" or "<prefix>.member.<n>".
  QueryValueWriter entry();
  // An empty list is written as "<prefix>=" with no value.
  void finish();

 private:
  std::string* out_;
  CowStr prefix_;
  bool flat_;
  std::optional<std::string_view> member_name_;
  std::uint64_t next_ = 1;
};

}  // namespace quillon::sdk::query
