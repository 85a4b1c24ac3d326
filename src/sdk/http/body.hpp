#pragma once
// The body interfaces of the HTTP layer in its two generations, and what a
// poll of a body answers. A body is polled by one task at a time with the
// task's wake-up context; a pending answer promises a wake-up through it.
//
//   legacy   poll_data (next chunk), poll_trailers, is_end_stream, size_hint
//   current  poll_frame (a data or trailers frame), is_end_stream, size_hint

#include "sdk/http/header_map.hpp"
#include "sdk/types/bytes.hpp"
#include "sdk/types/error.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <utility>
#include <variant>

namespace quillon::sdk::http {

// The wake-up context of the polling task.
class Context {
 public:
  Context() = default;
  explicit Context(std::function<void()> wake) : wake_(std::move(wake)) {}
  void wake() const {
    if (wake_) wake_();
  }

 private:
  std::function<void()> wake_;
};

struct SizeHint {
  std::uint64_t lower = 0;
  std::optional<std::uint64_t> upper;

  static SizeHint exact(std::uint64_t n) { return SizeHint{n, n}; }
  // The size when both bounds agree.
  std::optional<std::uint64_t> exact_size() const noexcept {
    if (upper == lower) return lower;
    return std::nullopt;
  }
  friend bool operator==(const SizeHint&, const SizeHint&) = default;
};

struct Pending {
  friend constexpr bool operator==(Pending, Pending) = default;
};

// Pending, or ready with a value.
template <class T>
using Poll = std::variant<Pending, T>;

template <class T>
bool is_pending(const Poll<T>& poll) noexcept {
  return std::holds_alternative<Pending>(poll);
}

// Ready with: the next chunk, an error, or nothing at the end of the data.
using DataResult = std::optional<std::expected<Bytes, BoxError>>;
// Ready with: trailers, none, or an error.
using TrailersResult = std::expected<std::optional<LegacyHeaderMap>, BoxError>;

class LegacyBody {
 public:
  virtual ~LegacyBody() = default;
  virtual Poll<DataResult> poll_data(Context& cx) = 0;
  virtual Poll<TrailersResult> poll_trailers(Context& cx) = 0;
  virtual bool is_end_stream() const = 0;
  virtual SizeHint size_hint() const = 0;
};

class Frame {
 public:
  static Frame data(Bytes bytes) { return Frame(std::move(bytes)); }
  static Frame trailers(HeaderMap headers) { return Frame(std::move(headers)); }
  bool is_data() const noexcept { return std::holds_alternative<Bytes>(value_); }
  const Bytes* data_ref() const noexcept { return std::get_if<Bytes>(&value_); }
  const HeaderMap* trailers_ref() const noexcept { return std::get_if<HeaderMap>(&value_); }
  Bytes into_data() && { return std::get<Bytes>(std::move(value_)); }
  HeaderMap into_trailers() && { return std::get<HeaderMap>(std::move(value_)); }

 private:
  // One per alternative: a template for any type made every type look
  // convertible to a frame, and asking that of `std::expected<Frame, E>` made
  // clang ask it of the expected again.
  explicit Frame(Bytes value) : value_(std::move(value)) {}
  explicit Frame(HeaderMap value) : value_(std::move(value)) {}
  std::variant<Bytes, HeaderMap> value_;
};

// Ready with: the next frame, an error, or nothing at the end of the stream.
using FrameResult = std::optional<std::expected<Frame, BoxError>>;

class Body {
 public:
  virtual ~Body() = default;
  virtual Poll<FrameResult> poll_frame(Context& cx) = 0;
  virtual bool is_end_stream() const { return false; }
  virtual SizeHint size_hint() const = 0;
};

}  // namespace quillon::sdk::http
