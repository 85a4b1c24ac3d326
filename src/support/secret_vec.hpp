#pragma once
// Growable secret bytes (`SecretVec`) and secret text (`SecretString`): held
// in locked memory where possible, wiped whole (every capacity byte) when
// destroyed or outgrown. Only bytes [0, size()) are ever handed out.

#include "support/maybe_mlock_buffer.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::support {

class SecretVec {
 public:
  static constexpr std::size_t kDefaultCapacity = 64;

  // Length 0, capacity 64.
  SecretVec() : SecretVec(with_capacity(kDefaultCapacity)) {}
  static SecretVec with_capacity(std::size_t capacity);
  // Takes the vector over: size = capacity = the vector's size.
  explicit SecretVec(std::vector<std::uint8_t>&& bytes);
  static SecretVec from(std::vector<std::uint8_t>&& bytes) { return SecretVec(std::move(bytes)); }

  // Deep copies of the whole buffer.
  SecretVec(const SecretVec& other) = default;
  SecretVec& operator=(const SecretVec& other) = default;
  // A moved-from vector is empty with capacity 0.
  SecretVec(SecretVec&& other) noexcept;
  SecretVec& operator=(SecretVec&& other) noexcept;
  ~SecretVec() = default;

  std::span<const std::uint8_t> inner_secret() const noexcept { return {buffer_.data(), len_}; }
  std::span<std::uint8_t> inner_secret_mut() noexcept { return {buffer_.data(), len_}; }

  void extend_from_slice(std::span<const std::uint8_t> bytes);
  // Growing fills the new positions with zeros; shrinking keeps the buffer
  // (the bytes past the new length are wiped with it later).
  void resize(std::size_t new_length);

  std::size_t size() const noexcept { return len_; }
  std::size_t capacity() const noexcept { return capacity_; }
  bool empty() const noexcept { return len_ == 0; }
  bool is_locked() const noexcept { return buffer_.is_locked(); }

 private:
  SecretVec(MaybeMlockBuffer buffer, std::size_t len) noexcept
      : buffer_(std::move(buffer)), len_(len), capacity_(buffer_.size()) {}
  [[noreturn]] static void too_much_memory_requested();
  // Moves the bytes into a larger buffer and appends `appended` there.
  void grow_to(std::size_t required, std::span<const std::uint8_t> appended);

  MaybeMlockBuffer buffer_;
  std::size_t len_ = 0;
  std::size_t capacity_ = 0;
};

// The new capacity for a secret vector that must hold `required` bytes: at
// least double the old one, rounded up to a power of two.
std::size_t secret_vec_grown_capacity(std::size_t capacity, std::size_t required) noexcept;

class SecretString {
 public:
  SecretString() : SecretString(std::string()) {}
  // Copies the text into the secret buffer and wipes the string's storage.
  explicit SecretString(std::string&& text);
  static SecretString from(std::string&& text) { return SecretString(std::move(text)); }
  // Takes the bytes over as text; nothing is copied.
  explicit SecretString(SecretVec&& bytes) noexcept : secret_(std::move(bytes)) {}

  // A copy of the used bytes only: its capacity equals its length.
  SecretString(const SecretString& other);
  SecretString& operator=(const SecretString& other);
  SecretString(SecretString&&) noexcept = default;
  SecretString& operator=(SecretString&&) noexcept = default;

  std::string_view inner_secret() const noexcept {
    auto bytes = secret_.inner_secret();
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
  }
  std::size_t size() const noexcept { return secret_.size(); }
  std::size_t capacity() const noexcept { return secret_.capacity(); }
  bool empty() const noexcept { return secret_.empty(); }

 private:
  SecretVec secret_;
};

}  // namespace quillon::support
