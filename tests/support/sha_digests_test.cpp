// The digests' rows against the system OpenSSL, an independent source of
// every fact a row holds but the vendor's ids (pinned by the wire tests).
#include "support/openssl/sha_digests.hpp"

#include "support/openssl/digest_info.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/sha.h>

#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::support {
namespace {

using Bytes = std::vector<std::uint8_t>;

// OpenSSL's short name of a row's digest: its name in capitals, "_" as "-"
// ("Sha512_256" would be "SHA512-256").
std::string openssl_name(std::string_view row_name) {
  std::string name(row_name);
  for (char& c : name) c = c == '_' ? '-' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

// Every row, a new one too, without a list of its own here: the NID is the
// one OpenSSL gives the row's name, and the lengths are that digest's.
TEST(ShaDigests, RowsAgreeWithOpenSsl) {
  ASSERT_FALSE(kShaDigests.empty());
  for (const ShaDigest& row : kShaDigests) {
    SCOPED_TRACE(row.name);
    const std::string name = openssl_name(row.name);
    EXPECT_EQ(OBJ_sn2nid(name.c_str()), row.nid);
    EXPECT_EQ(OBJ_nid2sn(row.nid), name);
    const EVP_MD* md = EVP_get_digestbyname(name.c_str());
    ASSERT_NE(md, nullptr);
    EXPECT_EQ(EVP_MD_get_type(md), row.nid);
    EXPECT_EQ(static_cast<std::size_t>(EVP_MD_get_size(md)), row.digest_length);
    EXPECT_EQ(static_cast<std::size_t>(EVP_MD_get_block_size(md)), row.block_length);
  }
}

// OpenSSL's state of a digest just begun, its words as big-endian bytes: the
// digest's initial hash value. Nothing for a digest no case here knows.
std::optional<Bytes> openssl_initial_hash_value(int nid) {
  auto words = [](const auto& h) {
    Bytes bytes;
    for (const auto word : h) {
      for (int shift = 8 * static_cast<int>(sizeof(word)) - 8; shift >= 0; shift -= 8) {
        bytes.push_back(static_cast<std::uint8_t>(word >> shift));
      }
    }
    return bytes;
  };
  // The low-level interface is the only one that shows the state.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  SHA256_CTX small{};
  SHA512_CTX large{};
  switch (nid) {
    case NID_sha224: return SHA224_Init(&small) == 1 ? std::optional(words(small.h)) : std::nullopt;
    case NID_sha256: return SHA256_Init(&small) == 1 ? std::optional(words(small.h)) : std::nullopt;
    case NID_sha384: return SHA384_Init(&large) == 1 ? std::optional(words(large.h)) : std::nullopt;
    case NID_sha512: return SHA512_Init(&large) == 1 ? std::optional(words(large.h)) : std::nullopt;
    default: return std::nullopt;
  }
#pragma GCC diagnostic pop
}

// A row that carries an initial value carries its digest's own, as OpenSSL
// starts it; a row whose digest the oracle above does not know fails here.
TEST(ShaDigests, HmacInitialValueIsTheDigestsInitialState) {
  std::size_t carried = 0;
  for (const ShaDigest& row : kShaDigests) {
    SCOPED_TRACE(row.name);
    if (!row.hsm || row.hsm->hmac_initial_value.empty()) continue;
    ++carried;
    const auto expected = openssl_initial_hash_value(row.nid);
    ASSERT_TRUE(expected.has_value()) << "no initial state of this digest to check the row's against";
    EXPECT_EQ(Bytes(row.hsm->hmac_initial_value.begin(), row.hsm->hmac_initial_value.end()), *expected);
  }
  EXPECT_EQ(carried, 3u);  // SHA-224, SHA-384 and SHA-512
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
