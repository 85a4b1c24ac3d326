// Session ids: counted from 1, distinct however many threads take them, and
// their printed forms.

#include "provider/session_id.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace quillon::provider {
namespace {

TEST(ProviderSessionIds, CountFromOneAndPrint) {
  ProviderSessionIdGenerator generator;
  EXPECT_EQ(generator.next(), ProviderSessionId{1});
  EXPECT_EQ(generator.next(), ProviderSessionId{2});
  // The counter holds the next id to hand out, so it reads 3 after ids 1 and 2.
  EXPECT_EQ(generator.debug_string(), "ProviderSessionIdGenerator { counter: 3 }");
  EXPECT_EQ(ProviderSessionId{3}.to_string(), "3");
  EXPECT_EQ(ProviderSessionId{3}.debug_string(), "ProviderSessionId { inner: 3 }");
}

TEST(ProviderSessionIds, ConcurrentTakersNeverShareAnId) {
  ProviderSessionIdGenerator generator;
  constexpr int kThreads = 4;
  constexpr int kEach = 1000;
  std::vector<std::vector<std::uint64_t>> taken(kThreads);
  {
    // Leaving the inner block destroys the jthreads, which joins them; the lists are complete
    // before they are merged.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        // Each thread appends only to its own list, and the outer vector is never resized, so the
        // generator is the only object they contend for.
        for (int i = 0; i < kEach; ++i) taken[t].push_back(generator.next().inner);
      });
    }
  }
  std::vector<std::uint64_t> all;
  for (const auto& ids : taken) all.insert(all.end(), ids.begin(), ids.end());
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), std::size_t{kThreads * kEach});
  // Sorted ids must be exactly 1 to 4000. If 7 were handed out twice, all[7] would be 7 instead of
  // 8.
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i], i + 1);
}

}  // namespace
}  // namespace quillon::provider
