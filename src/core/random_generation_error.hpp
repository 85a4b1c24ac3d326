#pragma once
// Error of random-number generation on an HSM.

#include "core/error_cases.hpp"
#include "core/error_vocabulary.hpp"

#include <cstddef>
#include <tuple>

namespace quillon::core::generate_random {

struct RandomGenerationErrorCases {
  using Device = cases::Device;
  using Provider = cases::Provider;
  using ArgumentsBad = cases::ArgumentsBad;
  struct UserNotLoggedIn {
    static constexpr ErrorCase row{"UserNotLoggedIn", "A user must be logged in to generate random data.", false,
                                   false};
  };
  struct RequestedLengthTooLarge {
    std::size_t requested = 0;
    std::size_t maximum = 0;
    static constexpr ErrorCase row{"RequestedLengthTooLarge",
                                   "Requested {} random bytes; at most {} bytes can be generated at once.", false,
                                   false};
    auto fields() const { return std::tie(requested, maximum); }
  };
  // The HSM answered with a different number of bytes than it was asked for.
  struct ReceivedLengthMismatch {
    std::size_t requested = 0;
    std::size_t received = 0;
    static constexpr ErrorCase row{"ReceivedLengthMismatch", "Requested {} random bytes but the HSM returned {}.", true,
                                   false};
    auto fields() const { return std::tie(requested, received); }
  };
  using Internal = cases::Internal;
  using List = CaseList<Device, Provider, ArgumentsBad, UserNotLoggedIn, RequestedLengthTooLarge,
                        ReceivedLengthMismatch, Internal>;
};

class RandomGenerationError : public CaseError<RandomGenerationError, RandomGenerationErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace quillon::core::generate_random

// Compiled once, by the source that instantiates them; see ErrorBodies.
extern template struct quillon::core::ErrorBodies<quillon::core::generate_random::RandomGenerationError>;
