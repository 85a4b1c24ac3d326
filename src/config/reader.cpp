// Strict typed reading of the configuration document from its JSON tree.

#include "config/json_tree.hpp"
#include "config/option_keys.hpp"
#include "config/quillon_config.hpp"
#include "config/reader_detail.hpp"
#include "config/record_fields.hpp"

#include <array>
#include <iterator>
#include <limits>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

namespace quillon::config {
namespace detail {
namespace {

using Type = JsonNode::Type;

// Gives the "found" half of an invalid type message. Scalars quote their value, while arrays and
// objects are named by kind alone, so a message never carries a whole subtree.
std::string describe(const JsonNode& node) {
  switch (node.type) {
    case Type::Null: return "null";
    case Type::Boolean: return std::string("boolean `") + (node.boolean ? "true" : "false") + "`";
    case Type::Negative: return "integer `" + node.text + "`";
    case Type::Unsigned: return "integer `" + node.text + "`";
    case Type::Float: return "floating point `" + node.text + "`";
    case Type::String: return "string \"" + node.text + "\"";
    case Type::Array: return "sequence";
    case Type::Object: return "map";
  }
  return "value";
}

}  // namespace

// The position is appended last, so every message built here ends with where reading stopped. The
// result is a bare std::unexpected, which lets methods with different value types return it
// directly.
Error Reader::fail(std::string message, std::size_t offset) const {
  return std::unexpected(ConfigReadError{std::move(message) + document_.position_suffix(offset)});
}

Error Reader::invalid_type(const JsonNode& node, std::string_view expected) const {
  return fail("invalid type: " + describe(node) + ", expected " + std::string(expected), node.end);
}

Expected<std::string> Reader::string(const JsonNode& node) const {
  if (node.type != Type::String) return invalid_type(node, "a string");
  return node.text;
}

Expected<bool> Reader::boolean(const JsonNode& node) const {
  if (node.type != Type::Boolean) return invalid_type(node, "a boolean");
  return node.boolean;
}

// Separates a wrong range from a wrong type. With max 65535, the integers 70000 and -1 give
// "invalid value", while a string or a floating point node gives "invalid type".
Expected<std::uint64_t> Reader::unsigned_integer(const JsonNode& node, std::uint64_t max,
                                                 std::string_view expected) const {
  if (node.type == Type::Unsigned && node.unsigned_value <= max) return node.unsigned_value;
  if (node.type == Type::Unsigned || node.type == Type::Negative) {
    return fail("invalid value: integer `" + node.text + "`, expected " + std::string(expected), node.end);
  }
  return invalid_type(node, expected);
}

// Unlike record(), which refuses a repeated key, this accepts one. A value that is not a string,
// null included, fails the whole map, and the partly filled result is dropped.
Expected<std::map<std::string, std::string>> Reader::string_map(const JsonNode& node) const {
  if (node.type != Type::Object) return invalid_type(node, "a map");
  std::map<std::string, std::string> result;
  for (const auto& member : node.members) {
    auto value = string(*member.value);
    if (!value) return std::unexpected(value.error());
    result[member.key] = std::move(*value);  // a repeated name keeps its last value
  }
  return result;
}

// Returns the position of the matched name in `names`, which callers cast straight to their enum.
// The match is exact and case-sensitive.
Expected<std::size_t> Reader::unit_variant(const JsonNode& node, std::span<const std::string_view> names,
                                           std::string_view enum_name) const {
  auto unknown = [&](const std::string& found, std::size_t offset) {
    std::string expected;
    // Two names read "`off` or `standard`"; any other count reads "one of `passthrough`, `strict`,
    // `loose`".
    if (names.size() == 2) {
      expected = "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
    } else {
      expected = "one of ";
      for (std::size_t i = 0; i < names.size(); ++i) {
        expected += (i ? ", `" : "`") + std::string(names[i]) + "`";
      }
    }
    return fail("unknown variant `" + found + "`, expected " + expected, offset);
  };
  auto index_of = [&](const std::string& text) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == text) return i;
    }
    return std::nullopt;
  };

  if (node.type == Type::String) {
    if (auto index = index_of(node.text)) return *index;
    return unknown(node.text, node.end);
  }
  // The second accepted form is an object whose single key is the name and whose value is null:
  // {"strict": null} means the same as "strict". An object with no or several members falls
  // through to the type error.
  if (node.type == Type::Object && node.members.size() == 1) {
    const auto& member = node.members.front();
    auto index = index_of(member.key);
    if (!index) return unknown(member.key, member.key_end);
    if (member.value->type != Type::Null) return invalid_type(*member.value, "unit variant");
    return *index;
  }
  return invalid_type(node, "enum " + std::string(enum_name));
}

// Builds the key's path from the steps now in place_, so it must be called while the enclosing
// steps are still held. Without a list to fill it returns before doing any of that work.
void Reader::skip_unknown_key(std::string_view key, std::size_t key_end) const {
  if (unknown_keys_ == nullptr) return;
  std::string place;
  for (const std::string& step : place_) {
    // An index step attaches without a dot: the steps "clusters", "[0]", "cluster" and the key
    // "foo" give "clusters[0].cluster.foo".
    if (!place.empty() && step.front() != '[') place += '.';
    place += step;
  }
  if (!place.empty()) place += '.';
  place += key;
  const auto [line, column] = document_.line_and_column(key_end);
  unknown_keys_->push_back(UnknownKey{std::move(place), line, column});
}

// Reads a record from either of its two forms, an array by position or an object by key, and hands
// each present value to `field` with its index in shape.fields. The callback does the storing, so
// that index must mean the same row on both sides. The first failure ends the reading.
Expected<void> Reader::record(const JsonNode& node, const RecordShape& shape,
                              const std::function<Expected<void>(std::size_t, const JsonNode&)>& field) const {
  const std::size_t count = shape.fields.size();

  if (node.type == Type::Array) {
    const std::size_t found = node.elements.size();
    if (found < shape.min_elements) {
      return fail("invalid length " + std::to_string(found) + ", expected struct " + std::string(shape.name) +
                      " with " + std::to_string(count) + (count == 1 ? " element" : " elements"),
                  node.end);
    }
    if (found > count) {
      return fail("invalid length " + std::to_string(found) + ", expected fewer elements in array", node.end);
    }
    // An array may be shorter than the record once it has min_elements. The positions it leaves
    // out are not passed to `field`, so their members keep the values the caller's record started
    // with.
    for (std::size_t i = 0; i < found; ++i) {
      const JsonNode& value = *node.elements[i];
      if (value.type == Type::Null && !shape.fields[i].required) continue;
      // The step covers the callback, so that a key skipped deeper down is reported under this
      // field's place.
      Step step(*this, std::string(shape.fields[i].key));
      if (auto ok = field(i, value); !ok) return ok;
    }
    return {};
  }

  if (node.type != Type::Object) return invalid_type(node, "struct " + std::string(shape.name));

  std::vector<bool> seen(count, false);
  for (const auto& member : node.members) {
    std::size_t index = count;
    for (std::size_t i = 0; i < count; ++i) {
      if (shape.fields[i].key == member.key) {
        index = i;
        break;
      }
    }
    if (index == count) {
      // Keys the record does not define are skipped.
      skip_unknown_key(member.key, member.key_end);
      continue;
    }
    // Checked before the null test below, so a null also uses up its key: "options" given as null
    // and then again as an object is a duplicate. Unknown keys never get here and may repeat.
    if (seen[index]) return fail("duplicate field `" + member.key + "`", member.key_end);
    seen[index] = true;
    // For a field that is not required, null means the same as leaving the key out. A required one
    // goes on to `field`, whose type check judges the null.
    if (member.value->type == Type::Null && !shape.fields[index].required) continue;
    Step step(*this, member.key);
    if (auto ok = field(index, *member.value); !ok) return ok;
  }
  // Runs only after all members were read, so a bad value is reported ahead of a missing key. Of
  // several missing keys, the first in row order is named, at the end of the object.
  for (std::size_t i = 0; i < count; ++i) {
    if (shape.fields[i].required && !seen[i]) {
      return fail("missing field `" + std::string(shape.fields[i].key) + "`", node.end);
    }
  }
  return {};
}

}  // namespace detail

namespace {

using detail::Expected;
using detail::FieldSpec;
using detail::JsonNode;
using detail::Reader;
using detail::RecordShape;

// Stores a result or passes its error on, leaving the target untouched on failure. The overload
// below does the same for a target that is an optional of the value's type.
template <class T>
Expected<void> assign(Expected<T> value, T& target) {
  if (!value) return std::unexpected(value.error());
  target = std::move(*value);
  return {};
}

template <class T>
Expected<void> assign(Expected<T> value, std::optional<T>& target) {
  if (!value) return std::unexpected(value.error());
  target = std::move(*value);
  return {};
}

// The order must follow the enumerators of RetryMode and TranslationType, because read_value casts
// the index found here to the enum: "loose" is at index 2, which is TranslationType::Loose.
// Reordering either side alone would silently change what a file means.
constexpr auto kRetryModeNames = std::to_array<std::string_view>({"off", "standard"});
constexpr auto kTranslationTypeNames = std::to_array<std::string_view>({"passthrough", "strict", "loose"});

// One overload for each member type OptionKey allows. The std::visit in read_option_record is
// compiled for all of them, so a type added to OptionKey::Member needs its overload here.
Expected<void> read_option(const Reader& reader, const JsonNode& value, std::optional<std::string>& target) {
  return assign(reader.string(value), target);
}
Expected<void> read_option(const Reader& reader, const JsonNode& value, std::optional<bool>& target) {
  return assign(reader.boolean(value), target);
}
// The maximum is the type's own, so no unsigned value is refused for its size; only negative and
// non-integer nodes fail.
Expected<void> read_option(const Reader& reader, const JsonNode& value, std::optional<std::uint64_t>& target) {
  return assign(reader.unsigned_integer(value, std::numeric_limits<std::uint64_t>::max(), "u64"), target);
}
Expected<void> read_option(const Reader& reader, const JsonNode& value,
                           std::optional<std::map<std::string, std::string>>& target) {
  return assign(reader.string_map(value), target);
}

// No option key is required: an absent or null one leaves its optional empty, which keeps "not
// given" apart from a given default.
template <class Record, std::size_t N>
constexpr std::array<FieldSpec, N> option_fields(const std::array<OptionKey<Record>, N>& rows) {
  std::array<FieldSpec, N> fields{};
  for (std::size_t i = 0; i < N; ++i) fields[i] = FieldSpec{rows[i].key, false};
  return fields;
}

// An option record read by its table's rows; in the array form every
// position is required.
template <const auto& Rows, class Record = typename std::remove_cvref_t<decltype(Rows)>::value_type::RecordType>
Expected<Record> read_option_record(const Reader& reader, const JsonNode& node, std::string_view name) {
  static constexpr auto fields = option_fields(Rows);
  Record record;
  // Passing fields.size() as the minimum makes the array form exact in length. A null still fills
  // a position: for the global options [null] is accepted and leaves the option absent, while []
  // fails with an invalid length.
  auto ok = reader.record(node, RecordShape{name, fields, fields.size()}, [&](std::size_t i, const JsonNode& value) {
    return std::visit([&](auto member) { return read_option(reader, value, record.*member); }, Rows[i].member);
  });
  if (!ok) return std::unexpected(ok.error());
  return record;
}

// Declared ahead because read_value and read_record call each other, descending one level of the
// document at a time.
template <RowRecord Record>
Expected<Record> read_record(const Reader& reader, const JsonNode& node);

// One field's value, read by the member's type.
template <class T>
Expected<void> read_value(const Reader& reader, const JsonNode& value, T& target) {
  // This test must stand before the general optional branch, which would otherwise take the type
  // and make a bad logging section fatal.
  if constexpr (std::is_same_v<T, std::optional<LogDetails>>) {
    // Read leniently: a section that does not make sense is dropped, not fatal.
    std::vector<std::pair<std::string, std::size_t>> unknown;
    target = detail::interpret_log_details(value, &unknown);
    // The keys are reported from here, while the section's step is still held, so their places
    // start with the section's own.
    for (const auto& [key, key_end] : unknown) reader.skip_unknown_key(key, key_end);
    return {};
  } else if constexpr (kIsOptional<T>) {
    // A null for a field that is not required was already dropped by record(), so this reads a
    // real value. It goes into a separate object first, and a failure leaves the target as it was.
    typename T::value_type inner{};
    if (auto ok = read_value(reader, value, inner); !ok) return ok;
    target = std::move(inner);
    return {};
  } else if constexpr (std::is_same_v<T, std::string>) {
    return assign(reader.string(value), target);
  } else if constexpr (std::is_same_v<T, bool>) {
    return assign(reader.boolean(value), target);
  } else if constexpr (std::is_same_v<T, std::uint16_t>) {
    // The bound of 65535 makes the narrowing cast below lossless.
    auto number = reader.unsigned_integer(value, 65535, "u16");
    if (!number) return std::unexpected(number.error());
    target = static_cast<std::uint16_t>(*number);
    return {};
  } else if constexpr (std::is_same_v<T, std::map<std::string, std::string>>) {
    return assign(reader.string_map(value), target);
  } else if constexpr (std::is_same_v<T, RetryMode>) {
    auto index = reader.unit_variant(value, kRetryModeNames, "RetryMode");
    if (!index) return std::unexpected(index.error());
    target = static_cast<RetryMode>(*index);
    return {};
  } else if constexpr (std::is_same_v<T, TranslationType>) {
    auto index = reader.unit_variant(value, kTranslationTypeNames, "TranslationType");
    if (!index) return std::unexpected(index.error());
    target = static_cast<TranslationType>(*index);
    return {};
  } else if constexpr (kIsVector<T>) {
    if (value.type != JsonNode::Type::Array) return reader.invalid_type(value, "a sequence");
    T elements;
    elements.reserve(value.elements.size());
    for (const JsonNode* element : value.elements) {
      // The element is appended only after it is read, so elements.size() is its own index here.
      // Null elements are not skipped as null fields are; they go to read_value like any other.
      Reader::Step step(reader, "[" + std::to_string(elements.size()) + "]");
      typename T::value_type one{};
      if (auto ok = read_value(reader, *element, one); !ok) return ok;
      elements.push_back(std::move(one));
    }
    target = std::move(elements);
    return {};
  } else if constexpr (std::is_same_v<T, Options>) {
    // The two option records are described by their key tables in option_keys.hpp, so they are
    // picked out before the last branch, which reads a type by its RecordRows.
    return assign(read_option_record<kOptionKeys>(reader, value, "Options"), target);
  } else if constexpr (std::is_same_v<T, GlobalOptions>) {
    return assign(read_option_record<kGlobalOptionKeys>(reader, value, "GlobalOptions"), target);
  } else {
    return assign(read_record<T>(reader, value), target);
  }
}

// Expands the rows in order, so spec i describes row i. read_record relies on this when it uses
// the index from Reader::record to look up the row again.
template <class Record, std::size_t... I>
constexpr std::array<FieldSpec, sizeof...(I)> record_field_specs(std::index_sequence<I...>) {
  constexpr auto& rows = RecordRows<Record>::fields;
  return {
      {FieldSpec{std::get<I>(rows).key, std::tuple_element_t<I, std::remove_cvref_t<decltype(rows)>>::kRequired}...}};
}

// A record read by its rows.
template <RowRecord Record>
Expected<Record> read_record(const Reader& reader, const JsonNode& node) {
  static_assert(record_fields_detail::rows_are_distinct(RecordRows<Record>::fields),
                "each key and member of a record once");
  // With a larger minimum, every array would fail one of the two length checks in Reader::record.
  static_assert(min_elements<Record>() <= kFieldCount<Record>, "no array form longer than its record");
  static constexpr auto fields = record_field_specs<Record>(std::make_index_sequence<kFieldCount<Record>>{});
  Record record;
  auto ok = reader.record(node, RecordShape{RecordRows<Record>::name, fields, min_elements<Record>()},
                          [&](std::size_t i, const JsonNode& value) {
                            // The index is known only at run time while each row has its own type;
                            // visit_row bridges the two, so that read_value is instantiated with
                            // the member's exact type.
                            return visit_row(RecordRows<Record>::fields, i, [&](const auto& row) -> Expected<void> {
                              return read_value(reader, value, record.*row.member);
                            });
                          });
  if (!ok) return std::unexpected(ok.error());
  return record;
}

}  // namespace

// The reader works on the parsed document, which therefore has to stay alive until the record is
// built; the returned config holds its own values.
std::expected<QuillonConfig, ConfigReadError> read_config(std::string_view text) {
  auto document = detail::JsonDocument::parse(std::string(text));
  if (!document) return std::unexpected(ConfigReadError{std::move(document.error())});
  Reader reader(*document);
  return read_record<QuillonConfig>(reader, document->root());
}

std::expected<QuillonConfig, ConfigReadError> read_config(std::string_view text,
                                                          std::vector<UnknownKey>& unknown_keys) {
  auto document = detail::JsonDocument::parse(std::string(text));
  if (!document) return std::unexpected(ConfigReadError{std::move(document.error())});
  // Skipped keys are gathered aside and handed over only on success. The caller's vector is then
  // replaced, not appended to, and after a failed read it still holds what it held before.
  std::vector<UnknownKey> skipped;
  Reader reader(*document, &skipped);
  auto config = read_record<QuillonConfig>(reader, document->root());
  if (config) unknown_keys = std::move(skipped);
  return config;
}

std::expected<QuillonConfig, ConfigReadError> read_config(std::istream& stream) {
  // Takes the raw characters from the stream's current position to its end, whitespace included,
  // and leaves the judging of the text to the string overload.
  std::string text{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
  if (stream.bad()) return std::unexpected(ConfigReadError{"I/O error while reading the configuration"});
  return read_config(std::string_view(text));
}

}  // namespace quillon::config
