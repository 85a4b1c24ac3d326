/*
 * Encodes the commands that store, remove and read certificates. An encoder first checks the
 * class, slot and related arguments, then builds one request in a fixed order: the two leading
 * inputs, the certificate or the reply outputs, the descriptor parameters, and last the send with
 * the caller's record. The descriptor copies its lengths from the builder's running totals, so it
 * has to be filled once the inputs and outputs are complete. A refused argument returns before a
 * request builder exists.
 */
#include "wire/encoders/trust_anchor.hpp"

#include "wire/encoders/request_builder.hpp"

namespace quillon::wire {
namespace {

using codes::RET_INVALID_INPUT;
using detail::mask_session;
using detail::RequestBuilder;

constexpr std::uint32_t kReservedWord = 120;
constexpr std::uint16_t kCertificateSubType = 9;

// The two leading inputs: a word holding 8, then slot and a second word.
void add_slot_inputs(RequestBuilder& request, std::uint32_t slot, std::uint32_t second) {
  // The 8 matches the length of the block that follows it.
  put_be32(request.block(4), 0, 8);
  auto slot_block = request.block(8);
  put_be32(slot_block, 0, slot);
  put_be32(slot_block, 4, second);
}

// The trust anchor lives in slot 1 or 2 with a version; the other classes
// the store command takes have neither.
bool storable(std::uint32_t certificate_class, std::uint32_t slot, std::uint32_t version) {
  // Class 128 with slot 2 and version 1 passes; with version 0 it is refused.
  if (certificate_class == kTrustAnchorCertificateClass) return valid_trust_anchor_slot(slot) && version != 0;
  const bool other = certificate_class == 2 || certificate_class == 4 || certificate_class == 8 ||
                     certificate_class == 32 || certificate_class == 64;
  // A slot or version given with these classes is refused rather than ignored: class 4 with slot 1
  // fails.
  return other && slot == 0 && version == 0;
}

// Call this after the last input or output has been added: a block added later would be missing
// from both lengths.
void set_certificate_params(RequestBuilder& request, std::uint32_t certificate_class = kTrustAnchorCertificateClass) {
  auto& d = request.descriptor();
  d.param1 = 0;
  d.param2 = static_cast<std::uint16_t>(certificate_class);
  d.input_length = static_cast<std::uint16_t>(request.inputs_total());
  d.output_length = static_cast<std::uint16_t>(request.outputs_total());
}

}  // namespace

std::uint32_t Qox2StoreCert2(std::uint32_t session, std::uint32_t certificate_class, ByteSpan certificate,
                             std::uint32_t slot, std::uint32_t version, encoded_request* record) {
  return detail::guarded([&]() -> std::uint32_t {
    if (!storable(certificate_class, slot, version)) return RET_INVALID_INPUT;
    RequestBuilder request(2, mask_session(session), kReservedWord, kCertificateSubType);
    add_slot_inputs(request, slot, version);
    request.input(certificate);
    set_certificate_params(request, certificate_class);
    return request.send(record);
  });
}

std::uint32_t Qox2RemoveCert(std::uint32_t session, std::uint32_t certificate_class, std::uint32_t slot,
                             encoded_request* record) {
  return detail::guarded([&]() -> std::uint32_t {
    if (certificate_class != kTrustAnchorCertificateClass || !valid_trust_anchor_slot(slot)) return RET_INVALID_INPUT;
    RequestBuilder request(9, mask_session(session), kReservedWord, kCertificateSubType);
    // The second word carries the version in a store; a removal names only the slot and sends 0
    // there.
    add_slot_inputs(request, slot, 0);
    set_certificate_params(request);
    return request.send(record);
  });
}

std::uint32_t Qox2GetCertCommon(std::uint32_t session, std::uint32_t certificate_class, ReplyBuffer certificate_buffer,
                                const std::uint32_t* certificate_buffer_size, std::uint32_t slot,
                                const std::uint32_t* result_pointer, std::uint32_t flags, encoded_request* record) {
  return detail::guarded([&]() -> std::uint32_t {
    constexpr std::uint32_t kFlagBit1 = 2;
    bool readable = false;
    if (certificate_class == kTrustAnchorCertificateClass) {
      // The result pointer is only tested for null here and never read.
      readable = valid_trust_anchor_slot(slot) && result_pointer != nullptr && (flags & kFlagBit1) == 0;
    } else if (certificate_class == 1 || certificate_class == 2 || certificate_class == 4 || certificate_class == 8 ||
               certificate_class == 16 || certificate_class == 32 || certificate_class == 64) {
      // Flags value 2 is accepted for class 2 alone; class 4 with the same value is refused.
      readable = slot == 0 && result_pointer == nullptr && ((flags & kFlagBit1) == 0 || certificate_class == 2);
    }
    if (!readable) return RET_INVALID_INPUT;
    // This test comes after the class rules, so a call that breaks both gets RET_INVALID_INPUT. It
    // also guards the read of the size below.
    if (certificate_buffer == ReplyBuffer::Absent || certificate_buffer_size == nullptr) {
      return codes::ERR_INVALID_ARGUMENTS;
    }
    RequestBuilder request(4, mask_session(session), kReservedWord, kCertificateSubType);
    add_slot_inputs(request, slot, 0);
    request.output(4);
    request.output(4);
    request.output(*certificate_buffer_size);
    set_certificate_params(request, certificate_class);
    // Must follow set_certificate_params, which sets param1 to 0.
    request.descriptor().param1 = static_cast<std::uint16_t>(flags);
    return request.send(record);
  });
}

std::uint32_t Qox2GetCert2(std::uint32_t session, std::uint32_t certificate_class, ReplyBuffer certificate_buffer,
                           const std::uint32_t* certificate_buffer_size, std::uint32_t slot,
                           const std::uint32_t* result_pointer, encoded_request* record) {
  // With flags 0 the flag test passes for every class, so only class, slot and pointers decide.
  return Qox2GetCertCommon(session, certificate_class, certificate_buffer, certificate_buffer_size, slot,
                           result_pointer, 0, record);
}

}  // namespace quillon::wire
