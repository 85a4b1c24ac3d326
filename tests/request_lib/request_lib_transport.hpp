#pragma once
// Test helper for the request library entries: a direct-mode transport that
// records each request as it would go on the wire and can play the reply.

#include "request_lib/library_state.hpp"
#include "request_lib/request.hpp"
#include "tests/wire/request_body.hpp"

#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace quillon::request_lib::testing {

// The request decoder of the wire tests, under the names these tests use.
using namespace wire::testing;

struct Sent {
  korv_msg_fixed header;
  DecodedBody body;
  std::uint8_t req_type;
  std::uint32_t request_mode;
};

class FakeTransport {
 public:
  using Reply = std::function<std::uint32_t(request_lib::DirectCall&)>;
  explicit FakeTransport(Reply reply = {})
      : reply_(std::move(reply)), scope_([this](request_lib::DirectCall& call) {
          sent.push_back({call.header, decode_body(call.body), call.req_type, call.request_mode});
          return reply_ ? reply_(call) : 0u;
        }) {}

  std::vector<Sent> sent;

 private:
  Reply reply_;
  request_lib::ScopedDirectTransport scope_;
};

// A reply that writes `status` big-endian as the response code of output 0
// and `words` (big-endian) from byte 16 on.
inline FakeTransport::Reply status_reply(std::uint32_t status, std::vector<std::uint32_t> words = {}) {
  return [status, words](request_lib::DirectCall& call) -> std::uint32_t {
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

// One call of an entry and the request it must put on the wire, or the code
// it must refuse with (and then send nothing).
struct RequestRow {
  const char* name;
  std::function<std::uint32_t()> call;
  std::uint32_t code;
  std::uint16_t opcode = 0;
  std::uint16_t sub_type = 0, param1 = 0, param2 = 0;
  std::vector<std::uint16_t> inputs{}, outputs{};
  std::optional<std::uint64_t> key_handle{};
  std::function<void(const Sent&)> more{};
  // The sub-header's input and output lengths, where a row names them.
  std::optional<std::uint16_t> dlen{}, rlen{};
};

inline void expect_request_rows(std::span<const RequestRow> rows) {
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakeTransport transport;
    ASSERT_EQ(row.call(), row.code);
    if (row.code != 0) {
      EXPECT_TRUE(transport.sent.empty());
      continue;
    }
    ASSERT_EQ(transport.sent.size(), 1u);
    const auto& sent = transport.sent[0];
    EXPECT_EQ(sent.header.opcode, row.opcode);
    EXPECT_EQ(sent.body.sub_type, row.sub_type);
    EXPECT_EQ(sent.body.param1, row.param1);
    EXPECT_EQ(sent.body.param2, row.param2);
    EXPECT_EQ(sent.body.input_sizes(), row.inputs);
    EXPECT_EQ(sent.body.output_sizes(), row.outputs);
    if (row.key_handle) {
      EXPECT_EQ(sent.body.key_handle, *row.key_handle);
    }
    if (row.dlen) {
      EXPECT_EQ(sent.body.input_length, *row.dlen);
    }
    if (row.rlen) {
      EXPECT_EQ(sent.body.output_length, *row.rlen);
    }
    if (row.more) row.more(sent);
  }
}

inline std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

}  // namespace quillon::request_lib::testing
