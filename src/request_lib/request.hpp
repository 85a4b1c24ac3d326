#pragma once
// The request path of the remaining request library entries.
//
// An entry either builds its request into the caller's `encoded_request`
// (packet mode) or, given none, runs in direct mode: the filled descriptor is
// handed to the direct-mode transport of the calling thread, which may fill
// the reply areas, the descriptor's `result` and `request_id`. Without a
// transport the serializer answers a call without a packet with
// ONDREL_INVALID_MSG, which is what direct-mode entries return in this
// system. Tests install a transport to see each request and to play replies.
//
// `Request` collects one request: input 0 is usually the big-endian
// parameter block of the management commands (bytes 8-11 the flags word,
// 12-15 the masked session), output 0 usually the 16-byte response header.

#include "request_lib/wire_names.hpp"
#include "wire/byte_order.hpp"
#include "wire/encoder_core.hpp"
#include "wire/encoders/arguments.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace quillon::request_lib {

// A caller's reply area; `std::nullopt` is the vendor's null pointer.
using OptOut = std::optional<std::span<std::uint8_t>>;

// What a direct-mode entry hands to the transport: the request as the
// serializer builds it, and where the reply lands.
struct DirectCall {
  const korv_msg_fixed& header;
  std::span<const std::uint8_t> body;
  std::uint8_t req_type;
  std::uint32_t request_mode;
  // The reply areas by output index (empty where no storage stands behind a
  // declared output); a transport writes at most their size.
  std::span<const std::span<std::uint8_t>> outputs;
  std::uint32_t& result;
  std::uint32_t& request_id;
};
using DirectTransport = std::function<std::uint32_t(DirectCall&)>;

// Installs a transport for the calling thread for the object's lifetime.
class ScopedDirectTransport {
 public:
  explicit ScopedDirectTransport(DirectTransport transport);
  ~ScopedDirectTransport();
  ScopedDirectTransport(const ScopedDirectTransport&) = delete;
  ScopedDirectTransport& operator=(const ScopedDirectTransport&) = delete;

 private:
  DirectTransport previous_;
};

inline constexpr std::uint32_t kManagementTimeout = 120;
inline constexpr std::uint32_t kCryptoTimeout = 10;
inline constexpr std::uint32_t kMaxManagementInput = 8192;

constexpr std::uint32_t mask_session(std::uint32_t session) {
  return session & 0x3FFFFFFF;
}
constexpr std::uint32_t mask_application(std::uint32_t handle) {
  return handle & 0x3FFFC000;
}
// The partition byte of a command: the argument, or bits 24-29 of the session.
constexpr std::uint32_t partition_of(std::uint32_t session, std::uint32_t partition) {
  return partition != 0 ? partition : (session >> 24) & 0x3F;
}
// A text's length counted up to its first NUL, at most `limit` characters.
std::size_t counted_length(std::string_view text, std::size_t limit);

class Request {
 public:
  Request(std::uint16_t opcode, std::uint32_t masked_session, std::uint32_t timeout = kManagementTimeout,
          std::uint16_t sub_type = 0);
  // Owned inputs may hold passwords: they are wiped.
  ~Request();
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  // A zeroed input owned by the request.
  MutableBytes block(std::uint32_t size, std::uint32_t valid = 0);
  // The management parameter block: flags at 8, the session at 12.
  MutableBytes parameter_block(std::uint32_t size, std::uint32_t flags = 0, bool with_session = true);
  // An owned input holding a copy of `bytes` (at most `size` of them).
  MutableBytes copy(Bytes bytes, std::uint32_t size, std::uint32_t valid = 0);
  MutableBytes be32_input(std::uint32_t value);
  // A borrowed input; it must outlive `send`.
  void input(Bytes bytes, std::uint32_t valid = 0);
  void input(Bytes bytes, std::uint32_t size, std::uint32_t valid);

  // A zeroed reply area owned by the request (read after `send`).
  std::span<std::uint8_t> output(std::uint32_t size, std::uint32_t valid = 0);
  // The caller's reply area, declared with `size` bytes.
  void output(const OptOut& area, std::uint32_t size, std::uint32_t valid = 0);

  std::uint32_t inputs_total() const;
  std::uint32_t outputs_total() const;
  // param1 = dlen = inputs, param2 = rlen = outputs.
  void sum_params();
  request_descriptor& descriptor() { return d_; }
  // The header's operation byte (the serializer's send type, 0 or 1).
  void set_operation(std::uint8_t operation) { operation_ = operation; }

  // Adds the 256-byte attestation output behind the declared outputs, sums
  // the params and sends in direct mode: the destination must hold the
  // outputs plus the attestation (ERR_BUFFER_TOO_SMALL), and the outputs
  // may not exceed 8744 bytes (ERR_INPUT_TOO_BIG).
  std::uint32_t send_attested(const OptOut& destination, std::uint8_t req_type = 0, std::uint32_t request_mode = 0);

  // Packet mode when `packet` is given, else direct mode.
  std::uint32_t send(encoded_request* packet, std::uint8_t req_type = 0, std::uint32_t request_mode = 0);
  // The management status: the send's code, else `result`, else the
  // response code of output 0.
  std::uint32_t status(std::uint32_t code) const;
  // The code, else `result`.
  std::uint32_t code_or_result(std::uint32_t code) const { return code != 0 ? code : result_; }
  std::uint32_t result() const { return result_; }
  std::uint32_t request_id() const { return request_id_; }
  std::span<const std::uint8_t> reply(std::size_t index) const { return reply_[index]; }

 private:
  request_descriptor d_;
  std::list<std::vector<std::uint8_t>> owned_;
  std::array<std::span<std::uint8_t>, kMaxBuffers> reply_{};
  bool overflow_ = false;
  std::uint8_t operation_ = 0;
  std::uint32_t result_ = 0;
  std::uint32_t request_id_ = 0;
};

// Runs a packet-mode encoder of the library in direct mode: without a
// transport it gets no packet (and answers ONDREL_INVALID_MSG once its own
// checks pass); with one, the request it builds goes there, with `outputs`
// as the reply areas of its declared outputs.
struct DirectReply {
  std::uint32_t code = 0;
  std::uint32_t result = 0;
  std::uint32_t request_id = 0;
  std::uint32_t code_or_result() const { return code != 0 ? code : result; }
};
DirectReply send_direct(const std::function<std::uint32_t(encoded_request*)>& encoder,
                        std::span<const std::span<std::uint8_t>> outputs = {}, std::uint32_t request_mode = 0);

// Runs an entry body; an allocation failure becomes ONDREL_MALLOC_FAIL.
template <class F>
std::uint32_t guarded(F&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return 0x4000004A;
  }
}

}  // namespace quillon::request_lib
