// The three hash enumerations and the one-byte selectors: values, names and
// the conversions between them, each case written out by hand.
#include "core/hash_algorithm.hpp"
#include "core/stream_values.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <optional>
#include <string_view>

namespace quillon::core {
namespace {

using support::DigestInfoAlgorithm;

// Each row ties one selector byte to its enumerators, names and digest length. The three
// enumerations must share numeric values: selector 2 has to be Sha256, DigestSha256 and the
// digest-info Sha256 alike, with a length of 32 bytes.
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
  // 5 is the first value after the table above; the others check that larger bytes, including
  // those with the high bit set, are refused as well.
  for (std::uint8_t selector : {5, 6, 0x80, 0xFF}) EXPECT_EQ(hash_algorithm_from_selector(selector), std::nullopt);
}

// A digest is its line in QUILLON_SHA_DIGEST_ROWS and nothing else: each line
// names one enumerator of each enumeration, with the row's id as its value
// and the row's names as its debug forms, and no enumeration has a value
// past the rows.
struct EnumeratorsOfRow {
  HashAlgorithm hash;
  DigestMechanism mechanism;
  DigestInfoAlgorithm digest_info;
  std::string_view name;
};
// Builds one entry per digest row from the row's first argument and ignores the rest. For Sha256
// it yields HashAlgorithm::Sha256, DigestMechanism::DigestSha256, DigestInfoAlgorithm::Sha256 and
// the string "Sha256". A row without a matching enumerator in each enumeration does not compile.
#define QUILLON_TEST_ENUMERATORS_OF_ROW(name_, ...) \
  EnumeratorsOfRow{HashAlgorithm::name_, DigestMechanism::Digest##name_, DigestInfoAlgorithm::name_, #name_},
constexpr EnumeratorsOfRow kEnumeratorsOfRows[] = {QUILLON_SHA_DIGEST_ROWS(QUILLON_TEST_ENUMERATORS_OF_ROW)};
#undef QUILLON_TEST_ENUMERATORS_OF_ROW

consteval bool enumerators_are_the_rows() {
  // Comparing the sizes first keeps the indexing below within both arrays.
  if (std::size(kEnumeratorsOfRows) != support::kShaDigests.size()) return false;
  for (std::size_t i = 0; i < support::kShaDigests.size(); ++i) {
    const support::ShaDigest& row = support::kShaDigests[i];
    const EnumeratorsOfRow& e = kEnumeratorsOfRows[i];
    if (static_cast<std::size_t>(e.hash) != row.id || static_cast<std::size_t>(e.mechanism) != row.id ||
        static_cast<std::size_t>(e.digest_info) != row.id)
      return false;
    if (e.name != row.name || hash_algorithm_name(e.hash) != row.name) return false;
    // The prefix is tested before it is cut off: "DigestSha256" without its first six characters
    // must be "Sha256", the row's plain name.
    if (digest_mechanism_name(e.mechanism) != row.mechanism_name || !row.mechanism_name.starts_with("Digest") ||
        row.mechanism_name.substr(6) != row.name)
      return false;
    // Looks the row up again from each enumerator, so the lookups have to lead back to the row
    // they started from. A null from find_sha_digest would not be a constant expression and would
    // stop the build.
    if (sha_digest(e.hash).id != row.id || sha_digest(e.mechanism).id != row.id ||
        support::find_sha_digest(e.digest_info)->id != row.id)
      return false;
  }
  return true;
}
// Fails the build, not just the test run, when a row and the enumerations disagree.
static_assert(enumerators_are_the_rows(), "each row is one enumerator of each hash enumeration, and nothing more");

TEST(HashEnums, ARowIsAllADigestNeeds) {
  EXPECT_TRUE(enumerators_are_the_rows());
  // With ids counted from 0, the number of rows is the first value that belongs to none of them.
  const auto past_the_rows = static_cast<std::uint8_t>(support::kShaDigests.size());
  EXPECT_EQ(hash_algorithm_from_selector(past_the_rows), std::nullopt);
  // This lookup reports an unknown value as null, whereas sha_digest below returns a reference and
  // so has to name some row.
  EXPECT_EQ(support::find_sha_digest(static_cast<DigestInfoAlgorithm>(past_the_rows)), nullptr);
  // A value past the rows falls back to SHA-1's row, as it always has.
  EXPECT_EQ(&sha_digest(static_cast<HashAlgorithm>(past_the_rows)), &support::kSha1);
  // Addresses are compared, so the fallback must be the kSha1 object itself and not a copy with
  // equal fields.
  EXPECT_EQ(&sha_digest(static_cast<DigestMechanism>(past_the_rows)), &support::kSha1);
}

}  // namespace
}  // namespace quillon::core
