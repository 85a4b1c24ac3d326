#pragma once
// The request library's cloning stages (opcodes 80 to 83), the certificate
// exchange commands (sub-type 9) and the masking-key rotation (83).

#include "request_lib/request.hpp"
#include "request_lib/wire_names.hpp"
#include "wire/encoders/arguments.hpp"

#include <cstdint>

namespace quillon::request_lib {

std::uint32_t Qox2CloneMethodCommon(std::uint32_t session, std::uint32_t partition, std::uint16_t opcode, OptBytes data,
                                    OptBytes second, OptOut out, std::uint32_t* capacity);
std::uint32_t Qox2CloneSourceInit(std::uint32_t session, OptOut out, std::uint32_t* capacity);
std::uint32_t Qox2Clone2SourceInit(std::uint32_t session, std::uint32_t partition, OptBytes second, OptOut out,
                                   std::uint32_t* capacity);
std::uint32_t Qox2CloneTargetInit(std::uint32_t session, OptBytes data, OptOut out, std::uint32_t* capacity);
std::uint32_t Qox2Clone2TargetInit(std::uint32_t session, std::uint32_t partition, OptBytes data, OptBytes second,
                                   OptOut out, std::uint32_t* capacity);
std::uint32_t Qox2CloneSourceStage1(std::uint32_t session, OptBytes data, OptOut out, std::uint32_t* capacity);
std::uint32_t Qox2CloneTargetStage1(std::uint32_t session, OptBytes data, OptOut out, std::uint32_t* capacity);
std::uint32_t Qox2Clone2SourceStage1(std::uint32_t session, std::uint32_t partition, OptBytes data, OptOut out,
                                     std::uint32_t* capacity);
std::uint32_t Qox2Clone2TargetStage1(std::uint32_t session, std::uint32_t partition, OptBytes data, OptOut out,
                                     std::uint32_t* capacity);

std::uint32_t Qox2CertAuthSecureBoot(OptBytes data);
std::uint32_t Qox2StoreCert(std::uint32_t session, std::uint32_t type, ByteSpan data);
std::uint32_t Qox2RotateCert(std::uint32_t session, std::uint16_t kind, OptBytes a, OptBytes b, OptBytes c,
                             std::uint32_t word);
std::uint32_t Qox2GetCertReq(std::uint32_t session, std::uint32_t type, OptOut buffer, std::uint32_t* capacity);
std::uint32_t Qox2GetCert(std::uint32_t session, std::uint32_t type, ReplyBuffer buffer, const std::uint32_t* capacity);
struct get_cert_record {
  std::uint32_t session = 0;
  std::uint32_t type = 0;
  ReplyBuffer buffer = ReplyBuffer::Absent;
  const std::uint32_t* capacity = nullptr;
  std::uint32_t flags = 0;
};
std::uint32_t Qox2GetCertWithArgs(const get_cert_record* record);
std::uint32_t Qox2GetSourceRandom(std::uint32_t session, std::uint8_t selector, OptOut buffer);
std::uint32_t Qox2ValidateCert(std::uint32_t session, std::uint8_t selector, OptBytes certificate,
                               std::uint32_t certificate_length, OptBytes input64, OptBytes second, OptOut output64,
                               OptOut out, std::uint32_t* capacity);
std::uint32_t Qox2SourceKeyExchange(std::uint32_t session, std::uint8_t selector, OptOut buffer,
                                    std::uint32_t* capacity);
std::uint32_t Qox2TargetKeyExchange(std::uint32_t session, std::uint8_t selector, OptBytes data);
std::uint32_t Qox2CertAuthPeerCertVerify(std::uint32_t session, OptBytes certificate, std::uint8_t option, OptOut out,
                                         std::uint32_t* capacity);
std::uint32_t Qox2RotateMaskingKey(std::uint32_t session);

}  // namespace quillon::request_lib
