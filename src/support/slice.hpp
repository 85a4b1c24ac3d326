#pragma once
// Moving bytes across raw C pointers: views of caller memory, adopting a
// buffer the C request encoders allocated, and writing into a C buffer.

#include "support/conversion_error.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

namespace quillon::support {

// A view of `count` bytes at `data`. A null pointer with count 0 is no view
// (not an error); a null pointer with any other count, or a count above the
// largest signed size, is an error.
std::expected<std::optional<std::span<const std::uint8_t>>, ExtractionError> get_slice(const std::uint8_t* data,
                                                                                       std::size_t count);

// Bytes in a buffer that came from the C allocator (malloc), owned here and
// given back with free(). The buffer is wiped first: the encoders' requests
// may carry credentials.
class MallocBytes {
 public:
  MallocBytes() = default;
  MallocBytes(MallocBytes&& other) noexcept;
  MallocBytes& operator=(MallocBytes&& other) noexcept;
  MallocBytes(const MallocBytes&) = delete;
  MallocBytes& operator=(const MallocBytes&) = delete;
  ~MallocBytes();

  const std::uint8_t* data() const noexcept { return data_; }
  std::uint8_t* data() noexcept { return data_; }
  std::size_t size() const noexcept { return len_; }
  std::size_t capacity() const noexcept { return capacity_; }
  bool empty() const noexcept { return len_ == 0; }
  std::span<const std::uint8_t> bytes() const noexcept { return {data_, len_}; }
  operator std::span<const std::uint8_t>() const noexcept { return bytes(); }
  std::vector<std::uint8_t> to_vector() const { return {data_, data_ + len_}; }

 private:
  friend std::optional<MallocBytes> vec_from_raw_parts(std::uint8_t*, std::size_t, std::size_t);
  MallocBytes(std::uint8_t* data, std::size_t len, std::size_t capacity) noexcept
      : data_(data), len_(len), capacity_(capacity) {}
  void release() noexcept;

  std::uint8_t* data_ = nullptr;
  std::size_t len_ = 0;
  std::size_t capacity_ = 0;
};

// Takes over a malloc'd buffer of `capacity` bytes of which `length` are in
// use. Refused (no value, an error event) when capacity < length or when a
// null pointer comes with a non-zero capacity; null with capacity 0 is empty.
std::optional<MallocBytes> vec_from_raw_parts(std::uint8_t* data, std::size_t length, std::size_t capacity);

// Copies `source` to `destination` (capacity bytes) and returns the count.
std::expected<std::size_t, InsertionError> write_nonoverlapping_slice(std::span<const std::uint8_t> source,
                                                                      std::uint8_t* destination, std::size_t capacity);

}  // namespace quillon::support
