#pragma once
// One link from the engine to one HSM: TCP, an outer mutually authenticated
// TLS session, and a dispatcher that carries many concurrent requests over it.
//
// A link is opened once and never reopened: after a failure that leaves it
// unhealthy, its owner builds a new one. Dropping the link stops its reader
// and writer tasks, fails the requests still waiting ("Reader was dropped.")
// and closes the socket.

#include "config/network_data.hpp"
#include "link/authentication_data.hpp"
#include "link/connection_error.hpp"
#include "link/dispatcher_error.hpp"
#include "link/hsm_info.hpp"
#include "link/link_clock.hpp"
#include "link/reader_catch_up.hpp"
#include "link/reply_receipt.hpp"
#include "link/request_error.hpp"
#include "link/tls_connector.hpp"
#include "support/async/notify.hpp"
#include "support/async/process_exit.hpp"
#include "support/async/task_strand.hpp"
#include "support/async/unbounded_channel.hpp"
#include "wire/request.hpp"
#include "wire/response.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quillon::link {

using namespace std::chrono_literals;

struct AddressLookUp;  // link/address_look_up.hpp

// Every wait of opening and running a link; the defaults are the system's.
struct LinkSettings {
  // One attempt (TLS context, TCP, handshake) must finish within this.
  std::chrono::nanoseconds connect_timeout = 20s;
  // Retries after the first attempt, and their back-off base and cap.
  std::uint32_t connect_retries = 3;
  std::chrono::nanoseconds retry_base_delay = 1s;
  std::chrono::nanoseconds retry_max_delay = 8s;
  // How the back-off waits (empty: on a steady timer); tests substitute a recorder.
  std::function<boost::asio::awaitable<void>(std::chrono::nanoseconds)> retry_sleep;
  // Told each time the HSM answers an attempt: its TCP connect accepted,
  // then its TLS handshake done (empty: nobody is told).
  std::function<void()> answered;
  // A reply's payload must arrive within this after its header.
  std::chrono::nanoseconds payload_deadline = 5s;
  // The clock of the reply and payload deadlines; tests move one by hand.
  std::shared_ptr<const LinkClock> clock = steady_link_clock();
  // Told each time the link's reader has caught up with bytes it held unread
  // while a deadline waited for it (link/reader_catch_up.hpp); empty: nobody
  // but the link's own reply deadlines is told.
  std::function<void()> reader_caught_up;
  // The name the HSM certificates carry, sent and checked in place of the address.
  std::string server_name = std::string(kHsmServerName);
  // Whether the process is exiting (tests substitute their own): then no
  // attempt begins, and one under way is given up, for the exit frees what
  // the TLS set-up is made from.
  std::function<bool()> exiting = support::process_exiting;
  // How the HSM's host name is looked up (empty: the system's resolver);
  // tests substitute one they hold.
  std::shared_ptr<const AddressLookUp> look_up;
};

// Keeps the TLS library's set-up for the process's life: called once, at the
// library's load, before its exit handler is registered. That set-up is a
// static whose destructor runs among the exit's, while a thread may still
// be connecting; held so, it outlives them all.
void hold_tls_set_up_for_process();

class ServerConnection {
 public:
  // Opens the link: up to 1 + `connect_retries` attempts (one only when it
  // fails on what no attempt cures: the configuration, an address the link
  // refuses, or a refused HSM certificate), then starts the reader and writer tasks on the calling
  // task's executor. Replies that
  // answer no request go to `out_of_band_sender`; the tasks notify
  // `reconnect` when the link must be replaced. The operation owns copies of
  // its arguments: it may be built now and awaited later.
  static boost::asio::awaitable<std::expected<std::unique_ptr<ServerConnection>, CreationError>> create(
      CheckedAuthenticationData authentication, config::NetworkData network_data, HsmInfo hsm,
      support::UnboundedSender<wire::HsmResponse> out_of_band_sender, support::Notify reconnect,
      LinkSettings settings = {});

  ~ServerConnection();
  ServerConnection(const ServerConnection&) = delete;
  ServerConnection& operator=(const ServerConnection&) = delete;

  // One request and its reply, waiting at most `timeout` once queued. May
  // run from many tasks at once. The operation holds no reference to the
  // link object.
  boost::asio::awaitable<std::expected<wire::HsmResponse, RequestError>> send(wire::HsmRequest request,
                                                                              std::chrono::nanoseconds timeout);
  // A request that gets no reply: queued at once, nothing awaited.
  std::expected<void, DispatcherError> send_no_response(wire::HsmRequest request);

  bool reader_healthy() const;
  bool writer_healthy() const;
  bool is_healthy() const { return reader_healthy() && writer_healthy(); }

  // Fails every request waiting for a reply and refuses new ones.
  void exit_all_active_operations(DispatcherError error);

  // The strand the link's reader, writer and deadlines run on, when its
  // stream has one.
  std::optional<support::TaskStrand> strand() const;

  // What the link holds unread and its reader's word that it caught up
  // (link/reader_catch_up.hpp), kept by whoever holds it as long as it
  // wants: the stream stays the link's, held weakly.
  std::shared_ptr<ReaderCatchUp> reader_catch_up() const;

  // Lets `receipt` see each reply on the reader, in the order of arrival,
  // before its waiter does; kept as long as the link.
  void set_reply_receipt(std::shared_ptr<ReplyReceipt> receipt);

  struct Impl;

 private:
  explicit ServerConnection(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillon::link
