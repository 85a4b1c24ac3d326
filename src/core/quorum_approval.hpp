#pragma once
// The evidence that a quorum of users approved one guarded operation, and the
// kind of a session.

#include "core/role.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace quillon::core {

// One approver's signature over the quorum token.
struct QuorumSignature {
  std::string username;
  Role role;
  std::vector<std::uint8_t> signature;
  friend bool operator==(const QuorumSignature&, const QuorumSignature&) = default;
};

struct QuorumApproval {
  // The quorum token generated for the operation and signed.
  std::vector<std::uint8_t> token_data;
  std::vector<QuorumSignature> signatures;
  friend bool operator==(const QuorumApproval&, const QuorumApproval&) = default;
};

enum class SessionType : std::uint8_t { ReadWrite = 0, ReadOnly = 1 };

}  // namespace quillon::core
