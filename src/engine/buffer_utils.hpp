#pragma once
// Handing a callback's result back through pointers the host supplied: a
// length into a host integer, bytes into a host buffer. Every copy is bounded
// by what the host buffer holds, never by how much the HSM answered: a reply
// longer than the host's buffer is refused instead of written past its end.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace quillon::engine {

struct OutputBufferError {
  enum class Kind { NullOutputBuffer, NullOutputLength, OutputTooLong };
  Kind kind;
  std::size_t length = 0;
  std::size_t capacity = 0;
  std::string to_string() const;
};

// Stores `value` at `length`; a NULL pointer is refused.
std::expected<void, OutputBufferError> set_output_length(unsigned int* length, std::uint32_t value);

// Copies `data` to `destination`, which holds `capacity` bytes. Empty data
// writes nothing and accepts a NULL destination. `data` is released on every
// path.
std::expected<void, OutputBufferError> set_output_buffer(std::vector<std::uint8_t> data, unsigned char* destination,
                                                         std::size_t capacity);

}  // namespace quillon::engine
