#include "request_lib/wrap.hpp"

#include "request_lib/wrapped_templates.hpp"
#include "wire/byte_order.hpp"
#include "wire/return_values.hpp"

#include <array>

namespace quillon::request_lib {
namespace {

constexpr std::uint32_t kNoHash = 255;

std::uint32_t wrap(std::uint32_t session, std::uint64_t handle_a, std::uint64_t handle_b, const OptBytes& iv,
                   std::uint32_t mechanism, const OptOut& output, std::uint32_t* capacity, std::uint8_t direct) {
  return Qox2WrapWithTemplateCommon(session, direct, mechanism, kNoHash, iv, handle_a, handle_b, output, capacity,
                                    nullptr);
}

std::uint32_t export_with_value(std::uint32_t session, std::uint64_t handle_b, std::uint64_t handle_a,
                                const OptOut& output, std::uint32_t* capacity, std::uint64_t iv_value) {
  std::array<std::uint8_t, 8> iv{};
  put_be64(iv, 0, iv_value);
  return wrap(session, handle_a, handle_b, ByteSpan(iv), kPadWrap, output, capacity, 1);
}

}  // namespace

std::uint32_t Qox2WrapKey(std::uint32_t session, std::uint64_t handle_a, std::uint64_t handle_b, OptOut output,
                          std::uint32_t* capacity) {
  return wrap(session, handle_a, handle_b, ByteSpan(wrap_iv), kPadWrap, output, capacity, 0);
}

std::uint32_t Qox2WrapKey2(std::uint32_t session, std::uint64_t handle_a, std::uint64_t handle_b, OptBytes iv,
                           std::uint32_t mechanism, OptOut output, std::uint32_t* capacity) {
  return wrap(session, handle_a, handle_b, iv, mechanism, output, capacity, 0);
}

std::uint32_t Qox2WrapKey3(std::uint32_t session, std::uint64_t handle_a, std::uint64_t handle_b, OptBytes iv,
                           std::uint32_t mechanism, std::uint32_t /*ignored*/, OptOut output, std::uint32_t* capacity) {
  return wrap(session, handle_a, handle_b, iv, mechanism, output, capacity, 0);
}

std::uint32_t Qox2WrapKeyNew(std::uint32_t session, std::uint64_t handle_a, std::uint64_t handle_b, OptBytes iv,
                             std::uint32_t mechanism, std::uint32_t /*ignored*/, OptOut output, std::uint32_t* capacity,
                             std::uint8_t direct_flag) {
  return wrap(session, handle_a, handle_b, iv, mechanism, output, capacity, direct_flag);
}

std::uint32_t Qox2WrapKey4(std::uint32_t session, std::uint64_t handle_a, std::uint64_t handle_b, OptBytes iv,
                           std::uint32_t mechanism, std::uint32_t ignored, OptOut output, std::uint32_t* capacity,
                           std::uint8_t direct_flag) {
  return Qox2WrapKeyNew(session, handle_a, handle_b, iv, mechanism, ignored, output, capacity, direct_flag);
}

std::uint32_t Qox2ExportWrapKey(std::uint32_t session, std::uint64_t handle_a, std::uint64_t handle_b, OptBytes iv,
                                std::uint32_t mechanism, std::uint32_t ignored, OptOut output, std::uint32_t* capacity,
                                std::uint8_t direct_flag) {
  return Qox2WrapKeyNew(session, handle_a, handle_b, iv, mechanism, ignored, output, capacity, direct_flag);
}

std::uint32_t Qox2ExportKey(std::uint32_t session, OptBytes iv, std::uint32_t mechanism, std::uint64_t handle_a,
                            std::uint64_t handle_b, OptOut output, std::uint32_t* capacity) {
  return wrap(session, handle_a, handle_b, iv, mechanism, output, capacity, 1);
}

std::uint32_t Qox2ExportPrivateKey(std::uint32_t session, std::uint64_t handle_b, std::uint64_t handle_a, OptOut output,
                                   std::uint32_t* capacity, std::uint64_t iv_value) {
  return export_with_value(session, handle_b, handle_a, output, capacity, iv_value);
}

std::uint32_t Qox2ExportSymmetricKey(std::uint32_t session, std::uint64_t handle_b, std::uint64_t handle_a,
                                     OptOut output, std::uint32_t* capacity, std::uint64_t iv_value) {
  return export_with_value(session, handle_b, handle_a, output, capacity, iv_value);
}

std::uint32_t Qox2WrapKeyExtended(std::uint32_t session, std::uint64_t value_a, std::uint64_t value_b,
                                  std::uint32_t value_c, std::uint32_t /*flags*/, OptOut output,
                                  std::uint32_t* capacity, const WrapExtendedParameters* parameters,
                                  encoded_request* packet) {
  if (capacity == nullptr) return codes::ERR_INVALID_INPUT_PARAMS;
  const std::uint64_t room = *capacity;
  const auto encode = [&](encoded_request* into) {
    return Qox2WrapWithTemplateExtended(session, 0, value_c, value_a, value_b,
                                        output ? ReplyBuffer::Given : ReplyBuffer::Absent, &room, parameters, into);
  };
  if (packet != nullptr) return encode(packet);
  return request_lib::send_direct(encode).code_or_result();
}

std::uint32_t Qox2WrapWithTemplateCommon(std::uint32_t session, std::uint8_t direct_flag, std::uint32_t mechanism,
                                         std::uint32_t word, OptBytes iv, std::uint64_t handle_a,
                                         std::uint64_t handle_b, OptOut output, std::uint32_t* capacity,
                                         encoded_request* packet) {
  if (capacity == nullptr) return codes::ERR_INVALID_INPUT_PARAMS;
  const std::uint64_t room = *capacity;
  const auto encode = [&](encoded_request* into) {
    return Qox2WrapKey5(session, handle_a, handle_b, iv, mechanism, word,
                        output ? ReplyBuffer::Given : ReplyBuffer::Absent, &room, direct_flag, into);
  };
  if (packet != nullptr) return encode(packet);
  std::vector<std::span<std::uint8_t>> outputs{std::span<std::uint8_t>{}};
  if (output) outputs.push_back(output->first(std::min<std::size_t>(output->size(), room)));
  return request_lib::send_direct(encode, outputs).code_or_result();
}

std::uint32_t Qox2WrapCommon(std::uint32_t session, std::uint32_t mechanism, std::uint32_t word, OptBytes iv,
                             std::uint64_t handle_a, std::uint64_t handle_b, OptOut output, std::uint32_t* capacity,
                             encoded_request* packet) {
  return Qox2WrapWithTemplateCommon(session, 1, mechanism, word, iv, handle_a, handle_b, output, capacity, packet);
}

}  // namespace quillon::request_lib
