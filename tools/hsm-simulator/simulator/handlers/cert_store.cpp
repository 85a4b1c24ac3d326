#include "simulator/handlers/cert_store.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <set>
#include <string_view>

namespace quillon::simulator::handlers {
namespace {

using nlohmann::json;

enum class ValueForm { Boolean, Integer, Text };

struct TypeRow {
  std::string_view name;
  ValueForm form;
};

// The store's attribute types and the JSON form each value must have.
constexpr auto kTypes = std::to_array<TypeRow>({
    {"CertificateCategory", ValueForm::Text},
    {"CertificateType", ValueForm::Text},
    {"CheckValue", ValueForm::Text},
    {"Copyable", ValueForm::Boolean},
    {"Destroyable", ValueForm::Boolean},
    {"EndDate", ValueForm::Integer},
    {"Id", ValueForm::Text},
    {"Issuer", ValueForm::Text},
    {"Label", ValueForm::Text},
    {"Modifiable", ValueForm::Boolean},
    {"ObjectClass", ValueForm::Text},
    {"Private", ValueForm::Boolean},
    {"PublicKeyInfo", ValueForm::Text},
    {"SerialNumber", ValueForm::Text},
    {"StartDate", ValueForm::Integer},
    {"Subject", ValueForm::Text},
    {"Token", ValueForm::Boolean},
    {"Trusted", ValueForm::Boolean},
    {"Value", ValueForm::Text},
});

const TypeRow* find_type(std::string_view name) {
  for (const auto& row : kTypes) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

bool has_form(const json& value, ValueForm form) {
  switch (form) {
    case ValueForm::Boolean: return value.is_boolean();
    case ValueForm::Integer: return value.is_number_integer();
    case ValueForm::Text: return value.is_string();
  }
  return false;
}

json body(std::string_view operation, json result) {
  return json{{"operation", operation}, {"result", std::move(result)}};
}

json error(std::string_view kind) {
  return body("Error", json{{"kind", kind}});
}

json error_with_types(std::string_view kind, const std::vector<std::string>& types) {
  return body("Error", json{{"kind", json{{kind, types}}}});
}

// A list of attribute objects as the store keeps them, or the error answer.
struct Parsed {
  std::vector<StoredCertificateAttribute> attributes;
  std::optional<json> refusal;
};

Parsed parse_attributes(const json& list) {
  Parsed parsed;
  if (!list.is_array()) {
    parsed.refusal = error("MalformedInput");
    return parsed;
  }
  std::set<std::string> seen;
  std::vector<std::string> duplicates;
  std::vector<std::string> invalid;
  for (const auto& element : list) {
    if (!element.is_object() || !element.contains("type") || !element["type"].is_string()) {
      parsed.refusal = error("MalformedInput");
      return parsed;
    }
    const std::string type = element["type"].get<std::string>();
    const TypeRow* row = find_type(type);
    if (row == nullptr || !element.contains("value") || !has_form(element["value"], row->form)) {
      invalid.push_back(type);
      continue;
    }
    if (!seen.insert(type).second) duplicates.push_back(type);
    parsed.attributes.push_back({type, element["value"].dump()});
  }
  if (!duplicates.empty()) parsed.refusal = error_with_types("DuplicateAttribute", duplicates);
  if (!invalid.empty()) parsed.refusal = error_with_types("InvalidAttributeValue", invalid);
  return parsed;
}

std::optional<std::uint64_t> object_id(const json& parameters) {
  if (!parameters.is_object() || !parameters.contains("object_id")) return std::nullopt;
  const json& id = parameters["object_id"];
  if (!id.is_number_unsigned()) return std::nullopt;
  return id.get<std::uint64_t>();
}

json attribute_json(const StoredCertificateAttribute& attribute) {
  return json{{"type", attribute.type}, {"value", json::parse(attribute.value_json)}};
}

const StoredCertificateAttribute* find_attribute(const std::vector<StoredCertificateAttribute>& attributes,
                                                 std::string_view type) {
  for (const auto& attribute : attributes) {
    if (attribute.type == type) return &attribute;
  }
  return nullptr;
}

json create_object(CertificateStoreState& store, const json& parameters) {
  if (!parameters.is_object() || !parameters.contains("attributes")) return error("MissingParameter");
  Parsed parsed = parse_attributes(parameters["attributes"]);
  if (parsed.refusal) return *parsed.refusal;
  const std::uint64_t handle = store.next_handle++;
  store.objects[handle] = std::move(parsed.attributes);
  return body("CreateObject", json{{"object_id", handle}});
}

json destroy_object(CertificateStoreState& store, const json& parameters) {
  const auto id = object_id(parameters);
  if (!id) return error("MissingParameter");
  if (store.objects.erase(*id) == 0) return error("ObjectNotFound");
  return body("DestroyObject", nullptr);
}

bool matches(const std::vector<StoredCertificateAttribute>& object,
             const std::vector<StoredCertificateAttribute>& template_attributes) {
  return std::all_of(template_attributes.begin(), template_attributes.end(), [&](const auto& wanted) {
    const auto* held = find_attribute(object, wanted.type);
    return held != nullptr && held->value_json == wanted.value_json;
  });
}

// Tokens are "after:<handle>": the search goes on past that handle.
std::optional<std::uint64_t> token_handle(const std::string& token) {
  constexpr std::string_view kPrefix = "after:";
  if (!token.starts_with(kPrefix)) return std::nullopt;
  std::uint64_t handle = 0;
  const char* first = token.data() + kPrefix.size();
  const char* last = token.data() + token.size();
  auto [end, ec] = std::from_chars(first, last, handle);
  if (ec != std::errc() || end != last) return std::nullopt;
  return handle;
}

json find_objects(CertificateStoreState& store, const json& parameters) {
  if (!parameters.is_object() || !parameters.contains("template")) return error("MissingParameter");
  Parsed parsed = parse_attributes(parameters["template"]);
  if (parsed.refusal) return *parsed.refusal;

  std::optional<std::string> token;
  if (parameters.contains("start_token") && parameters["start_token"].is_string()) {
    token = parameters["start_token"].get<std::string>();
  }
  store.search_tokens.push_back(token);
  std::uint64_t after = 0;
  bool from_start = true;
  if (token) {
    const auto handle = token_handle(*token);
    if (!handle) return error("InvalidParameterValue");
    after = *handle;
    from_start = false;
  }
  std::size_t limit = store.page_size;
  if (parameters.contains("max_items") && parameters["max_items"].is_number_integer()) {
    const auto wanted = parameters["max_items"].get<std::int64_t>();
    if (wanted <= 0) return error("InvalidParameterValue");
    limit = std::min(limit, static_cast<std::size_t>(wanted));
  }

  json handles = json::array();
  std::optional<std::uint64_t> last;
  bool more = false;
  for (auto it = from_start ? store.objects.begin() : store.objects.upper_bound(after); it != store.objects.end();
       ++it) {
    if (!matches(it->second, parsed.attributes)) continue;
    if (handles.size() == limit) {
      more = true;
      break;
    }
    handles.push_back(it->first);
    last = it->first;
  }
  json result{{"object_handles", handles}};
  result["next_token"] = more ? json("after:" + std::to_string(*last)) : json(nullptr);
  return body("FindObjects", std::move(result));
}

json get_attribute_values(CertificateStoreState& store, const json& parameters) {
  const auto id = object_id(parameters);
  if (!id || !parameters.contains("attributes") || !parameters["attributes"].is_array()) {
    return error("MissingParameter");
  }
  const auto found = store.objects.find(*id);
  if (found == store.objects.end()) return error("ObjectNotFound");
  json values = json::array();
  for (const auto& type : parameters["attributes"]) {
    if (!type.is_string()) return error("InvalidParameterValue");
    const auto* held = find_attribute(found->second, type.get<std::string>());
    values.push_back(held != nullptr ? json{{"Some", attribute_json(*held)}} : json{{"None", type}});
  }
  return body("GetAttributeValues", json{{"attributes", std::move(values)}});
}

json get_all_attribute_values(CertificateStoreState& store, const json& parameters) {
  const auto id = object_id(parameters);
  if (!id) return error("MissingParameter");
  const auto found = store.objects.find(*id);
  if (found == store.objects.end()) return error("ObjectNotFound");
  json values = json::array();
  for (const auto& attribute : found->second) values.push_back(json{{"Some", attribute_json(attribute)}});
  return body("GetAllAttributeValues", json{{"attributes", std::move(values)}});
}

json set_attribute_values(CertificateStoreState& store, const json& parameters) {
  const auto id = object_id(parameters);
  if (!id || !parameters.contains("attributes")) return error("MissingParameter");
  const auto found = store.objects.find(*id);
  if (found == store.objects.end()) return error("ObjectNotFound");
  Parsed parsed = parse_attributes(parameters["attributes"]);
  if (parsed.refusal) return *parsed.refusal;
  for (auto& attribute : parsed.attributes) {
    auto it = std::find_if(found->second.begin(), found->second.end(),
                           [&](const auto& held) { return held.type == attribute.type; });
    if (it != found->second.end()) {
      it->value_json = std::move(attribute.value_json);
    } else {
      found->second.push_back(std::move(attribute));
    }
  }
  return body("SetAttributeValues", nullptr);
}

}  // namespace

std::optional<json> answer_certificate_store(CertificateStoreState& store, const std::string& operation,
                                             const json& parameters) {
  using Handler = json (*)(CertificateStoreState&, const json&);
  static const auto kOperations = std::to_array<std::pair<std::string_view, Handler>>({
      {"CreateObject", create_object},
      {"DestroyObject", destroy_object},
      {"FindObjects", find_objects},
      {"GetAttributeValues", get_attribute_values},
      {"GetAllAttributeValues", get_all_attribute_values},
      {"SetAttributeValues", set_attribute_values},
  });
  for (const auto& [name, handler] : kOperations) {
    if (name != operation) continue;
    if (store.fail_next && store.fail_skip > 0) {
      --store.fail_skip;
    } else if (store.fail_next) {
      json refusal = error(*store.fail_next);
      store.fail_next.reset();
      return refusal;
    }
    return handler(store, parameters);
  }
  return std::nullopt;
}

}  // namespace quillon::simulator::handlers
