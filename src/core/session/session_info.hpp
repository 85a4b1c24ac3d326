#pragma once
// What `get_session_info` reports: the session's state in the numbering hosts
// know (0 read-only public, 1 read-only user, 2 read-write public, 3
// read-write user, 4 read-write officer), or why the session has none.

#include "core/error_cases.hpp"
#include "core/error_vocabulary.hpp"
#include "core/role.hpp"

#include <cstdint>
#include <expected>
#include <tuple>

namespace quillon::core {

struct SessionInfoErrorCases {
  using Device = cases::Device;
  struct CryptoOfficerOnReadOnlySession {
    static constexpr ErrorCase row{"CryptoOfficerOnReadOnlySession",
                                   "A crypto officer cannot work on a read-only session", false, false};
  };
  struct NoSessionState {
    Role role;
    static constexpr ErrorCase row{"NoSessionState", "The {} role has no session state", false, false};
    auto fields() const { return std::tie(role); }
  };
  struct ProviderUnavailable {
    static constexpr ErrorCase row{"ProviderUnavailable", "Underlying connection to provider was lost", true, false};
  };
  using List = CaseList<Device, CryptoOfficerOnReadOnlySession, NoSessionState, ProviderUnavailable>;
};

class SessionInfoError : public CaseError<SessionInfoError, SessionInfoErrorCases> {
 public:
  using CaseError::CaseError;
};

struct SessionInfo {
  std::expected<std::uint8_t, SessionInfoError> state;
};

}  // namespace quillon::core

// Compiled once, by the source that instantiates them; see ErrorBodies.
extern template struct quillon::core::ErrorBodies<quillon::core::SessionInfoError>;
