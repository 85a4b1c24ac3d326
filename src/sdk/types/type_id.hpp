#pragma once
// A 128-bit identity per concrete type, stable for the life of the process.
// One half is a hash of the type's name (good spread, used directly as a
// hash-map hash); the other is the address of a variable that exists once
// per type, so two distinct types never compare equal.

#include <cstdint>
#include <string_view>

namespace quillon::sdk {

struct TypeId {
  std::uint64_t hash = 0;
  std::uint64_t unique = 0;
  friend constexpr bool operator==(const TypeId&, const TypeId&) = default;
};

struct TypeIdHash {
  std::size_t operator()(const TypeId& id) const noexcept { return static_cast<std::size_t>(id.hash); }
};

namespace detail {

template <class T>
struct TypeTag {
  static constexpr char tag = 0;
};

template <class T>
constexpr std::string_view type_signature() noexcept {
  return __PRETTY_FUNCTION__;
}

constexpr std::uint64_t fnv1a64(std::string_view text) noexcept {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  }
  return h;
}

}  // namespace detail

template <class T>
TypeId type_id_of() noexcept {
  static constexpr std::uint64_t kHash = detail::fnv1a64(detail::type_signature<T>());
  return TypeId{kHash, reinterpret_cast<std::uintptr_t>(&detail::TypeTag<T>::tag)};
}

}  // namespace quillon::sdk
