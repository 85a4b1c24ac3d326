/*
 * Sets up an end-to-end TLS session through the HSM link, then seals requests into records and
 * opens reply records. During set-up the TLS client talks to an in-memory pipe, and the code
 * relays its flights as link requests: first the init command, then the two handshake steps.
 * Afterwards create_e2e_request encrypts, Shared::received judges each record's sequence number on
 * arrival, and the process functions open the record using that verdict. TLS state, window and
 * verdicts are shared by concurrent exchanges and are reached under one mutex.
 */
#include "link/e2e/e2e_connection.hpp"

#include "link/e2e/record_checks.hpp"
#include "log/log.hpp"
#include "support/async/asio_alias.hpp"
#include "support/secret_vec.hpp"
#include "support/secure_wipe.hpp"
#include "wire/byte_order.hpp"
#include "wire/commands/e2e_framing.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace quillon::link::e2e {

namespace {

constexpr std::uint8_t kSetupMessage = 1;
constexpr std::size_t kInitPayloadSize = 8;
constexpr std::size_t kSessionHandleSize = 4;

// One round trip of the handshake. The name is used only in the trace log.
struct HandshakeStep {
  std::uint8_t request_type;
  std::uint8_t reply_type;
  const char* name;
};
// The order matters: the relay walks this table from top to bottom, and each step sends what the
// client wrote after the step before.
constexpr HandshakeStep kHandshakeSteps[] = {
    {kHelloStepRequest, kHelloStepReply, "client/server hello"},
    {kKeyExchangeStepRequest, kKeyExchangeStepReply, "key-exchange"},
};

// Everything the TLS client has written into the pipe: its whole flight.
std::expected<std::vector<std::uint8_t>, E2eEncryptionError> read_tls_packet_from_interceptor_stream_during_handshake(
    PipeEnd& relay_end) {
  // This does not wait for data. The buffer is sized to what lies in the pipe now, so the
  // handshake must have been polled beforehand; an empty pipe is an error, not an empty flight.
  const std::size_t pending = relay_end.pending();
  std::vector<std::uint8_t> flight(pending);
  const std::size_t read = relay_end.read(flight);
  if (pending == 0 || read != pending) {
    log::trace(kChannelTarget, "Failed to read tls packet: {} {}", "Kind(WouldBlock)",
               "the TLS client has written no handshake data");
    return std::unexpected(E2eEncryptionError::E2eIoServerStreamReadFailed{});
  }
  log::debug(kChannelTarget, "Read {} bytes of TLS handshake packets", read);
  return flight;
}

std::expected<wire::HsmRequest, E2eEncryptionError> create_e2e_handshake_request(PipeEnd& relay_end,
                                                                                 std::uint8_t request_type) {
  auto flight = read_tls_packet_from_interceptor_stream_during_handshake(relay_end);
  if (!flight) {
    log::error(kSessionTarget, "Failed to read TLS Handshake protocol data. Error: {}", flight.error().debug_string());
    return std::unexpected(
        E2eEncryptionError::HandshakeStepRequestFailed{request_type, "Failed to read TLS Handshake protocol data."});
  }
  const std::size_t length = flight->size();
  // The flight has to fit a 16-bit length: 65535 bytes pass, 65536 are refused before a request is
  // built.
  if (length > std::numeric_limits<std::uint16_t>::max()) {
    log::error(kSessionTarget, "Invalid Tls handshake packet length received: {}. Error: {}", length,
               "TryFromIntError(())");
    return std::unexpected(
        E2eEncryptionError::HandshakeStepRequestFailed{request_type, "Failed to convert handshake length to u16."});
  }
  wire::korv_msg_fixed header{};
  header.msg_type = request_type;
  header.e2e_msg = kSetupMessage;
  auto request = wire::HsmRequest::create(header, {}, std::move(*flight), wire::BodySecrecy::Plain);
  if (!request) {
    return std::unexpected(
        E2eEncryptionError::HandshakeStepRequestFailed{request_type, "Failed to convert handshake length to u16."});
  }
  return std::move(*request);
}

// The link is taken by value so that the coroutine shares its ownership while it is suspended
// waiting for the reply.
asio::awaitable<std::expected<std::uint32_t, E2eEncryptionError>> perform_encrypt_init_command(
    std::shared_ptr<ServerConnection> link, std::uint32_t app_id, bool is_management_link) {
  wire::HsmRequest request = create_e2e_encrypt_init_request(app_id, is_management_link);
  log::trace(kSessionTarget, "sending E2E_ENCRYPTION_INIT message");
  auto sending = link->send(std::move(request), kSetupExchangeTimeout);
  auto reply = co_await std::move(sending);
  if (!reply) co_return std::unexpected(E2eEncryptionError(std::move(reply.error())));
  co_return process_e2e_encrypt_init_response(std::move(*reply));
}

// One handshake step: the client's flight to the HSM, its answer back into
// the pipe. The relay end goes back to the caller.
asio::awaitable<std::expected<PipeEnd, E2eEncryptionError>> perform_tls_handshake_step(
    std::shared_ptr<ServerConnection> link, PipeEnd relay_end, std::uint8_t request_type,
    std::uint8_t expected_reply_type) {
  // A client that wrote nothing since the last step fails here, before anything is sent.
  auto request = create_e2e_handshake_request(relay_end, request_type);
  if (!request) co_return std::unexpected(std::move(request.error()));
  log::trace(kSessionTarget, "successfully created TLS handshake request.");
  auto sending = link->send(std::move(*request), kSetupExchangeTimeout);
  auto reply = co_await std::move(sending);
  if (!reply) co_return std::unexpected(E2eEncryptionError(std::move(reply.error())));
  log::trace(kSessionTarget, "received HSM response for TLS handshake request.");

  const wire::korv_msg_fixed& header = reply->header();
  // Status is checked before type, so an HSM error is reported as such even when the reply type is
  // unexpected too.
  if (header.status != 0) {
    co_return std::unexpected(E2eEncryptionError::HandshakeStepResponseFailed{
        expected_reply_type, "HSM returned an error during E2E handshake."});
  }
  if (header.msg_type != expected_reply_type) {
    co_return std::unexpected(E2eEncryptionError::HandshakeStepResponseFailed{
        expected_reply_type,
        fmt::format("Invalid message type received from the dispatcher. received: {}, expected: {}", header.msg_type,
                    expected_reply_type)});
  }
  // The client does not see these bytes until the caller polls the handshake again.
  if (!relay_end.write_all(reply->payload())) {
    co_return std::unexpected(E2eEncryptionError::HandshakeStepResponseFailed{
        expected_reply_type, "Failed to write TLS handshake message to the TLS library."});
  }
  // The pipe end was moved in and must go back, since the next step reads from the same pipe. On
  // the failure paths it ends with this coroutine.
  co_return std::move(relay_end);
}

}  // namespace

// ---------------------------------------------------------------------------
// Init command

wire::HsmRequest create_e2e_encrypt_init_request(std::uint32_t app_id, bool is_management_link) {
  wire::korv_msg_fixed header{};
  header.msg_type = kE2eInitRequest;
  header.e2e_msg = kSetupMessage;
  // The layout is the app id in bytes 0 to 3, little-endian, the management flag in byte 4 and
  // zeros in 5 to 7. App id 0x01020304 on a management link gives 04 03 02 01 01 00 00 00.
  std::vector<std::uint8_t> payload(kInitPayloadSize, 0);
  wire::put_le32(payload, 0, app_id);
  payload[4] = is_management_link ? 1 : 0;
  // Eight payload bytes always fit the header's length field.
  return std::move(*wire::HsmRequest::create(header, {}, std::move(payload), wire::BodySecrecy::Plain));
}

std::expected<std::uint32_t, E2eEncryptionError> process_e2e_encrypt_init_response(wire::HsmResponse response) {
  const wire::korv_msg_fixed& header = response.header();
  // A refusal by the HSM and a wrong reply type give the same error; only a payload too short for
  // the handle gives E2eInitializeFailed.
  if (header.status != 0) return std::unexpected(E2eEncryptionError::E2eInitializeResponseFailed{});
  if (header.msg_type != kE2eInitReply) {
    log::error(kSessionTarget, "Received invalid response from the dispatcher.");
    return std::unexpected(E2eEncryptionError::E2eInitializeResponseFailed{});
  }
  const auto payload = response.payload();
  // Must precede the read below, which takes four bytes. Longer payloads are accepted and the rest
  // is ignored.
  if (payload.size() < kSessionHandleSize) {
    log::error(kSessionTarget, "Invalid hsm response payload length received. Payload length: {}. Minimum expected: {}",
               payload.size(), kSessionHandleSize);
    return std::unexpected(E2eEncryptionError::E2eInitializeFailed{});
  }
  // Little-endian: bytes 01 02 00 00 give handle 0x201.
  const std::uint32_t handle = wire::get_le32(payload, 0);
  log::trace(kSessionTarget, "E2e session handle: {:x}", handle);
  return handle;
}

// ---------------------------------------------------------------------------
// Set-up

asio::awaitable<std::expected<TavrinE2eConnection, E2eEncryptionError>> TavrinE2eConnection::create(
    std::shared_ptr<ServerConnection> link, OpenSslE2eHandshakeSetup setup, std::uint32_t app_id,
    bool is_management_link) {
  // The client end goes to the handshake and the relay end stays here; the two sides meet only
  // through this pipe.
  auto pipe = Pipe::create();
  if (!pipe) co_return std::unexpected(E2eEncryptionError::NegotiateFailed{"the in-memory pipe cannot be made"});
  E2eHandshake handshake = setup.initiate_handshake(std::move(pipe->client_end));
  log::trace(kSessionTarget, "Successfully created E2E negotiation task.");
  PipeEnd relay_end = std::move(pipe->relay_end);

  // The handshake goes first at every turn: its hello is in the pipe before
  // the relay sends anything, and a set-up failure (a missing CA file, say)
  // ends everything before a single command goes out.
  auto first = handshake.poll();
  if (!first) co_return std::unexpected(std::move(first.error()));
  // Empty as long as the handshake is unfinished; it holds the TLS stream once a poll reports
  // completion.
  std::optional<OutOfOrderTlsStream> stream = std::move(*first);

  auto init = perform_encrypt_init_command(link, app_id, is_management_link);
  auto session_handle = co_await std::move(init);
  if (!session_handle) co_return std::unexpected(std::move(session_handle.error()));

  // Each round sends the client's flight, feeds the answer back and polls. The poll after the
  // hello step lets the client read the server's answer and write the flight that the key-exchange
  // step sends; the poll after that step reads the last answer and should yield the stream.
  for (const HandshakeStep& step : kHandshakeSteps) {
    auto exchange = perform_tls_handshake_step(link, std::move(relay_end), step.request_type, step.reply_type);
    auto stepped = co_await std::move(exchange);
    if (!stepped) co_return std::unexpected(std::move(stepped.error()));
    // Restores the end that was moved into the step, so the next round has a pipe to read.
    relay_end = std::move(*stepped);
    log::trace(kSessionTarget, "E2E handshake {} processed successfully.", step.name);
    auto polled = handshake.poll();
    if (!polled) co_return std::unexpected(std::move(polled.error()));
    // Assigned only when the poll returned a stream, so a poll without one cannot clear an earlier
    // result.
    if (*polled) stream = std::move(*polled);
  }
  // Nothing more will come: a handshake still waiting now would wait forever.
  if (!stream) {
    co_return std::unexpected(
        E2eEncryptionError::NegotiateFailed{"the HSM's last handshake flight did not complete the handshake"});
  }
  log::trace(kSessionTarget, "Successfully negotiated E2E handshake.");
  TavrinE2eConnection session(std::move(*stream), *session_handle);
  // Before the first record goes out, so that every reply record is judged
  // as it arrives.
  link->set_reply_receipt(session.reply_receipt());
  co_return session;
}

// All changing state sits in one shared object, which is why the const methods below can still
// seal and open records: they go through the pointer and take its mutex.
TavrinE2eConnection::TavrinE2eConnection(OutOfOrderTlsStream stream, std::uint32_t session_handle)
    : shared_(std::make_shared<Shared>(std::move(stream))), session_handle_(session_handle) {}

// ---------------------------------------------------------------------------
// Records

std::expected<EncryptedRecord, E2eEncryptionError> E2eConnectionInner::encrypt(
    std::span<const std::uint8_t> plaintext) {
  TlsStream& tls = stream_.tls_stream();
  // Read before sealing, because sealing moves the TLS write counter on. The number has to be the
  // one this record was sealed with, as it travels beside the record.
  const std::uint64_t sequence_number = tls.write_sequence_number();
  record_buffer_.clear();
  if (!tls.seal(plaintext, record_buffer_)) return std::unexpected(E2eEncryptionError::EncryptFailed{});
  // Checks the content type in the record's first byte, so that nothing but application data
  // leaves through this path.
  if (auto checked = tls_packet_should_contain_application_data(record_buffer_[0]); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  return EncryptedRecord{record_buffer_, sequence_number};
}

void E2eConnectionInner::received(std::uint64_t reply_id, std::uint64_t sequence_number) {
  // Runs on the first arrival only: removing entries later leaves the capacity in place.
  if (arrivals_.capacity() == 0) arrivals_.reserve(32);
  Arrival& arrival = arrivals_.emplace_back(Arrival{reply_id, sequence_number, std::nullopt});
  // The refusal is stored rather than returned, since the exchange waiting for this reply is the
  // one that must report it. Replies 5 and 6 both carrying number 9 leave an admitted entry for 5
  // and a refused one for 6.
  if (auto admitted = stream_.admit_sequence_number(sequence_number); !admitted) {
    arrival.refused = std::move(admitted.error());
  }
}

// Drops the verdict of a reply that will not be opened, which would otherwise stay in the list.
// The last entry fills the gap, as the order of entries carries no meaning; an unknown id changes
// nothing.
void E2eConnectionInner::given_up(std::uint64_t reply_id) {
  if (auto found =
          std::find_if(arrivals_.begin(), arrivals_.end(), [&](const Arrival& a) { return a.reply_id == reply_id; });
      found != arrivals_.end()) {
    *found = std::move(arrivals_.back());
    arrivals_.pop_back();
  }
}

std::expected<std::span<std::uint8_t>, E2eEncryptionError> E2eConnectionInner::decrypt(std::span<std::uint8_t> record,
                                                                                       std::uint64_t sequence_number,
                                                                                       std::uint64_t reply_id) {
  // The window's verdict on arrival, when there was one: of two replies
  // carrying one record, the first to arrive is the answer, whichever of
  // their waiters gets here first.
  std::optional<Arrival> arrival;
  // The verdict is taken out before any check can fail, so no outcome of this call leaves it
  // behind.
  if (auto found =
          std::find_if(arrivals_.begin(), arrivals_.end(), [&](const Arrival& a) { return a.reply_id == reply_id; });
      found != arrivals_.end()) {
    arrival = std::move(*found);
    *found = std::move(arrivals_.back());
    arrivals_.pop_back();
  }
  if (record.empty()) return std::unexpected(E2eEncryptionError::DecryptFailed{});
  if (auto checked = tls_packet_should_contain_application_data(record[0]); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  // A verdict counts only for the number it was made for. If it matches, the window has already
  // admitted the number and must not be asked again, or it would see a repeat; only the TLS read
  // counter is set. Without a matching verdict the window judges the number now.
  if (arrival && arrival->sequence_number == sequence_number) {
    if (arrival->refused) return std::unexpected(E2eEncryptionError::from(*arrival->refused));
    // Replies may be opened in another order than the HSM sealed them, and TLS takes the sequence
    // number into the decryption, so the counter must name this very record.
    stream_.tls_stream().set_next_read_sequence_number(sequence_number);
  } else if (auto accepted = stream_.accept_sequence_number(sequence_number); !accepted) {
    return std::unexpected(E2eEncryptionError::from(accepted.error()));
  }
  auto plaintext = stream_.tls_stream().open(record);
  if (!plaintext) return std::unexpected(E2eEncryptionError::DecryptFailed{});
  // A record with content behind its header that opens to nothing counts as a failure, even though
  // the open call reported success.
  if (plaintext->empty() && record.size() > kRecordHeaderSize) {
    log::error(kChannelTarget, "Tls library silently failed to decrypt the payload.");
    return std::unexpected(E2eEncryptionError::DecryptFailed{});
  }
  return *plaintext;
}

std::expected<wire::HsmRequest, E2eEncryptionError> TavrinE2eConnection::create_e2e_request(
    const wire::HsmRequestT& framed, std::pair<std::uint32_t, std::uint32_t> fragment_lengths) const {
  // Held through the framing as well as the sealing: the record is built in a buffer that the next
  // encrypt on this session clears.
  std::lock_guard lock(shared_->mutex);
  auto record = shared_->inner.encrypt(framed.payload_slice());
  if (!record) return std::unexpected(std::move(record.error()));
  log::trace(kSessionTarget, "Successfully encrypted the payload of the request using e2e.");
  auto outer =
      wire::e2e_channel::create_e2e_encrypt_record(framed, fragment_lengths, record->record, record->sequence_number);
  if (!outer) {
    log::error(kSessionTarget, "Failed to format packet for e2e channel. Error: {}", outer.error().debug_string());
    return std::unexpected(E2eEncryptionError::EncryptFormattingFailed{});
  }
  return std::move(*outer);
}

std::expected<wire::HsmResponse, E2eEncryptionError> TavrinE2eConnection::process_e2e_response(
    wire::HsmResponse reply) const {
  // This runs before the payload is taken out, because the sequence number comes from the reply.
  auto sequence_number = wire::e2e_channel::prepare_e2e_response_for_decrypt(reply);
  if (!sequence_number) {
    // The record will not reach decrypt, which normally removes the verdict, so it is removed
    // here.
    shared_->given_up(reply.header().inconnid);
    return std::unexpected(from_prepare_e2e_response_error_to_e2e_encryption_error(std::move(sequence_number.error())));
  }
  // The record is opened in this exchange's own buffer, which is wiped once
  // the reply has been taken out of it.
  std::vector<std::uint8_t> record = std::exchange(reply.payload_mut(), {});
  auto plaintext = open(record, *sequence_number, reply.header().inconnid);
  // A starting value only, since each of the three branches below replaces it. Collecting the
  // result instead of returning early brings every outcome past the wipe.
  std::expected<wire::HsmResponse, E2eEncryptionError> result = std::unexpected(E2eEncryptionError::DecryptFailed{});
  if (!plaintext) {
    result = std::unexpected(std::move(plaintext.error()));
  } else if (auto deframed = wire::e2e_channel::create_e2e_decrypt_record(reply, *plaintext); !deframed) {
    log::error(kSessionTarget, "{}", deframed.error().to_string());
    result = std::unexpected(E2eEncryptionError::E2eResponseFormattingFailed{});
  } else {
    log::trace(kSessionTarget, "Successfully decrypted E2e command response of size: {}.", reply.payload().size());
    result = std::move(reply);
  }
  // Comes after the deframing, which still reads the plaintext from this buffer.
  support::secure_wipe(record.data(), record.size());
  return result;
}

std::expected<wire::SecretHsmResponse, E2eEncryptionError> TavrinE2eConnection::process_e2e_secret_response(
    wire::HsmResponse reply) const {
  auto sequence_number = wire::e2e_channel::prepare_e2e_response_for_decrypt(reply);
  if (!sequence_number) {
    shared_->given_up(reply.header().inconnid);
    return std::unexpected(from_prepare_e2e_response_error_to_e2e_encryption_error(std::move(sequence_number.error())));
  }
  // The record moves into locked memory before it is opened, so the
  // plaintext never lies in an ordinary buffer.
  support::SecretVec record(std::exchange(reply.payload_mut(), {}));
  // The reply is still whole apart from its payload, so its id can be read here; the conversion
  // below moves it away.
  auto plaintext = open(record.inner_secret_mut(), *sequence_number, reply.header().inconnid);
  if (!plaintext) return std::unexpected(std::move(plaintext.error()));
  wire::SecretHsmResponse response = std::move(reply).into_secret_response();
  if (auto deframed = wire::e2e_channel::create_secret_e2e_decrypt_record(response, *plaintext); !deframed) {
    log::error(kSessionTarget, "{}", deframed.error().to_string());
    return std::unexpected(E2eEncryptionError::E2eResponseFormattingFailed{});
  }
  log::trace(kSessionTarget, "Successfully decrypted E2e command response of size: {}.", response.payload().size());
  return response;
}

// The lock covers the whole of decrypt, because setting the read sequence number and opening the
// record must not be split by another exchange. It ends before the caller deframes, which is
// possible since each caller opens the record in a buffer of its own.
std::expected<std::span<std::uint8_t>, E2eEncryptionError> TavrinE2eConnection::open(std::span<std::uint8_t> record,
                                                                                     std::uint64_t sequence_number,
                                                                                     std::uint64_t reply_id) const {
  std::lock_guard lock(shared_->mutex);
  return shared_->inner.decrypt(record, sequence_number, reply_id);
}

void TavrinE2eConnection::Shared::received(const wire::HsmResponse& reply) {
  // Only a record reply carries a number; anything else is judged, as
  // before, by whoever opens it.
  const wire::korv_msg_fixed& header = reply.header();
  const auto payload = reply.payload();
  // The size test also guards the subtraction below, which would wrap around for a payload under 8
  // bytes.
  if (header.status != 0 || header.e2e_msg != wire::e2e_channel::kE2eMessage || payload.size() < 8) return;
  // The number is the last eight bytes, big-endian: in a 40-byte payload it starts at offset 32.
  const std::uint64_t sequence_number = wire::get_be64(payload, payload.size() - 8);
  // Taken only now, so replies that carry no record never wait for the session's mutex.
  std::lock_guard lock(mutex);
  inner.received(header.inconnid, sequence_number);
}

void TavrinE2eConnection::Shared::given_up(std::uint64_t reply_id) {
  std::lock_guard lock(mutex);
  inner.given_up(reply_id);
}

// Takes the mutex because arrivals and openings change this state while other exchanges run; the
// value may be out of date once it is returned.
std::size_t TavrinE2eConnection::verdicts_waiting() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->inner.verdicts_waiting();
}

std::uint64_t TavrinE2eConnection::window_base() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->inner.stream().base();
}

}  // namespace quillon::link::e2e
