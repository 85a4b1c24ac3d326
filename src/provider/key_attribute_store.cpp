/*
 * Decides which attribute kinds hold key material, and keeps that material out of logs and freed
 * memory. Redaction and logging ask the same kind check, while wiping goes by the stored type and
 * ignores the kind. The store builds on the wipe: replacing goes through taking and then
 * inserting, and assignment and destruction wipe the whole map first.
 */
#include "provider/key_attribute_store.hpp"

#include "support/secure_wipe.hpp"

#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace quillon::provider {

using core::Attribute;
using core::AttributeKind;

// A kind missing from this list is copied and logged in full, so a new kind that carries key
// material must be added here.
bool is_secret_attribute_kind(AttributeKind kind) {
  switch (kind) {
    case AttributeKind::Value:
    case AttributeKind::PrivateExponent:
    case AttributeKind::Prime1:
    case AttributeKind::Prime2:
    case AttributeKind::Exponent1:
    case AttributeKind::Exponent2:
    case AttributeKind::Coefficient: return true;
    default: return false;
  }
}

namespace {

void wipe_storage(Attribute::Storage& storage) noexcept {
  std::visit(
      [](auto& value) {
        using V = std::remove_cvref_t<decltype(value)>;
        if constexpr (std::is_same_v<V, Attribute::Bytes>) {
          support::secure_wipe(value.data(), value.size());
        } else if constexpr (std::is_same_v<V, std::string>) {
          support::secure_wipe(value.data(), value.size());
        } else if constexpr (std::is_same_v<V, core::BigEndianUnsignedBigInteger>) {
          // The integer owns its bytes and offers no mutable view; the object
          // itself is not const, so writing through the view is sound.
          auto bytes = value.bytes();
          support::secure_wipe(const_cast<std::uint8_t*>(bytes.data()), bytes.size());
        } else if constexpr (std::is_same_v<V, Attribute::Template>) {
          // Sub-templates recurse through the public function, so nested ones are reached at any
          // depth.
          for (auto& inner : value) wipe_attribute_value(inner);
        }
      },
      storage);
}

}  // namespace

void wipe_attribute_value(Attribute& attribute) noexcept {
  // Moving out of the attribute only names its storage; nothing is moved.
  Attribute::Storage&& storage = std::move(attribute).value();
  wipe_storage(storage);
}

Attribute redacted_attribute(const Attribute& attribute) {
  if (!is_secret_attribute_kind(attribute.kind())) return attribute;
  if (attribute.kind() == AttributeKind::Value) return Attribute::Value({});
  // The kind survives redaction: Prime1 stays Prime1 with a default integer. Should the parts be
  // refused, an empty Value stands in.
  auto empty = Attribute::from_parts(attribute.kind(), Attribute::Storage(core::BigEndianUnsignedBigInteger()));
  return empty ? std::move(*empty) : Attribute::Value({});
}

std::string loggable_attribute(const Attribute& attribute) {
  if (is_secret_attribute_kind(attribute.kind())) return attribute.to_string() + "(<redacted>)";
  return attribute.debug_string();
}

AttributeStore& AttributeStore::operator=(AttributeStore&& other) noexcept {
  if (this != &other) {
    // Move assignment of the map frees the old entries without zeroing them, so they are wiped
    // first; the self-check keeps this from destroying the store's own values.
    wipe_all();
    map_ = std::move(other.map_);
    other.map_.clear();
  }
  return *this;
}

AttributeStore::~AttributeStore() {
  wipe_all();
}

void AttributeStore::wipe_all() noexcept {
  for (auto& [kind, attribute] : map_) wipe_attribute_value(attribute);
}

// The pointer survives inserts of other kinds, but not the removal of its entry.
const Attribute* AttributeStore::find(AttributeKind kind) const {
  auto it = map_.find(kind);
  return it == map_.end() ? nullptr : &it->second;
}

std::optional<Attribute> AttributeStore::take(AttributeKind kind) {
  auto found = map_.find(kind);
  if (found == map_.end()) return std::nullopt;
  Attribute out = std::move(found->second);
  wipe_attribute_value(found->second);
  map_.erase(found);
  return out;
}

void AttributeStore::replace(Attribute attribute) {
  // Emptying the slot first matters: insert would otherwise refuse the new attribute and wipe it.
  if (auto old = take(attribute.kind())) wipe_attribute_value(*old);
  insert(std::move(attribute));
}

bool AttributeStore::insert(Attribute attribute) {
  auto kind = attribute.kind();
  // Checked before emplace, which may consume its argument even when the key exists, leaving
  // nothing to wipe.
  if (map_.contains(kind)) {
    wipe_attribute_value(attribute);
    return false;
  }
  map_.emplace(kind, std::move(attribute));
  return true;
}

}  // namespace quillon::provider
