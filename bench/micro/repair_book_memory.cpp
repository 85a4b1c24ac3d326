// What the repair's book keeps per key an HSM is to get: the live heap of a
// book with COUNT copies owed to one HSM (this process's keys, as a host
// that made them while the HSM was away books them), and of one with COUNT
// keys a listing found it lacking, against an empty book; with the time the
// booking took. No HSM is reached: the book alone is measured.
//
//   repair_book_memory [COUNT]

#include "provider/placement/repair_book.hpp"

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using quillon::provider::ClusterRepair;

std::size_t live_heap() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

const std::string kLacking = "127.0.0.4:41267";
const std::vector<std::string> kHolders = {"127.0.0.2:41267", "127.0.0.3:41267"};

void report(const char* what, std::size_t count, std::size_t before, std::size_t after,
            std::chrono::steady_clock::duration took) {
  const auto grown = static_cast<double>(after) - static_cast<double>(before);
  std::printf("%s: %zu keys, heap %zu -> %zu bytes: %.0f bytes a key; booked in %.1f ms\n", what, count, before, after,
              grown / static_cast<double>(count), std::chrono::duration<double, std::milli>(took).count());
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
  {
    auto repair = std::make_unique<ClusterRepair>();
    const std::size_t before = live_heap();
    const auto began = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < count; ++i) {
      quillon::provider::OwedCopy copy;
      copy.handle = 0x100 + i;
      copy.hash = quillon::provider::KeyHash(32, static_cast<std::uint8_t>(i));
      copy.nodes = {1, 2};
      copy.mgmt_opcode = 0;
      repair->owe(kLacking, std::move(copy));
    }
    const auto took = std::chrono::steady_clock::now() - began;
    report("owed", count, before, live_heap(), took);
  }
  {
    auto repair = std::make_unique<ClusterRepair>();
    const std::size_t before = live_heap();
    quillon::provider::KeyListing listing;
    for (const auto& holder : kHolders) {
      auto& handles = listing[holder];
      for (std::size_t i = 0; i < count; ++i) handles.push_back(0x100 + i);
    }
    listing[kLacking] = {};
    const auto began = std::chrono::steady_clock::now();
    auto gaps = quillon::provider::gaps_in(listing);
    ClusterRepair::View view;
    for (const auto& [name, handles] : listing) view.emplace_back(name, 1);
    repair->want_listing(true);
    repair->begin_listing(std::chrono::nanoseconds{0});
    repair->end_listing(std::move(view), listing, std::move(gaps));
    const auto took = std::chrono::steady_clock::now() - began;
    // What stays once the listing is gone is the book's.
    listing.clear();
    report("found", count, before, live_heap(), took);
  }
  return 0;
}
