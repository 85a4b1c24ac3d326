/*
 * Moves requests and replies between their plain vendor form and the records an encrypted channel
 * carries. On the way out a request is checked, its body is framed into packet data beside a
 * private copy of the header, and a finished TLS record is later wrapped behind a 28-byte record
 * as the outer request. On the way back the TLS record is rebuilt inside the reply's own buffer,
 * and after decryption the payload is de-framed and swapped in with its status. The plain and
 * secret variants share the same templates and differ in the buffer type they pass. Nothing is
 * kept between calls, so the caller carries the fragment lengths and sequence numbers from one
 * step to the next.
 */
#include "wire/commands/e2e_framing.hpp"

#include "error/variant_error_bodies.hpp"
#include "log/log.hpp"
#include "wire/byte_order.hpp"
#include "wire/commands/e2e_packet_data.hpp"

#include <algorithm>
#include <limits>

namespace quillon::wire::e2e_channel {
namespace {

using PrepareError = PreparePacketDataError;
using EncryptError = PrepareEncryptRecordError;
using ResponseError = PrepareE2eResponseError;

// These two overloads let frame_body and deframe write through one span type, whether the buffer
// is an ordinary vector or a SecretVec.
std::span<std::uint8_t> buffer_bytes(std::vector<std::uint8_t>& buffer) {
  return buffer;
}
std::span<std::uint8_t> buffer_bytes(support::SecretVec& buffer) {
  return buffer.inner_secret_mut();
}

// Only kRcMaxLengthReached gets a case of its own. Other codes, such as kRcInvalidMessage for a
// malformed body, travel inside UnexpectedCApiFailed so the number stays visible.
std::unexpected<PrepareError> framing_refused(std::uint32_t rc) {
  log::error(kLogTarget, "prepare_packet_data failed to format HSM request, rc: {}.", rc);
  if (rc == kRcMaxLengthReached) return std::unexpected(PrepareError(PrepareError::RequestMaxLengthExceeded{}));
  return std::unexpected(PrepareError(PrepareError::UnexpectedCApiFailed{rc}));
}

// Frames `body` into a buffer made by `make` just large enough for the
// packet data: nothing beyond it is allocated, zeroed or later wiped.
template <class Buffer, class Make>
std::expected<std::pair<Buffer, PacketDataLengths>, PrepareError> frame_body(std::span<const std::uint8_t> body,
                                                                             korv_msg_fixed& header, Make make) {
  std::size_t length = 0;
  // The first pass only parses the body to learn the framed size, so a malformed body is refused
  // before a buffer is made.
  if (const std::uint32_t rc = packet_data_length(body, length); rc != kRcOk) return framing_refused(rc);
  Buffer frame = make(length);
  PacketDataLengths lengths;
  // The second pass parses the same body again and fills the buffer. It also sets req_type in the
  // caller's header, so the caller must build the framed request from that header after this call.
  const std::uint32_t rc = prepare_packet_data(body, header, buffer_bytes(frame), lengths, header.session_handle);
  if (rc != kRcOk) return framing_refused(rc);
  return std::pair<Buffer, PacketDataLengths>{std::move(frame), lengths};
}

// Steps shared by both request kinds before the body is framed.
std::expected<void, PrepareError> check_request(const HsmRequestT& request) {
  const auto payload = request.payload_slice();
  // A payload shorter than in_len passes; only one that claims more bytes than the header
  // announces is refused.
  if (payload.size() > request.header().in_len) {
    log::error(kLogTarget, "Payload length {} is larger than the input length in header {}.", payload.size(),
               request.header().in_len);
    return std::unexpected(PrepareError(PrepareError::InconsistentRequest{}));
  }
  auto length = get_payload_len(payload);
  if (!length) return std::unexpected(length.error());
  // An empty payload gets its own error here; otherwise it would reach the framing and come back
  // as a generic invalid-message code.
  if (*length == 0) return std::unexpected(PrepareError(PrepareError::NoPayload{}));
  return {};
}

std::vector<std::uint8_t> copy_of(std::span<const std::uint8_t> bytes) {
  return {bytes.begin(), bytes.end()};
}

// The reply payload de-framed from `plaintext`, in a buffer made by `make`.
template <class Buffer, class Make>
std::expected<std::pair<Buffer, std::uint32_t>, ResponseError> deframe(std::span<const std::uint8_t> plaintext,
                                                                       Make make) {
  if (plaintext.size() > kMaxPayloadLength)
    return std::unexpected(ResponseError(ResponseError::InvalidResponseBuffer{}));
  // Asking without an output buffer yields the payload size and the status. A nonzero status is
  // not a failure here: it is handed back for the caller to store in the reply header.
  std::uint32_t size = 0;
  std::uint32_t status = 0;
  if (int rc = get_response_buffer(plaintext, std::nullopt, size, status); rc != 0) {
    log::error(kLogTarget, "ondrix_api failed to size the response. Error: {}.", rc);
    return std::unexpected(ResponseError(ResponseError::InvalidResponseBuffer{}));
  }
  // The buffer must have exactly the reported size, because the second call refuses any other
  // length.
  Buffer buffer = make(size);
  // A reply without payload skips the copy and keeps the empty buffer; its status was already read
  // by the sizing call.
  if (size != 0) {
    if (int rc = get_response_buffer(plaintext, buffer_bytes(buffer), size, status); rc != 0) {
      log::error(kLogTarget, "ondrix_api failed to process response. Error: {}.", rc);
      return std::unexpected(ResponseError(ResponseError::InvalidResponseBuffer{}));
    }
  }
  // The callers store this size in the 16-bit out_len. Two fragments can add up to more than 65535
  // bytes, and the cast there would then silently drop the high bits.
  if (size > std::numeric_limits<std::uint16_t>::max()) {
    return std::unexpected(ResponseError(ResponseError::InvalidResponseSize{size}));
  }
  return std::pair<Buffer, std::uint32_t>{std::move(buffer), status};
}

}  // namespace

// Because the limit is 2147483647, the cast to 32 bits cannot lose anything.
std::expected<std::uint32_t, PreparePacketDataError> get_payload_len(std::span<const std::uint8_t> payload) {
  if (payload.size() > kMaxPayloadLength) {
    log::error(kLogTarget, "Invalid payload length: {}", payload.size());
    return std::unexpected(PrepareError(PrepareError::RequestMaxLengthExceeded{}));
  }
  return static_cast<std::uint32_t>(payload.size());
}

std::expected<FramedRequest<HsmRequest>, PreparePacketDataError> prepare_packet_data_wrapper(
    const HsmRequest& request) {
  // The checks run on the untouched request, so a refusal costs no allocation and no header copy.
  if (auto checked = check_request(request); !checked) return std::unexpected(checked.error());
  // Framed from the request's own body, which framing only reads: no
  // working copy to make or wipe.
  korv_msg_fixed header = request.header();
  // Framing changes req_type in the local header copy, never in the caller's request, and that
  // changed copy goes into create below.
  auto framed_body = frame_body<std::vector<std::uint8_t>>(
      request.payload_slice(), header, [](std::size_t length) { return std::vector<std::uint8_t>(length); });
  if (!framed_body) return std::unexpected(framed_body.error());
  // The names refer into framed_body, so the frame can be moved out without copying while lengths
  // stays readable for the return value.
  auto& [frame, lengths] = *framed_body;
  // The framed request carries the same body, so it keeps its secrecy.
  auto framed =
      HsmRequest::create(header, copy_of(request.extended_header_slice()), std::move(frame), request.body_secrecy());
  if (!framed)
    return std::unexpected(PrepareError(PrepareError::RequestCreationFailed{core::box_error(framed.error())}));
  return FramedRequest<HsmRequest>{std::move(*framed), lengths.frag0_len, lengths.frag1_len};
}

std::expected<FramedRequest<SecretHsmRequest>, PreparePacketDataError> prepare_packet_data_wrapper_into_secret_vec(
    const SecretHsmRequest& request) {
  if (auto checked = check_request(request); !checked) return std::unexpected(checked.error());
  korv_msg_fixed header = request.header();
  // Same sequence as the plain wrapper, but the packet data is written straight into a SecretVec
  // and never passes through an ordinary vector.
  auto framed_body = frame_body<support::SecretVec>(request.payload_slice(), header, [](std::size_t length) {
    support::SecretVec frame = support::SecretVec::with_capacity(length);
    // The resize gives the buffer its real length; prepare_packet_data compares the span's size,
    // not its capacity, with what it needs.
    frame.resize(length);
    return frame;
  });
  if (!framed_body) return std::unexpected(framed_body.error());
  auto& [frame, lengths] = *framed_body;
  // Only the extended header is copied into an ordinary vector; the framed body is moved.
  auto framed = SecretHsmRequest::create(header, copy_of(request.extended_header_slice()), std::move(frame));
  if (!framed)
    return std::unexpected(PrepareError(PrepareError::RequestCreationFailed{core::box_error(framed.error())}));
  return FramedRequest<SecretHsmRequest>{std::move(*framed), lengths.frag0_len, lengths.frag1_len};
}

std::optional<std::vector<std::uint8_t>> new_e2e_enc_record(std::uint64_t sequence_number, std::uint64_t reserved,
                                                            std::uint32_t rlength, std::uint32_t frag1_len,
                                                            std::span<const std::uint8_t> data) {
  // The length field at offset 16 is 32 bits wide, so longer data could not be described
  // truthfully.
  if (data.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  std::vector<std::uint8_t> out(kE2eEncRecordSize + data.size(), 0);
  // Byte order is mixed: the two 64-bit fields are big-endian, the three 32-bit fields after them
  // little-endian. They fill offsets 0, 8, 16, 20 and 24, which ends at byte 28, where the data
  // starts. With 100 bytes of data the result is 128 bytes long.
  put_be64(out, 0, sequence_number);
  put_be64(out, 8, reserved);
  put_le32(out, 16, static_cast<std::uint32_t>(data.size()));
  put_le32(out, 20, rlength);
  put_le32(out, 24, frag1_len);
  std::copy(data.begin(), data.end(), out.begin() + kE2eEncRecordSize);
  return out;
}

std::expected<HsmRequest, PrepareEncryptRecordError> create_e2e_encrypt_record(
    const HsmRequestT& framed, std::pair<std::uint32_t, std::uint32_t> fragment_lengths,
    std::span<const std::uint8_t> tls_record, std::uint64_t sequence_number) {
  // This must come first, since the checks below read bytes 0, 3 and 4 of the record header.
  if (tls_record.size() < kTlsRecordHeaderSize) {
    return std::unexpected(
        EncryptError(EncryptError::EncryptedPacketLengthTooSmall{tls_record.size(), kTlsRecordHeaderSize}));
  }
  if (tls_record[0] != kTlsApplicationData) {
    return std::unexpected(EncryptError(EncryptError::InvalidTlsRecordType{tls_record[0]}));
  }
  // The header declares the body length in bytes 3 and 4, big-endian. A record starting 17 03 03
  // 00 64 declares 100 bytes and must be 105 bytes long in total; both missing and trailing bytes
  // are refused, so exactly one record goes out.
  const std::size_t declared = get_be16(tls_record, 3);
  const std::size_t actual = tls_record.size() - kTlsRecordHeaderSize;
  if (declared == 0) return std::unexpected(EncryptError(EncryptError::TlsRecordLengthIsZero{}));
  if (declared != actual) return std::unexpected(EncryptError(EncryptError::InvalidTlsRecordLength{declared, actual}));

  const auto [frag0_len, frag1_len] = fragment_lengths;
  // frag1_len is 0 when the expected reply fits one fragment, and the sum then covers fragment 0
  // alone.
  const std::uint32_t rlength = frag0_len + frag1_len + 24;
  log::trace(kLogTarget, "Preparing e2e packet with frag0_len: {}, frag1_len: {}, rlength: {}", frag0_len, frag1_len,
             rlength);
  // The 5-byte TLS header is left out of the outer request; the record written in front of the
  // body carries its length instead.
  auto body = tls_record.subspan(kTlsRecordHeaderSize);
  auto record = new_e2e_enc_record(sequence_number, 0, rlength, frag1_len, body);
  if (!record) {
    log::error(kLogTarget, "Failed to convert data length {} into U32. Error: {}", body.size(), "out of range for u32");
    log::error(kLogTarget, "Failed to prepare encrypt record. Error: {}", "The length of data is too large");
    return std::unexpected(EncryptError(EncryptError::RequestMaxLengthExceeded{}));
  }
  // The outer request starts from the framed request's header, so the req_type set during framing
  // is carried along; e2e_msg then marks it as a channel message.
  korv_msg_fixed header = framed.header();
  header.e2e_msg = kE2eMessage;
  // The body is the TLS record: ciphertext only.
  auto outer =
      HsmRequest::create(header, copy_of(framed.extended_header_slice()), std::move(*record), BodySecrecy::Plain);
  if (!outer) return std::unexpected(EncryptError(EncryptError::RequestCreationFailed{core::box_error(outer.error())}));
  return std::move(*outer);
}

std::expected<std::uint64_t, PrepareE2eResponseError> prepare_e2e_response_for_decrypt(HsmResponse& response) {
  const korv_msg_fixed& header = response.header();
  // A failed outer request is reported with its status before its payload is looked at.
  if (header.status != 0) return std::unexpected(ResponseError(ResponseError::ErrorResponseCode{header.status}));
  if (header.e2e_msg != kE2eMessage) {
    log::error(kLogTarget, "Received a non-e2e encrypted message. e2e_msg: {}", header.e2e_msg);
    return std::unexpected(ResponseError(ResponseError::InvalidResponseBuffer{}));
  }
  const auto payload = response.payload();
  // The last 8 bytes hold the sequence number, so a shorter payload would make the subtraction
  // below wrap around.
  if (payload.size() < 8) {
    log::error(kLogTarget, "Payload is too small for e2e response. Payload length: {}, Minimum length expected: {}",
               payload.size(), 8);
    return std::unexpected(ResponseError(ResponseError::InvalidResponseBuffer{}));
  }
  const std::size_t length = payload.size() - 8;
  // The rebuilt TLS header has only a 16-bit length field. This is the last check that can fail,
  // and the reply has not been changed yet.
  if (length > std::numeric_limits<std::uint16_t>::max()) {
    return std::unexpected(ResponseError(ResponseError::InvalidResponseSize{length}));
  }
  // The number must be read before the body moves, because the shifted body overwrites its first 5
  // bytes. For a 108-byte payload, length is 100 and the number sits at offsets 100 to 107.
  const std::uint64_t sequence_number = get_be64(payload, length);
  // The record takes the payload's own buffer, 8 bytes longer than the body:
  // the body moves up behind the 5-byte header in place, no new buffer.
  std::vector<std::uint8_t>& record = response.payload_mut();
  const std::size_t record_size = kTlsRecordHeaderSize + length;
  // Source and target overlap with the target 5 bytes higher, so copying runs from the end; a
  // forward copy would overwrite bytes it had yet to read.
  std::copy_backward(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(length),
                     record.begin() + static_cast<std::ptrdiff_t>(record_size));
  // This shrinks the buffer, 108 to 105 bytes in the example above, and drops what is left of the
  // sequence number.
  record.resize(record_size);
  record[0] = kTlsApplicationData;
  // Bytes 1 and 2 are the version 0x0303, which TLS 1.3 also keeps on its application-data
  // records.
  record[1] = 0x03;
  record[2] = 0x03;
  put_be16(record, 3, static_cast<std::uint16_t>(length));
  return sequence_number;
}

std::expected<void, PrepareE2eResponseError> create_e2e_decrypt_record(HsmResponse& response,
                                                                       std::span<const std::uint8_t> plaintext) {
  // The vector comes zero-filled at exactly the size deframe asks for.
  auto deframed =
      deframe<std::vector<std::uint8_t>>(plaintext, [](std::size_t n) { return std::vector<std::uint8_t>(n, 0); });
  if (!deframed) return std::unexpected(deframed.error());
  // Other header fields survive from the outer reply; status and out_len now describe the inner
  // command. The cast is exact because deframe refuses sizes above 65535.
  korv_msg_fixed header = response.header();
  header.status = deframed->second;
  header.out_len = static_cast<std::uint16_t>(deframed->first.size());
  // The reply is replaced only here, after everything that can be refused.
  response = HsmResponse(header, std::move(deframed->first));
  return {};
}

std::expected<void, PrepareE2eResponseError> create_secret_e2e_decrypt_record(SecretHsmResponse& response,
                                                                              std::span<const std::uint8_t> plaintext) {
  // As in the plain variant, but the payload is de-framed directly into a SecretVec. The plaintext
  // span stays the caller's to wipe.
  auto deframed = deframe<support::SecretVec>(plaintext, [](std::size_t n) {
    auto buffer = support::SecretVec::with_capacity(n);
    buffer.resize(n);
    return buffer;
  });
  if (!deframed) return std::unexpected(deframed.error());
  korv_msg_fixed header = response.header();
  header.status = deframed->second;
  header.out_len = static_cast<std::uint16_t>(deframed->first.size());
  response = SecretHsmResponse(header, std::move(deframed->first));
  return {};
}

}  // namespace quillon::wire::e2e_channel

// The compiled bodies of the error types declared in the header.
#include "wire/commands/e2e_framing.gen.inc"
