#pragma once
// Internal to the configuration reader: typed reads of JSON tree nodes with
// errors that say what was found, what was expected and where.

#include "config/json_tree.hpp"
#include "config/logging.hpp"
#include "config/quillon_config.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillon::config::detail {

template <class T>
using Expected = std::expected<T, ConfigReadError>;
using Error = std::unexpected<ConfigReadError>;

struct FieldSpec {
  std::string_view key;
  bool required;
};

struct RecordShape {
  std::string_view name;              // "ClusterDetails", printed as "struct ClusterDetails"
  std::span<const FieldSpec> fields;  // declaration order
  std::size_t min_elements;           // shortest accepted array form
};

class Reader {
 public:
  // `unknown_keys`, when given, collects the keys the reader skips.
  explicit Reader(const JsonDocument& document, std::vector<UnknownKey>* unknown_keys = nullptr)
      : document_(document), unknown_keys_(unknown_keys) {}

  // While it lives, what the reader reads stands at `step` (a key, or an
  // element's "[i]") below where it stood.
  class Step {
   public:
    Step(const Reader& reader, std::string step) : reader_(reader) { reader_.place_.push_back(std::move(step)); }
    ~Step() { reader_.place_.pop_back(); }
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;

   private:
    const Reader& reader_;
  };

  // Notes a key that is not read, at the reader's place; `key_end` is the
  // input offset just past it.
  void skip_unknown_key(std::string_view key, std::size_t key_end) const;

  Error fail(std::string message, std::size_t offset) const;
  Error invalid_type(const JsonNode& node, std::string_view expected) const;

  Expected<std::string> string(const JsonNode& node) const;
  Expected<bool> boolean(const JsonNode& node) const;
  Expected<std::uint64_t> unsigned_integer(const JsonNode& node, std::uint64_t max, std::string_view expected) const;
  Expected<std::map<std::string, std::string>> string_map(const JsonNode& node) const;
  // A unit enumeration: its name as a string, or a one-member object whose
  // key is the name and whose value is null. Returns the name's index.
  Expected<std::size_t> unit_variant(const JsonNode& node, std::span<const std::string_view> names,
                                     std::string_view enum_name) const;

  // Reads an object (or its array form) field by field: unknown keys skipped
  // (and noted), repeated known keys refused, null optional fields left
  // absent, missing required fields reported in declaration order.
  Expected<void> record(const JsonNode& node, const RecordShape& shape,
                        const std::function<Expected<void>(std::size_t, const JsonNode&)>& field) const;

 private:
  const JsonDocument& document_;
  std::vector<UnknownKey>* unknown_keys_;
  // The steps down to what is read now; reading changes it, not the
  // document: a const reader still walks.
  mutable std::vector<std::string> place_;
};

// The lenient reading of the logging section: absent on any failure. The
// keys of an object form that its "log_type" does not define go to
// `unknown_keys`, when given (each key and the offset just past it).
std::optional<LogDetails> interpret_log_details(
    const JsonNode& node, std::vector<std::pair<std::string, std::size_t>>* unknown_keys = nullptr);

}  // namespace quillon::config::detail
