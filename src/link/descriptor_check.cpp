#include "link/descriptor_check.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace quillon::link::detail {

std::string_view descriptor_use_name(DescriptorUse use) {
  switch (use) {
    case DescriptorUse::Receive: return "receive";
    case DescriptorUse::Send: return "send";
    case DescriptorUse::Shutdown: return "shutdown";
    case DescriptorUse::Wait: return "wait";
    case DescriptorUse::SetChange: return "epoll change";
    case DescriptorUse::Hold: return "hold";
    case DescriptorUse::Query: return "query";
    case DescriptorUse::Close: return "close";
  }
  return "unknown";
}

std::uint64_t new_descriptor_owner() {
  static std::atomic<std::uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

#ifdef QUILLON_DESCRIPTOR_CHECK

namespace {

// Numbers above this go unchecked (no link opens so many).
constexpr int kDescriptorsTracked = 1 << 16;
// Set in the word of a number whose owner closed it.
constexpr std::uint64_t kClosedByOwner = std::uint64_t{1} << 63;
// Zero: no link opened the number.
std::atomic<std::uint64_t> descriptor_owners[kDescriptorsTracked];

// What the check found is a fault of the code, not of a run: stop where it
// happened, as a failed assertion does.
void abort_on_descriptor_misuse(int descriptor, DescriptorUse use, DescriptorMisuse misuse) {
  const std::string_view what = descriptor_use_name(use);
  std::fprintf(stderr, "descriptor misused: a %.*s on descriptor %d, %s\n", static_cast<int>(what.size()), what.data(),
               descriptor,
               misuse == DescriptorMisuse::ClosedByItsLink ? "which its link closed" : "which is not its link's");
  std::abort();
}

std::atomic<DescriptorMisuseHandler> descriptor_misuse_handler{nullptr};

void report_misuse(int descriptor, DescriptorUse use, DescriptorMisuse misuse) {
  DescriptorMisuseHandler handler = descriptor_misuse_handler.load();
  (handler != nullptr ? handler : abort_on_descriptor_misuse)(descriptor, use, misuse);
}

// Reported unless `owner` holds it open.
void check_owner(std::uint64_t owner, int descriptor, DescriptorUse use) {
  if (descriptor < 0) {
    report_misuse(descriptor, use, DescriptorMisuse::ClosedByItsLink);
    return;
  }
  if (descriptor >= kDescriptorsTracked) return;
  const std::uint64_t found = descriptor_owners[descriptor].load();
  if (found == owner) return;
  report_misuse(descriptor, use,
                found == (owner | kClosedByOwner) ? DescriptorMisuse::ClosedByItsLink : DescriptorMisuse::NotItsLinks);
}

}  // namespace

DescriptorMisuseHandler set_descriptor_misuse_handler(DescriptorMisuseHandler handler) {
  return descriptor_misuse_handler.exchange(handler);
}

void note_descriptor_opened(std::uint64_t owner, int descriptor) {
  if (descriptor >= 0 && descriptor < kDescriptorsTracked) descriptor_owners[descriptor].store(owner);
}

void note_descriptor_closing(std::uint64_t owner, int descriptor) {
  check_owner(owner, descriptor, DescriptorUse::Close);
  if (descriptor >= 0 && descriptor < kDescriptorsTracked) descriptor_owners[descriptor].store(owner | kClosedByOwner);
}

void note_descriptor_use(std::uint64_t owner, int descriptor, DescriptorUse use) {
  check_owner(owner, descriptor, use);
}

#endif

}  // namespace quillon::link::detail
