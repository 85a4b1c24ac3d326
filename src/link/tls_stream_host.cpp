// The stream's half that host threads read with (HostReadableStream): the
// host's wait set and the watch on the socket, the hosts' hold on the
// descriptors, and a read that never waits.

#include "link/tls_stream.hpp"
#include "log/log.hpp"
#include "support/fork_descriptors.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace quillon::link::detail {

namespace {
// Adds the socket to `set` as an exclusive waiter: of the sets that hold it
// so, an arrival wakes the first that has a thread asleep in it, and only
// those before it. A kernel without exclusive waiters wakes every set: hosts
// then cost the runtime a wake-up per reply, but every byte is still read.
bool add_socket(int set, int socket) {
  epoll_event event{};
  event.events = EPOLLIN | EPOLLEXCLUSIVE;
  event.data.fd = socket;
  if (::epoll_ctl(set, EPOLL_CTL_ADD, socket, &event) == 0) return true;
  event.events = EPOLLIN;
  return ::epoll_ctl(set, EPOLL_CTL_ADD, socket, &event) == 0;
}
}  // namespace

bool TlsByteStream::prepare_host_reading(std::function<void(bool fired)> watch_ended) {
  boost::system::error_code closed_error;
  const auto open = lock_open(closed_error);
  if (!open) return false;
  if (host_set_ >= 0) return true;
  const int socket = session_.descriptor();
  const std::uint64_t owner = session_.owner();
  const int host_set = ::epoll_create1(EPOLL_CLOEXEC);
  if (host_set < 0) return false;
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  const int watch = ::epoll_create1(EPOLL_CLOEXEC);
  for (const int made : {host_set, wake, watch}) note_descriptor_opened(owner, made);
  const auto close_made = [&] {
    for (const int made : {host_set, wake, watch}) {
      if (made < 0) continue;
      note_descriptor_closing(owner, made);
      ::close(made);
    }
  };
  if (wake < 0 || watch < 0) {
    close_made();
    return false;
  }
  epoll_event wake_event{};
  wake_event.events = EPOLLIN;
  wake_event.data.fd = wake;
  // The host's set first: the order of the sets on the socket is the order
  // in which an arrival looks for a sleeper.
  boost::system::error_code error;
  note_descriptor_use(owner, socket, DescriptorUse::SetChange);
  if (!add_socket(host_set, socket) || ::epoll_ctl(host_set, EPOLL_CTL_ADD, wake, &wake_event) != 0 ||
      !add_socket(watch, socket)) {
    close_made();
    return false;
  }
  watch_.emplace(strand_);
  watch_->assign(watch, error);
  if (error) {
    close_made();
    watch_.reset();
    return false;
  }
  // Named to the fork handlers, which close a forked child's copies.
  {
    std::lock_guard holds(hold_mutex_);
    host_set_ = host_set;
    host_wake_ = wake;
  }
  watch_fd_ = watch;
  support::fork_descriptors::add(host_set_);
  support::fork_descriptors::add(host_wake_);
  support::fork_descriptors::add(watch_fd_);
  watch_ended_ = std::move(watch_ended);
  return true;
}

void TlsByteStream::arm_watch() {
  std::lock_guard lock(session_mutex_);
  if (!watch_ || !watch_->is_open()) {
    // Closed with the stream: told as a wait the close ended would be, so
    // that the role does not count on a watch that never ends.
    if (watch_) asio::post(strand_, [ended = watch_ended_] { ended(false); });
    return;
  }
  // Asio re-arms the set in the reactor for the wait, and the kernel looks at
  // it then: bytes already there end the wait at once.
  note_descriptor_use(session_.owner(), watch_fd_, DescriptorUse::Wait);
  watch_->async_wait(asio::posix::descriptor_base::wait_read,
                     [ended = watch_ended_](boost::system::error_code waited) { ended(!waited); });
}

void TlsByteStream::place_watch(const std::atomic<bool>& out) {
  int refused = 0;
  {
    boost::system::error_code closed_error;
    const auto open = lock_open(closed_error);
    if (!open || watch_fd_ < 0) return;
    const bool take_out = out.load();
    if (take_out == watch_out_) return;
    const int socket = session_.descriptor();
    note_descriptor_use(session_.owner(), watch_fd_, DescriptorUse::SetChange);
    note_descriptor_use(session_.owner(), socket, DescriptorUse::SetChange);
    if (take_out) {
      // Left in when the kernel refuses: arrivals then wake the runtime,
      // which costs wake-ups, not bytes.
      epoll_event unused{};
      if (::epoll_ctl(watch_fd_, EPOLL_CTL_DEL, socket, &unused) == 0) watch_out_ = true;
      return;
    }
    // Behind the host's set again: the kernel adds a socket at the end of
    // its exclusive waiters, and lists it in the set at once when it is
    // readable.
    if (add_socket(watch_fd_, socket)) {
      watch_out_ = false;
      return;
    }
    refused = errno;
  }
  // Nothing would see what arrives while nobody reads: the link ends, its
  // waiters fail, and it is made again.
  log::error("quillon_provider_common::dispatcher::reader",
             "The link's socket could not be watched again (error {}); the link is closed.", refused);
  close();
}

// With no host holding the set: a host's wakers write the wake-up only
// while it sleeps there, and it waits for their writes before it lets go.
void TlsByteStream::close_host_set() {
  if (host_set_ < 0) return;
  support::fork_descriptors::remove(host_set_);
  support::fork_descriptors::remove(host_wake_);
  note_descriptor_closing(session_.owner(), host_set_);
  note_descriptor_closing(session_.owner(), host_wake_);
  ::close(host_set_);
  ::close(host_wake_);
  host_set_ = -1;
  host_wake_ = -1;
}

// Under a lock of their own, not the session's: a leader takes them as it
// starts and ends, while the writer may be sealing.
TlsByteStream::HostWaitSet TlsByteStream::hold_for_host() {
  std::lock_guard holds(hold_mutex_);
  if (holds_closed_ || host_set_ < 0) return {};
  note_descriptor_use(session_.owner(), host_set_, DescriptorUse::Hold);
  note_descriptor_use(session_.owner(), host_wake_, DescriptorUse::Hold);
  ++host_holds_;
  return {host_set_, host_wake_};
}

void TlsByteStream::let_go_descriptor() {
  bool last = false;
  {
    std::lock_guard holds(hold_mutex_);
    last = --host_holds_ == 0 && holds_closed_;
  }
  if (!last) return;
  std::lock_guard lock(session_mutex_);
  close_descriptors();
}

std::expected<HostReadableStream::ReadNow, IoError> TlsByteStream::read_now(std::span<std::uint8_t> buffer,
                                                                            bool readable) {
  boost::system::error_code error;
  // Closed here: the same failure a pending read of the runtime meets.
  const auto open = lock_open(error);
  if (!open) return std::unexpected(io_error_from(error));
  if (readable) session_.readable();
  const auto now = [this](std::size_t n) { return ReadNow{n, link::holds_bytes(session_.bytes())}; };
  for (int step_count = 0; step_count < 2; ++step_count) {
    if (session_.must_wait_to_read()) return now(0);
    std::size_t n = 0;
    const TlsStep step = session_.read(buffer, n, error);
    if (step == TlsStep::Done) {
      if (session_.has_pending_output()) (void)session_.send_pending(error);
      return now(n);
    }
    if (step == TlsStep::Failed) return std::unexpected(io_error_from(error));
    if (step == TlsStep::WantRead) return now(0);
    // The records the read had to answer go first; then the read again.
    if (session_.send_pending(error) == TlsFlush::Failed) return std::unexpected(io_error_from(error));
  }
  return now(0);
}

bool TlsByteStream::holds_bytes() {
  std::lock_guard lock(session_mutex_);
  return link::holds_bytes(session_.bytes());
}

// The socket's receive queue is asked too: what the kernel took in has
// arrived, whether or not a wait of the link's has been told of it yet.
bool TlsByteStream::holds_unread_arrivals() {
  boost::system::error_code closed_error;
  const auto open = lock_open(closed_error);
  if (!open) return false;
  if (link::holds_bytes(session_.bytes())) return true;
  const int socket = session_.descriptor();
  if (socket < 0) return false;
  note_descriptor_use(session_.owner(), socket, DescriptorUse::Query);
  int queued = 0;
  return ::ioctl(socket, FIONREAD, &queued) == 0 && queued > 0;
}

bool TlsByteStream::leave_reactor() {
  std::lock_guard lock(session_mutex_);
  if (closing_ || waits_pending_ > 0) return false;
  return session_.leave_reactor();
}

}  // namespace quillon::link::detail
