#include "request_lib/cloning.hpp"

#include "request_lib/common_values.hpp"
#include "wire/encoders/trust_anchor.hpp"
#include "wire/return_values.hpp"

namespace quillon::request_lib {
namespace {

using codes::ERR_INPUT_TOO_BIG;
using codes::ERR_INVALID_INPUT_PARAMS;
using request_lib::mask_session;
using request_lib::Request;

constexpr std::uint16_t kCertificateSubType = 9;

Request certificate_request(std::uint16_t opcode, std::uint32_t session) {
  return Request(opcode, mask_session(session), request_lib::kManagementTimeout, kCertificateSubType);
}

// Certificate commands carry their numbers in param1 and param2.
void numbers(Request& request, std::uint16_t param1, std::uint16_t param2) {
  auto& d = request.descriptor();
  d.param1 = param1;
  d.param2 = param2;
  d.input_length = static_cast<std::uint16_t>(request.inputs_total());
  d.output_length = static_cast<std::uint16_t>(request.outputs_total());
}

std::size_t cloning_input_size(const OptBytes& bytes) {
  return bytes ? bytes->size() : 0;
}

}  // namespace

std::uint32_t Qox2CloneMethodCommon(std::uint32_t session, std::uint32_t partition, std::uint16_t opcode, OptBytes data,
                                    OptBytes second, OptOut out, std::uint32_t* capacity) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (capacity == nullptr) return kInvalidInput;
    if (cloning_input_size(data) > request_lib::kMaxManagementInput) return ERR_INPUT_TOO_BIG;
    const std::uint32_t masked = mask_session(session);
    Request request(opcode, masked);
    auto block = request.parameter_block(28);
    block[16] = static_cast<std::uint8_t>(request_lib::partition_of(masked, partition));
    put_be32(block, 20, static_cast<std::uint32_t>(cloning_input_size(data)));
    if (data && !data->empty()) request.input(*data);
    if (second && !second->empty()) {
      request.be32_input(static_cast<std::uint32_t>(second->size()));
      request.input(*second);
    }
    if (request.inputs_total() > request_lib::kMaxManagementInput) return ERR_INPUT_TOO_BIG;
    auto answer = request.output(20);
    if (out && *capacity != 0) request.output(out, *capacity);
    request.sum_params();
    const std::uint32_t status = request.status(request.send(nullptr));
    if (status != 0 && status != kResultSize) return status;
    const std::uint32_t required = get_be32(answer, 16);
    const bool small = *capacity < required;
    *capacity = required;
    if (small) return status == 0 ? codes::ERR_BUFFER_TOO_SMALL : status;
    return status;
  });
}

std::uint32_t Qox2CloneSourceInit(std::uint32_t session, OptOut out, std::uint32_t* capacity) {
  return Qox2CloneMethodCommon(session, 0, 80, std::nullopt, std::nullopt, out, capacity);
}
std::uint32_t Qox2Clone2SourceInit(std::uint32_t session, std::uint32_t partition, OptBytes second, OptOut out,
                                   std::uint32_t* capacity) {
  return Qox2CloneMethodCommon(session, partition, 80, std::nullopt, second, out, capacity);
}
std::uint32_t Qox2CloneTargetInit(std::uint32_t session, OptBytes data, OptOut out, std::uint32_t* capacity) {
  return Qox2CloneMethodCommon(session, 0, 81, data, std::nullopt, out, capacity);
}
std::uint32_t Qox2Clone2TargetInit(std::uint32_t session, std::uint32_t partition, OptBytes data, OptBytes second,
                                   OptOut out, std::uint32_t* capacity) {
  return Qox2CloneMethodCommon(session, partition, 81, data, second, out, capacity);
}
std::uint32_t Qox2CloneSourceStage1(std::uint32_t session, OptBytes data, OptOut out, std::uint32_t* capacity) {
  return Qox2CloneMethodCommon(session, 0, 82, data, std::nullopt, out, capacity);
}
std::uint32_t Qox2CloneTargetStage1(std::uint32_t session, OptBytes data, OptOut out, std::uint32_t* capacity) {
  return Qox2CloneMethodCommon(session, 0, 83, data, std::nullopt, out, capacity);
}
std::uint32_t Qox2Clone2SourceStage1(std::uint32_t session, std::uint32_t partition, OptBytes data, OptOut out,
                                     std::uint32_t* capacity) {
  return Qox2CloneMethodCommon(session, partition, 82, data, std::nullopt, out, capacity);
}
std::uint32_t Qox2Clone2TargetStage1(std::uint32_t session, std::uint32_t partition, OptBytes data, OptOut out,
                                     std::uint32_t* capacity) {
  return Qox2CloneMethodCommon(session, partition, 83, data, std::nullopt, out, capacity);
}

std::uint32_t Qox2CertAuthSecureBoot(OptBytes data) {
  return request_lib::guarded([&]() -> std::uint32_t {
    Request request(1, 0, request_lib::kManagementTimeout, kCertificateSubType);
    put_be32(request.block(24), 16, static_cast<std::uint32_t>(cloning_input_size(data)));
    if (data) request.input(*data);
    request.output(16);
    numbers(request, 0, 0);
    return request.status(request.send(nullptr));
  });
}

std::uint32_t Qox2StoreCert(std::uint32_t session, std::uint32_t type, ByteSpan data) {
  return request_lib::send_direct(
             [&](encoded_request* packet) { return Qox2StoreCert2(session, type, data, 0, 0, packet); })
      .code_or_result();
}

std::uint32_t Qox2RotateCert(std::uint32_t session, std::uint16_t kind, OptBytes a, OptBytes b, OptBytes c,
                             std::uint32_t word) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (!a || !b || !c || a->empty() || b->empty() || c->empty() || (kind != 32 && kind != 4)) return kInvalidInput;
    if (a->size() + b->size() + c->size() + 40 > request_lib::kMaxManagementInput) return ERR_INPUT_TOO_BIG;
    auto request = certificate_request(2, session);
    auto block = request.block(40);
    put_be16(block, 20, kind);
    put_be32(block, 24, word);
    put_be32(block, 28, static_cast<std::uint32_t>(a->size()));
    put_be32(block, 32, static_cast<std::uint32_t>(b->size()));
    put_be32(block, 36, static_cast<std::uint32_t>(c->size()));
    request.input(*a);
    request.input(*b);
    request.input(*c);
    numbers(request, 0, 255);
    return request.code_or_result(request.send(nullptr));
  });
}

std::uint32_t Qox2GetCertReq(std::uint32_t session, std::uint32_t type, OptOut buffer, std::uint32_t* capacity) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (type != 2 && type != 8) return kInvalidInput;
    if (capacity == nullptr) return ERR_INVALID_INPUT_PARAMS;
    auto request = certificate_request(3, session);
    auto length = request.output(4);
    request.output(buffer, *capacity);
    numbers(request, 0, static_cast<std::uint16_t>(type));
    if (auto result = request.code_or_result(request.send(nullptr))) return result;
    *capacity = get_be32(length, 0);
    return 0;
  });
}

std::uint32_t Qox2GetCert(std::uint32_t session, std::uint32_t type, ReplyBuffer buffer,
                          const std::uint32_t* capacity) {
  return request_lib::send_direct(
             [&](encoded_request* packet) { return Qox2GetCert2(session, type, buffer, capacity, 0, nullptr, packet); })
      .code_or_result();
}

std::uint32_t Qox2GetCertWithArgs(const get_cert_record* record) {
  if (record == nullptr) return codes::ERR_INVALID_ARGUMENTS;
  return Qox2GetCert(record->session, record->type, record->buffer, record->capacity);
}

std::uint32_t Qox2GetSourceRandom(std::uint32_t session, std::uint8_t selector, OptOut buffer) {
  return request_lib::guarded([&]() -> std::uint32_t {
    auto request = certificate_request(5, session);
    request.output(buffer, 64);
    numbers(request, selector, 0);
    return request.code_or_result(request.send(nullptr));
  });
}

std::uint32_t Qox2ValidateCert(std::uint32_t session, std::uint8_t selector, OptBytes certificate,
                               std::uint32_t certificate_length, OptBytes input64, OptBytes second, OptOut output64,
                               OptOut out, std::uint32_t* capacity) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if ((certificate_length != 0 && !certificate) || (out && capacity == nullptr)) return ERR_INVALID_INPUT_PARAMS;
    if (certificate && certificate->size() < certificate_length) return ERR_INVALID_INPUT_PARAMS;
    auto request = certificate_request(6, session);
    std::uint16_t presence = 0;
    request.be32_input(certificate_length);
    request.input(certificate.value_or(ByteSpan{}), certificate_length, 0);
    if (input64) {
      request.input(*input64, 64, 0);
      presence |= 1;
    }
    if (second) {
      request.be32_input(static_cast<std::uint32_t>(second->size()));
      request.input(*second);
      presence |= 2;
    }
    if (output64) {
      request.output(output64, 64);
      presence |= 4;
    }
    std::span<std::uint8_t> length;
    if (out) {
      length = request.output(4);
      request.output(out, *capacity);
      presence |= 8;
    }
    numbers(request, selector, presence);
    if (auto result = request.code_or_result(request.send(nullptr))) return result;
    if (capacity != nullptr && !length.empty()) *capacity = get_be32(length, 0);
    return 0;
  });
}

std::uint32_t Qox2SourceKeyExchange(std::uint32_t session, std::uint8_t selector, OptOut buffer,
                                    std::uint32_t* capacity) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (!buffer || capacity == nullptr) return ERR_INVALID_INPUT_PARAMS;
    auto request = certificate_request(7, session);
    auto length = request.output(4);
    request.output(buffer, *capacity);
    numbers(request, selector, 0);
    if (auto result = request.code_or_result(request.send(nullptr))) return result;
    *capacity = get_be32(length, 0);
    return 0;
  });
}

std::uint32_t Qox2TargetKeyExchange(std::uint32_t session, std::uint8_t selector, OptBytes data) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (!data) return ERR_INVALID_INPUT_PARAMS;
    auto request = certificate_request(8, session);
    request.input(*data);
    numbers(request, selector, 0);
    return request.code_or_result(request.send(nullptr));
  });
}

std::uint32_t Qox2CertAuthPeerCertVerify(std::uint32_t session, OptBytes certificate, std::uint8_t option, OptOut out,
                                         std::uint32_t* capacity) {
  return request_lib::guarded([&]() -> std::uint32_t {
    if (!certificate || certificate->empty() || !out || capacity == nullptr) return ERR_INVALID_INPUT_PARAMS;
    auto request = certificate_request(0, session);
    auto block = request.block(28);
    put_be32(block, 20, static_cast<std::uint32_t>(certificate->size()));
    block[24] = option;
    request.input(*certificate);
    auto answer = request.output(20);
    request.output(out, *capacity);
    numbers(request, 0, 0);
    const std::uint32_t status = request.status(request.send(nullptr));
    if (status == 0 || status == kResultSize) *capacity = get_be32(answer, 12);
    return status;
  });
}

std::uint32_t Qox2RotateMaskingKey(std::uint32_t session) {
  return request_lib::guarded([&]() -> std::uint32_t {
    Request request(83, mask_session(session));
    request.parameter_block(28, 1);
    request.sum_params();
    return request.code_or_result(request.send(nullptr));
  });
}

}  // namespace quillon::request_lib
