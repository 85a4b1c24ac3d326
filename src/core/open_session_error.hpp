#pragma once
// The failure of opening a session on a cluster.

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

namespace quillon::core {

struct OpenSessionErrorCases {
  struct TooManySessions {
    static constexpr ErrorCase row{"TooManySessions", "Too many sessions already opened", true, true};
  };
  struct ReadOnlySessionWhileCryptoOfficerLoggedIn {
    static constexpr ErrorCase row{"ReadOnlySessionWhileCryptoOfficerLoggedIn",
                                   "Cannot open Read-Only session when Crypto Officer is logged in", false, false};
  };
  struct ConnectionLost {
    static constexpr ErrorCase row{"ConnectionLost", "Underlying connection to provider was lost", true, false};
  };
  using Internal = BoxedCase<"Internal">;
  struct ReadOnlyConnection {
    static constexpr ErrorCase row{"ReadOnlyConnection",
                                   "The requested action could not be performed because connection is in ReadOnly mode",
                                   false, false};
  };
  using List = CaseList<TooManySessions, ReadOnlySessionWhileCryptoOfficerLoggedIn, ConnectionLost, Internal,
                        ReadOnlyConnection>;
};

class OpenSessionError : public CaseError<OpenSessionError, OpenSessionErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace quillon::core
