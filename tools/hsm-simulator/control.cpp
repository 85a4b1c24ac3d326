#include "control.hpp"

#include "simulator/base/out_of_band.hpp"
#include "simulator/objects/crypto.hpp"
#include "simulator/objects/object_store.hpp"
#include "simulator/objects/objects.hpp"
#include "simulator/simulator.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace quillon::simulator {

namespace {

// A line longer than this is no command: the client is answered and dropped.
constexpr std::size_t kMaxLine = 256;
// Answers a client may leave untaken beyond what its socket holds; past
// this it does not read them and is dropped.
constexpr std::size_t kMaxUnsent = 64 * 1024;
constexpr auto kLinksCloseWithin = std::chrono::seconds(30);

std::vector<std::string_view> command_words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    std::size_t end = at;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
    if (end > at) words.push_back(line.substr(at, end - at));
    at = end;
  }
  return words;
}

std::string control_errno_text(std::string_view what, int error) {
  return fmt::format("{}: {}", what, std::strerror(error));
}

}  // namespace

namespace {

bool parse_hsm_index(std::string_view text, unsigned long& index) {
  return parse_decimal(text, 1000, index);
}

// `together HSM COUNT`, `split HSM [MILLISECONDS]`, `close-behind HSM`,
// `own-behind HSM`: how the HSM's next replies are written.
std::expected<ControlCommand, std::string> parse_shape_command(const std::vector<std::string_view>& words,
                                                               ControlCommand::Kind kind) {
  ControlCommand command;
  command.kind = kind;
  const bool together = kind == ControlCommand::Kind::Together;
  const bool split = kind == ControlCommand::Kind::Split;
  const bool fits = together ? words.size() == 3 : split ? words.size() == 2 || words.size() == 3 : words.size() == 2;
  if (!fits) {
    return std::unexpected(together ? std::string("usage: together HSM COUNT")
                           : split  ? std::string("usage: split HSM [MILLISECONDS]")
                                    : fmt::format("usage: {} HSM", words[0]));
  }
  unsigned long index = 0;
  if (!parse_hsm_index(words[1], index)) return std::unexpected(fmt::format("'{}' is no HSM index", words[1]));
  command.hsm = index;
  if (together && (!parse_decimal(words[2], kMaxTogether, command.count) || command.count < 2))
    return std::unexpected(fmt::format("'{}' is no count of replies (2 to {})", words[2], kMaxTogether));
  command.delay_ms = kDefaultSplitPauseMs;
  if (split && words.size() == 3 && !parse_decimal(words[2], kMaxSplitPauseMs, command.delay_ms))
    return std::unexpected(fmt::format("'{}' is no pause in milliseconds (0 to {})", words[2], kMaxSplitPauseMs));
  return command;
}

}  // namespace

bool parse_decimal(std::string_view text, unsigned long max, unsigned long& out) {
  if (text.empty() || text.size() > 10) return false;
  unsigned long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  if (value > max) return false;
  out = value;
  return true;
}

std::expected<ControlCommand, std::string> parse_control_command(std::string_view line) {
  const auto words = command_words(line);
  if (words.empty()) return std::unexpected("empty command");
  ControlCommand command;
  const std::string_view verb = words[0];
  std::size_t arity = 2;
  if (verb == "down") {
    command.kind = ControlCommand::Kind::Down;
  } else if (verb == "up") {
    command.kind = ControlCommand::Kind::Up;
  } else if (verb == "stall") {
    command.kind = ControlCommand::Kind::Stall;
  } else if (verb == "keys") {
    command.kind = ControlCommand::Kind::Keys;
  } else if (verb == "slow") {
    command.kind = ControlCommand::Kind::Slow;
    arity = 3;
  } else if (verb == "slow-phases") {
    command.kind = ControlCommand::Kind::SlowPhases;
    arity = 5;
  } else if (verb == "together") {
    return parse_shape_command(words, ControlCommand::Kind::Together);
  } else if (verb == "split") {
    return parse_shape_command(words, ControlCommand::Kind::Split);
  } else if (verb == "close-behind") {
    return parse_shape_command(words, ControlCommand::Kind::CloseBehind);
  } else if (verb == "own-behind") {
    return parse_shape_command(words, ControlCommand::Kind::OwnBehind);
  } else {
    return std::unexpected(fmt::format("unknown command '{}' (down, up, stall, slow)", verb));
  }
  const bool optional_count = command.kind == ControlCommand::Kind::Slow && words.size() == arity + 1;
  if (words.size() != arity && !optional_count)
    return std::unexpected(arity == 3   ? std::string("usage: slow HSM MILLISECONDS [EVERY]")
                           : arity == 5 ? std::string("usage: slow-phases HSM MILLISECONDS LATE_MS ON_TIME_MS")
                                        : fmt::format("usage: {} HSM", verb));
  unsigned long index = 0;
  if (!parse_hsm_index(words[1], index)) return std::unexpected(fmt::format("'{}' is no HSM index", words[1]));
  command.hsm = index;
  if (arity >= 3 && !parse_decimal(words[2], kMaxSlowMs, command.delay_ms))
    return std::unexpected(fmt::format("'{}' is no delay in milliseconds (0 to {})", words[2], kMaxSlowMs));
  if (optional_count && (!parse_decimal(words[3], kMaxSlowEvery, command.every) || command.every == 0))
    return std::unexpected(fmt::format("'{}' is no count of replies (1 to {})", words[3], kMaxSlowEvery));
  if (arity == 5) {
    for (auto [word, out] : {std::pair{words[3], &command.late_for_ms}, std::pair{words[4], &command.on_time_for_ms}}) {
      if (!parse_decimal(word, kMaxSlowPhaseMs, *out) || *out == 0)
        return std::unexpected(fmt::format("'{}' is no phase in milliseconds (1 to {})", word, kMaxSlowPhaseMs));
    }
  }
  return command;
}

struct Control::Impl {
  // What the control has done to one HSM; the fault plan is rebuilt from it
  // on every change, so a stall and a delay can be set and lifted apart.
  struct HsmState {
    bool down = false;
    bool stalled = false;
    unsigned long delay_ms = 0;
    unsigned long every = 1;
    unsigned long late_for_ms = 0;  // 0: late on every EVERY-th reply, not in phases
    unsigned long on_time_for_ms = 0;
  };

  Simulator& simulator;
  std::filesystem::path path;
  int listener = -1;
  int wake[2] = {-1, -1};
  std::mutex mutex;  // serialises commands
  std::vector<HsmState> states;
  std::thread thread;

  Impl(Simulator& s, std::filesystem::path p) : simulator(s), path(std::move(p)), states(s.size()) {}

  void apply_faults(std::size_t index) {
    auto& faults = simulator.hsm(index).faults();
    // Shapes asked for and not yet made stay.
    faults.clear_rules();
    if (states[index].stalled) faults.add({Match::any(), fault::NoReply{}, std::nullopt});
    const auto& state = states[index];
    if (state.late_for_ms > 0) {
      faults.set_reply_delay_phases(std::chrono::milliseconds(state.delay_ms),
                                    std::chrono::milliseconds(state.late_for_ms),
                                    std::chrono::milliseconds(state.on_time_for_ms));
    } else {
      faults.set_reply_delay(std::chrono::milliseconds(state.delay_ms), state.every);
    }
  }

  std::string run(std::string_view line) {
    auto command = parse_control_command(line);
    if (!command) return "error: " + command.error();
    if (command->hsm >= simulator.size())
      return fmt::format("error: no HSM {} (the cluster has {})", command->hsm, simulator.size());
    std::lock_guard lock(mutex);
    auto& state = states[command->hsm];
    auto& hsm = simulator.hsm(command->hsm);
    switch (command->kind) {
      case ControlCommand::Kind::Down:
        if (!state.down) {
          hsm.go_down();
          // Down from here on, whatever the wait for its links says: `up`
          // must bring it back.
          state.down = true;
          // The links close on their own threads: answer once they have, so
          // that nothing the HSM reads comes after the client's "ok".
          const auto deadline = std::chrono::steady_clock::now() + kLinksCloseWithin;
          while (hsm.open_links() != 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          if (hsm.open_links() != 0)
            return fmt::format("error: HSM {} is down, but {} of its links are still open", command->hsm,
                               hsm.open_links());
        }
        break;
      case ControlCommand::Kind::Up:
        if (state.down) {
          const std::string failed = hsm.come_back();
          if (!failed.empty()) return "error: " + failed;
        }
        state = HsmState{};
        apply_faults(command->hsm);
        break;
      case ControlCommand::Kind::Stall:
        state.stalled = true;
        apply_faults(command->hsm);
        break;
      case ControlCommand::Kind::Slow:
        state.delay_ms = command->delay_ms;
        state.every = command->every;
        state.late_for_ms = state.on_time_for_ms = 0;
        apply_faults(command->hsm);
        break;
      case ControlCommand::Kind::SlowPhases:
        state.delay_ms = command->delay_ms;
        state.every = 1;
        state.late_for_ms = command->late_for_ms;
        state.on_time_for_ms = command->on_time_for_ms;
        apply_faults(command->hsm);
        break;
      case ControlCommand::Kind::Together:
        hsm.faults().shape_replies(Match::any(), shape::Together{command->count}, command->count);
        break;
      case ControlCommand::Kind::Split:
        hsm.faults().shape_replies(Match::any(), shape::Split{std::chrono::milliseconds(command->delay_ms)});
        break;
      case ControlCommand::Kind::CloseBehind: hsm.faults().shape_replies(Match::any(), shape::CloseBehind{}); break;
      case ControlCommand::Kind::OwnBehind:
        hsm.faults().shape_replies(Match::any(), shape::OwnBehind{own_packet()});
        break;
      case ControlCommand::Kind::Keys: return key_list(hsm);
    }
    return "ok";
  }

  // "ok" and the HSM's live private keys, each HANDLE:HASH, the hash the
  // SHA-256 of the key's public key as SubjectPublicKeyInfo DER, in hex: what
  // a test computes from a host's key file, so that another key under the
  // handle does not pass for it. The decoded keys are taken under the HSM's
  // lock and encoded after, so the HSM waits only for the copy.
  static std::string key_list(SimulatedHsm& hsm) {
    std::vector<std::pair<std::uint64_t, objects::crypto::HeldKey>> keys;
    hsm.device().with_state([&keys](DeviceState& state) {
      auto& store = objects::store_of(state);
      for (const std::uint64_t handle : store.handles()) {
        const objects::KeyObject* key = store.find(handle);
        if (key->object_class == objects::kPrivateKey && !key->tombstoned) keys.emplace_back(handle, key->decoded);
      }
    });
    constexpr std::string_view kHex = "0123456789abcdef";
    std::string answer = "ok";
    for (const auto& [handle, key] : keys) {
      answer += fmt::format(" {}:", handle);
      if (key == nullptr) {
        answer += '-';  // material that does not decode has no public key to hash
        continue;
      }
      try {
        for (const std::uint8_t byte : objects::crypto::digest("SHA256", objects::crypto::public_of(key.get()))) {
          answer += kHex[byte >> 4];
          answer += kHex[byte & 0xF];
        }
      } catch (const objects::CommandRefused&) {
        answer += '-';
      }
    }
    return answer;
  }

  // A packet the HSM sends of its own: the cluster-information message that
  // lists the cluster as it is, at version 0, which a client already holds.
  Packet own_packet() const {
    std::vector<ClusterMember> members;
    for (std::size_t i = 0; i < simulator.size(); ++i) {
      members.push_back(
          ClusterMember{simulator.hsm(i).address(), simulator.hsm(i).port(), 0, static_cast<std::int32_t>(i), 1});
    }
    return cluster_info_message(0, members);
  }

  struct Client {
    int fd;
    std::string pending;          // bytes read, not yet a whole line
    std::string unsent;           // answers the client has not taken yet
    bool reading = true;          // false: closed once `unsent` is out
    std::size_t last_answer = 0;  // the length of the answer queued last
  };

  // Answers every client's lines until the wake pipe is written. Nothing here
  // waits on a client: sockets are non-blocking, answers a client does not
  // take wait in its `unsent`, and a client that lets them pile up is dropped,
  // so one client never holds up the others or the program's stop.
  void serve() {
    std::vector<Client> clients;
    for (;;) {
      std::vector<pollfd> polled{{wake[0], POLLIN, 0}, {listener, POLLIN, 0}};
      for (const auto& client : clients) {
        const short events = static_cast<short>((client.reading ? POLLIN : 0) | (client.unsent.empty() ? 0 : POLLOUT));
        polled.push_back({client.fd, events, 0});
      }
      if (::poll(polled.data(), polled.size(), -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (polled[0].revents != 0) break;
      std::vector<Client> kept;
      for (std::size_t i = 0; i < clients.size(); ++i) {
        auto& client = clients[i];
        if (polled[i + 2].revents == 0 || serve_one(client, polled[i + 2].revents)) {
          kept.push_back(std::move(client));
        } else {
          ::close(client.fd);
        }
      }
      clients = std::move(kept);
      // Accepted last: the new client has no entry in this round's poll.
      if ((polled[1].revents & POLLIN) != 0) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) clients.push_back({fd, {}, {}});
      }
    }
    for (const auto& client : clients) ::close(client.fd);
  }

  // False when the client is to be dropped.
  bool serve_one(Client& client, short revents) {
    if ((revents & POLLIN) != 0 && client.reading) read_lines(client);
    if (!flush(client)) return false;
    // The answer to its last command may be long (a key list) and is being
    // read; what piles up when a client does not read is the answers before it.
    const std::size_t before_last =
        client.unsent.size() > client.last_answer ? client.unsent.size() - client.last_answer : 0;
    if (before_last > kMaxUnsent) return false;  // it does not read its answers
    if ((revents & (POLLHUP | POLLERR)) != 0 && (revents & POLLIN) == 0) return false;
    return client.reading || !client.unsent.empty();
  }

  void read_lines(Client& client) {
    char buffer[512];
    const ssize_t got = ::read(client.fd, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (got <= 0) {
      // The client is done sending; what it was answered still goes out.
      client.reading = false;
      return;
    }
    client.pending.append(buffer, static_cast<std::size_t>(got));
    const auto too_long = [&client] {
      queue(client, fmt::format("error: line longer than {} bytes", kMaxLine));
      client.reading = false;
    };
    for (auto end = client.pending.find('\n'); end != std::string::npos; end = client.pending.find('\n')) {
      // A long line is refused whether or not its end came in the same read.
      if (end > kMaxLine) return too_long();
      std::string_view line(client.pending.data(), end);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      queue(client, run(line));
      client.pending.erase(0, end + 1);
    }
    if (client.pending.size() > kMaxLine) too_long();
  }

  static void queue(Client& client, std::string_view text) {
    client.unsent.append(text);
    client.unsent += '\n';
    client.last_answer = text.size() + 1;
  }

  // Sends what the socket takes now; false when the client is gone.
  static bool flush(Client& client) {
    while (!client.unsent.empty()) {
      const ssize_t n = ::send(client.fd, client.unsent.data(), client.unsent.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (n <= 0) return false;
      client.unsent.erase(0, static_cast<std::size_t>(n));
    }
    return true;
  }
};

std::expected<std::unique_ptr<Control>, std::string> Control::open(Simulator& simulator, std::filesystem::path path) {
  auto impl = std::make_unique<Impl>(simulator, std::move(path));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name = impl->path.string();
  if (name.empty() || name.size() >= sizeof address.sun_path)
    return std::unexpected(
        fmt::format("the control socket's path must have 1 to {} bytes", sizeof address.sun_path - 1));
  std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
  impl->listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (impl->listener < 0) return std::unexpected(control_errno_text("control socket", errno));
  // Whoever may connect may take the cluster down: the owner only.
  const mode_t previous = ::umask(0177);
  const int bound = ::bind(impl->listener, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int bind_error = errno;
  ::umask(previous);
  if (bound != 0) {
    ::close(impl->listener);
    return std::unexpected(control_errno_text(fmt::format("control socket {}", name), bind_error));
  }
  if (::listen(impl->listener, 8) != 0 || ::pipe2(impl->wake, O_CLOEXEC) != 0) {
    const int error = errno;
    ::close(impl->listener);
    ::unlink(name.c_str());
    return std::unexpected(control_errno_text("control socket", error));
  }
  return std::unique_ptr<Control>(new Control(std::move(impl)));
}

void Control::serve() {
  if (impl_->thread.joinable()) return;
  Impl* raw = impl_.get();
  impl_->thread = std::thread([raw] { raw->serve(); });
}

Control::Control(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Control::~Control() {
  const char byte = 0;
  while (::write(impl_->wake[1], &byte, 1) < 0 && errno == EINTR) {
  }
  if (impl_->thread.joinable()) impl_->thread.join();
  ::close(impl_->listener);
  ::close(impl_->wake[0]);
  ::close(impl_->wake[1]);
  ::unlink(impl_->path.c_str());
}

std::string Control::run(std::string_view line) {
  return impl_->run(line);
}

}  // namespace quillon::simulator
