#pragma once
// Argument types of the vendor request encoders.
//
// The encoders keep the vendor's entry names and argument orders. A C
// (pointer, length) pair becomes one byte span; where the vendor tells an
// absent pointer from an empty buffer, the span is optional (`std::nullopt`
// is the null pointer). Reply buffers are only reserved in a request, never
// read or written, so the encoders take just whether one is given. Values
// that an entry writes back (counts, lengths) stay pointers.

#include <cstdint>
#include <optional>
#include <span>

namespace quillon::wire {

using ByteSpan = std::span<const std::uint8_t>;
using OptBytes = std::optional<std::span<const std::uint8_t>>;

// A reply area of the caller: the encoder reserves its size in the request.
enum class ReplyBuffer : bool { Absent = false, Given = true };

// The opaque operation context that request mode 1 requires; this system
// always uses request mode 0 and passes none.
struct CryptoContext;

// The length field of an optional buffer: 0 when absent.
inline std::uint32_t optional_size(const OptBytes& bytes) {
  return bytes ? static_cast<std::uint32_t>(bytes->size()) : 0;
}

}  // namespace quillon::wire
