/*
 * Carries one link's end-to-end session from init through the inner TLS handshake to sealed
 * records. OpenSSL runs the handshake over memory buffers, fed and emptied by the messages of the
 * link; then its keys move to a RecordProtection and the TLS object is dropped. From there each
 * record is opened, handed to the device core as a plain packet, and its answer is framed and
 * sealed. The fault plan of the server can step in before opening and before sealing. A link
 * without an inner TLS server passes everything straight to the device.
 */
#include "simulator/e2e/channel.hpp"

#include "log/log.hpp"
#include "simulator/base/byte_order.hpp"
#include "simulator/base/device.hpp"
#include "simulator/base/message_types.hpp"
#include "simulator/base/trace.hpp"
#include "simulator/e2e/e2e_faults.hpp"
#include "simulator/e2e/inner_tls.hpp"
#include "simulator/e2e/packet_data.hpp"
#include "simulator/e2e/record_protection.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

namespace quillon::simulator::e2e {

namespace {
constexpr std::string_view kChannelTarget = "quillon_hsm_simulator::e2e";

constexpr std::uint8_t kInitRequest = 0x4B;
constexpr std::uint8_t kInitReply = 0x4A;
constexpr std::uint8_t kHelloRequest = 0x43;
constexpr std::uint8_t kHelloReply = 0x44;
constexpr std::uint8_t kKeyExchangeRequest = 0x45;
constexpr std::uint8_t kKeyExchangeReply = 0x47;
constexpr std::uint8_t kRecordMessage = 2;  // header byte 52 of a record request and its reply

// The HSM's own codes for channel failures.
constexpr std::uint32_t kSslDecryptFailed = 0x44400081;
constexpr std::uint32_t kHandshakeFailed = 0x44400082;
constexpr std::uint32_t kHandshakeIncomplete = 0x44400083;
constexpr std::uint32_t kInvalidRecordLength = 0x40000236;

// Record request payload: seq (BE 8), reserved (8), data length, reply
// length, second fragment length (LE 4 each), then the record body.
constexpr std::size_t kRecordPrefixSize = 28;

struct SslFree {
  void operator()(SSL* ssl) const {
    SSL_set_quiet_shutdown(ssl, 1);
    SSL_free(ssl);
  }
};

// Takes everything OpenSSL has written so far. An empty buffer gives an empty vector, and a short
// read gives nothing rather than part of a flight.
std::vector<std::uint8_t> drain(BIO* bio) {
  std::vector<std::uint8_t> out(BIO_ctrl_pending(bio));
  if (!out.empty() && BIO_read(bio, out.data(), static_cast<int>(out.size())) != static_cast<int>(out.size())) {
    out.clear();
  }
  return out;
}
}  // namespace

// Lives through two phases: `handshake` is set while TLS negotiates, `records` once it is done.
// The presence of `records` is what the steps test to know the phase.
struct E2eChannel::Session {
  std::uint32_t handle = 0;
  std::unique_ptr<SSL, SslFree> handshake;  // until the handshake is done
  BIO* in = nullptr;                        // owned by `handshake`
  BIO* out = nullptr;
  std::unique_ptr<RecordProtection> records;  // after it
  std::uint64_t next_sequence = 1;            // the Finished message took 0
  // A reorder group reserves group_size numbers from group_start on; group_position counts those
  // already given out, and 0 means that no group is open.
  std::size_t group_size = 0;
  std::size_t group_position = 0;
  std::uint64_t group_start = 0;
  std::vector<std::uint8_t> last_reply;  // body and number of the last sealed reply
};

E2eChannel::E2eChannel(std::size_t hsm_index, std::size_t link_id, Device& device, InnerTlsServer* server, Trace* trace)
    : hsm_index_(hsm_index), link_id_(link_id), device_(device), server_(server), trace_(trace) {}

// Defined here because the unique_ptr needs the complete Session type to delete it.
E2eChannel::~E2eChannel() = default;

std::optional<Packet> E2eChannel::handle(const Packet& request) {
  if (server_ == nullptr) return device_.handle(request);
  if (request.header.e2e_msg == kRecordMessage) return record(request);
  switch (request.header.msg_type) {
    case kInitRequest: return init(request);
    case kHelloRequest: return handshake_step(request, kHelloReply, false);
    case kKeyExchangeRequest: return handshake_step(request, kKeyExchangeReply, true);
    default: return device_.handle(request);
  }
}

std::optional<Packet> E2eChannel::init(const Packet& request) {
  // Four bytes of app id and one byte for the kind of link.
  if (request.payload.size() < 5) return make_reply(request, status::kInvalidInput);
  // A repeated init throws away the earlier session with its keys, so the client has to go through
  // the handshake again.
  session_ = std::make_unique<Session>();
  session_->handle = server_->next_session_handle();
  const auto app = load_le<std::uint32_t>(request.payload, 0);
  device_.with_state([&](DeviceState& state) { state.session_setup.session_apps[session_->handle] = app; });
  log::debug(kChannelTarget, "HSM {}: E2E session {:#x} for app {} on the {} link", hsm_index_, session_->handle, app,
             request.payload[4] != 0 ? "management" : "cryptographic");
  std::vector<std::uint8_t> handle(4);
  store_le(std::span(handle), 0, session_->handle);
  Packet reply = make_reply(request, status::kOk, std::move(handle));
  reply.header.msg_type = kInitReply;
  return reply;
}

// `last` tells which flight is expected: false for the hello, which must leave the handshake
// waiting for more, true for the key exchange, which must complete it. A failure in the TLS
// exchange drops the session, and only a new init can start over.
std::optional<Packet> E2eChannel::handshake_step(const Packet& request, std::uint8_t reply_type, bool last) {
  if (!session_ || session_->records) return make_reply(request, kHandshakeIncomplete);
  Session& s = *session_;
  if (!s.handshake) {
    if (last) return make_reply(request, kHandshakeIncomplete);
    s.handshake.reset(server_->new_connection());
    s.in = BIO_new(BIO_s_mem());
    s.out = BIO_new(BIO_s_mem());
    // Until SSL_set_bio hands them over, the buffers have no owner and must be freed by hand.
    // BIO_free accepts null, so it does not matter which of the three allocations failed.
    if (!s.handshake || s.in == nullptr || s.out == nullptr) {
      BIO_free(s.in);
      BIO_free(s.out);
      session_.reset();
      return make_reply(request, kHandshakeFailed);
    }
    SSL_set_bio(s.handshake.get(), s.in, s.out);
    SSL_set_accept_state(s.handshake.get());
  }
  BIO_write(s.in, request.payload.data(), static_cast<int>(request.payload.size()));
  const int result = SSL_do_handshake(s.handshake.get());
  const bool done = result == 1;
  // Being done at the hello or not done at the key exchange both fail here. An unfinished hello
  // passes only if OpenSSL merely wants more input; any other result is a real error.
  if (done != last || (!done && SSL_get_error(s.handshake.get(), result) != SSL_ERROR_WANT_READ)) {
    char text[256] = "handshake out of step";
    if (const unsigned long code = ERR_get_error(); code != 0) ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    log::info(kChannelTarget, "HSM {}: inner TLS handshake failed: {}", hsm_index_, text);
    session_.reset();
    return make_reply(request, kHandshakeFailed);
  }
  // Must come before the TLS object is released below, since that object owns the buffer being
  // emptied.
  Packet reply = make_reply(request, status::kOk, drain(s.out));
  reply.header.msg_type = reply_type;
  if (done) {
    std::string error;
    // The key derivation reads the secrets from the live connection, so it has to run before the
    // reset. After the reset `in` and `out` must not be touched; the check on `records` at the top
    // keeps later steps away from them.
    s.records = RecordProtection::from_server(s.handshake.get(), error);
    s.handshake.reset();
    if (!s.records) {
      log::info(kChannelTarget, "HSM {}: inner session unusable: {}", hsm_index_, error);
      session_.reset();
      return make_reply(request, kHandshakeFailed);
    }
    log::debug(kChannelTarget, "HSM {}: E2E session {:#x} established", hsm_index_, s.handle);
  }
  return reply;
}

// Chooses the write sequence of the next reply. With next_sequence 1 and groups of 3, the first
// group reserves 1 to 3 and next_sequence becomes 4; the replies get 3, 2, 1, and the following
// group 6, 5, 4. In order, a skip of 2 turns 1 into 3 and leaves 4 for the next reply.
std::uint64_t E2eChannel::next_reply_sequence(std::uint64_t skip, std::size_t reorder_group) {
  Session& s = *session_;
  s.next_sequence += skip;
  if (reorder_group <= 1) {
    // Leaves an open group behind; its remaining numbers stay unused, and a later group starts
    // afresh.
    s.group_position = 0;
    return s.next_sequence++;
  }
  // A new size in the middle of a group also reserves a new block. Numbers come from next_sequence
  // only, so none is given out twice, which the nonces rely on.
  if (reorder_group != s.group_size || s.group_position == 0) {
    s.group_size = reorder_group;
    s.group_position = 0;
    s.group_start = s.next_sequence;
    s.next_sequence += reorder_group;
  }
  const std::uint64_t sequence = s.group_start + (reorder_group - 1 - s.group_position);
  // Wrapping to 0 marks the group as used up.
  s.group_position = (s.group_position + 1) % reorder_group;
  return sequence;
}

std::optional<Packet> E2eChannel::record(const Packet& request) {
  if (!session_ || !session_->records) return make_reply(request, kHandshakeIncomplete);
  // Asked only once a session is established, so a request refused above does not use up an
  // injected status.
  if (auto code = server_->faults().take_status()) return make_reply(request, *code);

  // A request that names its key in an extended header carries that header
  // in the clear, ahead of the record.
  std::span<const std::uint8_t> payload(request.payload);
  // The extended header is 12 bytes plus the little-endian length at its offset 4: a length of 20
  // strips 32 bytes. A payload under 8 bytes counts as 12 and is refused by the size check.
  if ((request.header.srv_flag & 0x10) != 0) {
    const std::size_t extended = 12 + (payload.size() >= 8 ? load_le<std::uint32_t>(payload, 4) : 0);
    if (payload.size() < extended) return make_reply(request, kInvalidRecordLength);
    payload = payload.subspan(extended);
  }
  // The size test comes first, since the read and the subtraction both need a full prefix. A
  // 100-byte record body therefore needs a 128-byte payload with 100 at offset 16.
  if (payload.size() < kRecordPrefixSize || load_le<std::uint32_t>(payload, 16) != payload.size() - kRecordPrefixSize) {
    return make_reply(request, kInvalidRecordLength);
  }
  // The number comes from the request and not from a counter. A wrong one cannot pass, because it
  // is part of the data the tag authenticates.
  const auto sequence = load_be<std::uint64_t>(payload, 0);
  auto plaintext = session_->records->open(sequence, payload.subspan(kRecordPrefixSize));
  if (!plaintext) {
    log::info(kChannelTarget, "HSM {}: record {} does not open", hsm_index_, sequence);
    return make_reply(request, kSslDecryptFailed);
  }
  if (trace_ != nullptr) trace_->record(Direction::ReceivedInner, hsm_index_, link_id_, *plaintext);

  std::optional<Packet> answer = device_.handle(Packet{request.header, std::move(*plaintext), true});
  // A message without a reply uses up neither a sequence number nor a sealing fault.
  if (!answer) return std::nullopt;
  std::uint32_t inner_status = answer->header.status;
  std::span<const std::uint8_t> data = answer->payload;
  // Two fragments cannot carry more, so the client gets a status without data. The device's status
  // travels inside the sealed record; the outer reply reports success.
  if (data.size() > kMaxReplyData) {
    inner_status = status::kResultSize;
    data = {};
  }
  const std::vector<std::uint8_t> reply_plaintext = write_reply_packet_data(inner_status, data);
  if (trace_ != nullptr) trace_->record(Direction::SentInner, hsm_index_, link_id_, reply_plaintext);

  const E2eFaultPlan::Sealing sealing = server_->faults().take_sealing();
  // A replay before anything was sealed has no record to repeat, so it falls through to a fresh
  // one.
  if (!sealing.replay || session_->last_reply.empty()) {
    const std::uint64_t reply_sequence = next_reply_sequence(sealing.skip, sealing.reorder_group);
    std::vector<std::uint8_t> body = session_->records->seal(reply_sequence, reply_plaintext);
    // The sequence number follows the body in the clear so that the client knows which number to
    // open with. With GCM, a reply without data is 8 + 56 + 16 bytes of record and 8 of number, 88
    // in all.
    body.resize(body.size() + 8);
    store_be<std::uint64_t>(body, body.size() - 8, reply_sequence);
    session_->last_reply = std::move(body);
  }
  return make_reply(request, status::kOk, session_->last_reply);
}

}  // namespace quillon::simulator::e2e
