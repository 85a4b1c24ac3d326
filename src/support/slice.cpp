/*
 * Checks pointer and length pairs before they become spans, owned buffers or copies. Bad pairs
 * come back as an error or an empty optional. MallocBytes carries ownership of an adopted buffer
 * from vec_from_raw_parts until release wipes and frees it.
 */
#include "support/slice.hpp"

#include "log/log.hpp"
#include "support/secure_wipe.hpp"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace quillon::support {

namespace {
constexpr std::string_view kSliceTarget = "quillon_utils::slice";
}

std::expected<std::optional<std::span<const std::uint8_t>>, ExtractionError> get_slice(const std::uint8_t* data,
                                                                                       std::size_t count) {
  if (data != nullptr) {
    // Pointer differences are signed, so a longer span could not be measured by subtracting its
    // ends.
    if (count > kMaxSignedSize) {
      return std::unexpected(ExtractionError(ExtractionError::TooManyItems{count, kMaxSignedSize}));
    }
    log::trace(kSliceTarget, "Extracting from raw parts");
    return std::span<const std::uint8_t>(data, count);
  }
  // An empty optional inside a successful result lets callers tell an absent buffer from a present
  // one of zero bytes.
  if (count == 0) return std::optional<std::span<const std::uint8_t>>();
  log::debug(kSliceTarget, "Null pointer but length is {}.", count);
  return std::unexpected(ExtractionError(ExtractionError::InvalidLengthForNullPointer{count}));
}

MallocBytes::MallocBytes(MallocBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      len_(std::exchange(other.len_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

MallocBytes& MallocBytes::operator=(MallocBytes&& other) noexcept {
  if (this != &other) {
    // The buffer held so far must go first or it would leak; the self-check above keeps release
    // from freeing the bytes about to be taken.
    release();
    data_ = std::exchange(other.data_, nullptr);
    len_ = std::exchange(other.len_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

MallocBytes::~MallocBytes() {
  release();
}

void MallocBytes::release() noexcept {
  if (data_ == nullptr) return;
  // Covers capacity_ rather than len_, since bytes past the used length may hold earlier data.
  secure_wipe(data_, capacity_);
  std::free(data_);
  data_ = nullptr;
  len_ = capacity_ = 0;
}

std::optional<MallocBytes> vec_from_raw_parts(std::uint8_t* data, std::size_t length, std::size_t capacity) {
  // Ownership passes only on success: on a refusal nothing is freed and the buffer stays the
  // caller's.
  if (capacity < length) {
    log::error(kSliceTarget, "vector capacity {} is less than length {}", capacity, length);
    return std::nullopt;
  }
  if (data != nullptr) return MallocBytes(data, length, capacity);
  if (capacity == 0) return MallocBytes();
  log::error(kSliceTarget, "Vector capacity {} must be zero when ptr is null", capacity);
  return std::nullopt;
}

std::expected<std::size_t, InsertionError> write_nonoverlapping_slice(std::span<const std::uint8_t> source,
                                                                      std::uint8_t* destination, std::size_t capacity) {
  if (destination == nullptr) {
    log::debug(kSliceTarget, "Pointer is null");
    return std::unexpected(InsertionError(InsertionError::NullDestination{}));
  }
  // Nothing is written on a refusal: 10 source bytes against a capacity of 8 report both numbers
  // and leave the destination untouched.
  if (capacity < source.size()) {
    log::debug(kSliceTarget, "destination count is smaller than total source count");
    return std::unexpected(InsertionError(InsertionError::DestinationTooSmall{capacity, source.size()}));
  }
  log::trace(kSliceTarget, "Writing to raw c pointer");
  // memmove: an overlapping caller gets the right bytes instead of undefined
  // behaviour.
  if (!source.empty()) std::memmove(destination, source.data(), source.size());
  return source.size();
}

}  // namespace quillon::support
