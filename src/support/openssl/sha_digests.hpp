#pragma once
// The SHA-1 and SHA-2 digests, one row each: every fact about them that more
// than one place needs. The hash enumerations (`HashAlgorithm`,
// `DigestMechanism`, `DigestInfoAlgorithm`), the engine's NID lookup, the
// vendor ids of the request encoders and the digest lengths of the provider
// read these rows; a place that keeps a list of its own (the request
// encoders' hash numbers) is checked against them at compile time. The NIDs
// are checked against OpenSSL's headers where those are included
// (support/openssl/digest_info.cpp, engine/host/function_table.cpp), and
// every row's facts against OpenSSL's for the row's name by
// tests/support/sha_digests_test.cpp. No OpenSSL header here: this is
// included by the domain model and the wire.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace quillon::support {

// Bytes written in a row, kept for the program's life.
template <std::uint8_t... Bytes>
inline constexpr std::array<std::uint8_t, sizeof...(Bytes)> kShaDigestBytes{Bytes...};

// What the HSM knows of a digest: the numbers its requests name it by. A
// digest the host hashes with but the HSM does not know has none
// (`ShaDigest::hsm` empty), and every request that would name it is refused
// before it is built.
struct HsmDigest {
  std::uint32_t vendor_hash_id;             // the HSM's hash number (the request encoders' `HashType`; OAEP and
                                            // RSA-AES unwrap name their digests by it)
  std::uint32_t vendor_hmac_mechanism;      // the HMAC pseudo-random function of an SP 800-108 derivation
  std::uint32_t vendor_ecdh_kdf;            // the KDF of an ECDH derivation with this digest
  std::size_t hmac_maximum_message_length;  // the longest message one HMAC request may carry
  // What an HMAC request with this digest carries ahead of its key: the
  // digest's initial hash value (FIPS 180-4, 5.3) for SHA-224, SHA-384 and
  // SHA-512, nothing for the others. Every row says which (`{}` for nothing):
  // a row that leaves it out does not compile with warnings as errors.
  std::span<const std::uint8_t> hmac_initial_value;
};

struct ShaDigest {
  // The host's facts.
  // The value of each hash enumeration and of the one-byte hash selectors
  // callers pass (0 to 4): the row's position in kShaDigests.
  std::uint8_t id;
  std::string_view name;            // `HashAlgorithm`'s and `DigestInfoAlgorithm`'s enumerator and debug form
  std::string_view mechanism_name;  // `DigestMechanism`'s enumerator and debug form ("Digest" and the name)
  std::size_t digest_length;
  std::size_t block_length;
  int nid;  // OpenSSL's NID, the host's and the private copy's alike
  // The DER DigestInfo (RFC 8017, 9.2) ahead of a digest of `digest_length`.
  std::span<const std::uint8_t> digest_info_prefix;
  // The HSM's facts, when it knows the digest.
  std::optional<HsmDigest> hsm;
};

// The digests, one line each: name, id, digest and block lengths, NID, the
// DigestInfo prefix's bytes, and the HSM's facts (`std::nullopt` for a digest
// the HSM does not know), its HMAC initial value among them. The rows below,
// kShaDigests and the enumerators of `HashAlgorithm`, `DigestMechanism` and
// `DigestInfoAlgorithm` are all built from this list, so a new digest is one
// line here and nothing else: every place that needs a per-digest fact reads
// it from the row.
#define QUILLON_SHA_DIGEST_ROWS(ROW)                                                                                   \
  ROW(Sha1, 0, 20, 64, 64, (0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14), \
      (HsmDigest{.vendor_hash_id = 2,                                                                                  \
                 .vendor_hmac_mechanism = 0x221,                                                                       \
                 .vendor_ecdh_kdf = 0xE0000002,                                                                        \
                 .hmac_maximum_message_length = 16288,                                                                 \
                 .hmac_initial_value = {}}))                                                                           \
  ROW(Sha224, 1, 28, 64, 675,                                                                                          \
      (0x30, 0x2d, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x04, 0x05, 0x00, 0x04,     \
       0x1c),                                                                                                          \
      (HsmDigest{                                                                                                      \
          .vendor_hash_id = 6,                                                                                         \
          .vendor_hmac_mechanism = 0x256,                                                                              \
          .vendor_ecdh_kdf = 0xE0000005,                                                                               \
          .hmac_maximum_message_length = 16256,                                                                        \
          .hmac_initial_value = kShaDigestBytes<0xc1, 0x05, 0x9e, 0xd8, 0x36, 0x7c, 0xd5, 0x07, 0x30, 0x70, 0xdd,      \
                                                0x17, 0xf7, 0x0e, 0x59, 0x39, 0xff, 0xc0, 0x0b, 0x31, 0x68, 0x58,      \
                                                0x15, 0x11, 0x64, 0xf9, 0x8f, 0xa7, 0xbe, 0xfa, 0x4f, 0xa4>}))         \
  ROW(Sha256, 2, 32, 64, 672,                                                                                          \
      (0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04,     \
       0x20),                                                                                                          \
      (HsmDigest{.vendor_hash_id = 3,                                                                                  \
                 .vendor_hmac_mechanism = 0x251,                                                                       \
                 .vendor_ecdh_kdf = 0xE0000006,                                                                        \
                 .hmac_maximum_message_length = 16288,                                                                 \
                 .hmac_initial_value = {}}))                                                                           \
  ROW(Sha384, 3, 48, 128, 673,                                                                                         \
      (0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04,     \
       0x30),                                                                                                          \
      (HsmDigest{.vendor_hash_id = 4,                                                                                  \
                 .vendor_hmac_mechanism = 0x261,                                                                       \
                 .vendor_ecdh_kdf = 0xE0000007,                                                                        \
                 .hmac_maximum_message_length = 16224,                                                                 \
                 .hmac_initial_value =                                                                                 \
                     kShaDigestBytes<0xcb, 0xbb, 0x9d, 0x5d, 0xc1, 0x05, 0x9e, 0xd8, 0x62, 0x9a, 0x29, 0x2a, 0x36,     \
                                     0x7c, 0xd5, 0x07, 0x91, 0x59, 0x01, 0x5a, 0x30, 0x70, 0xdd, 0x17, 0x15, 0x2f,     \
                                     0xec, 0xd8, 0xf7, 0x0e, 0x59, 0x39, 0x67, 0x33, 0x26, 0x67, 0xff, 0xc0, 0x0b,     \
                                     0x31, 0x8e, 0xb4, 0x4a, 0x87, 0x68, 0x58, 0x15, 0x11, 0xdb, 0x0c, 0x2e, 0x0d,     \
                                     0x64, 0xf9, 0x8f, 0xa7, 0x47, 0xb5, 0x48, 0x1d, 0xbe, 0xfa, 0x4f, 0xa4>}))        \
  ROW(Sha512, 4, 64, 128, 674,                                                                                         \
      (0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04,     \
       0x40),                                                                                                          \
      (HsmDigest{.vendor_hash_id = 5,                                                                                  \
                 .vendor_hmac_mechanism = 0x271,                                                                       \
                 .vendor_ecdh_kdf = 0xE0000008,                                                                        \
                 .hmac_maximum_message_length = 16224,                                                                 \
                 .hmac_initial_value =                                                                                 \
                     kShaDigestBytes<0x6a, 0x09, 0xe6, 0x67, 0xf3, 0xbc, 0xc9, 0x08, 0xbb, 0x67, 0xae, 0x85, 0x84,     \
                                     0xca, 0xa7, 0x3b, 0x3c, 0x6e, 0xf3, 0x72, 0xfe, 0x94, 0xf8, 0x2b, 0xa5, 0x4f,     \
                                     0xf5, 0x3a, 0x5f, 0x1d, 0x36, 0xf1, 0x51, 0x0e, 0x52, 0x7f, 0xad, 0xe6, 0x82,     \
                                     0xd1, 0x9b, 0x05, 0x68, 0x8c, 0x2b, 0x3e, 0x6c, 0x1f, 0x1f, 0x83, 0xd9, 0xab,     \
                                     0xfb, 0x41, 0xbd, 0x6b, 0x5b, 0xe0, 0xcd, 0x19, 0x13, 0x7e, 0x21, 0x79>}))

// Removes the parentheses around a list of the rows.
#define QUILLON_SHA_DIGEST_UNPAREN(...) __VA_ARGS__

namespace sha_digest_prefix {
#define QUILLON_SHA_DIGEST_PREFIX(name_, id_, length_, block_, nid_, prefix_, hsm_) \
  inline constexpr std::uint8_t k##name_[] = {QUILLON_SHA_DIGEST_UNPAREN prefix_};
QUILLON_SHA_DIGEST_ROWS(QUILLON_SHA_DIGEST_PREFIX)
#undef QUILLON_SHA_DIGEST_PREFIX
}  // namespace sha_digest_prefix

#define QUILLON_SHA_DIGEST_ROW(name_, id_, length_, block_, nid_, prefix_, hsm_)         \
  inline constexpr ShaDigest k##name_{.id = id_,                                         \
                                      .name = #name_,                                    \
                                      .mechanism_name = "Digest" #name_,                 \
                                      .digest_length = length_,                          \
                                      .block_length = block_,                            \
                                      .nid = nid_,                                       \
                                      .digest_info_prefix = sha_digest_prefix::k##name_, \
                                      .hsm = hsm_};
QUILLON_SHA_DIGEST_ROWS(QUILLON_SHA_DIGEST_ROW)
#undef QUILLON_SHA_DIGEST_ROW

#define QUILLON_SHA_DIGEST_ELEMENT(name_, ...) k##name_,
inline constexpr std::array kShaDigests{QUILLON_SHA_DIGEST_ROWS(QUILLON_SHA_DIGEST_ELEMENT)};
#undef QUILLON_SHA_DIGEST_ELEMENT

namespace sha_digests_detail {
consteval bool rows_are_consistent() {
  for (std::size_t i = 0; i < kShaDigests.size(); ++i) {
    const ShaDigest& row = kShaDigests[i];
    if (row.id != i) return false;
    // The prefix's last bytes are the OCTET STRING's tag and short-form length.
    const auto prefix = row.digest_info_prefix;
    if (prefix.size() < 2 || prefix[prefix.size() - 2] != 0x04 || prefix.back() != row.digest_length) return false;
    if (prefix[1] + 2u != prefix.size() + row.digest_length) return false;
    // An initial hash value is the whole state: eight words, of half a block in all.
    if (row.hsm && !row.hsm->hmac_initial_value.empty() && row.hsm->hmac_initial_value.size() != row.block_length / 2)
      return false;
  }
  return true;
}
static_assert(rows_are_consistent(),
              "a row's id is its position; its DigestInfo prefix ends with its digest length; its HMAC initial value "
              "is none or the digest's whole state");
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
#define QUILLON_SHA_DIGEST_INFO_ALGORITHM(name_, ...) name_ = k##name_.id,
enum class DigestInfoAlgorithm : std::uint8_t { QUILLON_SHA_DIGEST_ROWS(QUILLON_SHA_DIGEST_INFO_ALGORITHM) };
#undef QUILLON_SHA_DIGEST_INFO_ALGORITHM

// The row of an algorithm, by its value; nothing for a value outside the
// enumeration.
constexpr const ShaDigest* find_sha_digest(DigestInfoAlgorithm algorithm) {
  return find_sha_digest(static_cast<std::uint8_t>(algorithm));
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
