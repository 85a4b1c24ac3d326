#pragma once
// Shared by the encoder implementations: collects the inputs and outputs of
// one request into a `request_descriptor` and hands it to the serializer.
// Not part of the module's interface.

#include "support/secure_wipe.hpp"
#include "wire/byte_order.hpp"
#include "wire/encoder_core.hpp"
#include "wire/return_values.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <new>
#include <vector>

namespace quillon::wire::detail {

// Session handles travel with their two top bits cleared.
constexpr std::uint32_t mask_session(std::uint32_t session) {
  return session & 0x3FFFFFFF;
}

constexpr std::uint32_t round_up(std::uint32_t n, std::uint32_t to) {
  return (n + to - 1) / to * to;
}

// Runs an encoder body; an allocation failure inside it becomes the
// allocation-failure code instead of an exception.
template <class F>
std::uint32_t guarded(F&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return codes::ONDREL_MALLOC_FAIL;
  }
}

class RequestBuilder {
 public:
  RequestBuilder(std::uint16_t opcode, std::uint32_t masked_session, std::uint32_t reserved_word,
                 std::uint16_t sub_type = 0) {
    d_.opcode = opcode;
    d_.session_handle = masked_session;
    d_.reserved_word = reserved_word;
    d_.sub_type = sub_type;
  }

  // The blocks handed out point into the builder.
  RequestBuilder(const RequestBuilder&) = delete;
  RequestBuilder& operator=(const RequestBuilder&) = delete;
  // A block may hold a copy of the caller's bytes, secret ones included.
  ~RequestBuilder() {
    support::secure_wipe(area_.data(), area_used_);
    for (auto& bytes : owned_) support::secure_wipe(bytes.data(), bytes.size());
  }

  // A zero-filled input owned by the builder, for the caller to fill.
  MutableBytes block(std::uint32_t size, std::uint32_t valid = 0) {
    MutableBytes bytes = take(size);
    add_input(bytes, size, valid);
    return bytes;
  }
  // A zero-filled input of `size` bytes starting with (at most `size` bytes
  // of) a copy of `bytes`.
  void padded(Bytes bytes, std::uint32_t size, std::uint32_t valid = 0) {
    auto out = block(size, valid);
    std::copy_n(bytes.begin(), std::min<std::size_t>(bytes.size(), size), out.begin());
  }

  // An input borrowed from the caller; it must outlive `send`.
  void input(Bytes bytes, std::uint32_t valid = 0) {
    add_input(bytes, static_cast<std::uint32_t>(bytes.size()), valid);
  }
  // An input whose declared size differs from the bytes given (the
  // serializer refuses one that has fewer).
  void input(Bytes bytes, std::uint32_t size, std::uint32_t valid) { add_input(bytes, size, valid); }

  void output(std::uint32_t size, std::uint32_t valid = 0) {
    if (d_.output_count == kMaxBuffers) {
      overflow_ = true;
      return;
    }
    d_.output_sizes[d_.output_count] = size;
    d_.output_valid_sizes[d_.output_count] = valid;
    ++d_.output_count;
  }

  std::uint32_t inputs_total() const {
    std::uint32_t total = 0;
    for (std::size_t i = 0; i < d_.input_count; ++i) total += d_.input_sizes[i];
    return total;
  }
  std::uint32_t outputs_total() const {
    std::uint32_t total = 0;
    for (std::size_t i = 0; i < d_.output_count; ++i) total += d_.output_sizes[i];
    return total;
  }

  // param1 = input_length = the input total, param2 = output_length = the
  // output total: the common case.
  void sum_params() {
    d_.param1 = d_.input_length = static_cast<std::uint16_t>(inputs_total());
    d_.param2 = d_.output_length = static_cast<std::uint16_t>(outputs_total());
  }

  request_descriptor& descriptor() { return d_; }

  std::uint32_t send(encoded_request* record, std::uint8_t req_type = 0) {
    if (overflow_) return codes::ONDREL_INVALID_MSG;
    return brel_ondrel_cli_send_daemon(&d_, 0, req_type, record);
  }

 private:
  void add_input(Bytes bytes, std::uint32_t size, std::uint32_t valid) {
    if (d_.input_count == kMaxBuffers) {
      overflow_ = true;
      return;
    }
    d_.input_buffers[d_.input_count] = bytes;
    d_.input_sizes[d_.input_count] = size;
    d_.input_valid_sizes[d_.input_count] = valid;
    ++d_.input_count;
  }

  // From the builder's own area while it lasts (the blocks of every signing
  // request fit in it), from the heap after that: no allocation per block
  // on the common requests. The area starts zeroed and no byte of it is
  // handed out twice.
  MutableBytes take(std::uint32_t size) {
    if (size <= area_.size() - area_used_) {
      MutableBytes bytes(area_.data() + area_used_, size);
      area_used_ += size;
      return bytes;
    }
    return owned_.emplace_back(size, 0);
  }

  static constexpr std::size_t kAreaSize = 256;

  request_descriptor d_;
  std::array<std::uint8_t, kAreaSize> area_{};
  std::size_t area_used_ = 0;
  std::list<std::vector<std::uint8_t>> owned_;
  bool overflow_ = false;
};

}  // namespace quillon::wire::detail
