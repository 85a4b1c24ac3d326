#pragma once
// Test helper for the vendor library entries: a direct-mode transport that
// records each request as it would go on the wire and can play the reply.

#include "request_body.hpp"
#include "wire/vendor/library_state.hpp"
#include "wire/vendor/request.hpp"

#include <functional>
#include <vector>

namespace quillon::wire::testing {

struct Sent {
  korv_msg_fixed header;
  DecodedBody body;
  std::uint8_t req_type;
  std::uint32_t request_mode;
};

class FakeTransport {
 public:
  using Reply = std::function<std::uint32_t(vendor::DirectCall&)>;
  explicit FakeTransport(Reply reply = {})
      : reply_(std::move(reply)), scope_([this](vendor::DirectCall& call) {
          sent.push_back({call.header, decode_body(call.body), call.req_type, call.request_mode});
          return reply_ ? reply_(call) : 0u;
        }) {}

  std::vector<Sent> sent;

 private:
  Reply reply_;
  vendor::ScopedDirectTransport scope_;
};

// A reply that writes `status` big-endian as the response code of output 0
// and `words` (big-endian) from byte 16 on.
inline FakeTransport::Reply status_reply(std::uint32_t status, std::vector<std::uint32_t> words = {}) {
  return [status, words](vendor::DirectCall& call) -> std::uint32_t {
    if (call.outputs.empty() || call.outputs[0].size() < 4) return 0;
    auto out = call.outputs[0];
    out[0] = static_cast<std::uint8_t>(status >> 24);
    out[1] = static_cast<std::uint8_t>(status >> 16);
    out[2] = static_cast<std::uint8_t>(status >> 8);
    out[3] = static_cast<std::uint8_t>(status);
    for (std::size_t i = 0; i < words.size() && 16 + 4 * i + 4 <= out.size(); ++i) {
      for (std::size_t b = 0; b < 4; ++b) out[16 + 4 * i + b] = static_cast<std::uint8_t>(words[i] >> (24 - 8 * b));
    }
    return 0;
  };
}

inline std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

}  // namespace quillon::wire::testing
