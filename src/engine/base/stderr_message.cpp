#include "engine/base/stderr_message.hpp"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>

namespace quillon::engine {
namespace {

// The texts written once, by a 64-bit hash each (0: a free slot). Slots are
// claimed with compare-and-swap, never locked: a host may fork while another
// of its threads is in here, and the child must not find a lock held.
constexpr std::size_t kRememberedLines = 256;
std::array<std::atomic<std::uint64_t>, kRememberedLines> g_lines_written_once{};

std::uint64_t stderr_line_hash(std::string_view text) noexcept {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return hash == 0 ? 1 : hash;
}

// True when `hash` is to be written: it was not remembered before, and now
// is or, with every slot taken by other texts, cannot be (a reason is told
// too often rather than never).
bool remember_stderr_line(std::uint64_t hash) noexcept {
  for (auto& slot : g_lines_written_once) {
    std::uint64_t seen = slot.load(std::memory_order_acquire);
    if (seen == 0 && slot.compare_exchange_strong(seen, hash, std::memory_order_acq_rel)) return true;
    if (seen == hash) return false;
  }
  return true;
}

}  // namespace

void write_stderr(std::string_view text) noexcept {
  // Straight to the descriptor: no stdio buffer of the host's to interleave
  // with, and nothing that can throw.
  while (!text.empty()) {
    ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

void write_stderr_line(std::string_view text) noexcept {
  try {
    std::string line(text);
    line += '\n';
    write_stderr(line);
  } catch (...) {
    write_stderr(text);
    write_stderr("\n");
  }
}

bool write_stderr_line_once(std::string_view text) noexcept {
  if (!remember_stderr_line(stderr_line_hash(text))) return false;
  write_stderr_line(text);
  return true;
}

void forget_stderr_lines_written_once() noexcept {
  for (auto& slot : g_lines_written_once) slot.store(0, std::memory_order_release);
}

}  // namespace quillon::engine
