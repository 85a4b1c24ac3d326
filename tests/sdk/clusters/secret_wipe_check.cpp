// A cluster's pre-crypto-officer password is a secret: every buffer the
// reader and the output's copies put it in is wiped before it is freed.
// Its own program: it replaces the global allocation functions.

#include "crypto/api/wipe.hpp"
#include "sdk/cluster_api/reader.hpp"
#include "tests/common/freed_block_scan.hpp"

#include <gtest/gtest.h>

QUILLON_SCAN_FREED_BLOCKS();

namespace quillon::sdk::quillonv2 {
namespace {

constexpr std::string_view kMarker = "PRECO-marker-7f3a9c41d2";

TEST(ClusterSecrets, ThePasswordIsWipedFromEveryFreedBuffer) {
  // The password plain, and with an escape that makes the reader decode it
  // into a buffer of its own.
  for (std::string_view suffix : {"", "\\u0041"}) {
    // The body itself stands for the transport's buffer, which wipes itself.
    crypto::SecretBytes body;
    const std::string head = R"({"Clusters": [{"ClusterId": "c-1", "PreCoPassword": ")";
    const std::string tail = R"("}, {"ClusterId": "c-2"}]})";
    body.insert(body.end(), head.begin(), head.end());
    body.insert(body.end(), kMarker.begin(), kMarker.end());
    body.insert(body.end(), suffix.begin(), suffix.end());
    body.insert(body.end(), tail.begin(), tail.end());
    const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());

    testing::FreedBlockScan scan(kMarker);
    {
      auto out = de_describe_clusters_http_response(200, http::Headers(), text);
      ASSERT_TRUE(out);
      ASSERT_TRUE(out->clusters->front().pre_co_password);
      EXPECT_TRUE(out->clusters->front().pre_co_password->view().starts_with(kMarker));
      // Copies, a container that grows, and the debug form.
      std::vector<DescribeClustersOutput> copies;
      for (int i = 0; i < 5; ++i) copies.push_back(*out);
      EXPECT_EQ(debug_string(copies).find(kMarker), std::string::npos);
    }
    EXPECT_EQ(scan.found(), 0) << "suffix " << suffix;
  }
}

}  // namespace
}  // namespace quillon::sdk::quillonv2
