#pragma once
// A vendor request with one input, as the channel's tests send it.

#include "wire/encoder_core.hpp"
#include "wire/request.hpp"

#include <cstdint>
#include <stdexcept>
#include <string_view>

namespace quillon::testing {

inline wire::HsmRequest request_with_input(std::uint16_t opcode, std::string_view input,
                                           std::uint16_t output_length = 256) {
  wire::request_descriptor descriptor;
  descriptor.opcode = opcode;
  descriptor.input_count = 1;
  descriptor.input_buffers[0] = std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
  descriptor.input_sizes[0] = static_cast<std::uint32_t>(input.size());
  descriptor.input_length = static_cast<std::uint16_t>(input.size());
  descriptor.output_count = 1;
  descriptor.output_sizes[0] = output_length;
  descriptor.output_length = output_length;
  auto request = wire::HsmRequest::from_qox2_fn(wire::BodySecrecy::Plain, [&](wire::encoded_request* out) {
    return wire::brel_ondrel_cli_send_daemon(&descriptor, 0, 0, out);
  });
  if (!request) throw std::runtime_error(request.error().to_string());
  return std::move(*request);
}

}  // namespace quillon::testing
