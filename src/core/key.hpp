#pragma once
// The interface of a key object held by the client. The provider's key type
// implements it and regains its concrete type with `key_as<T>`.

#include "core/hashable.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace quillon::core {

class Key : public Hashable {
 public:
  virtual std::string debug_string() const = 0;
  const Hashable& as_dyn_hash() const { return *this; }
  // The bytes that identify the key object (8 bytes for HSM keys).
  virtual std::span<const std::uint8_t> key_reference() const = 0;
  virtual std::unique_ptr<Key> clone_box() const = 0;

  friend bool operator==(const Key& a, const Key& b) { return a.dyn_eq(b); }
};

using BoxedKey = std::unique_ptr<Key>;
using SharedKey = std::shared_ptr<const Key>;

template <class T>
const T* key_as(const Key& key) {
  return dynamic_cast<const T*>(&key);
}

// Hash and equality functors for containers of shared or boxed keys.
struct KeyHash {
  template <class P>
  std::size_t operator()(const P& key) const {
    Fnv1aHasher hasher;
    key->dyn_hash(hasher);
    return static_cast<std::size_t>(hasher.finish());
  }
};
struct KeyEqual {
  template <class P>
  bool operator()(const P& a, const P& b) const {
    return a->dyn_eq(*b);
  }
};

}  // namespace quillon::core
