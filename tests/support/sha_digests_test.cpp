// The digests' rows against the system OpenSSL, an independent source of
// every fact a row holds but the vendor's ids (pinned by the wire tests).
#include "support/openssl/sha_digests.hpp"

#include "support/openssl/digest_info.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include <cstdint>
#include <vector>

namespace quillon::support {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(ShaDigests, RowsAgreeWithOpenSsl) {
  const char* const short_names[] = {"SHA1", "SHA224", "SHA256", "SHA384", "SHA512"};
  ASSERT_EQ(kShaDigests.size(), std::size(short_names));
  for (const ShaDigest& row : kShaDigests) {
    SCOPED_TRACE(row.name);
    EXPECT_STREQ(OBJ_nid2sn(row.nid), short_names[row.id]);
    const EVP_MD* md = EVP_get_digestbynid(row.nid);
    ASSERT_NE(md, nullptr);
    EXPECT_EQ(static_cast<std::size_t>(EVP_MD_get_size(md)), row.digest_length);
    EXPECT_EQ(static_cast<std::size_t>(EVP_MD_get_block_size(md)), row.block_length);
  }
}

// The encoder writes the DigestInfo with OpenSSL's own DER code; a row's
// prefix is what it writes ahead of a digest of the row's length.
TEST(ShaDigests, DigestInfoPrefixIsWhatTheEncoderWrites) {
  for (const ShaDigest& row : kShaDigests) {
    SCOPED_TRACE(row.name);
    Bytes digest(row.digest_length, 0x5C);
    auto der = from_digest_data_to_der_encoding(digest, digest_info_algorithm(row));
    ASSERT_TRUE(der.has_value()) << der.error().to_string();
    Bytes expected(row.digest_info_prefix.begin(), row.digest_info_prefix.end());
    expected.insert(expected.end(), digest.begin(), digest.end());
    EXPECT_EQ(*der, expected);
    EXPECT_EQ(digest_info_algorithm_nid(digest_info_algorithm(row)), row.nid);
  }
}

TEST(ShaDigests, LookUpByIdNidAndLength) {
  for (const ShaDigest& row : kShaDigests) {
    EXPECT_EQ(find_sha_digest(row.id), &row);
    EXPECT_EQ(find_sha_digest_by_nid(row.nid), &row);
    EXPECT_TRUE(is_sha_digest_length(row.digest_length));
  }
  EXPECT_EQ(find_sha_digest(std::uint8_t{5}), nullptr);
  EXPECT_EQ(find_sha_digest(std::uint8_t{255}), nullptr);
  EXPECT_EQ(find_sha_digest_by_nid(NID_md5), nullptr);
  EXPECT_EQ(find_sha_digest_by_nid(NID_undef), nullptr);
  for (std::size_t length : {0, 16, 21, 33, 128}) EXPECT_FALSE(is_sha_digest_length(length)) << length;
}

}  // namespace
}  // namespace quillon::support
