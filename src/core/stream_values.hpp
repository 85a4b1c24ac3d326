#pragma once
// The values that flow into and out of streamed operations. Free of Asio so
// that callers that only inspect results need not include the runtime.

#include "core/hash_algorithm.hpp"
#include "support/openssl/sha_digests.hpp"

#include <fmt/core.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quillon::core {

// The digest of a streamed sign, verify or digest operation: one enumerator
// per row of support/openssl/sha_digests.hpp, "Digest" and the row's name
// (`DigestMechanism::DigestSha256`), valued by the row's id like `HashAlgorithm`.
#define QUILLON_DIGEST_MECHANISM(name_, ...) Digest##name_ = support::k##name_.id,
enum class DigestMechanism : std::uint8_t { QUILLON_SHA_DIGEST_ROWS(QUILLON_DIGEST_MECHANISM) };
#undef QUILLON_DIGEST_MECHANISM

// The row of a mechanism, by its value (a value outside the enumeration:
// SHA-1's).
constexpr const support::ShaDigest& sha_digest(DigestMechanism value) {
  const auto id = static_cast<std::size_t>(value);
  return id < support::kShaDigests.size() ? support::kShaDigests[id] : support::kSha1;
}

constexpr DigestMechanism digest_mechanism(const support::ShaDigest& row) {
  return static_cast<DigestMechanism>(row.id);
}

// The mechanism of the same digest.
constexpr DigestMechanism digest_mechanism(HashAlgorithm hash) {
  return digest_mechanism(sha_digest(hash));
}

// The DigestInfo algorithm of the same digest.
constexpr support::DigestInfoAlgorithm digest_info_algorithm(DigestMechanism mechanism) {
  return support::digest_info_algorithm(sha_digest(mechanism));
}

constexpr std::string_view digest_mechanism_name(DigestMechanism value) {
  return sha_digest(value).mechanism_name;
}

namespace digest_mechanism_detail {
consteval bool names_match_rows() {
  for (const support::ShaDigest& row : support::kShaDigests) {
    if (sha_digest(digest_mechanism(row)).nid != row.nid) return false;
  }
  return true;
}
static_assert(names_match_rows(), "each DigestMechanism names the row of its value");
}  // namespace digest_mechanism_detail

// The status of a signing stream. `InProgress` may carry a part of the
// signature; `Complete` says every part has been delivered, and carries the
// signature itself when the operation hands it over whole at the end.
template <class Signature>
class SignStatus {
 public:
  struct InProgress {
    std::optional<Signature> part;
  };
  struct Complete {
    std::optional<Signature> signature;
  };

  SignStatus(InProgress v) : value_(std::move(v)) {}
  SignStatus(Complete v) : value_(std::move(v)) {}
  static SignStatus in_progress(std::optional<Signature> part = std::nullopt) { return InProgress{std::move(part)}; }
  static SignStatus complete(std::optional<Signature> signature = std::nullopt) {
    return Complete{std::move(signature)};
  }

  bool is_complete() const { return std::holds_alternative<Complete>(value_); }
  // The part carried by an in-progress status, if any.
  std::optional<Signature>* part() {
    auto* p = std::get_if<InProgress>(&value_);
    return p ? &p->part : nullptr;
  }
  // The signature carried by a complete status, if any.
  std::optional<Signature>* signature() {
    auto* c = std::get_if<Complete>(&value_);
    return c ? &c->signature : nullptr;
  }

 private:
  std::variant<InProgress, Complete> value_;
};

// One message of a verification stream: a piece of the data, or the
// signature to check the data against.
struct VerifyInputData {
  enum class Kind : std::uint8_t { Data, Signature };
  Kind kind;
  std::vector<std::uint8_t> bytes;

  static VerifyInputData data(std::vector<std::uint8_t> b) { return {Kind::Data, std::move(b)}; }
  static VerifyInputData signature(std::vector<std::uint8_t> b) { return {Kind::Signature, std::move(b)}; }
};

// The input of the HMAC verification stream: a piece of the message or of the
// HMAC to check.
struct HmacVerifyInputData {
  enum class Kind : std::uint8_t { Data, Signature };
  Kind kind;
  std::vector<std::uint8_t> bytes;

  static HmacVerifyInputData data(std::vector<std::uint8_t> b) { return {Kind::Data, std::move(b)}; }
  static HmacVerifyInputData signature(std::vector<std::uint8_t> b) { return {Kind::Signature, std::move(b)}; }
};

enum class VerifyStatus : std::uint8_t { InProgress, Verified, NotVerified };

// In progress after an input chunk was taken, or complete with the result
// bytes (the signature, or the recovered data).
struct SignRecoverStatus {
  std::optional<std::vector<std::uint8_t>> result;  // present when complete
  bool is_complete() const { return result.has_value(); }
};
struct VerifyRecoverStatus {
  std::optional<std::vector<std::uint8_t>> result;
  bool is_complete() const { return result.has_value(); }
};

}  // namespace quillon::core

template <>
struct fmt::formatter<quillon::core::DigestMechanism> : fmt::formatter<std::string_view> {
  auto format(quillon::core::DigestMechanism v, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(quillon::core::digest_mechanism_name(v), ctx);
  }
};
