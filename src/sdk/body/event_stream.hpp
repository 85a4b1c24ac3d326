#pragma once
// An event-stream message: typed headers in order and a payload.

#include "sdk/types/bytes.hpp"
#include "sdk/types/date_time.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace quillon::sdk::event_stream {

struct Uuid {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  friend constexpr bool operator==(const Uuid&, const Uuid&) = default;
};

// Boolean, byte, 16-, 32- and 64-bit integers, byte array, string,
// timestamp or UUID.
using HeaderValue =
    std::variant<bool, std::int8_t, std::int16_t, std::int32_t, std::int64_t, Bytes, std::string, DateTime, Uuid>;

struct Header {
  std::string name;
  HeaderValue value;
};

class Message {
 public:
  explicit Message(Bytes payload) : payload_(std::move(payload)) {}
  // Appends at the end; a name may repeat.
  Message add_header(Header header) && {
    headers_.push_back(std::move(header));
    return std::move(*this);
  }
  const std::vector<Header>& headers() const noexcept { return headers_; }
  const Bytes& payload() const noexcept { return payload_; }

 private:
  std::vector<Header> headers_;
  Bytes payload_;
};

}  // namespace quillon::sdk::event_stream
