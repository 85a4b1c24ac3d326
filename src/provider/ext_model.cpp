/*
 * Encodes extension requests as compact JSON and decodes the JSON responses into typed values.
 * encode_request drives one JsonWriter from the envelope down to the attributes; decode_response
 * passes one JsonReader by reference through read_struct, read_body and read_result to the readers
 * of single values. A reader that succeeds has consumed exactly one JSON value, which is what lets
 * them nest, and the first failure travels straight up as a DecodeError. Enumerators and variant
 * alternatives are tied to their wire names by position alone, so the name tables must keep the
 * order of the types they describe. When a value arrives before the tag that gives its type, its
 * extent is remembered and a second reader decodes it later.
 */
#include "provider/ext_model.hpp"

#include "support/system_random.hpp"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <array>
#include <cstring>

// Returns the error of a failed step from the enclosing decoder.
#define EXT_CHECK(expr)                                            \
  do {                                                             \
    if (auto ext_check_result = (expr); !ext_check_result)         \
      return std::unexpected(std::move(ext_check_result.error())); \
  } while (0)
// Assigns to a target that must already exist, so callers declare it first. The return leaves the
// innermost function or lambda, which therefore needs a Decoded return type. A comma in the
// expression has to sit inside parentheses, or the preprocessor takes it for another macro
// argument.
#define EXT_TRY(target, expr)                                                       \
  do {                                                                              \
    auto ext_try_result = (expr);                                                   \
    if (!ext_try_result) return std::unexpected(std::move(ext_try_result.error())); \
    target = std::move(*ext_try_result);                                            \
  } while (0)

namespace quillon::provider::ext {
namespace {

// Indexed by the numeric value of AttributeType in both directions: attribute_type_name casts to
// an index, read_attribute_type casts an index back. A new name needs the same position as its
// enumerator, and "Unknown" has to stay last because index_of falls back to the last entry.
constexpr auto kAttributeTypeNames = std::to_array<std::string_view>({"CertificateCategory",
                                                                      "CertificateType",
                                                                      "CheckValue",
                                                                      "Copyable",
                                                                      "Destroyable",
                                                                      "EndDate",
                                                                      "Id",
                                                                      "Issuer",
                                                                      "Label",
                                                                      "Modifiable",
                                                                      "ObjectClass",
                                                                      "Private",
                                                                      "PublicKeyInfo",
                                                                      "SerialNumber",
                                                                      "StartDate",
                                                                      "Subject",
                                                                      "Token",
                                                                      "Trusted",
                                                                      "Value",
                                                                      "Unknown"});
constexpr auto kCategoryNames = std::to_array<std::string_view>({"Unspecified", "Unknown"});
constexpr auto kCertificateTypeNames = std::to_array<std::string_view>({"X509PublicKeyCertificate", "Unknown"});
constexpr auto kObjectClassNames = std::to_array<std::string_view>({"Certificate", "Unknown"});
// Positions follow ErrorKindCase, since read_error_kind casts the index found here to that type.
constexpr auto kErrorKindNames = std::to_array<std::string_view>(
    {"InternalFailure", "InvalidAction", "InvalidParameterValue", "InvalidVersion", "DuplicateAttribute",
     "InvalidAttributeValue", "MalformedInput", "MissingVersion", "MissingParameter", "ObjectNotFound",
     "ThroughputLimitExceeded", "MaxObjectsReached", "Unknown"});
// Indexed by the variant index of the request body, so the order is that of the alternatives of
// RequestBody.
constexpr auto kRequestOperations =
    std::to_array<std::string_view>({"CreateObject", "DestroyObject", "FindObjects", "GetAttributeValues",
                                     "GetAllAttributeValues", "SetAttributeValues", "GetClientData", "Unknown"});
// Positions are the case numbers of read_result. "Error" comes first, so the operations sit one
// higher than in kRequestOperations: CreateObject is 0 there and 1 here.
constexpr auto kResponseOperations =
    std::to_array<std::string_view>({"Error", "CreateObject", "DestroyObject", "FindObjects", "GetAttributeValues",
                                     "GetAllAttributeValues", "SetAttributeValues", "GetClientData", "Unknown"});

// The index of `name` among the named cases (the last one, `Unknown`,
// matches nothing and stands for every other name).
template <std::size_t N>
std::size_t index_of(const std::array<std::string_view, N>& names, std::string_view name) {
  // The bound leaves out the last entry. A literal "Unknown" thus runs through the loop like an
  // unheard-of name, and both give N - 1; with two names only index 0 is compared.
  for (std::size_t i = 0; i + 1 < N; ++i)
    if (names[i] == name) return i;
  return N - 1;
}

// The JSON shape that an attribute's value takes when read. Writing does not use it;
// write_attribute goes by the alternative the variant holds.
enum class ValueKind { None, Boolean, Date, Text, Bytes, Category, CertType, Class };

// The switch has no default label, so a compiler that warns about unhandled enumerators can point
// at a new attribute type that was given no kind.
ValueKind value_kind(AttributeType type) {
  switch (type) {
    case AttributeType::CertificateCategory: return ValueKind::Category;
    case AttributeType::CertificateType: return ValueKind::CertType;
    case AttributeType::CheckValue:
    case AttributeType::Id:
    case AttributeType::Issuer:
    case AttributeType::PublicKeyInfo:
    case AttributeType::SerialNumber:
    case AttributeType::Subject:
    case AttributeType::Value: return ValueKind::Bytes;
    case AttributeType::Copyable:
    case AttributeType::Destroyable:
    case AttributeType::Modifiable:
    case AttributeType::Private:
    case AttributeType::Token:
    case AttributeType::Trusted: return ValueKind::Boolean;
    case AttributeType::EndDate:
    case AttributeType::StartDate: return ValueKind::Date;
    case AttributeType::Label: return ValueKind::Text;
    case AttributeType::ObjectClass: return ValueKind::Class;
    case AttributeType::Unknown: return ValueKind::None;
  }
  // Reached only for a number outside the enumerators; the value is then skipped like that of an
  // Unknown attribute.
  return ValueKind::None;
}

// --- Writing ----------------------------------------------------------------

void write_attribute(JsonWriter& out, const Attribute& attribute) {
  // The form of the value follows the alternative held, not attribute.type, so whoever builds the
  // attribute must keep the two in step. A Label holding a bool would go out as a JSON boolean,
  // while read_attribute_value expects a string for Label.
  out.begin_object();
  out.key("type");
  out.string(attribute_type_name(attribute.type));
  // An Unknown attribute is written as its type alone, a form read_attribute accepts without a
  // value.
  if (attribute.type != AttributeType::Unknown) {
    out.key("value");
    std::visit(
        [&](const auto& value) {
          using V = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<V, std::monostate>) {
            out.null();
          } else if constexpr (std::is_same_v<V, bool>) {
            out.boolean(value);
          } else if constexpr (std::is_same_v<V, std::int64_t>) {
            out.i64(value);
          } else if constexpr (std::is_same_v<V, std::string>) {
            out.string(value);
          } else if constexpr (std::is_same_v<V, Bytes>) {
            // JSON has no binary type, so bytes travel as base64 text; read_attribute_value
            // reverses this.
            out.string(base64_encode(value));
          } else if constexpr (std::is_same_v<V, CertificateCategory>) {
            out.string(kCategoryNames[static_cast<std::size_t>(value)]);
          } else if constexpr (std::is_same_v<V, CertificateType>) {
            out.string(kCertificateTypeNames[static_cast<std::size_t>(value)]);
          } else {
            // Takes whatever alternative is left, which has to be ObjectClass. A new alternative
            // needs its own branch above, or it would be looked up in the wrong name table.
            out.string(kObjectClassNames[static_cast<std::size_t>(value)]);
          }
        },
        attribute.value);
  }
  out.end_object();
}

void write_attributes(JsonWriter& out, const std::vector<Attribute>& attributes) {
  out.begin_array();
  for (const auto& attribute : attributes) write_attribute(out, attribute);
  out.end_array();
}

// Runs inside the open body object, right after the operation name. It writes the "parameters" key
// itself, so that it can also leave the key out.
void write_parameters(JsonWriter& out, const RequestBody& body) {
  std::visit(
      [&](const auto& request) {
        using R = std::decay_t<decltype(request)>;
        // An unknown request has no "parameters" key at all, whereas a client data request below
        // carries the key with null.
        if constexpr (std::is_same_v<R, UnknownRequest>) {
          return;
        } else if constexpr (std::is_same_v<R, GetClientDataRequest>) {
          out.key("parameters");
          out.null();
        } else {
          out.key("parameters");
          out.begin_object();
          if constexpr (std::is_same_v<R, CreateObjectRequest>) {
            out.key("attributes");
            write_attributes(out, request.attributes);
          } else if constexpr (std::is_same_v<R, FindObjectsRequest>) {
            out.key("template");
            write_attributes(out, request.template_attributes);
            out.key("start_token");
            // An absent token or limit is sent as an explicit null; the key is never dropped.
            request.start_token ? out.string(*request.start_token) : out.null();
            out.key("max_items");
            request.max_items ? out.i64(*request.max_items) : out.null();
          } else {
            // Every request not matched above must have an object_id, or this branch does not
            // compile. Those matched by neither inner test send the id and nothing else.
            out.key("object_id");
            out.u64(request.object_id);
            if constexpr (std::is_same_v<R, GetAttributeValuesRequest>) {
              out.key("attributes");
              out.begin_array();
              // Only the types are asked for, so this is a list of plain names, not of attribute
              // objects.
              for (auto type : request.attributes) out.string(attribute_type_name(type));
              out.end_array();
            } else if constexpr (std::is_same_v<R, SetAttributeValuesRequest>) {
              out.key("attributes");
              write_attributes(out, request.attributes);
            }
          }
          out.end_object();
        }
      },
      body);
}

// --- Reading ----------------------------------------------------------------

struct FieldSpec {
  // A field's position in its FieldSpec array is the index handed to the `read` callback.
  std::string_view name;
  // Required unless stated: {"kind"} must be present, {"next_token", false} may be missing.
  bool required = true;
};

// The array form of a record: exactly `size` elements, element i read by
// `read(i)`.
template <class Read>
Decoded<void> read_array_form(JsonReader& r, std::size_t size, std::string_view array_text, Read read) {
  EXT_CHECK(r.begin_array());
  std::size_t count = 0;
  while (true) {
    bool more = false;
    EXT_TRY(more, r.next_element());
    if (!more) break;
    // Tested before the element is read, so a surplus element is never decoded. With size 2, a
    // third element finds count at 2 and fails with "invalid length 3".
    if (count >= size)
      return std::unexpected(r.error(fmt::format("invalid length {}, expected fewer elements in array", count + 1)));
    // The callback has to consume the whole element, since next_element expects to stand right
    // behind it.
    EXT_CHECK(read(count));
    ++count;
  }
  // Too few elements fail once the array has closed: one element for a Response gives "invalid
  // length 1, expected struct Response with 2 elements".
  if (count < size) return std::unexpected(r.error(fmt::format("invalid length {}, expected {}", count, array_text)));
  return {};
}

// A record as an object (keys in any order, unknown ones skipped, each at
// most once) or as an array of its field values in field order. `read(i)`
// decodes field i; fields never seen are left to the caller when optional.
template <class Read>
Decoded<void> read_struct(JsonReader& r, std::string_view type_text, std::string_view array_text,
                          std::span<const FieldSpec> fields, Read read) {
  JsonKind kind{};
  EXT_TRY(kind, r.peek());
  // The array form ignores `required`. A FindObjectsResponse written as an array needs both
  // elements, with null in place of a missing token.
  if (kind == JsonKind::Array) return read_array_form(r, fields.size(), array_text, read);
  if (kind != JsonKind::Object) return std::unexpected(r.invalid_type(type_text));
  EXT_CHECK(r.begin_object());
  std::vector<bool> seen(fields.size(), false);
  while (true) {
    std::optional<std::string> key;
    EXT_TRY(key, r.next_key());
    if (!key) break;
    // fields.size() serves as the "no such field" mark, being one past the last valid index.
    std::size_t index = fields.size();
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (fields[i].name == *key) index = i;
    // The value of an unknown key must still be consumed, or the next call to next_key would start
    // in the middle of the entry. Repeated unknown keys pass unnoticed, as only known fields are
    // tracked.
    if (index == fields.size()) {
      EXT_CHECK(r.skip_value());
      continue;
    }
    if (seen[index]) return std::unexpected(r.error(fmt::format("duplicate field `{}`", *key)));
    seen[index] = true;
    EXT_CHECK(read(index));
  }
  // Only the end of the object shows what is missing. The first gap in field order is reported, so
  // an empty Response object complains about `request_id`, not `body`.
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (!seen[i] && fields[i].required)
      return std::unexpected(r.error(fmt::format("missing field `{}`", fields[i].name)));
  return {};
}

// Reads an array of any length with one call of read_one per element; `[]` gives an empty vector.
// T must be default constructible, because the element is declared before EXT_TRY assigns to it.
template <class T, class ReadOne>
Decoded<std::vector<T>> read_list(JsonReader& r, ReadOne read_one) {
  std::vector<T> out;
  EXT_CHECK(r.begin_array());
  while (true) {
    bool more = false;
    EXT_TRY(more, r.next_element());
    if (!more) return out;
    T value{};
    EXT_TRY(value, read_one(r));
    out.push_back(std::move(value));
  }
}

// Takes null or a string. A key that is missing altogether does not get here; read_struct then
// leaves the caller's field at its default, so both cases end as an empty optional.
Decoded<std::optional<std::string>> read_optional_string(JsonReader& r) {
  JsonKind kind{};
  EXT_TRY(kind, r.peek());
  if (kind == JsonKind::Null) {
    EXT_CHECK(r.null());
    return std::optional<std::string>{};
  }
  std::string text;
  EXT_TRY(text, r.string());
  return std::optional<std::string>(std::move(text));
}

// A variant without value: its name as a string, or an object with the name
// as its only key and null as its value. Unmatched names give the last case.
template <std::size_t N>
Decoded<std::size_t> read_unit_enum(JsonReader& r, const std::array<std::string_view, N>& names,
                                    std::string_view expected) {
  // Both "Id" and {"Id":null} give index 6 of kAttributeTypeNames.
  JsonKind kind{};
  EXT_TRY(kind, r.peek());
  if (kind == JsonKind::String) {
    std::string name;
    EXT_TRY(name, r.string());
    return index_of(names, name);
  }
  if (kind != JsonKind::Object) return std::unexpected(r.invalid_type(expected));
  EXT_CHECK(r.begin_object());
  std::optional<std::string> key;
  EXT_TRY(key, r.next_key());
  if (!key) return std::unexpected(r.error(fmt::format("invalid type: map, expected {}", expected)));
  // The null is demanded whatever the name is, so an unmatched name passes as "Foo" or
  // {"Foo":null} but fails as {"Foo":1}.
  EXT_CHECK(r.null());
  EXT_CHECK(r.end_single_entry_object());
  return index_of(names, *key);
}

Decoded<AttributeType> read_attribute_type(JsonReader& r) {
  std::size_t index = 0;
  EXT_TRY(index, read_unit_enum(r, kAttributeTypeNames, "enum AttributeType"));
  // The index is below the table's size, so the cast yields an enumerator as long as table and
  // enumeration have the same order.
  return static_cast<AttributeType>(index);
}

Decoded<Attribute::Value> read_attribute_value(JsonReader& r, AttributeType type) {
  switch (value_kind(type)) {
    case ValueKind::None: {
      // The type says nothing about the shape, so any well-formed value passes, but it has to be
      // consumed to bring the reader to the next token.
      EXT_CHECK(r.skip_value());
      return Attribute::Value{};
    }
    case ValueKind::Boolean: {
      bool value = false;
      EXT_TRY(value, r.boolean());
      return Attribute::Value(value);
    }
    case ValueKind::Date: {
      // The date is taken as a plain integer, without a range check or a conversion. The exact
      // type of this local also selects the variant's integer alternative.
      std::int64_t value = 0;
      EXT_TRY(value, r.i64());
      return Attribute::Value(value);
    }
    case ValueKind::Text: {
      std::string value;
      EXT_TRY(value, r.string());
      return Attribute::Value(std::move(value));
    }
    case ValueKind::Bytes: {
      std::string text;
      EXT_TRY(text, r.string());
      auto bytes = base64_decode(text);
      // The string has been read by now, so the reported position is the end of the text and not
      // the offending character within it.
      if (!bytes) return std::unexpected(r.error("Invalid base64 encoding"));
      return Attribute::Value(std::move(*bytes));
    }
    case ValueKind::Category: {
      std::size_t index = 0;
      EXT_TRY(index, read_unit_enum(r, kCategoryNames, "enum CertificateCategory"));
      return Attribute::Value(static_cast<CertificateCategory>(index));
    }
    case ValueKind::CertType: {
      std::size_t index = 0;
      EXT_TRY(index, read_unit_enum(r, kCertificateTypeNames, "enum CertificateType"));
      return Attribute::Value(static_cast<CertificateType>(index));
    }
    case ValueKind::Class: {
      std::size_t index = 0;
      EXT_TRY(index, read_unit_enum(r, kObjectClassNames, "enum ObjectClass"));
      return Attribute::Value(static_cast<ObjectClass>(index));
    }
  }
  return Attribute::Value{};
}

constexpr std::string_view kAttributeText = "adjacently tagged enum Attribute";

// Accepts [type, value] or an object with the two keys in any order. Type and value have to agree
// on return, because the type alone decides how the value was read.
Decoded<Attribute> read_attribute(JsonReader& r) {
  Attribute attribute;
  JsonKind kind{};
  EXT_TRY(kind, r.peek());
  if (kind == JsonKind::Array) {
    // Element 0 is read first, so the type is known when the value comes and nothing needs holding
    // back. The array must have both elements even for an unknown type: ["Unknown"] fails, while
    // {"type":"Unknown"} is accepted.
    EXT_CHECK(read_array_form(r, 2, kAttributeText, [&](std::size_t index) -> Decoded<void> {
      if (index == 0) {
        EXT_TRY(attribute.type, read_attribute_type(r));
      } else {
        EXT_TRY(attribute.value, read_attribute_value(r, attribute.type));
      }
      return {};
    }));
    return attribute;
  }
  if (kind != JsonKind::Object) return std::unexpected(r.invalid_type(kAttributeText));
  EXT_CHECK(r.begin_object());
  bool have_type = false;
  // Begin and end of a value that came before its type, as offsets into the whole text.
  std::optional<std::pair<std::size_t, std::size_t>> held_value;
  bool have_value = false;
  while (true) {
    std::optional<std::string> key;
    EXT_TRY(key, r.next_key());
    if (!key) break;
    if (*key == "type") {
      if (have_type) return std::unexpected(r.error("duplicate field `type`"));
      have_type = true;
      EXT_TRY(attribute.type, read_attribute_type(r));
    } else if (*key == "value") {
      if (have_value) return std::unexpected(r.error("duplicate field `value`"));
      have_value = true;
      if (have_type) {
        EXT_TRY(attribute.value, read_attribute_value(r, attribute.type));
      } else {
        // Held until the type is known; well-formed JSON is all it must be yet.
        EXT_TRY(held_value, r.skip_value());
      }
    } else {
      EXT_CHECK(r.skip_value());
    }
  }
  if (!have_type) return std::unexpected(r.error("missing field `type`"));
  // Checked after the loop, because the type that excuses a missing value may come last.
  if (!have_value && attribute.type != AttributeType::Unknown) return std::unexpected(r.error("missing field `value`"));
  if (held_value) {
    // Reads the remembered extent again, now with the type known. The reader is built on the full
    // text, so an error in {"value":5,"type":"Label"} still points to where the 5 stands.
    JsonReader held(r.text(), held_value->first, held_value->second);
    EXT_TRY(attribute.value, read_attribute_value(held, attribute.type));
  }
  // An unknown attribute thus looks the same whether its value was absent or skipped.
  if (attribute.type == AttributeType::Unknown) attribute.value = std::monostate{};
  return attribute;
}

// An enumeration whose cases carry a value: an object with the case name as
// its only key. A bare string names a case without its value.
Decoded<std::string> read_newtype_variant_key(JsonReader& r, std::string_view expected) {
  // Stops between the key and its value. The caller must read exactly one value and then call
  // end_single_entry_object, as read_maybe_attribute does.
  JsonKind kind{};
  EXT_TRY(kind, r.peek());
  if (kind == JsonKind::String) {
    // The string is consumed first so that the error position falls at its end.
    EXT_CHECK(r.string());
    return std::unexpected(r.error("invalid type: unit variant, expected newtype variant"));
  }
  if (kind != JsonKind::Object) return std::unexpected(r.invalid_type(expected));
  EXT_CHECK(r.begin_object());
  std::optional<std::string> key;
  EXT_TRY(key, r.next_key());
  if (!key) return std::unexpected(r.error(fmt::format("invalid type: map, expected {}", expected)));
  return std::move(*key);
}

// "None" is not empty here: it carries the attribute type it stands for, as in {"None":"Label"}.
// The result tells the cases apart by the type assigned, Attribute or AttributeType.
Decoded<MaybeAttribute> read_maybe_attribute(JsonReader& r) {
  std::string key;
  EXT_TRY(key, read_newtype_variant_key(r, "enum MaybeAttribute"));
  MaybeAttribute out;
  if (key == "Some") {
    EXT_TRY(out, read_attribute(r));
  } else if (key == "None") {
    EXT_TRY(out, read_attribute_type(r));
  } else {
    // No catch-all case exists here, so an unmatched name is an error, unlike in read_unit_enum.
    return std::unexpected(r.error(fmt::format("unknown variant `{}`, expected `Some` or `None`", key)));
  }
  // Refuses a second entry, so an object cannot hold both "Some" and "None".
  EXT_CHECK(r.end_single_entry_object());
  return out;
}

Decoded<ErrorKind> read_error_kind(JsonReader& r) {
  constexpr std::string_view kExpected = "enum ErrorKind";
  ErrorKind out;
  JsonKind kind{};
  EXT_TRY(kind, r.peek());
  // These two cases carry a list of attribute types; the others carry nothing. That mix is why
  // read_unit_enum cannot be used for this type.
  const auto carries_list = [](ErrorKindCase c) {
    return c == ErrorKindCase::DuplicateAttribute || c == ErrorKindCase::InvalidAttributeValue;
  };
  if (kind == JsonKind::String) {
    std::string name;
    EXT_TRY(name, r.string());
    out.kind = static_cast<ErrorKindCase>(index_of(kErrorKindNames, name));
    // A bare "DuplicateAttribute" has nowhere to put its list and is refused, while a bare
    // "ObjectNotFound" is complete.
    if (carries_list(out.kind)) return std::unexpected(r.error("invalid type: unit variant, expected newtype variant"));
    return out;
  }
  if (kind != JsonKind::Object) return std::unexpected(r.invalid_type(kExpected));
  EXT_CHECK(r.begin_object());
  std::optional<std::string> key;
  EXT_TRY(key, r.next_key());
  if (!key) return std::unexpected(r.error(fmt::format("invalid type: map, expected {}", kExpected)));
  // An unmatched key becomes Unknown, which carries no list, so its value must be null:
  // {"Foo":["Id"]} fails in the else branch below.
  out.kind = static_cast<ErrorKindCase>(index_of(kErrorKindNames, *key));
  if (carries_list(out.kind)) {
    EXT_TRY(out.attributes, read_list<AttributeType>(r, read_attribute_type));
  } else {
    EXT_CHECK(r.null());
  }
  EXT_CHECK(r.end_single_entry_object());
  return out;
}

// Relies on core::kFeatureNames having the order of core::Feature; a feature name that is not
// matched gives the table's last entry.
Decoded<core::Feature> read_feature(JsonReader& r) {
  std::size_t index = 0;
  EXT_TRY(index, read_unit_enum(r, core::kFeatureNames, "enum Feature"));
  return static_cast<core::Feature>(index);
}

// The value is an object with the single key "Ok" or "Err", nested inside the body's own "result".
Decoded<GetClientDataResult> read_client_data_result(JsonReader& r) {
  std::string key;
  EXT_TRY(key, read_newtype_variant_key(r, "enum Result"));
  GetClientDataResult out;
  if (key == "Ok") {
    GetClientDataResponse response;
    // With one field the callback can ignore its index: read_struct calls it for index 0 only.
    static constexpr auto kFields = std::to_array<FieldSpec>({{"allowed_features"}});
    EXT_CHECK(read_struct(r, "struct GetClientDataResponse", "struct GetClientDataResponse with 1 element", kFields,
                          [&](std::size_t) -> Decoded<void> {
                            EXT_TRY(response.allowed_features, read_list<core::Feature>(r, read_feature));
                            return {};
                          }));
    out.result = std::move(response);
  } else if (key == "Err") {
    constexpr auto kNames = std::to_array<std::string_view>({"ConfigFileNotFound", ""});
    JsonKind kind{};
    EXT_TRY(kind, r.peek());
    std::string name;
    if (kind == JsonKind::String) {
      EXT_TRY(name, r.string());
    } else if (kind == JsonKind::Object) {
      EXT_CHECK(r.begin_object());
      std::optional<std::string> inner;
      EXT_TRY(inner, r.next_key());
      if (!inner) return std::unexpected(r.error("invalid type: map, expected enum GetClientDataResponseError"));
      name = *inner;
      EXT_CHECK(r.null());
      // Closes the inner object of {"Err":{"ConfigFileNotFound":null}}; the outer one is closed at
      // the end of the function.
      EXT_CHECK(r.end_single_entry_object());
    } else {
      return std::unexpected(r.invalid_type("enum GetClientDataResponseError"));
    }
    // Compared after the value has been read in full, so a malformed value is reported before an
    // unknown name. An unmatched name fails, as this error type has no catch-all.
    if (name != kNames[0])
      return std::unexpected(r.error(fmt::format("unknown variant `{}`, expected `ConfigFileNotFound`", name)));
    out.result = GetClientDataResponseError::ConfigFileNotFound;
  } else {
    return std::unexpected(r.error(fmt::format("unknown variant `{}`, expected `Ok` or `Err`", key)));
  }
  EXT_CHECK(r.end_single_entry_object());
  return out;
}

// A payload without fields is written as null; an empty object is refused.
Decoded<void> read_unit_struct(JsonReader& r, std::string_view name) {
  JsonKind kind{};
  EXT_TRY(kind, r.peek());
  if (kind != JsonKind::Null) return std::unexpected(r.invalid_type(fmt::format("unit struct {}", name)));
  return r.null();
}

// Shared by the two responses that consist of a list of attributes; `name` only affects the error
// texts. The formatted strings are temporaries, which live until read_struct has returned.
Decoded<std::vector<MaybeAttribute>> read_attribute_answer(JsonReader& r, std::string_view name) {
  std::vector<MaybeAttribute> attributes;
  static constexpr auto kFields = std::to_array<FieldSpec>({{"attributes"}});
  EXT_CHECK(read_struct(r, fmt::format("struct {}", name), fmt::format("struct {} with 1 element", name), kFields,
                        [&](std::size_t) -> Decoded<void> {
                          EXT_TRY(attributes, read_list<MaybeAttribute>(r, read_maybe_attribute));
                          return {};
                        }));
  return attributes;
}

// The payload of the operation named by `operation` (an index of
// kResponseOperations).
Decoded<ResponseBody> read_result(JsonReader& r, std::size_t operation) {
  // The numbers are positions in kResponseOperations, so reordering that table means renumbering
  // these cases.
  switch (operation) {
    case 0: {
      ErrorResponse response;
      static constexpr auto kFields = std::to_array<FieldSpec>({{"kind"}});
      EXT_CHECK(read_struct(r, "struct ErrorResponse", "struct ErrorResponse with 1 element", kFields,
                            [&](std::size_t) -> Decoded<void> {
                              EXT_TRY(response.kind, read_error_kind(r));
                              return {};
                            }));
      return ResponseBody(std::move(response));
    }
    case 1: {
      CreateObjectResponse response;
      static constexpr auto kFields = std::to_array<FieldSpec>({{"object_id"}});
      EXT_CHECK(read_struct(r, "struct CreateObjectResponse", "struct CreateObjectResponse with 1 element", kFields,
                            [&](std::size_t) -> Decoded<void> {
                              EXT_TRY(response.object_id, r.u64());
                              return {};
                            }));
      return ResponseBody(response);
    }
    case 2: EXT_CHECK(read_unit_struct(r, "DestroyObjectResponse")); return ResponseBody(DestroyObjectResponse{});
    case 3: {
      FindObjectsResponse response;
      // On the last page the token may be null or left out; either way next_token stays empty.
      static constexpr auto kFields = std::to_array<FieldSpec>({{"object_handles"}, {"next_token", false}});
      EXT_CHECK(read_struct(r, "struct FindObjectsResponse", "struct FindObjectsResponse with 2 elements", kFields,
                            [&](std::size_t index) -> Decoded<void> {
                              if (index == 0) {
                                EXT_TRY(response.object_handles,
                                        read_list<std::uint64_t>(r, [](JsonReader& in) { return in.u64(); }));
                              } else {
                                EXT_TRY(response.next_token, read_optional_string(r));
                              }
                              return {};
                            }));
      return ResponseBody(std::move(response));
    }
    case 4: {
      GetAttributeValuesResponse response;
      EXT_TRY(response.attributes, read_attribute_answer(r, "GetAttributeValuesResponse"));
      return ResponseBody(std::move(response));
    }
    case 5: {
      GetAllAttributeValuesResponse response;
      EXT_TRY(response.attributes, read_attribute_answer(r, "GetAllAttributeValuesResponse"));
      return ResponseBody(std::move(response));
    }
    case 6:
      EXT_CHECK(read_unit_struct(r, "SetAttributeValuesResponse"));
      return ResponseBody(SetAttributeValuesResponse{});
    case 7: {
      GetClientDataResult result;
      EXT_TRY(result, read_client_data_result(r));
      return ResponseBody(std::move(result));
    }
    // An operation not in the table lands here with index 8, and its payload may be any
    // well-formed JSON.
    default: EXT_CHECK(r.skip_value()); return ResponseBody(UnknownResponse{});
  }
}

constexpr std::string_view kBodyText = "adjacently tagged enum ResponseBody";
// The index that index_of gives for unmatched names, 8 with the present nine entries. Taking it
// from the size keeps it right when the table grows.
constexpr std::size_t kUnknownOperation = kResponseOperations.size() - 1;

Decoded<ResponseBody> read_body(JsonReader& r) {
  JsonKind kind{};
  EXT_TRY(kind, r.peek());
  if (kind == JsonKind::Array) {
    std::size_t operation = kUnknownOperation;
    ResponseBody body = UnknownResponse{};
    // The operation name is element 0 and so is set before read_result needs it at element 1. Two
    // elements are required even for an unknown operation, although the object form may then leave
    // the result out.
    EXT_CHECK(read_array_form(r, 2, kBodyText, [&](std::size_t index) -> Decoded<void> {
      if (index == 1) {
        EXT_TRY(body, read_result(r, operation));
        return {};
      }
      JsonKind name_kind{};
      EXT_TRY(name_kind, r.peek());
      if (name_kind != JsonKind::String) return std::unexpected(r.invalid_type("variant identifier"));
      std::string name;
      EXT_TRY(name, r.string());
      operation = index_of(kResponseOperations, name);
      return {};
    }));
    return body;
  }
  if (kind != JsonKind::Object) return std::unexpected(r.invalid_type(kBodyText));
  EXT_CHECK(r.begin_object());
  // Being empty also tells that the key has not been seen, which serves the duplicate check and
  // the choice between decoding the result now or holding it.
  std::optional<std::size_t> operation;
  std::optional<ResponseBody> body;
  std::optional<std::pair<std::size_t, std::size_t>> held_result;
  bool have_result = false;
  while (true) {
    std::optional<std::string> key;
    EXT_TRY(key, r.next_key());
    if (!key) break;
    if (*key == "operation") {
      if (operation) return std::unexpected(r.error("duplicate field `operation`"));
      std::string name;
      EXT_TRY(name, r.string());
      operation = index_of(kResponseOperations, name);
    } else if (*key == "result") {
      if (have_result) return std::unexpected(r.error("duplicate field `result`"));
      have_result = true;
      if (operation) {
        EXT_TRY(body, read_result(r, *operation));
      } else {
        // The operation is not known yet, so the result is only checked for being well-formed JSON
        // and decoded after the loop.
        EXT_TRY(held_result, r.skip_value());
      }
    } else {
      EXT_CHECK(r.skip_value());
    }
  }
  if (!operation) return std::unexpected(r.error("missing field `operation`"));
  // Comes before the check for a missing result, so an unknown operation may omit it. A result
  // held back for such an operation is never decoded.
  if (*operation == kUnknownOperation) return ResponseBody(UnknownResponse{});
  if (!have_result) return std::unexpected(r.error("missing field `result`"));
  if (held_result) {
    // Positions are counted in the full text here too, so errors in a held result name their real
    // place.
    JsonReader held(r.text(), held_result->first, held_result->second);
    EXT_TRY(body, read_result(held, *operation));
  }
  // The body is set by now: a result was seen, and it was decoded either in the loop or just
  // above.
  return std::move(*body);
}

}  // namespace

// The type must be one of the enumerators, as the index is not checked. The returned view refers
// to a string literal and stays valid for the whole run.
std::string_view attribute_type_name(AttributeType type) {
  return kAttributeTypeNames[static_cast<std::size_t>(type)];
}

// A client data request without an id becomes
// {"request_id":null,"body":{"operation":"GetClientData","parameters":null}}.
std::string encode_request(const Request& request) {
  JsonWriter out;
  out.begin_object();
  out.key("request_id");
  request.request_id ? out.string(*request.request_id) : out.null();
  out.key("body");
  out.begin_object();
  out.key("operation");
  out.string(kRequestOperations[request.body.index()]);
  write_parameters(out, request.body);
  out.end_object();
  out.end_object();
  // text() returns a reference, so the move hands over the buffer without a copy; the writer is
  // not used again.
  return std::move(out.text());
}

// Builds a random version 4 UUID in its usual lower-case text form.
std::string new_request_id() {
  std::array<std::uint8_t, 16> bytes{};
  // RAND_bytes returns 1 on success; on any other result the whole buffer is filled again from the
  // system source, 8 bytes in each of two rounds.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    // The id only labels a request; nothing is matched or secured by it.
    for (std::size_t at = 0; at < bytes.size(); at += sizeof(std::uint64_t)) {
      const std::uint64_t random = support::system_random_u64();
      std::memcpy(bytes.data() + at, &random, sizeof random);
    }
  }
  // The high half of byte 6 holds the version, 4: 0xAB becomes 0x4B.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  // The top two bits of byte 8 are the variant, binary 10: 0xFF becomes 0xBF, so this group starts
  // with 8, 9, a or b.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 digits, 32 digits and 4 dashes
    // filling the 36 characters reserved.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    // The padding keeps two digits for small bytes: 7 gives "07".
    out += fmt::format("{:02x}", bytes[i]);
  }
  return out;
}

Decoded<Response> decode_response(std::span<const std::uint8_t> payload) {
  // A view of the payload, not a copy, so the payload must stay in place until decoding is done.
  const std::string_view text(reinterpret_cast<const char*>(payload.data()), payload.size());
  JsonReader r(text);
  Response response;
  static constexpr auto kFields = std::to_array<FieldSpec>({{"request_id"}, {"body"}});
  // Starts empty because read_struct fills it through the callback. The field is required, so
  // success means it is set and can be dereferenced below.
  std::optional<ResponseBody> body;
  EXT_CHECK(read_struct(r, "struct Response", "struct Response with 2 elements", kFields,
                        [&](std::size_t index) -> Decoded<void> {
                          if (index == 0) {
                            // Read as a plain string, so a response with a null id is refused,
                            // although encode_request may send one.
                            EXT_TRY(response.request_id, r.string());
                          } else {
                            EXT_TRY(body, read_body(r));
                          }
                          return {};
                        }));
  // Run after the value is complete, so that text following the response object is an error and
  // not ignored.
  EXT_CHECK(r.finish());
  response.body = std::move(*body);
  return response;
}

}  // namespace quillon::provider::ext
