#pragma once
// Heap cells for the C out-parameters of the vendor encoders: every byte of
// the value, padding included, starts at zero so that records sent on the
// wire never carry stale bytes.

#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace quillon::support {

template <class T>
concept ZeroedOnCreate =
    std::is_trivially_copyable_v<T> && std::is_trivially_default_constructible_v<T> && std::is_standard_layout_v<T>;

template <ZeroedOnCreate T>
class ZeroedOnCreateWrapper {
 public:
  // A zero-filled cell.
  ZeroedOnCreateWrapper() : cell_(std::make_unique<Cell>()) {
    std::memset(cell_->storage, 0, sizeof(T));
    value_ = ::new (static_cast<void*>(cell_->storage)) T;
    std::memset(value_, 0, sizeof(T));
  }
  // A zero-filled cell then set to `value`.
  static ZeroedOnCreateWrapper from(const T& value) {
    ZeroedOnCreateWrapper cell;
    *cell.value_ = value;
    return cell;
  }

  ZeroedOnCreateWrapper(ZeroedOnCreateWrapper&& other) noexcept
      : cell_(std::move(other.cell_)), value_(std::exchange(other.value_, nullptr)) {}
  ZeroedOnCreateWrapper& operator=(ZeroedOnCreateWrapper&& other) noexcept {
    cell_ = std::move(other.cell_);
    value_ = std::exchange(other.value_, nullptr);
    return *this;
  }

  // The address handed to C as an out-parameter.
  T* as_mut_ptr() noexcept { return value_; }
  T* get() noexcept { return value_; }
  const T* get() const noexcept { return value_; }
  T& operator*() noexcept { return *value_; }
  const T& operator*() const noexcept { return *value_; }
  T* operator->() noexcept { return value_; }
  const T* operator->() const noexcept { return value_; }
  T value() const noexcept { return *value_; }
  void reset() noexcept {
    cell_.reset();
    value_ = nullptr;
  }

 private:
  struct Cell {
    alignas(T) unsigned char storage[sizeof(T)];
  };
  std::unique_ptr<Cell> cell_;
  T* value_ = nullptr;
};

template <ZeroedOnCreate T>
ZeroedOnCreateWrapper<T> zeroed_on_create() {
  return ZeroedOnCreateWrapper<T>();
}

}  // namespace quillon::support
