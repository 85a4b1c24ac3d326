#pragma once
// A freed-block scan that watches only a runtime's worker threads (and, if
// asked, the test's own): the simulated HSMs share the process and keep their
// own plain copies of what the client must wipe.

#include "tests/common/freed_block_scan.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>

#include <cstddef>
#include <latch>
#include <memory>

namespace quillon::provider::testing {

// Every worker of the runtime takes one of these at the same time, so each
// marks itself exactly once.
inline void watch_runtime_threads(::quillon::testing::FreedBlockScan& scan, const boost::asio::any_io_executor& runtime,
                                  bool and_this_thread) {
  constexpr std::ptrdiff_t kWorkers = 4;
  // Shared, so a worker still leaving the wait never reads a latch this frame
  // has already dropped.
  auto all_marked = std::make_shared<std::latch>(kWorkers);
  for (std::ptrdiff_t i = 0; i < kWorkers; ++i) {
    boost::asio::post(runtime, [all_marked] {
      ::quillon::testing::FreedBlockScan::count_this_thread();
      all_marked->arrive_and_wait();
    });
  }
  all_marked->wait();
  if (and_this_thread) ::quillon::testing::FreedBlockScan::count_this_thread();
  scan.watch_marked_threads_only();
}

}  // namespace quillon::provider::testing
