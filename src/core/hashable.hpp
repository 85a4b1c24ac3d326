#pragma once
// Hashing and equality for objects seen only through an interface (`Key`,
// `Certificate`). Two objects are equal only when they are of the same
// concrete type and equal by that type's own rule; a key never equals a
// certificate, even with the same reference bytes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <typeinfo>

namespace quillon::core {

// The caller's hasher. Implementations choose the function; the inputs each
// object feeds are part of the object's contract.
class DynHasher {
 public:
  virtual ~DynHasher() = default;
  virtual void write(std::span<const std::uint8_t> bytes) = 0;
  virtual void write_u64(std::uint64_t value) = 0;
  // A length prefix, as fed before a byte sequence.
  virtual void write_usize(std::size_t value) = 0;
};

// A plain FNV-1a hasher, enough for hash containers keyed by key objects.
class Fnv1aHasher final : public DynHasher {
 public:
  void write(std::span<const std::uint8_t> bytes) override;
  void write_u64(std::uint64_t value) override;
  void write_usize(std::size_t value) override;
  std::uint64_t finish() const { return state_; }

 private:
  std::uint64_t state_ = 0xcbf29ce484222325ULL;
};

class Hashable;

// A reference to an object that carries its concrete type identity.
class AnyRef {
 public:
  AnyRef(const Hashable& object, const std::type_info& type) : object_(&object), type_(&type) {}
  const std::type_info& type() const { return *type_; }
  template <class T>
  const T* downcast() const;

 private:
  const Hashable* object_;
  const std::type_info* type_;
};

class Hashable {
 public:
  virtual ~Hashable() = default;
  virtual void dyn_hash(DynHasher& hasher) const = 0;
  virtual bool dyn_eq(const Hashable& other) const = 0;
  virtual AnyRef as_any() const = 0;

 protected:
  Hashable() = default;
  Hashable(const Hashable&) = default;
  Hashable& operator=(const Hashable&) = default;
};

template <class T>
const T* AnyRef::downcast() const {
  return *type_ == typeid(T) ? dynamic_cast<const T*>(object_) : nullptr;
}

// Provides `Hashable` for a concrete type `Derived` deriving (through `Base`)
// from `Hashable`. `Derived` supplies `operator==` and
// `void hash_value(DynHasher&) const`.
template <class Derived, class Base>
class HashableBy : public Base {
 public:
  using Base::Base;

  void dyn_hash(DynHasher& hasher) const final { self().hash_value(hasher); }
  bool dyn_eq(const Hashable& other) const final {
    const Derived* same = other.as_any().template downcast<Derived>();
    return same != nullptr && self() == *same;
  }
  AnyRef as_any() const final { return AnyRef(*this, typeid(Derived)); }

 private:
  const Derived& self() const { return static_cast<const Derived&>(*this); }
};

}  // namespace quillon::core
