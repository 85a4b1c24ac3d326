#pragma once
// The program's control socket: a Unix stream socket on which a test sends
// one command per line and reads one answer per line, to take an HSM down,
// stall it, slow it or bring it back, or to have its next replies written in
// the shapes a real network makes, while a real host runs against the
// cluster, and to list the keys an HSM holds, so that a test can check what
// the host left on each. The commands and answers are listed in the README.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace quillon::simulator {

class Simulator;

// What one command line asks for; `parse_control_command` checks only the
// line's form, `Control` checks the HSM index against the cluster.
struct ControlCommand {
  enum class Kind { Down, Up, Stall, Slow, SlowPhases, Together, Split, CloseBehind, OwnBehind, Keys };
  Kind kind = Kind::Down;
  std::size_t hsm = 0;
  unsigned long delay_ms = 0;        // Slow, SlowPhases; Split: the pause between segments
  unsigned long every = 1;           // Slow only: every how many replies are late
  unsigned long late_for_ms = 0;     // SlowPhases: how long each late phase lasts
  unsigned long on_time_for_ms = 0;  // SlowPhases: how long each on-time phase lasts
  unsigned long count = 2;           // Together only: replies in the segment
};

inline constexpr unsigned long kMaxSlowMs = 600000;
inline constexpr unsigned long kMaxSlowEvery = 1000;
inline constexpr unsigned long kMaxSlowPhaseMs = 600000;
inline constexpr unsigned long kMaxTogether = 64;
inline constexpr unsigned long kMaxSplitPauseMs = 60000;
inline constexpr unsigned long kDefaultSplitPauseMs = 20;

std::expected<ControlCommand, std::string> parse_control_command(std::string_view line);

// A decimal number of at most ten digits and at most `max`, the form of every
// number the program takes, on its command line and on its control socket.
bool parse_decimal(std::string_view text, unsigned long max, unsigned long& out);

class Control {
 public:
  // Binds the socket and listens (mode 0600; an existing file at `path` is an
  // error, and is neither replaced nor removed); answers nothing before
  // `serve`, so that the program can hold the socket's path before it
  // writes its files and serves.
  static std::expected<std::unique_ptr<Control>, std::string> open(Simulator& simulator, std::filesystem::path path);
  // Starts answering, on a thread of its own.
  void serve();
  ~Control();  // stops, closes every client and removes the socket file
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  // Runs one command line and gives its answer, "ok" (for `keys`, followed
  // by the keys) or "error: <reason>".
  std::string run(std::string_view line);

 private:
  struct Impl;
  explicit Control(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillon::simulator
