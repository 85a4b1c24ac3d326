/*
 * Builds the requests that store, fetch and remove a trust anchor certificate in a slot, and
 * parses their replies. All three pass kTrustAnchorCertificateClass to the encoder, which selects
 * the kind of certificate acted on. Storing and removing check the slot before encoding and have
 * replies with nothing to extract beyond the header status. Fetching parses a length, a version
 * and the certificate bytes, and treats one particular firmware error as an empty slot.
 */
#include "wire/commands/mtls.hpp"

#include "error/variant_error_bodies.hpp"
#include "log/log.hpp"
#include "support/byte_reader.hpp"
#include "support/conversion.hpp"
#include "wire/commands/expected_try.hpp"
#include "wire/encoders/trust_anchor.hpp"

namespace quillon::wire::mtls {
namespace {

// Boxes the whole request error inside the provider's InternalError case, then wraps that in the
// operation's own error type. The original case survives only inside the box, so a caller that
// matches on the outer case sees an internal error even for a bad slot id.
template <class Target, class E>
Target boxed_as_provider_error(const E& error) {
  return Target(core::CommonProviderError(core::CommonProviderError::InternalError{core::box_error(error)}));
}

// The two big-endian words in front of the certificate bytes in a fetch reply.
struct TrustAnchorHead {
  std::uint32_t length = 0;
  std::uint32_t version = 0;
};

std::expected<TrustAnchorHead, support::ConversionError> read_head(support::ByteReader& reader) {
  TrustAnchorHead head;
  // The order of the reads is the wire layout. Bytes 00 00 00 04 00 00 00 07 give length 4 and
  // version 7, and leave the reader at the first certificate byte.
  QUILLON_TRY(head.length, reader.read_u32_be());
  QUILLON_TRY(head.version, reader.read_u32_be());
  return head;
}

}  // namespace

core::RegisterMtlsTrustAnchorError RegisterTrustAnchorRequestError::into_operation_error() const {
  return boxed_as_provider_error<core::RegisterMtlsTrustAnchorError>(*this);
}
core::ListMtlsTrustAnchorsError GetTrustAnchorRequestError::into_operation_error() const {
  return boxed_as_provider_error<core::ListMtlsTrustAnchorsError>(*this);
}
core::DeregisterMtlsTrustAnchorError DeregisterTrustAnchorRequestError::into_operation_error() const {
  return boxed_as_provider_error<core::DeregisterMtlsTrustAnchorError>(*this);
}

namespace register_trust_anchor_certificate {

std::expected<HsmRequest, RegisterTrustAnchorRequestError> create_request(std::uint32_t session_handle,
                                                                          std::vector<std::uint8_t> certificate,
                                                                          std::uint32_t slot, std::uint32_t version) {
  using E = RegisterTrustAnchorRequestError;
  // Refused here so that the caller gets the slot and the maximum in a case of its own; an encoder
  // refusal would arrive through E::from without them.
  if (!valid_trust_anchor_slot(slot)) return std::unexpected(E(E::InvalidSlotId{slot, kMaxSlotId}));
  log::trace(kLogTarget,
             "Creating store trust anchor request packet with trust anchor length: {} in slot: {} and version: {}",
             certificate.size(), slot, version);
  // The lambda captures by reference, and the certificate bytes belong to this function's by-value
  // parameter, so the encoder may use them only until this function returns.
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Plain, [&](encoded_request* record) {
    return Qox2StoreCert2(session_handle, kTrustAnchorCertificateClass, certificate, slot, version, record);
  });
  if (!request) return std::unexpected(E::from(request.error()));
  return std::move(*request);
}

FirmwareResult process_response(const HsmResponse& response) {
  return response.verify_header();
}

}  // namespace register_trust_anchor_certificate

namespace list_trust_anchor_certificates {

std::expected<HsmRequest, GetTrustAnchorRequestError> create_request(std::uint32_t session_handle, std::uint32_t slot) {
  log::trace(kLogTarget, "Creating get client authentication trust anchor request packet for slot_id: {}", slot);
  // Named locals because the encoder takes both values by address; they must stay in scope until
  // from_qox2_fn has returned.
  const std::uint32_t buffer_size = kReplyBufferSize;
  const std::uint32_t result = 0;
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Plain, [&](encoded_request* record) {
    return Qox2GetCert2(session_handle, kTrustAnchorCertificateClass, ReplyBuffer::Given, &buffer_size, slot, &result,
                        record);
  });
  if (!request) return std::unexpected(GetTrustAnchorRequestError::from(request.error()));
  return std::move(*request);
}

std::expected<std::optional<TrustAnchorInfo>, FirmwareError> process_response(const HsmResponse& response) {
  // The status has to be looked at before the payload, since an empty slot is an ordinary answer
  // and not a failure. Only the exact error compared below becomes nullopt; every other one goes
  // back to the caller.
  if (auto status = response.verify_header(); !status) {
    // The HSM reports an empty slot as a missing trust anchor.
    if (status.error() == FirmwareError(CertificateError::HsmTrustAnchor(false))) return std::nullopt;
    return std::unexpected(status.error());
  }
  support::ByteReader reader(response.payload());
  auto head = read_head(reader);
  if (!head) return std::unexpected(FirmwareError::from(head.error()));
  // The length comes from the reply, so the bytes are taken through the reader, and a failed take
  // becomes a firmware error. Bytes after the certificate are not looked at.
  auto certificate = reader.take(head->length);
  if (!certificate) return std::unexpected(FirmwareError::from(certificate.error()));
  // The certificate is handed out as a std::string, so bytes that are not UTF-8 are rejected
  // before the copy. The contents are not parsed as a certificate here.
  if (!support::is_valid_utf8(*certificate)) {
    const support::ConversionError error(support::ConversionError::InvalidUTF8{});
    log::error(kLogTarget, "Failed to convert Hsm response to utf-8 string. Error: {}", error);
    return std::unexpected(FirmwareError::from(error));
  }
  return TrustAnchorInfo{std::string(certificate->begin(), certificate->end()), head->version};
}

}  // namespace list_trust_anchor_certificates

namespace deregister_trust_anchor_certificate {

std::expected<HsmRequest, DeregisterTrustAnchorRequestError> create_request(std::uint32_t session_handle,
                                                                            std::uint32_t slot) {
  using E = DeregisterTrustAnchorRequestError;
  // Same check and same error fields as when storing, made before anything is logged or encoded.
  if (!valid_trust_anchor_slot(slot)) return std::unexpected(E(E::InvalidSlotId{slot, kMaxSlotId}));
  log::trace(kLogTarget, "Creating request to delete trust anchor in slot id: {}", slot);
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Plain, [&](encoded_request* record) {
    return Qox2RemoveCert(session_handle, kTrustAnchorCertificateClass, slot, record);
  });
  if (!request) return std::unexpected(E::from(request.error()));
  return std::move(*request);
}

FirmwareResult process_response(const HsmResponse& response) {
  return response.verify_header();
}

}  // namespace deregister_trust_anchor_certificate

}  // namespace quillon::wire::mtls

// The compiled bodies of the error types declared in the header.
#include "wire/commands/mtls.gen.inc"
