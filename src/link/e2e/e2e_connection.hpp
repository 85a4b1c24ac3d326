#pragma once
// One end-to-end session on one link: a TLS 1.2 session between this client
// and the HSM whose records travel inside HSM commands on the link.
//
// `TavrinE2eConnection::create` sets it up: the E2E init command gives the
// session handle, and two handshake steps carry the inner TLS handshake,
// between a pipe the TLS client writes into and the HSM. Afterwards each
// request is sealed into one record (`create_e2e_request`) and each reply
// opened at the sequence number it carries (`process_e2e_response`), in any
// order, under the session's replay window.
//
// The session lock covers only local record work, never a wait: sealing a
// record and taking it out is one step, so an exchange abandoned at any
// point leaves nothing behind for the next one. The object is a cheap handle:
// copies share the one session.

#include "link/e2e/e2e_error.hpp"
#include "link/e2e/handshake_setup.hpp"
#include "link/e2e/out_of_order_tls_stream.hpp"
#include "link/lock_rank.hpp"
#include "link/server_connection.hpp"
#include "wire/request.hpp"
#include "wire/response.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace quillon::link::e2e {

using namespace std::chrono_literals;

inline constexpr std::string_view kSessionTarget =
    "quillon_provider::qv1::hsm_connection::e2e_encryption::e2e_encryption";

inline constexpr std::uint8_t kE2eInitRequest = 0x4B;
inline constexpr std::uint8_t kE2eInitReply = 0x4A;
inline constexpr std::uint8_t kHelloStepRequest = 0x43;
inline constexpr std::uint8_t kHelloStepReply = 0x44;
inline constexpr std::uint8_t kKeyExchangeStepRequest = 0x45;
inline constexpr std::uint8_t kKeyExchangeStepReply = 0x47;
// Every set-up exchange waits this long for the HSM.
inline constexpr std::chrono::nanoseconds kSetupExchangeTimeout = 20s;

// One sealed request record and the number it was sealed under. The bytes
// belong to the session and are valid until its next record.
struct EncryptedRecord {
  std::span<const std::uint8_t> record;
  std::uint64_t sequence_number;
};

// The inner TLS state of one session; used only under the session lock.
class E2eConnectionInner {
 public:
  explicit E2eConnectionInner(OutOfOrderTlsStream stream) : stream_(std::move(stream)) {}

  // Seals `plaintext` into one application-data record.
  std::expected<EncryptedRecord, E2eEncryptionError> encrypt(std::span<const std::uint8_t> plaintext);
  // Opens one reply record in place, once the window has admitted its number
  // (which then stays used, whatever follows): when the reply `reply_id`
  // arrived, if `received` saw it, else now. The plaintext is a view into
  // `record`.
  std::expected<std::span<std::uint8_t>, E2eEncryptionError> decrypt(std::span<std::uint8_t> record,
                                                                     std::uint64_t sequence_number,
                                                                     std::uint64_t reply_id);
  // The reply `reply_id`, carrying the record numbered `sequence_number`,
  // has arrived: the window admits or refuses the number now, in the order
  // of arrival, and `decrypt` abides by that.
  void received(std::uint64_t reply_id, std::uint64_t sequence_number);
  // The reply `reply_id` will not be opened: its verdict goes. Its number
  // stays as the window judged it.
  void given_up(std::uint64_t reply_id);
  // Replies judged on arrival and not yet opened.
  std::size_t verdicts_waiting() const { return arrivals_.size(); }

  OutOfOrderTlsStream& stream() { return stream_; }

 private:
  // A reply whose number the window has judged, until it is opened or its
  // waiter gives up. One per reply on its way to its waiter, however many:
  // a verdict dropped early would make a genuine reply's own number look
  // used when it is opened.
  struct Arrival {
    std::uint64_t reply_id;
    std::uint64_t sequence_number;
    std::optional<SetSequenceNumberError> refused;
  };

  OutOfOrderTlsStream stream_;
  // Reused for every request record, so sealing allocates nothing once warm.
  std::vector<std::uint8_t> record_buffer_;
  // Usually few at a time (the replies in flight between the reader and
  // their waiters); kept in place, so a warm session allocates nothing here.
  std::vector<Arrival> arrivals_;
};

// The E2E init command: `app_id` little-endian, the link flag, three zero bytes.
wire::HsmRequest create_e2e_encrypt_init_request(std::uint32_t app_id, bool is_management_link);
// The session handle the HSM returned.
std::expected<std::uint32_t, E2eEncryptionError> process_e2e_encrypt_init_response(wire::HsmResponse response);

class TavrinE2eConnection {
 public:
  // Sets the session up on `link`; spawns nothing, and fails at the first
  // failure of either side. `app_id` is the application initialisation's
  // value; `is_management_link` is false for a separate cryptographic link.
  static boost::asio::awaitable<std::expected<TavrinE2eConnection, E2eEncryptionError>> create(
      std::shared_ptr<ServerConnection> link, OpenSslE2eHandshakeSetup setup, std::uint32_t app_id,
      bool is_management_link);

  // A session over an inner stream established elsewhere.
  TavrinE2eConnection(OutOfOrderTlsStream stream, std::uint32_t session_handle);

  std::uint32_t session_handle() const { return session_handle_; }

  // The outer request carrying `framed` (a request framed for the channel)
  // sealed into one record.
  std::expected<wire::HsmRequest, E2eEncryptionError> create_e2e_request(
      const wire::HsmRequestT& framed, std::pair<std::uint32_t, std::uint32_t> fragment_lengths) const;
  // The reply opened and de-framed: the command's own status and payload.
  // The decrypted bytes are wiped once de-framed.
  std::expected<wire::HsmResponse, E2eEncryptionError> process_e2e_response(wire::HsmResponse reply) const;
  // The same for a reply that carries key material: the record is opened and
  // de-framed in locked memory, wiped when it goes.
  std::expected<wire::SecretHsmResponse, E2eEncryptionError> process_e2e_secret_response(wire::HsmResponse reply) const;

  // The window's base (for diagnostics and tests).
  std::uint64_t window_base() const;
  // The replies judged as they arrived whose waiters have neither opened
  // them nor given up yet (for diagnostics and tests).
  std::size_t verdicts_waiting() const;

  // What judges each reply's number as the link receives it; `create`
  // gives it to the link.
  std::shared_ptr<ReplyReceipt> reply_receipt() const { return shared_; }

 private:
  struct Shared final : ReplyReceipt {
    explicit Shared(OutOfOrderTlsStream stream) : inner(std::move(stream)) {}
    void received(const wire::HsmResponse& reply) override;
    void given_up(std::uint64_t reply_id) override;
    // Held for one record sealed or opened, or one verdict: short enough to
    // spin on before sleeping.
    mutable detail::E2eSessionMutex mutex;
    E2eConnectionInner inner;
  };
  // Opens one reply record in place under the session lock.
  std::expected<std::span<std::uint8_t>, E2eEncryptionError> open(std::span<std::uint8_t> record,
                                                                  std::uint64_t sequence_number,
                                                                  std::uint64_t reply_id) const;

  std::shared_ptr<Shared> shared_;
  std::uint32_t session_handle_;
};

}  // namespace quillon::link::e2e
