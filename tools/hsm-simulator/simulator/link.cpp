#include "simulator/link.hpp"

#include "log/log.hpp"
#include "simulator/base/device.hpp"
#include "simulator/base/message_types.hpp"
#include "simulator/base/trace.hpp"
#include "simulator/framing.hpp"
#include "simulator/hsm_threads.hpp"
#include "simulator/request_log.hpp"

#include <boost/asio/co_spawn.hpp>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <variant>

namespace quillon::simulator {
namespace {

using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

constexpr std::string_view kLinkTarget = "quillon_hsm_simulator::link";
// A client that connects but never finishes the TLS handshake is dropped.
constexpr auto kHandshakeTimeout = 10s;
// How long a closing link waits for the client's answer to its close_notify.
constexpr auto kCloseNotifyWait = 200ms;
// Waits this long or longer count as "never" (and avoid clock overflow).
constexpr Duration kForeverThreshold = std::chrono::hours(24 * 365);

Duration saturating_add(Duration a, Duration b) {
  return a > kForever - b ? kForever : a + b;
}

}  // namespace

Link::Link(tcp::socket socket, std::shared_ptr<asio::ssl::context> tls, HsmContext& hsm, std::size_t id)
    : tls_(std::move(tls)),
      stream_(std::move(socket), *tls_),
      hsm_(hsm),
      id_(id),
      e2e_(hsm.index, id, hsm.device, hsm.inner_tls, hsm.trace),
      wake_writer_(stream_.get_executor(), asio::steady_timer::time_point::max()),
      closed_signal_(stream_.get_executor(), asio::steady_timer::time_point::max()) {}

void Link::start() {
  asio::co_spawn(
      stream_.get_executor(), [self = shared_from_this()]() { return self->run(); }, log_coroutine_failure);
}

void Link::close() {
  asio::post(stream_.get_executor(), [self = shared_from_this()]() { self->begin_close(); });
}

void Link::send_unsolicited(Packet message, bool close_behind) {
  asio::post(stream_.get_executor(), [self = shared_from_this(), bytes = message.encode(), close_behind]() mutable {
    const std::size_t size = bytes.size();
    Outgoing outgoing{std::move(bytes), size, Duration{0}, false, std::nullopt};
    if (close_behind) outgoing.shaped = Shaped{{outgoing.bytes}, true, std::nullopt};
    self->enqueue(std::move(outgoing));
  });
}

void Link::release_held(ReplyOrder order) {
  asio::post(stream_.get_executor(), [self = shared_from_this(), order]() {
    std::vector<Outgoing> held = std::exchange(self->held_, {});
    ++self->releases_;
    if (order == ReplyOrder::Shuffled) {
      std::mt19937 fixed_seed(20240601);
      std::shuffle(held.begin(), held.end(), fixed_seed);
    }
    if (order == ReplyOrder::Together && !held.empty()) {
      Shaped together;
      for (auto& outgoing : held) together.packets.push_back(std::move(outgoing.bytes));
      Outgoing one{{}, 0, Duration{0}, false, std::nullopt};
      one.shaped = std::move(together);
      self->enqueue(std::move(one));
      return;
    }
    for (auto& outgoing : held) self->enqueue(std::move(outgoing));
  });
}

asio::awaitable<void> Link::run() {
  asio::steady_timer deadline(stream_.get_executor(), kHandshakeTimeout);
  auto handshake =
      co_await (stream_.async_handshake(asio::ssl::stream_base::server, kAwait) || deadline.async_wait(kAwait));
  if (handshake.index() == 1) {
    log::warn(kLinkTarget, "HSM {}: TLS handshake timed out", hsm_.index);
    begin_close();
    co_return;
  }
  if (auto [error] = std::get<0>(handshake); error) {
    log::info(kLinkTarget, "HSM {}: TLS handshake refused: {}", hsm_.index, error.message());
    begin_close();
    co_return;
  }
  log::debug(kLinkTarget, "HSM {}: link established", hsm_.index);
  asio::co_spawn(
      stream_.get_executor(), [self = shared_from_this()]() { return self->write_loop(); }, log_coroutine_failure);

  while (!closing_) {
    auto [error, request] = co_await read_packet(stream_);
    if (error) {
      if (!closing_) log::debug(kLinkTarget, "HSM {}: link ended by the client: {}", hsm_.index, error.message());
      break;
    }
    if (hsm_.trace != nullptr) hsm_.trace->record(Direction::Received, hsm_.index, id_, request.encode());
    if (session_closed_.load()) hsm_.requests_after_close.record(request.header);
    on_request(std::move(request));
  }
  begin_close();
}

bool Link::served(const Match& match) const {
  std::lock_guard lock(served_mutex_);
  return std::any_of(served_.begin(), served_.end(), [&](const Header& h) { return match.matches(h); });
}

void Link::on_request(Packet request) {
  {
    std::lock_guard lock(served_mutex_);
    const bool known = std::any_of(served_.begin(), served_.end(), [&](const Header& h) {
      return h.msg_type == request.header.msg_type && h.opcode == request.header.opcode;
    });
    if (!known) served_.push_back(request.header);
  }
  if (request.header.msg_type != msg::kKeepAlive || request.header.e2e_msg != 0) {
    to_device_.push_back(std::move(request));
    next_to_device();
    return;
  }
  // The front's: no turn in the device, whatever the link's other requests
  // hold. The device's own keep-alive handler answers it, under the device's
  // lock, which a key generation lets go.
  const FaultDecision decision = hsm_.faults.decide(request.header);
  if (!closed_by(request, decision)) {
    answer(request, decision, status_fault(decision) ? std::nullopt : hsm_.device.handle(request), releases_);
  }
  hsm_.requests.record(request.header);
}

void Link::next_to_device() {
  while (!in_device_ && !closing_ && !to_device_.empty()) {
    Packet request = std::move(to_device_.front());
    to_device_.pop_front();
    // Decided as the request comes to the device, in the link's order.
    FaultDecision decision = hsm_.faults.decide(request.header);
    if (closed_by(request, decision) || status_fault(decision)) {
      answer(request, decision, std::nullopt, releases_);
      hsm_.requests.record(request.header);
      continue;
    }
    // Work that cannot take long is done here, on the thread that read it,
    // when a turn is free: handing it to a turn and its reply back to the
    // link cost the HSM more than the work of a signature.
    if (!hsm_.device.may_take_long(request.header)) {
      std::optional<Packet> reply;
      auto work = [&] { reply = device_reply(request); };
      if (hsm_.threads->run_here(work)) {
        answer(request, decision, std::move(reply), releases_);
        hsm_.requests.record(request.header);
        continue;
      }
    }
    in_device_ = true;
    hsm_.threads->run_in_device([self = shared_from_this(), request = std::move(request),
                                 decision = std::move(decision), releases = releases_]() mutable {
      std::optional<Packet> reply = self->device_reply(request);
      asio::post(self->stream_.get_executor(), [self, request = std::move(request), decision = std::move(decision),
                                                reply = std::move(reply), releases]() mutable {
        self->in_device_ = false;
        self->answer(request, decision, std::move(reply), releases);
        self->hsm_.requests.record(request.header);
        self->next_to_device();
      });
    });
  }
}

std::optional<Packet> Link::device_reply(const Packet& request) {
  try {
    return e2e_.handle(request);
  } catch (...) {
    log_coroutine_failure(std::current_exception());
    return std::nullopt;
  }
}

bool Link::closed_by(const Packet& request, const FaultDecision& decision) {
  if (!decision.action || !std::holds_alternative<fault::CloseLink>(*decision.action)) return false;
  log::info(kLinkTarget, "HSM {}: closing the link on message type {} (fault)", hsm_.index, request.header.msg_type);
  begin_close();
  return true;
}

bool Link::status_fault(const FaultDecision& decision) {
  return decision.action && std::holds_alternative<fault::Status>(*decision.action);
}

void Link::answer(const Packet& request, const FaultDecision& decision, std::optional<Packet> reply,
                  std::size_t releases) {
  if (closing_) return;
  const auto* action = decision.action ? &*decision.action : nullptr;
  if (const auto* status = action != nullptr ? std::get_if<fault::Status>(action) : nullptr) {
    reply = make_reply(request, status->code);
  }
  if (!reply || (action != nullptr && std::holds_alternative<fault::NoReply>(*action))) return;

  if (reply->payload.size() > kMaxPayload) {
    log::error(kLinkTarget, "HSM {}: reply of {} bytes does not fit a packet", hsm_.index, reply->payload.size());
    reply = make_reply(request, status::kResultSize);
  }
  if (const auto* wrong = action != nullptr ? std::get_if<fault::WrongType>(action) : nullptr) {
    reply->header.msg_type = wrong->msg_type;
  }

  std::vector<std::uint8_t> bytes = reply->encode();
  const std::size_t size = bytes.size();
  Outgoing outgoing{std::move(bytes), size, Duration{0}, false, std::nullopt};
  Duration delay = decision.reply_delay;
  if (const auto* late = action != nullptr ? std::get_if<fault::Delay>(action) : nullptr) {
    delay = saturating_add(delay, late->by);
  }
  if (const auto* cut = action != nullptr ? std::get_if<fault::HeaderThenStall>(action) : nullptr) {
    outgoing.split = kHeaderSize;
    outgoing.stall = cut->stall;
  }
  if (const auto* hostile = action != nullptr ? std::get_if<fault::Garble>(action) : nullptr) {
    auto garbled = garble(std::move(outgoing.bytes), hostile->kind, hostile->seed);
    outgoing.split = garbled.bytes.size();
    outgoing.bytes = std::move(garbled.bytes);
    outgoing.close_after = garbled.close_after;
  } else if (decision.shape && !shape(outgoing, *decision.shape)) {
    return;
  }

  if (action != nullptr && std::holds_alternative<fault::Hold>(*action) && releases == releases_) {
    if (!closing_) held_.push_back(std::move(outgoing));
  } else if (delay > Duration{0}) {
    asio::co_spawn(
        stream_.get_executor(),
        [self = shared_from_this(), out = std::move(outgoing), delay]() mutable {
          return self->send_later(std::move(out), delay);
        },
        log_coroutine_failure);
  } else {
    enqueue(std::move(outgoing));
  }
}

bool Link::shape(Outgoing& outgoing, const ReplyShape& reply_shape) {
  if (const auto* together = std::get_if<shape::Together>(&reply_shape)) {
    if (together_.empty()) together_count_ = together->count;
    together_.push_back(std::move(outgoing.bytes));
    if (together_.size() < together_count_) return false;
    outgoing.shaped = Shaped{std::exchange(together_, {}), false, std::nullopt};
    together_count_ = 0;
  } else if (const auto* split = std::get_if<shape::Split>(&reply_shape)) {
    outgoing.shaped = Shaped{{outgoing.bytes}, false, split->pause};
  } else if (std::holds_alternative<shape::CloseBehind>(reply_shape)) {
    outgoing.shaped = Shaped{{outgoing.bytes}, true, std::nullopt};
  } else if (const auto* own = std::get_if<shape::OwnBehind>(&reply_shape)) {
    outgoing.shaped = Shaped{{outgoing.bytes, own->own.encode()}, false, std::nullopt};
  }
  return true;
}

// The records are sealed by the link's own TLS session into a memory BIO put
// in place of its transport for the call, then written raw: the session's
// record numbers stay in step, and the test, not the stream, decides where
// one write to the socket ends.
Link::Sealed Link::seal(const Shaped& shaped) {
  Sealed sealed;
  SSL* ssl = stream_.native_handle();
  BIO* records = BIO_new(BIO_s_mem());
  BIO* transport = SSL_get_wbio(ssl);
  if (records == nullptr || transport == nullptr || BIO_up_ref(transport) != 1) {
    BIO_free(records);
    return sealed;
  }
  SSL_set0_wbio(ssl, records);
  const auto take = [&] {
    char* data = nullptr;
    const long size = BIO_get_mem_data(records, &data);
    if (size > 0) sealed.bytes.insert(sealed.bytes.end(), data, data + size);
    (void)BIO_reset(records);
    sealed.record_ends.push_back(sealed.bytes.size());
  };
  const auto write = [&](std::span<const std::uint8_t> plain) {
    std::size_t written = 0;
    if (!plain.empty()) (void)SSL_write_ex(ssl, plain.data(), plain.size(), &written);
    take();
  };
  for (const auto& packet : shaped.packets) {
    const std::span<const std::uint8_t> all = packet;
    if (!shaped.split) {
      write(all);
      continue;
    }
    // A part of the header, the rest of it with half the payload, the rest.
    const std::size_t half_payload = all.size() > kHeaderSize ? (all.size() - kHeaderSize) / 2 : 0;
    write(all.first(std::min<std::size_t>(20, all.size())));
    if (all.size() > 20) write(all.subspan(20, std::min(all.size(), kHeaderSize + half_payload) - 20));
    if (all.size() > kHeaderSize + half_payload) write(all.subspan(kHeaderSize + half_payload));
  }
  if (shaped.close_notify) {
    (void)SSL_shutdown(ssl);
    take();
  }
  SSL_set0_wbio(ssl, transport);  // frees `records`
  ERR_clear_error();
  return sealed;
}

asio::awaitable<bool> Link::write_shaped(const Shaped& shaped) {
  if (hsm_.trace != nullptr) {
    for (const auto& packet : shaped.packets) hsm_.trace->record(Direction::Sent, hsm_.index, id_, packet);
  }
  if (shaped.close_notify) session_closed_.store(true);
  const Sealed sealed = seal(shaped);
  // Each segment but the last ends in the middle of a record.
  std::vector<std::size_t> ends;
  if (shaped.split) {
    std::size_t begin = 0;
    for (const std::size_t end : sealed.record_ends) {
      if (begin > 0 && end > begin) ends.push_back(begin + (end - begin) / 2);
      begin = end;
    }
  }
  ends.push_back(sealed.bytes.size());
  std::size_t at = 0;
  for (std::size_t i = 0; i < ends.size(); ++i) {
    if (i > 0 && shaped.split && shaped.split->count() > 0) {
      const bool still_open = co_await wait_unless_closed(*shaped.split);
      if (!still_open) co_return false;
    }
    auto [error, written] =
        co_await asio::async_write(stream_.next_layer(), asio::buffer(sealed.bytes.data() + at, ends[i] - at), kAwait);
    if (error) {
      log::debug(kLinkTarget, "HSM {}: write failed: {}", hsm_.index, error.message());
      co_return false;
    }
    at = ends[i];
  }
  co_return true;
}

void Link::enqueue(Outgoing outgoing) {
  if (closing_ || quiet_) return;
  queue_.push_back(std::move(outgoing));
  wake_writer_.cancel();
}

asio::awaitable<void> Link::send_later(Outgoing outgoing, Duration delay) {
  const bool still_open = co_await wait_unless_closed(delay);
  if (still_open) enqueue(std::move(outgoing));
}

asio::awaitable<bool> Link::wait_unless_closed(Duration delay) {
  if (closing_) co_return false;
  if (delay >= kForeverThreshold) {
    co_await closed_signal_.async_wait(kAwait);
    co_return false;
  }
  asio::steady_timer timer(stream_.get_executor(), std::chrono::duration_cast<asio::steady_timer::duration>(delay));
  auto which = co_await (timer.async_wait(kAwait) || closed_signal_.async_wait(kAwait));
  co_return which.index() == 0 && !closing_;
}

asio::awaitable<void> Link::write_loop() {
  writer_running_ = true;
  while (true) {
    while (queue_.empty() && !closing_) {
      wake_writer_.expires_at(asio::steady_timer::time_point::max());
      co_await wake_writer_.async_wait(kAwait);
    }
    if (closing_) break;
    Outgoing out = std::move(queue_.front());
    queue_.pop_front();
    if (out.shaped) {
      const bool written = co_await write_shaped(*out.shaped);
      if (!written) break;
      if (out.shaped->close_notify) {
        // The HSM has ended its session: it sends nothing more, and keeps
        // the connection until the client ends it.
        quiet_ = true;
        queue_.clear();
      }
      continue;
    }

    const std::span<const std::uint8_t> all = out.bytes;
    if (hsm_.trace != nullptr) hsm_.trace->record(Direction::Sent, hsm_.index, id_, all.first(out.split));
    auto [error, written] = co_await asio::async_write(stream_, asio::buffer(all.data(), out.split), kAwait);
    if (!error && out.split < all.size()) {
      const bool still_open = co_await wait_unless_closed(out.stall);
      if (!still_open) break;
      if (hsm_.trace != nullptr) hsm_.trace->record(Direction::Sent, hsm_.index, id_, all.subspan(out.split));
      std::tie(error, written) =
          co_await asio::async_write(stream_, asio::buffer(all.data() + out.split, all.size() - out.split), kAwait);
    }
    if (error) {
      log::debug(kLinkTarget, "HSM {}: write failed: {}", hsm_.index, error.message());
      break;
    }
    if (out.close_after) break;
  }
  begin_close();

  // Stop the reader, then say goodbye with a close_notify so the client sees
  // a clean end of stream, but do not wait long for its answer.
  error_code ignored;
  stream_.next_layer().cancel(ignored);
  if (!quiet_) {
    asio::steady_timer limit(stream_.get_executor(), kCloseNotifyWait);
    co_await (stream_.async_shutdown(kAwait) || limit.async_wait(kAwait));
  }
  writer_running_ = false;
  close_socket();
}

void Link::begin_close() {
  if (closing_) return;
  closing_ = true;
  open_ = false;
  queue_.clear();
  held_.clear();
  to_device_.clear();
  wake_writer_.cancel();
  closed_signal_.cancel();
  if (!writer_running_) close_socket();
}

void Link::close_socket() {
  error_code ignored;
  auto& socket = stream_.next_layer();
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

}  // namespace quillon::simulator
