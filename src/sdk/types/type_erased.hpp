#pragma once
// Values and errors of any type held where their type is not named: every
// setting of a configuration layer, the input, output and error of every
// operation, the parameters of endpoint and auth-option resolution. A box
// keeps its value's type identity and a debug hook, and a clone hook when it
// was made with clone support; the code that names the type takes the value
// back out, a mismatch handing the box back unchanged.
//
// Boxed types own all of their data and are safe to move to another thread
// and to read from several at once: boxes sit in frozen layers that many
// operations share.

#include "sdk/types/debug.hpp"
#include "sdk/types/error.hpp"
#include "sdk/types/fault.hpp"
#include "sdk/types/type_id.hpp"

#include <concepts>
#include <expected>
#include <memory>
#include <optional>
#include <utility>

namespace quillon::sdk {

// The empty value; renders as "()".
struct EmptyValue {
  friend constexpr bool operator==(EmptyValue, EmptyValue) = default;
  void debug(Formatter& f) const { f.write("()"); }
};

namespace detail {

// What travels with the owning pointer: how to release the value and which
// type it is.
struct TypeInterface {
  void (*release)(void*) noexcept;
  std::size_t size;
  std::size_t align;
  TypeId (*type_id)() noexcept;
};

template <class T>
inline constexpr TypeInterface kTypeInterface{
    [](void* p) noexcept { delete static_cast<T*>(p); },
    sizeof(T),
    alignof(T),
    []() noexcept { return type_id_of<T>(); },
};

// The owning pointer to a boxed value with its type interface; moving it
// moves the pointer, dropping it releases the value.
class ErasedValue {
 public:
  template <class T>
  static ErasedValue make(T value) {
    return ErasedValue(new T(std::move(value)), &kTypeInterface<T>);
  }

  ErasedValue(ErasedValue&& other) noexcept
      : value_(std::exchange(other.value_, nullptr)), interface_(other.interface_) {}
  ErasedValue& operator=(ErasedValue&& other) noexcept {
    if (this != &other) {
      reset();
      value_ = std::exchange(other.value_, nullptr);
      interface_ = other.interface_;
    }
    return *this;
  }
  ErasedValue(const ErasedValue&) = delete;
  ErasedValue& operator=(const ErasedValue&) = delete;
  ~ErasedValue() { reset(); }

  TypeId type_id() const noexcept { return interface_->type_id(); }
  template <class T>
  bool holds() const noexcept {
    return value_ != nullptr && interface_->type_id() == type_id_of<T>();
  }
  // Only after `holds<T>()`.
  template <class T>
  T* get() const noexcept {
    return static_cast<T*>(value_);
  }
  template <class T>
  std::unique_ptr<T> release() noexcept {
    return std::unique_ptr<T>(static_cast<T*>(std::exchange(value_, nullptr)));
  }

 private:
  ErasedValue(void* value, const TypeInterface* interface) noexcept : value_(value), interface_(interface) {}
  void reset() noexcept {
    if (value_ != nullptr) interface_->release(std::exchange(value_, nullptr));
  }
  void* value_;
  const TypeInterface* interface_;
};

}  // namespace detail

class TypeErasedBox {
 public:
  // A box without clone support.
  template <class T>
  static TypeErasedBox make(T value) {
    return TypeErasedBox(detail::ErasedValue::make<T>(std::move(value)), &debug_hook<T>, nullptr);
  }
  // A box whose value can be copied with `try_clone`.
  template <std::copy_constructible T>
  static TypeErasedBox make_with_clone(T value) {
    return TypeErasedBox(detail::ErasedValue::make<T>(std::move(value)), &debug_hook<T>, &clone_hook<T>);
  }

  TypeId type_id() const noexcept { return value_.type_id(); }
  bool is_cloneable() const noexcept { return clone_hook_ != nullptr; }

  // The value as a `T`, or the unchanged box when it holds another type.
  template <class T>
  std::expected<std::unique_ptr<T>, TypeErasedBox> downcast() && {
    if (!value_.holds<T>()) return std::unexpected(std::move(*this));
    return value_.release<T>();
  }
  template <class T>
  const T* downcast_ref() const noexcept {
    return value_.holds<T>() ? value_.get<T>() : nullptr;
  }
  template <class T>
  T* downcast_mut() noexcept {
    return value_.holds<T>() ? value_.get<T>() : nullptr;
  }

  // An independent copy (itself cloneable), or nothing without clone support.
  std::optional<TypeErasedBox> try_clone() const {
    if (clone_hook_ == nullptr) return std::nullopt;
    return clone_hook_(*this);
  }

  // "TypeErasedBox[Clone]:" or "TypeErasedBox[!Clone]:", then the value.
  void debug(Formatter& f) const {
    f.write(clone_hook_ != nullptr ? "TypeErasedBox[Clone]:" : "TypeErasedBox[!Clone]:");
    debug_hook_(*this, f);
  }

 private:
  using DebugHook = void (*)(const TypeErasedBox&, Formatter&);
  using CloneHook = TypeErasedBox (*)(const TypeErasedBox&);

  TypeErasedBox(detail::ErasedValue value, DebugHook on_debug, CloneHook on_clone) noexcept
      : value_(std::move(value)), debug_hook_(on_debug), clone_hook_(on_clone) {}

  template <class T>
  static void debug_hook(const TypeErasedBox& box, Formatter& f) {
    const T* value = box.downcast_ref<T>();
    if (value == nullptr) internal_fault("type-checked");
    write_debug(f, *value);
  }
  template <class T>
  static TypeErasedBox clone_hook(const TypeErasedBox& box) {
    const T* value = box.downcast_ref<T>();
    if (value == nullptr) internal_fault("typechecked");
    return make_with_clone<T>(T(*value));
  }

  detail::ErasedValue value_;
  DebugHook debug_hook_;
  CloneHook clone_hook_;
};

// An operation error of any type. Its display text and source chain are the
// inner error's own: boxing adds no link to the chain.
class TypeErasedError final : public Error {
 public:
  template <class E>
  requires std::derived_from<E, Error>
  static TypeErasedError make(E error) {
    return TypeErasedError(detail::ErasedValue::make<E>(std::move(error)), &debug_hook<E>, &error_view<E>);
  }

  TypeErasedError(TypeErasedError&&) noexcept = default;
  TypeErasedError& operator=(TypeErasedError&&) noexcept = default;

  TypeId type_id() const noexcept { return value_.type_id(); }

  template <class E>
  std::expected<std::unique_ptr<E>, TypeErasedError> downcast() && {
    if (!value_.holds<E>()) return std::unexpected(std::move(*this));
    return value_.release<E>();
  }
  template <class E>
  const E* downcast_ref() const noexcept {
    return value_.holds<E>() ? value_.get<E>() : nullptr;
  }

  void display(Formatter& f) const override { error_view_(*this).display(f); }
  void debug(Formatter& f) const override {
    f.write("TypeErasedError:");
    debug_hook_(*this, f);
  }
  const Error* source() const override { return error_view_(*this).source(); }

 private:
  using DebugHook = void (*)(const TypeErasedError&, Formatter&);
  using ErrorView = const Error& (*)(const TypeErasedError&);

  TypeErasedError(detail::ErasedValue value, DebugHook on_debug, ErrorView as_error) noexcept
      : value_(std::move(value)), debug_hook_(on_debug), error_view_(as_error) {}

  template <class E>
  static void debug_hook(const TypeErasedError& error, Formatter& f) {
    const E* value = error.downcast_ref<E>();
    if (value == nullptr) internal_fault("typechecked");
    value->debug(f);
  }
  template <class E>
  static const Error& error_view(const TypeErasedError& error) {
    const E* value = error.downcast_ref<E>();
    if (value == nullptr) internal_fault("typechecked");
    return *value;
  }

  detail::ErasedValue value_;
  DebugHook debug_hook_;
  ErrorView error_view_;
};

}  // namespace quillon::sdk
