#pragma once
// Shared, immutable byte buffers: copying one shares its storage, slicing
// one shares it too. Message bodies carry credentials (token-service and
// sign-on responses, web-identity tokens), so the storage is wiped when its
// last holder lets go.

#include "sdk/types/debug.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::sdk {

class Bytes {
 public:
  Bytes() = default;
  // Takes over the text's storage without copying.
  explicit Bytes(std::string&& text);
  explicit Bytes(std::vector<std::uint8_t>&& bytes);
  // Copies.
  static Bytes copy_from(std::string_view text) { return Bytes(std::string(text)); }
  static Bytes copy_from(std::span<const std::uint8_t> bytes) {
    return Bytes(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }

  std::size_t size() const noexcept { return len_; }
  bool empty() const noexcept { return len_ == 0; }
  const std::uint8_t* data() const noexcept { return reinterpret_cast<const std::uint8_t*>(data_); }
  std::string_view view() const noexcept { return {data_, len_}; }
  std::span<const std::uint8_t> span() const noexcept { return {data(), len_}; }
  // Bytes [offset, offset + length) of this buffer, sharing its storage.
  Bytes slice(std::size_t offset, std::size_t length) const;
  // True when both share one storage block.
  bool shares_storage_with(const Bytes& other) const noexcept {
    return storage_ != nullptr && storage_ == other.storage_;
  }

  friend bool operator==(const Bytes& a, const Bytes& b) noexcept { return a.view() == b.view(); }
  // b"text" with \n \r \t \\ \" \0 and \xNN escapes.
  void debug(Formatter& f) const;

 private:
  struct Storage;
  std::shared_ptr<const Storage> storage_;
  const char* data_ = nullptr;
  std::size_t len_ = 0;
};

}  // namespace quillon::sdk
