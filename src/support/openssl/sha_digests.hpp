#pragma once
// The SHA-1 and SHA-2 digests, one row each: every fact about them that more
// than one place needs. The hash enumerations (`HashAlgorithm`,
// `DigestMechanism`, `DigestInfoAlgorithm`), the engine's NID lookup, the
// vendor ids of the request encoders and the digest lengths of the provider
// read these rows; a place that keeps a list of its own (the request
// encoders' hash numbers) is checked against them at compile time. The NIDs
// are checked against OpenSSL's headers where those are included
// (support/openssl/digest_info.cpp, engine/host/function_table.cpp). No
// OpenSSL header here: this is included by the domain model and the wire.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace quillon::support {

// What the HSM knows of a digest: the numbers its requests name it by. A
// digest the host hashes with but the HSM does not know has none
// (`ShaDigest::hsm` empty), and every request that would name it is refused
// before it is built.
struct HsmDigest {
  std::uint32_t vendor_hash_id;         // the HSM's hash number (the request encoders' `HashType`; OAEP and
                                        // RSA-AES unwrap name their digests by it)
  std::uint32_t vendor_hmac_mechanism;  // the HMAC pseudo-random function of an SP 800-108 derivation
  std::uint32_t vendor_ecdh_kdf;        // the KDF of an ECDH derivation with this digest
};

struct ShaDigest {
  // The host's facts.
  // The value of each hash enumeration and of the one-byte hash selectors
  // callers pass (0 to 4): the row's position in kShaDigests.
  std::uint8_t id;
  std::string_view name;            // `HashAlgorithm`'s debug form
  std::string_view mechanism_name;  // `DigestMechanism`'s debug form
  std::size_t digest_length;
  std::size_t block_length;
  int nid;  // OpenSSL's NID, the host's and the private copy's alike
  // The DER DigestInfo (RFC 8017, 9.2) ahead of a digest of `digest_length`.
  std::span<const std::uint8_t> digest_info_prefix;
  // The HSM's facts, when it knows the digest.
  std::optional<HsmDigest> hsm;
};

namespace sha_digest_prefix {
inline constexpr std::uint8_t kSha1[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
                                         0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
inline constexpr std::uint8_t kSha224[] = {0x30, 0x2d, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                           0x65, 0x03, 0x04, 0x02, 0x04, 0x05, 0x00, 0x04, 0x1c};
inline constexpr std::uint8_t kSha256[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                           0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
inline constexpr std::uint8_t kSha384[] = {0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                           0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04, 0x30};
inline constexpr std::uint8_t kSha512[] = {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                           0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40};
}  // namespace sha_digest_prefix

inline constexpr ShaDigest kSha1{
    .id = 0,
    .name = "Sha1",
    .mechanism_name = "DigestSha1",
    .digest_length = 20,
    .block_length = 64,
    .nid = 64,
    .digest_info_prefix = sha_digest_prefix::kSha1,
    .hsm = HsmDigest{.vendor_hash_id = 2, .vendor_hmac_mechanism = 0x221, .vendor_ecdh_kdf = 0xE0000002}};
inline constexpr ShaDigest kSha224{
    .id = 1,
    .name = "Sha224",
    .mechanism_name = "DigestSha224",
    .digest_length = 28,
    .block_length = 64,
    .nid = 675,
    .digest_info_prefix = sha_digest_prefix::kSha224,
    .hsm = HsmDigest{.vendor_hash_id = 6, .vendor_hmac_mechanism = 0x256, .vendor_ecdh_kdf = 0xE0000005}};
inline constexpr ShaDigest kSha256{
    .id = 2,
    .name = "Sha256",
    .mechanism_name = "DigestSha256",
    .digest_length = 32,
    .block_length = 64,
    .nid = 672,
    .digest_info_prefix = sha_digest_prefix::kSha256,
    .hsm = HsmDigest{.vendor_hash_id = 3, .vendor_hmac_mechanism = 0x251, .vendor_ecdh_kdf = 0xE0000006}};
inline constexpr ShaDigest kSha384{
    .id = 3,
    .name = "Sha384",
    .mechanism_name = "DigestSha384",
    .digest_length = 48,
    .block_length = 128,
    .nid = 673,
    .digest_info_prefix = sha_digest_prefix::kSha384,
    .hsm = HsmDigest{.vendor_hash_id = 4, .vendor_hmac_mechanism = 0x261, .vendor_ecdh_kdf = 0xE0000007}};
inline constexpr ShaDigest kSha512{
    .id = 4,
    .name = "Sha512",
    .mechanism_name = "DigestSha512",
    .digest_length = 64,
    .block_length = 128,
    .nid = 674,
    .digest_info_prefix = sha_digest_prefix::kSha512,
    .hsm = HsmDigest{.vendor_hash_id = 5, .vendor_hmac_mechanism = 0x271, .vendor_ecdh_kdf = 0xE0000008}};

inline constexpr std::array<ShaDigest, 5> kShaDigests{kSha1, kSha224, kSha256, kSha384, kSha512};

namespace sha_digests_detail {
consteval bool rows_are_consistent() {
  for (std::size_t i = 0; i < kShaDigests.size(); ++i) {
    const ShaDigest& row = kShaDigests[i];
    if (row.id != i) return false;
    // The prefix's last bytes are the OCTET STRING's tag and short-form length.
    const auto prefix = row.digest_info_prefix;
    if (prefix.size() < 2 || prefix[prefix.size() - 2] != 0x04 || prefix.back() != row.digest_length) return false;
    if (prefix[1] + 2u != prefix.size() + row.digest_length) return false;
  }
  return true;
}
static_assert(rows_are_consistent(), "a row's id is its position; its DigestInfo prefix ends with its digest length");
}  // namespace sha_digests_detail

// The row of an id (a one-byte selector); nothing for any other byte.
constexpr const ShaDigest* find_sha_digest(std::uint8_t id) {
  return id < kShaDigests.size() ? &kShaDigests[id] : nullptr;
}

// The row of an id that the HSM knows (`hsm` set); nothing for any other
// byte, nor for a digest the HSM does not know.
constexpr const ShaDigest* find_hsm_sha_digest(std::uint8_t id) {
  const ShaDigest* row = find_sha_digest(id);
  return row != nullptr && row->hsm ? row : nullptr;
}

// The row of an OpenSSL NID; nothing for any other NID.
constexpr const ShaDigest* find_sha_digest_by_nid(int nid) {
  for (const ShaDigest& row : kShaDigests) {
    if (row.nid == nid) return &row;
  }
  return nullptr;
}

constexpr bool is_sha_digest_length(std::size_t length) {
  for (const ShaDigest& row : kShaDigests) {
    if (row.digest_length == length) return true;
  }
  return false;
}

// The digest algorithms of a DigestInfo (support/openssl/digest_info.hpp).
// Its values are the rows' ids, so a row converts to it by its id.
enum class DigestInfoAlgorithm : std::uint8_t {
  Sha1 = kSha1.id,
  Sha224 = kSha224.id,
  Sha256 = kSha256.id,
  Sha384 = kSha384.id,
  Sha512 = kSha512.id,
};

// The row of an algorithm, by name; nothing for a value outside the
// enumeration.
constexpr const ShaDigest* find_sha_digest(DigestInfoAlgorithm algorithm) {
  switch (algorithm) {
    case DigestInfoAlgorithm::Sha1: return &kSha1;
    case DigestInfoAlgorithm::Sha224: return &kSha224;
    case DigestInfoAlgorithm::Sha256: return &kSha256;
    case DigestInfoAlgorithm::Sha384: return &kSha384;
    case DigestInfoAlgorithm::Sha512: return &kSha512;
  }
  return nullptr;
}

constexpr DigestInfoAlgorithm digest_info_algorithm(const ShaDigest& row) {
  return static_cast<DigestInfoAlgorithm>(row.id);
}

namespace sha_digests_detail {
consteval bool digest_info_algorithms_match_rows() {
  for (const ShaDigest& row : kShaDigests) {
    // Every value of the enumeration has a row: the pointer is never null.
    if (find_sha_digest(digest_info_algorithm(row))->nid != row.nid) return false;
  }
  return true;
}
static_assert(digest_info_algorithms_match_rows(), "each DigestInfoAlgorithm names the row of its value");
}  // namespace sha_digests_detail

}  // namespace quillon::support
