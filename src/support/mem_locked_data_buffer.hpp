#pragma once
// One page-aligned allocation kept out of swap, core dumps and forked children.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace quillon::support {

// The process's page size, queried once; no value when the system does not
// report one (0 counts as no value).
std::optional<std::size_t> maybe_page_size() noexcept;

class MemLockedDataBuffer {
 public:
  // No value when the page size is unknown, the size is not a valid layout,
  // the allocation fails or the system refuses to lock the memory (callers
  // then fall back to a plain buffer). A zero length yields no value too.
  static std::optional<MemLockedDataBuffer> create(std::size_t len);

  MemLockedDataBuffer(MemLockedDataBuffer&& other) noexcept;
  MemLockedDataBuffer& operator=(MemLockedDataBuffer&& other) noexcept;
  MemLockedDataBuffer(const MemLockedDataBuffer&) = delete;
  MemLockedDataBuffer& operator=(const MemLockedDataBuffer&) = delete;
  ~MemLockedDataBuffer();

  std::uint8_t* data() noexcept { return data_; }
  const std::uint8_t* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return len_; }
  std::size_t alignment() const noexcept { return alignment_; }
  std::span<std::uint8_t> bytes() noexcept { return {data_, len_}; }
  std::span<const std::uint8_t> bytes() const noexcept { return {data_, len_}; }

 private:
  MemLockedDataBuffer(std::uint8_t* data, std::size_t len, std::size_t locked_len, std::size_t alignment) noexcept
      : data_(data), len_(len), locked_len_(locked_len), alignment_(alignment) {}
  void release() noexcept;

  std::uint8_t* data_ = nullptr;
  std::size_t len_ = 0;
  // Whole pages: the allocation never shares a page with other heap data, so
  // unlocking one buffer cannot unlock (or un-exclude from dumps) another.
  std::size_t locked_len_ = 0;
  std::size_t alignment_ = 0;
};

}  // namespace quillon::support
