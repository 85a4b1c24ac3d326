/*
 * Implements growable secret bytes and the text type layered on them. Appending and resizing go
 * through grow_to when the capacity is too small; it fills a new zeroed buffer with the used bytes
 * before the old one is dropped. len_ must stay at or below capacity_, and moves reset the
 * source's fields together so that this holds there too.
 */
#include "support/secret_vec.hpp"

#include "log/log.hpp"
#include "support/secure_wipe.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <stdexcept>
#include <utility>

namespace quillon::support {

std::size_t secret_vec_grown_capacity(std::size_t capacity, std::size_t required) noexcept {
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  // Doubling saturates instead of wrapping. Capacity 64 with 65 required ends at 128; with 200
  // required it ends at 256.
  std::size_t candidate = capacity > kMax / 2 ? kMax : capacity * 2;
  candidate = std::max(candidate, required);
  constexpr std::size_t kLargestPower = std::size_t{1} << (std::numeric_limits<std::size_t>::digits - 1);
  // std::bit_ceil is undefined when the next power of two does not fit, so such a request gets
  // exactly what it needs.
  if (candidate > kLargestPower) return required;
  return std::bit_ceil(candidate);
}

SecretVec SecretVec::with_capacity(std::size_t capacity) {
  return SecretVec(MaybeMlockBuffer::zeroed(capacity), 0);
}

SecretVec::SecretVec(std::vector<std::uint8_t>&& bytes) : len_(bytes.size()) {
  // The vector is not shrunk to fit: a reallocation would free a copy of the
  // secret unwiped. Its spare capacity is wiped with it instead.
  buffer_ = MaybeMlockBuffer::from(std::move(bytes));
  capacity_ = buffer_.size();
}

SecretVec::SecretVec(SecretVec&& other) noexcept
    : buffer_(std::exchange(other.buffer_, MaybeMlockBuffer())),
      len_(std::exchange(other.len_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

SecretVec& SecretVec::operator=(SecretVec&& other) noexcept {
  if (this != &other) {
    buffer_ = std::exchange(other.buffer_, MaybeMlockBuffer());
    len_ = std::exchange(other.len_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void SecretVec::extend_from_slice(std::span<const std::uint8_t> bytes) {
  // Compared by subtraction because len_ + bytes.size() could wrap to a small number and pass the
  // capacity test.
  if (bytes.size() > std::numeric_limits<std::size_t>::max() - len_) too_much_memory_requested();
  const std::size_t required = len_ + bytes.size();
  if (capacity_ < required) {
    // `bytes` may view this very buffer: it is read before growth frees it.
    grow_to(required, bytes);
  } else {
    std::copy(bytes.begin(), bytes.end(), buffer_.data() + len_);
  }
  // Set last, so a throw during growth leaves the old contents and length in place.
  len_ = required;
}

void SecretVec::resize(std::size_t new_length) {
  if (new_length <= len_) {
    len_ = new_length;
    return;
  }
  if (capacity_ < new_length) grow_to(new_length, {});
  // Needed even without growth: shrinking from 20 to 10 leaves the old bytes in the buffer, and
  // growing back to 20 must not expose them.
  std::fill(buffer_.data() + len_, buffer_.data() + new_length, std::uint8_t{0});
  len_ = new_length;
}

void SecretVec::too_much_memory_requested() {
  log::error("quillon_secret_alloc", "Allocation Error: Too much memory requested");
  throw std::length_error("Allocation Error: Too much memory requested");
}

void SecretVec::grow_to(std::size_t required, std::span<const std::uint8_t> appended) {
  std::size_t new_capacity = secret_vec_grown_capacity(capacity_, required);
  MaybeMlockBuffer grown = MaybeMlockBuffer::zeroed(new_capacity);
  std::copy_n(buffer_.data(), len_, grown.data());
  std::copy(appended.begin(), appended.end(), grown.data() + len_);
  // Assigning destroys the old buffer, which wipes all of it.
  buffer_ = std::move(grown);
  capacity_ = new_capacity;
}

namespace {

SecretVec secret_from_text(std::string&& text) {
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  // Stretching to the capacity does not reallocate and brings the spare bytes, which may hold
  // older text, into the wiped range.
  text.resize(text.capacity());
  secure_wipe(text.data(), text.size());
  text.clear();
  text.shrink_to_fit();
  return SecretVec(std::move(bytes));
}

SecretVec copy_of_used(const SecretVec& source) {
  auto used = source.inner_secret();
  return SecretVec(std::vector<std::uint8_t>(used.begin(), used.end()));
}

}  // namespace

SecretString::SecretString(std::string&& text) : secret_(secret_from_text(std::move(text))) {}

SecretString::SecretString(const SecretString& other) : secret_(copy_of_used(other.secret_)) {}

SecretString& SecretString::operator=(const SecretString& other) {
  // The copy is finished before the old secret is replaced, so a failed allocation leaves this
  // object unchanged.
  if (this != &other) *this = SecretString(other);
  return *this;
}

}  // namespace quillon::support
