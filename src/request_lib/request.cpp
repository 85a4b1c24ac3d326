/*
 * Collects the input and output buffers of a request in a descriptor, then serializes it and, in
 * direct mode, passes it to the calling thread's transport. Inputs and outputs are numbered in the
 * order they are added, and reply_ holds the storage behind each output under the same index.
 * Adding more than kMaxBuffers does not fail at once but sets a flag that makes send refuse the
 * request. Everything must therefore be added, and the lengths summed, before send.
 */
#include "request_lib/request.hpp"

#include "request_lib/common_values.hpp"
#include "support/secure_wipe.hpp"
#include "wire/return_values.hpp"

#include <algorithm>
#include <utility>

namespace quillon::request_lib {
namespace {

// Empty until a ScopedDirectTransport fills it; each thread has its own, so a transport installed
// on one thread is not seen by another.
thread_local DirectTransport direct_transport;

}  // namespace

ScopedDirectTransport::ScopedDirectTransport(DirectTransport transport)
    : previous_(std::exchange(direct_transport, std::move(transport))) {}

// Puts back the transport that was active before, so nested scopes work if they end in reverse
// order on the thread that created them.
ScopedDirectTransport::~ScopedDirectTransport() {
  direct_transport = std::move(previous_);
}

// Without a NUL, find returns the largest size_t and the other bounds decide. A text of a, b, NUL,
// c with limit 8 counts 2.
std::size_t counted_length(std::string_view text, std::size_t limit) {
  return std::min(text.find('\0'), std::min(text.size(), limit));
}

Request::Request(std::uint16_t opcode, std::uint32_t masked_session, std::uint32_t timeout, std::uint16_t sub_type) {
  d_.opcode = opcode;
  d_.session_handle = masked_session;
  d_.reserved_word = timeout;
  d_.sub_type = sub_type;
}

Request::~Request() {
  for (auto& bytes : owned_) support::secure_wipe(bytes.data(), bytes.size());
}

// The returned view stays valid while further blocks are added, because the list never moves its
// vectors. It can be filled up to send.
MutableBytes Request::block(std::uint32_t size, std::uint32_t valid) {
  auto& bytes = owned_.emplace_back(size, 0);
  input(bytes, size, valid);
  return bytes;
}

MutableBytes Request::parameter_block(std::uint32_t size, std::uint32_t flags, bool with_session) {
  auto out = block(size);
  put_be32(out, 8, flags);
  if (with_session) put_be32(out, 12, d_.session_handle);
  return out;
}

MutableBytes Request::copy(Bytes bytes, std::uint32_t size, std::uint32_t valid) {
  auto out = block(size, valid);
  std::copy_n(bytes.begin(), std::min<std::size_t>(bytes.size(), size), out.begin());
  return out;
}

MutableBytes Request::be32_input(std::uint32_t value) {
  auto out = block(4);
  put_be32(out, 0, value);
  return out;
}

void Request::input(Bytes bytes, std::uint32_t valid) {
  input(bytes, static_cast<std::uint32_t>(bytes.size()), valid);
}

// At the limit the descriptor is left unchanged and the flag is set, so callers need not test
// every addition.
void Request::input(Bytes bytes, std::uint32_t size, std::uint32_t valid) {
  if (d_.input_count == kMaxBuffers) {
    overflow_ = true;
    return;
  }
  d_.input_buffers[d_.input_count] = bytes;
  d_.input_sizes[d_.input_count] = size;
  d_.input_valid_sizes[d_.input_count] = valid;
  ++d_.input_count;
}

std::span<std::uint8_t> Request::output(std::uint32_t size, std::uint32_t valid) {
  auto& bytes = owned_.emplace_back(size, 0);
  output(std::span<std::uint8_t>(bytes), size, valid);
  return bytes;
}

void Request::output(const OptOut& area, std::uint32_t size, std::uint32_t valid) {
  if (d_.output_count == kMaxBuffers) {
    overflow_ = true;
    return;
  }
  // The reply area is clipped to the storage that exists, while the declared size below stays as
  // asked. A null area keeps an empty span at its index.
  if (area) reply_[d_.output_count] = area->first(std::min<std::size_t>(area->size(), size));
  d_.output_sizes[d_.output_count] = size;
  d_.output_valid_sizes[d_.output_count] = valid;
  ++d_.output_count;
}

// Adds up declared sizes, padding included, not the valid sizes.
std::uint32_t Request::inputs_total() const {
  std::uint32_t total = 0;
  for (std::size_t i = 0; i < d_.input_count; ++i) total += d_.input_sizes[i];
  return total;
}

std::uint32_t Request::outputs_total() const {
  std::uint32_t total = 0;
  for (std::size_t i = 0; i < d_.output_count; ++i) total += d_.output_sizes[i];
  return total;
}

void Request::sum_params() {
  d_.param1 = d_.input_length = static_cast<std::uint16_t>(inputs_total());
  d_.param2 = d_.output_length = static_cast<std::uint16_t>(outputs_total());
}

namespace {

// Requires an installed transport and a packet already built, since the header pointer is
// dereferenced. The body is wiped whatever code comes back.
std::uint32_t transport_call(encoded_request& packet, std::span<const std::span<std::uint8_t>> outputs,
                             std::uint32_t request_mode, std::uint32_t& result, std::uint32_t& request_id) {
  DirectCall call{*packet.header, packet.body, packet.header->req_type, request_mode, outputs, result, request_id};
  const std::uint32_t code = direct_transport(call);
  // The body may carry a password.
  support::secure_wipe(packet.body.data(), packet.body.size());
  return code;
}

}  // namespace

// A given packet is just filled and nothing is transmitted. Without packet or transport the
// serializer gets a null packet and its answer is returned.
std::uint32_t Request::send(encoded_request* packet, std::uint8_t req_type, std::uint32_t request_mode) {
  if (overflow_) return codes::ONDREL_INVALID_MSG;
  if (packet != nullptr || !direct_transport) return brel_ondrel_cli_send_daemon(&d_, operation_, req_type, packet);
  encoded_request built{};
  if (auto code = brel_ondrel_cli_send_daemon(&d_, operation_, req_type, &built)) return code;
  return transport_call(built, std::span(reply_).first(d_.output_count), request_mode, result_, request_id_);
}

// The size checks use the outputs declared so far, so those must be added before this call. The
// sums come after the attestation output so that they include it.
std::uint32_t Request::send_attested(const OptOut& destination, std::uint8_t req_type, std::uint32_t request_mode) {
  const std::uint32_t output_size = outputs_total();
  if (output_size > kMaxAttestedOutput) return codes::ERR_INPUT_TOO_BIG;
  if (!destination || destination->size() < output_size + kAttestation) return codes::ERR_BUFFER_TOO_SMALL;
  output(destination, kAttestation);
  d_.request_flag = 1;
  sum_params();
  return send(nullptr, req_type, request_mode);
}

DirectReply send_direct(const std::function<std::uint32_t(encoded_request*)>& encoder,
                        std::span<const std::span<std::uint8_t>> outputs, std::uint32_t request_mode) {
  DirectReply reply;
  if (!direct_transport) {
    reply.code = encoder(nullptr);
    return reply;
  }
  encoded_request built{};
  reply.code = encoder(&built);
  if (reply.code == 0) reply.code = transport_call(built, outputs, request_mode, reply.result, reply.request_id);
  return reply;
}

// A missing or shorter than 4-byte output 0 counts as success.
std::uint32_t Request::status(std::uint32_t code) const {
  if (code != 0) return code;
  if (result_ != 0) return result_;
  const auto header = reply_[0];
  return header.size() >= 4 ? get_be32(header, 0) : 0;
}

}  // namespace quillon::request_lib
