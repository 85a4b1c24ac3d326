#pragma once
// The attributes of one key template, at most one per kind. A template may
// carry key material (the value of an imported key, the private parts of an
// RSA key), so the store wipes every value it still holds when it goes, and
// cannot be copied: the material exists once, in the store that owns it.

#include "core/attribute.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>

namespace quillon::provider {

// Kinds whose value is key material.
bool is_secret_attribute_kind(core::AttributeKind kind);

// Zeroes the bytes of the attribute's value in place (sub-templates
// included); the attribute keeps its kind and its value's length.
void wipe_attribute_value(core::Attribute& attribute) noexcept;

// A copy fit for errors and logs: key material is replaced by an empty value.
core::Attribute redacted_attribute(const core::Attribute& attribute);

// The debug form with key material left out: "Value(<redacted>)".
std::string loggable_attribute(const core::Attribute& attribute);

class AttributeStore {
 public:
  using Map = std::unordered_map<core::AttributeKind, core::Attribute>;

  AttributeStore() = default;
  AttributeStore(AttributeStore&& other) noexcept : map_(std::move(other.map_)) { other.map_.clear(); }
  AttributeStore& operator=(AttributeStore&& other) noexcept;
  AttributeStore(const AttributeStore&) = delete;
  AttributeStore& operator=(const AttributeStore&) = delete;
  ~AttributeStore();

  const core::Attribute* find(core::AttributeKind kind) const;
  bool contains(core::AttributeKind kind) const { return map_.contains(kind); }
  // Keeps an attribute already stored under the kind; false then, and the
  // refused attribute is wiped.
  bool insert(core::Attribute attribute);
  // Moves the attribute of `kind` out; the caller wipes it when done with it.
  std::optional<core::Attribute> take(core::AttributeKind kind);
  // Replaces what is stored under the attribute's kind (the old value wiped).
  void replace(core::Attribute attribute);
  std::size_t size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }
  Map::const_iterator begin() const { return map_.begin(); }
  Map::const_iterator end() const { return map_.end(); }

 private:
  void wipe_all() noexcept;
  Map map_;
};

}  // namespace quillon::provider
