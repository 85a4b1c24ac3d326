#include "core/attribute_value.hpp"

namespace quillon::core {

namespace {

using Slot = attribute_detail::Slot;

CommonProviderError function_failed() {
  return CommonProviderError(CommonProviderError::FunctionFailed{});
}

std::expected<Attribute::Template, CommonProviderError> convert_template(ReadAttribute::Template elements) {
  Attribute::Template converted;
  converted.reserve(elements.size());
  for (auto& element : elements) {
    auto attribute = read_attribute_to_attribute(std::move(element));
    if (!attribute) return std::unexpected(std::move(attribute).error());
    converted.push_back(std::move(*attribute));
  }
  return converted;
}

}  // namespace

std::expected<Attribute, CommonProviderError> read_attribute_to_attribute(ReadAttribute attribute) {
  switch (attribute.kind()) {
    case AttributeKind::ObjectClass: {
      const auto& value = *attribute.get<AttributeKind::ObjectClass>();
      if (!value) return std::unexpected(function_failed());
      return Attribute::ObjectClass(*value);
    }
    case AttributeKind::KeyType: {
      const auto& value = *attribute.get<AttributeKind::KeyType>();
      if (!value) return std::unexpected(function_failed());
      return Attribute::KeyType(*value);
    }
    case AttributeKind::WrapTemplate:
    case AttributeKind::UnwrapTemplate: {
      const AttributeKind kind = attribute.kind();
      auto elements = std::get<Slot::kTemplate>(std::move(attribute).value());
      auto converted = convert_template(std::move(elements));
      if (!converted) return std::unexpected(std::move(converted).error());
      return kind == AttributeKind::WrapTemplate ? Attribute::WrapTemplate(std::move(*converted))
                                                 : Attribute::UnwrapTemplate(std::move(*converted));
    }
    default: break;
  }
  // Every other kind has the same value type on both sides.
  const AttributeKind kind = attribute.kind();
  return std::visit(
      [kind](auto&& v) -> std::expected<Attribute, CommonProviderError> {
        using V = std::remove_cvref_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::optional<ObjectClass>> || std::is_same_v<V, std::optional<KeyType>> ||
                      std::is_same_v<V, ReadAttribute::Template>) {
          return std::unexpected(function_failed());  // handled above
        } else {
          auto same = Attribute::from_parts(kind, Attribute::Storage(std::in_place_type<V>, std::move(v)));
          if (!same) return std::unexpected(function_failed());
          return std::move(*same);
        }
      },
      std::move(attribute).value());
}

std::expected<AttributeValue, CommonProviderError> AttributeValue::try_from(ReadAttribute attribute) {
  if (auto cls = attribute.get<AttributeKind::ObjectClass>(); cls && !*cls) {
    return AttributeValue(Unreadable{AttributeKind::ObjectClass});
  }
  if (auto type = attribute.get<AttributeKind::KeyType>(); type && !*type) {
    return AttributeValue(Unreadable{AttributeKind::KeyType});
  }
  auto converted = read_attribute_to_attribute(std::move(attribute));
  if (!converted) return std::unexpected(std::move(converted).error());
  return AttributeValue(Present{std::move(*converted)});
}

std::string AttributeValue::debug_string() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::remove_cvref_t<decltype(v)>;
        if constexpr (std::is_same_v<V, Present>) {
          return "Present(" + v.attribute.debug_string() + ")";
        } else if constexpr (std::is_same_v<V, NotPresent>) {
          return "NotPresent(" + std::string(attribute_kind_name(v.kind)) + ")";
        } else if constexpr (std::is_same_v<V, Unsupported>) {
          return "Unsupported(" + std::string(attribute_kind_name(v.kind)) + ")";
        } else {
          return v.kind ? "Unreadable(Some(" + std::string(attribute_kind_name(*v.kind)) + "))"
                        : std::string("Unreadable(None)");
        }
      },
      value_);
}

}  // namespace quillon::core
