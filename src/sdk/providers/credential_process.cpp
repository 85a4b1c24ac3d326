#include "sdk/providers/credential_process.hpp"

#include "crypto/api/wipe.hpp"
#include "log/log.hpp"
#include "sdk/codec/json/token_checks.hpp"
#include "sdk/orchestrator/race.hpp"
#include "sdk/types/date_time.hpp"
#include "sdk/types/error_metadata.hpp"
#include "sdk/types/utf8.hpp"
#include "support/async/asio_alias.hpp"
#include "support/secret_vec.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

extern char** environ;

namespace quillon::sdk::providers {

namespace {
constexpr std::string_view kCredentialProcessTarget = "ywk_config::credential_process";
}  // namespace

// --- the output document ----------------------------------------------------

InvalidProcessCredentials InvalidProcessCredentials::json_error(BoxError cause) {
  InvalidProcessCredentials e(Kind::JsonError);
  e.cause_ = std::move(cause);
  return e;
}
InvalidProcessCredentials InvalidProcessCredentials::missing_field(std::string_view field) {
  InvalidProcessCredentials e(Kind::MissingField);
  e.text_ = std::string(field);
  return e;
}
InvalidProcessCredentials InvalidProcessCredentials::invalid_field(std::string_view field, BoxError err) {
  InvalidProcessCredentials e(Kind::InvalidField);
  e.text_ = std::string(field);
  e.cause_ = std::move(err);
  return e;
}
InvalidProcessCredentials InvalidProcessCredentials::other(std::string message) {
  InvalidProcessCredentials e(Kind::Other);
  e.text_ = std::move(message);
  return e;
}

void InvalidProcessCredentials::display(Formatter& f) const {
  switch (kind_) {
    case Kind::JsonError:
      f.write("invalid JSON in response: ");
      cause_->display(f);
      return;
    case Kind::MissingField: f.write_fmt("Expected field `{}` in response but it was missing", text_); return;
    case Kind::InvalidField:
      f.write_fmt("Invalid field in response: `{}`. ", text_);
      cause_->display(f);
      return;
    case Kind::Other: f.write(text_); return;
  }
}

void InvalidProcessCredentials::debug(Formatter& f) const {
  switch (kind_) {
    case Kind::JsonError: f.debug_tuple("JsonError").field(cause_).finish(); return;
    case Kind::MissingField: f.debug_tuple("MissingField").field(text_).finish(); return;
    case Kind::InvalidField: f.debug_struct("InvalidField").field("field", text_).field("err", cause_).finish(); return;
    case Kind::Other: f.debug_tuple("Other").field(text_).finish(); return;
  }
}

namespace {

using Invalid = InvalidProcessCredentials;

// A decoded text that may be a secret: an owned copy is wiped when dropped.
class DecodedText {
 public:
  DecodedText() = default;
  explicit DecodedText(CowStr text) : text_(std::move(text)) {}
  DecodedText(DecodedText&& o) noexcept : text_(std::exchange(o.text_, CowStr())) {}
  DecodedText& operator=(DecodedText&& o) noexcept {
    if (this != &o) {
      wipe();
      text_ = std::exchange(o.text_, CowStr());
    }
    return *this;
  }
  DecodedText(const DecodedText&) = delete;
  DecodedText& operator=(const DecodedText&) = delete;
  ~DecodedText() { wipe(); }
  std::string_view view() const noexcept { return text_.view(); }

 private:
  void wipe() noexcept {
    if (text_.is_borrowed()) return;
    const std::string_view v = text_.view();
    // The owned string is this object's alone.
    crypto::wipe(const_cast<char*>(v.data()), v.size());
  }
  CowStr text_;
};

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

class TextCause final : public Error {
 public:
  explicit TextCause(std::string text) : text_(std::move(text)) {}
  void display(Formatter& f) const override { f.write(text_); }
  void debug(Formatter& f) const override { write_quoted(f, text_); }

 private:
  std::string text_;
};

std::expected<std::int32_t, TryFromNumberError> to_i32(Number n) {
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  switch (n.kind()) {
    case Number::Kind::PosInt:
      if (n.as_pos_int() > static_cast<std::uint64_t>(kMax)) {
        return std::unexpected(TryFromNumberError::outside_integer_range(IntegerRangeError()));
      }
      return static_cast<std::int32_t>(n.as_pos_int());
    case Number::Kind::NegInt:
      if (n.as_neg_int() < kMin || n.as_neg_int() > kMax) {
        return std::unexpected(TryFromNumberError::outside_integer_range(IntegerRangeError()));
      }
      return static_cast<std::int32_t>(n.as_neg_int());
    case Number::Kind::Float: {
      const double v = n.as_float();
      if (!std::isfinite(v) || v != std::trunc(v) || v < kMin || v > kMax) {
        return std::unexpected(TryFromNumberError::float_to_integer_lossy(v));
      }
      return static_cast<std::int32_t>(v);
    }
  }
  return std::unexpected(TryFromNumberError::float_to_integer_lossy(n.to_f64()));
}

// Calls `handler(name, value token)` for each top-level member and skips
// the member's value; errors of the document itself end the walk.
template <class Handler>
std::expected<void, Invalid> walk_members(std::string_view input, Handler handler) {
  json::PeekableTokens tokens(input);
  json::Step first = tokens.next();
  if (!first) return std::unexpected(Invalid::json_error(box_error(std::move(first.error()))));
  if (!*first || (*first)->kind() != json::Token::Kind::StartObject) {
    return std::unexpected(Invalid::json_error(box_error(TextCause("expected a JSON document starting with `{`"))));
  }
  for (;;) {
    json::Step step = tokens.next();
    if (!step) return std::unexpected(Invalid::json_error(box_error(std::move(step.error()))));
    if (!*step) {
      return std::unexpected(Invalid::json_error(box_error(json::DeserializeError::unexpected_eos())));
    }
    if ((*step)->kind() == json::Token::Kind::EndObject) break;
    const json::Token key = **step;
    const json::Step& value = tokens.peek();
    if (value && *value) {
      auto name = key.text().to_unescaped();
      if (!name) return std::unexpected(Invalid::json_error(box_error(std::move(name.error()))));
      if (auto handled = handler(name->view(), **value); !handled) return handled;
    }
    if (auto skipped = json::token::skip_inner(0, tokens); !skipped) {
      return std::unexpected(Invalid::json_error(box_error(std::move(skipped.error()))));
    }
  }
  json::Step after = tokens.next();
  if (!after || *after) return std::unexpected(Invalid::other("found more JSON tokens after completing parsing"));
  return {};
}

}  // namespace

std::expected<config::Credentials, InvalidProcessCredentials> parse_credential_process_json_credentials(
    std::string_view text) {
  std::optional<std::int32_t> version;
  DecodedText access_key_id, secret_access_key, session_token, expiration;
  bool has_id = false, has_secret = false, has_token = false, has_expiration = false;
  auto walked =
      walk_members(text, [&](std::string_view name, const json::Token& value) -> std::expected<void, Invalid> {
        if (ascii_iequals(name, "Version")) {
          if (value.kind() != json::Token::Kind::ValueNumber) return {};
          auto v = to_i32(value.number());
          if (!v) return std::unexpected(Invalid::invalid_field("Version", box_error(std::move(v.error()))));
          version = *v;
          return {};
        }
        struct Slot {
          std::string_view name;
          DecodedText* out;
          bool* seen;
        };
        const Slot slots[] = {{"AccessKeyId", &access_key_id, &has_id},
                              {"SecretAccessKey", &secret_access_key, &has_secret},
                              {"SessionToken", &session_token, &has_token},
                              {"Expiration", &expiration, &has_expiration}};
        for (const Slot& s : slots) {
          if (!ascii_iequals(name, s.name) || value.kind() != json::Token::Kind::ValueString) continue;
          auto decoded = value.text().to_unescaped();
          if (!decoded) return std::unexpected(Invalid::json_error(box_error(std::move(decoded.error()))));
          *s.out = DecodedText(std::move(*decoded));
          *s.seen = true;
        }
        return {};
      });
  if (!walked) return std::unexpected(std::move(walked.error()));
  if (!version) return std::unexpected(Invalid::missing_field("Version"));
  if (*version != 1) {
    return std::unexpected(
        Invalid::invalid_field("version", box_error(TextCause("unknown version number: " + std::to_string(*version)))));
  }
  if (!has_id) return std::unexpected(Invalid::missing_field("AccessKeyId"));
  if (!has_secret) return std::unexpected(Invalid::missing_field("SecretAccessKey"));
  std::optional<SystemTime> expiry;
  if (has_expiration) {
    auto when = DateTime::from_str(expiration.view(), TimestampFormat::Rfc3339WithOffset);
    if (!when) return std::unexpected(Invalid::invalid_field("Expiration", box_error(std::move(when.error()))));
    auto system = when->to_system_time();
    if (!system) return std::unexpected(Invalid::invalid_field("Expiration", box_error(std::move(system.error()))));
    expiry = *system;
  } else {
    log::debug(kCredentialProcessTarget,
               "no expiration provided for credentials provider credentials. these credentials will never be "
               "refreshed.");
  }
  std::optional<std::string_view> token;
  if (has_token) token = session_token.view();
  return config::Credentials(access_key_id.view(), secret_access_key.view(), token, expiry, "CredentialProcess");
}

// --- running the command ------------------------------------------------------

namespace {

std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The running child: killed with its process group and reaped when the
// caller gives up before it has exited.
struct Child {
  pid_t pid = -1;
  bool reaped = false;
  int status = 0;
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid <= 0 || reaped) return;
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
  }
  bool try_reap() {
    if (reaped) return true;
    int st = 0;
    pid_t r;
    do {
      r = ::waitpid(pid, &st, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid) {
      reaped = true;
      status = st;
    }
    return reaped;
  }
  void reap_blocking() {
    int st = 0;
    pid_t r;
    do {
      r = ::waitpid(pid, &st, 0);
    } while (r < 0 && errno == EINTR);
    if (r == pid) status = st;
    reaped = true;
  }
};

struct Captured {
  support::SecretVec out;
  support::SecretVec err;
  // Set by each reader that reached its end, and by the exit wait: a
  // cancelled call sets fewer.
  std::atomic<int> finished{0};
};

asio::awaitable<void> read_all(std::shared_ptr<asio::posix::stream_descriptor> fd, std::shared_ptr<Captured> into,
                               bool to_out) {
  std::array<std::uint8_t, 4096> chunk;
  // Wiped however the read ends: a call past its time limit destroys this
  // frame while it waits, and the last chunk may hold part of a secret.
  struct WipeProcessChunk {
    std::array<std::uint8_t, 4096>& bytes;
    ~WipeProcessChunk() { crypto::wipe(bytes.data(), bytes.size()); }
  } wipe_chunk{chunk};
  for (;;) {
    auto [ec, n] = co_await fd->async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
    if (n > 0) {
      (to_out ? into->out : into->err).extend_from_slice(std::span<const std::uint8_t>(chunk.data(), n));
    }
    if (ec == asio::error::eof) ++into->finished;
    if (ec) break;
  }
}

asio::awaitable<void> wait_readable(std::shared_ptr<asio::posix::stream_descriptor> fd,
                                    std::shared_ptr<Captured> into) {
  auto [ec] = co_await fd->async_wait(asio::posix::stream_descriptor::wait_read, asio::as_tuple(asio::use_awaitable));
  if (!ec) ++into->finished;
}

asio::awaitable<void> steady_wait(Duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d.to_chrono());
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<bool> collect(std::shared_ptr<asio::posix::stream_descriptor> out,
                              std::shared_ptr<asio::posix::stream_descriptor> err,
                              std::shared_ptr<asio::posix::stream_descriptor> exit, std::shared_ptr<Captured> into) {
  using namespace asio::experimental::awaitable_operators;
  if (exit) {
    co_await (read_all(out, into, true) && read_all(err, into, false) && wait_readable(exit, into));
    co_return into->finished == 3;
  }
  co_await (read_all(out, into, true) && read_all(err, into, false));
  co_return into->finished == 2;
}

std::string status_text(int status) {
  if (WIFEXITED(status)) return "exit status: " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    const char* abbrev = sigabbrev_np(sig);
    std::string out = "signal: " + std::to_string(sig);
    if (abbrev != nullptr) out += " (SIG" + std::string(abbrev) + ")";
    if (WCOREDUMP(status)) out += " (core dumped)";
    return out;
  }
  return "unknown status: " + std::to_string(status);
}

config::CredentialsError process_failure(const std::string& why) {
  return config::CredentialsError::provider_error("Error retrieving credentials from external process: " + why);
}

}  // namespace

CredentialProcessProvider::CredentialProcessProvider(std::string command, std::optional<SharedAsyncSleep> sleep,
                                                     Duration time_limit)
    : state_(std::make_shared<const State>(State{SensitiveCommand(std::move(command)), std::move(sleep), time_limit})) {
}

void CredentialProcessProvider::debug(Formatter& f) const {
  f.debug_struct("CredentialProcessProvider").field("command", state_->command).finish();
}

config::future::ProvideCredentials CredentialProcessProvider::provide_credentials() const {
  return config::future::ProvideCredentials::boxed(credentials(state_));
}

asio::awaitable<config::CredentialsResult> CredentialProcessProvider::credentials(std::shared_ptr<const State> state) {
  log::debug(kCredentialProcessTarget, "loading credentials from external process command={}",
             debug_string(state->command));

  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) co_return std::unexpected(process_failure(os_error_text(errno)));
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    const int e = errno;
    close_fd(out_pipe[0]);
    close_fd(out_pipe[1]);
    co_return std::unexpected(process_failure(os_error_text(e)));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A group of its own, so that giving up kills what the shell started too.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  std::string program = "sh";
  std::string flag = "-c";
  std::string command(state->command.unredacted());
  char* argv[] = {program.data(), flag.data(), command.data(), nullptr};
  Child child;
  const int spawned = ::posix_spawnp(&child.pid, "sh", &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  crypto::wipe(command.data(), command.size());
  close_fd(out_pipe[1]);
  close_fd(err_pipe[1]);
  if (spawned != 0) {
    child.pid = -1;
    close_fd(out_pipe[0]);
    close_fd(err_pipe[0]);
    co_return std::unexpected(process_failure(os_error_text(spawned)));
  }

  auto executor = co_await asio::this_coro::executor;
  auto out = std::make_shared<asio::posix::stream_descriptor>(executor, out_pipe[0]);
  auto err = std::make_shared<asio::posix::stream_descriptor>(executor, err_pipe[0]);
  std::shared_ptr<asio::posix::stream_descriptor> exit;
  const long pidfd = ::syscall(SYS_pidfd_open, child.pid, 0);
  if (pidfd >= 0) exit = std::make_shared<asio::posix::stream_descriptor>(executor, static_cast<int>(pidfd));
  auto captured = std::make_shared<Captured>();

  Sleep limit = state->sleep ? state->sleep->sleep(state->time_limit) : Sleep(steady_wait(state->time_limit));
  std::optional<bool> finished = co_await orchestrator::race(collect(out, err, exit, captured), std::move(limit));
  if (!finished) {
    log::debug(kCredentialProcessTarget, "external process took too long and was stopped command={}",
               debug_string(state->command));
    co_return std::unexpected(config::CredentialsError::provider_timed_out(state->time_limit));
  }
  if (!*finished) {
    // The caller gave up: the child is killed as this call unwinds.
    co_return std::unexpected(process_failure("the call was cancelled"));
  }
  if (!child.try_reap()) child.reap_blocking();
  log::trace(kCredentialProcessTarget, "executed command (unredacted) command={} status={}",
             debug_string(state->command), status_text(child.status));

  if (!(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0)) {
    // Standard error may repeat the command's secrets: only its size is told.
    std::string why = "Error retrieving credentials: external process exited with code " + status_text(child.status) +
                      ". Stderr: ** redacted (" + std::to_string(captured->err.size()) + " bytes) **";
    co_return std::unexpected(config::CredentialsError::provider_error(why));
  }
  const auto bytes = captured->out.inner_secret();
  const std::string_view output(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (auto bad = utf8_error_position(output)) {
    co_return std::unexpected(
        process_failure("could not decode output as UTF-8: invalid utf-8 sequence from index " + std::to_string(*bad)));
  }
  auto parsed = parse_credential_process_json_credentials(output);
  if (!parsed) {
    co_return std::unexpected(config::CredentialsError::provider_error(
        "Error retrieving credentials from external process, could not parse response: " +
        display_string(parsed.error())));
  }
  co_return std::move(*parsed);
}

}  // namespace quillon::sdk::providers
