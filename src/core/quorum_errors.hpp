#pragma once
// Errors of the quorum-token operations: approving, generating, listing and
// deleting tokens, and the quorum values and token time-outs of the cluster.
//
// The "not implemented" cases count against the HSM (`error_cause` true): the
// HSM answered that it does not offer the command. `QuorumError::NotImplemented`
// is the exception; it is raised on the client side.

#include "core/error_cases.hpp"
#include "core/error_vocabulary.hpp"
#include "core/role.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <tuple>

namespace quillon::core {

enum class QuorumErrorKind : std::uint8_t { InvalidPublicKey, InvalidSignature, NotImplemented };

inline constexpr auto kQuorumErrorTable = std::to_array<ErrorCase>({
    {"InvalidPublicKey", "Invalid Quorum Public Key: Failed to decode the PEM formatted RSA public key", false, false},
    {"InvalidSignature", "Invalid Quorum Signature", false, false},
    {"NotImplemented", "Quorum not implemented", false, false},
});

class QuorumError : public TableError<QuorumErrorKind, kQuorumErrorTable> {
 public:
  static constexpr QuorumErrorKind InvalidPublicKey = QuorumErrorKind::InvalidPublicKey;
  static constexpr QuorumErrorKind InvalidSignature = QuorumErrorKind::InvalidSignature;
  static constexpr QuorumErrorKind NotImplemented = QuorumErrorKind::NotImplemented;
  using TableError::TableError;
};

// ---------------------------------------------------------------------------

}  // namespace quillon::core

// The error types, from their table.
#include "core/quorum_errors.gen.hpp"

namespace quillon::core {

// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------

}  // namespace quillon::core
