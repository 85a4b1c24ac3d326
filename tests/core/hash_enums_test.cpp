// The three hash enumerations and the one-byte selectors: values, names and
// the conversions between them, each case written out by hand.
#include "core/hash_algorithm.hpp"
#include "core/stream_values.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

namespace quillon::core {
namespace {

using support::DigestInfoAlgorithm;

TEST(HashEnums, SelectorsValuesNamesAndConversions) {
  struct Case {
    std::uint8_t selector;
    HashAlgorithm hash;
    DigestMechanism mechanism;
    DigestInfoAlgorithm digest_info;
    std::string_view hash_name;
    std::string_view mechanism_name;
    std::size_t digest_length;
  };
  const Case cases[] = {
      {0, HashAlgorithm::Sha1, DigestMechanism::DigestSha1, DigestInfoAlgorithm::Sha1, "Sha1", "DigestSha1", 20},
      {1, HashAlgorithm::Sha224, DigestMechanism::DigestSha224, DigestInfoAlgorithm::Sha224, "Sha224", "DigestSha224",
       28},
      {2, HashAlgorithm::Sha256, DigestMechanism::DigestSha256, DigestInfoAlgorithm::Sha256, "Sha256", "DigestSha256",
       32},
      {3, HashAlgorithm::Sha384, DigestMechanism::DigestSha384, DigestInfoAlgorithm::Sha384, "Sha384", "DigestSha384",
       48},
      {4, HashAlgorithm::Sha512, DigestMechanism::DigestSha512, DigestInfoAlgorithm::Sha512, "Sha512", "DigestSha512",
       64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hash_name);
    EXPECT_EQ(hash_algorithm_from_selector(c.selector), c.hash);
    EXPECT_EQ(static_cast<std::uint8_t>(c.hash), c.selector);
    EXPECT_EQ(static_cast<std::uint8_t>(c.mechanism), c.selector);
    EXPECT_EQ(static_cast<std::uint8_t>(c.digest_info), c.selector);
    EXPECT_EQ(digest_mechanism(c.hash), c.mechanism);
    EXPECT_EQ(digest_info_algorithm(c.mechanism), c.digest_info);
    EXPECT_EQ(hash_algorithm_name(c.hash), c.hash_name);
    EXPECT_EQ(digest_mechanism_name(c.mechanism), c.mechanism_name);
    EXPECT_EQ(sha_digest(c.hash).digest_length, c.digest_length);
    EXPECT_EQ(sha_digest(c.mechanism).digest_length, c.digest_length);
  }
  for (std::uint8_t selector : {5, 6, 0x80, 0xFF}) EXPECT_EQ(hash_algorithm_from_selector(selector), std::nullopt);
}

}  // namespace
}  // namespace quillon::core
