#pragma once
// Packet trace: every request and reply a simulated HSM sees, one line each:
//   <UTC time> hsm=<index> link=<n> <direction> <hex bytes>
// "recv" is a request as read from the link, "send" bytes as written to it
// (a reply cut by a header-then-stall fault shows as two "send" lines of its
// link: the 56 header bytes, later the payload). Beside a request or reply
// that carries an end-to-end record, a "recv-inner" or "send-inner" line
// shows the record's decrypted plaintext. The README describes it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace quillon::simulator {

enum class Direction { Received, Sent, ReceivedInner, SentInner };

class Trace {
 public:
  // Opens the trace files, each to receive every line, creating those that
  // do not exist and emptying none: a start refused after this leaves a file
  // that was there as it was, and a file it made is removed when the trace
  // goes before `begin`. An error text if a file cannot be opened, and then
  // no file it made is left.
  static std::unique_ptr<Trace> open(const std::vector<std::filesystem::path>& files, std::string& error);
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;
  ~Trace();

  // Empties the files: from here on they are this trace's.
  void begin();

  void record(Direction direction, std::size_t hsm, std::size_t link, std::span<const std::uint8_t> bytes);

 private:
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  using File = std::unique_ptr<std::FILE, Closer>;
  Trace() = default;

  std::mutex mutex_;
  std::vector<File> files_;
  std::vector<std::filesystem::path> made_;  // the files it created, until `begin`
};

// Formats one trace line (without the newline); exposed for tests.
std::string format_trace_line(std::chrono::system_clock::time_point when, Direction direction, std::size_t hsm,
                              std::size_t link, std::span<const std::uint8_t> bytes);

}  // namespace quillon::simulator
