#pragma once
// Shared by the symmetric and asymmetric encoder implementations: the
// request shape of the crypto commands (sub-type 4, reserved word 10, the
// DMA mode in the opcode, valid sizes equal to sizes, the key handle as an
// 8-byte big-endian input and in the body's key handle). Not part of the
// module's interface.

#include "wire/encoders/arguments.hpp"
#include "wire/encoders/request_builder.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace quillon::wire::detail {

class CryptoRequest {
 public:
  static constexpr std::uint32_t kReservedWord = 10;
  static constexpr std::uint16_t kSubType = 4;

  // `fixed_opcode`: the opcode is sent as given, without the DMA mode.
  CryptoRequest(std::uint16_t base_opcode, std::uint32_t session, std::uint64_t key_handle, bool fixed_opcode = false)
      : builder_(fixed_opcode ? base_opcode : static_cast<std::uint16_t>(base_opcode | (global_dma_mode << 7)),
                 mask_session(session), kReservedWord, kSubType) {
    auto& d = builder_.descriptor();
    d.dma_mode = global_dma_mode;
    d.key_handle = key_handle;
    put_be64(key_bytes_, 0, key_handle);
  }

  void key_input() { builder_.input(key_bytes_, 8); }
  // An input of the caller's bytes (absent: an empty input).
  void input(const OptBytes& data) {
    if (data) {
      builder_.input(*data, static_cast<std::uint32_t>(data->size()));
    } else {
      builder_.input(ByteSpan{}, 0);
    }
  }
  void input(ByteSpan data) { builder_.input(data, static_cast<std::uint32_t>(data.size())); }
  // An input of `size` bytes without bytes: the serializer refuses it.
  void absent_input(std::uint32_t size) { builder_.input(ByteSpan{}, size, size); }
  // A big-endian 64-bit value as an 8-byte input.
  void be64_input(std::uint64_t value) { put_be64(builder_.block(8, 8), 0, value); }
  // A zero-filled area of `size` bytes starting with the source bytes.
  void area_input(ByteSpan source, std::uint32_t size, std::uint32_t valid) { builder_.padded(source, size, valid); }

  void output(std::uint32_t size) { builder_.output(size, size); }
  void output(std::uint32_t size, std::uint32_t valid) { builder_.output(size, valid); }
  std::uint32_t outputs_total() const { return builder_.outputs_total(); }
  std::uint32_t inputs_total() const { return builder_.inputs_total(); }

  void set_params(std::uint16_t param1, std::uint16_t param2, std::uint32_t input_length, std::uint32_t output_length) {
    auto& d = builder_.descriptor();
    d.param1 = param1;
    d.param2 = param2;
    d.input_length = static_cast<std::uint16_t>(input_length);
    d.output_length = static_cast<std::uint16_t>(output_length);
  }

  std::uint32_t send(encoded_request* record, std::uint8_t request_flag) {
    builder_.descriptor().request_flag = request_flag;
    return builder_.send(record);
  }

 private:
  RequestBuilder builder_;
  std::array<std::uint8_t, 8> key_bytes_{};
};

}  // namespace quillon::wire::detail
