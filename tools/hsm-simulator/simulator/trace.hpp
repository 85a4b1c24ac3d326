#pragma once
// Packet trace: every request and reply a simulated HSM sees, one line each:
//   <UTC time> hsm=<index> <recv|send> <hex bytes>
// "recv" is a request as read from the link, "send" bytes as written to it
// (a reply cut by a header-then-stall fault shows as two "send" lines).
// Beside a request or reply that carries an end-to-end record, a
// "recv-inner" or "send-inner" line shows the record's decrypted plaintext.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>

namespace quillon::simulator {

enum class Direction { Received, Sent, ReceivedInner, SentInner };

class Trace {
 public:
  // Opens (truncates) the trace file; an error text if that fails.
  static std::unique_ptr<Trace> open(const std::filesystem::path& file, std::string& error);

  void record(Direction direction, std::size_t hsm, std::span<const std::uint8_t> bytes);

 private:
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  explicit Trace(std::FILE* file) : file_(file) {}

  std::mutex mutex_;
  std::unique_ptr<std::FILE, Closer> file_;
};

// Formats one trace line (without the newline); exposed for tests.
std::string format_trace_line(std::chrono::system_clock::time_point when, Direction direction, std::size_t hsm,
                              std::span<const std::uint8_t> bytes);

}  // namespace quillon::simulator
