// clang-format off
// Generated from src/core/random_generation_error.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by random_generation_error.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

#include <tuple>

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::core::generate_random {
class RandomGenerationError;
}  // namespace quillon::core::generate_random

namespace quillon::core::generate_random {

struct RandomGenerationErrorCases {
#line 5 "src/core/random_generation_error.def"
  using Device = cases::Device;
  using Provider = cases::Provider;
  using ArgumentsBad = cases::ArgumentsBad;
#line 25 "src/core/random_generation_error.gen.hpp"
  struct UserNotLoggedIn {
    static constexpr ::quillon::core::ErrorCase row{"UserNotLoggedIn", "A user must be logged in to generate random data.", false, false};
  };
  struct RequestedLengthTooLarge {
#line 9 "src/core/random_generation_error.def"
    std::size_t requested{}; std::size_t maximum{};
#line 32 "src/core/random_generation_error.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"RequestedLengthTooLarge", "Requested {} random bytes; at most {} bytes can be generated at once.", false, false};
    auto fields() const { return std::tie(requested, maximum); }
  };
  // The HSM answered with a different number of bytes than it was asked for.
  struct ReceivedLengthMismatch {
#line 11 "src/core/random_generation_error.def"
    std::size_t requested{}; std::size_t received{};
#line 40 "src/core/random_generation_error.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"ReceivedLengthMismatch", "Requested {} random bytes but the HSM returned {}.", true, false};
    auto fields() const { return std::tie(requested, received); }
  };
#line 12 "src/core/random_generation_error.def"
  using Internal = cases::Internal;
#line 46 "src/core/random_generation_error.gen.hpp"
  using List = ::quillon::core::CaseList<Device, Provider, ArgumentsBad, UserNotLoggedIn, RequestedLengthTooLarge, ReceivedLengthMismatch, Internal>;
};

#line 14 "src/core/random_generation_error.def"
class RandomGenerationError : public ::quillon::core::CaseError<RandomGenerationError, RandomGenerationErrorCases> {
#line 52 "src/core/random_generation_error.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<RandomGenerationError, RandomGenerationErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core::generate_random
extern template struct quillon::core::ErrorBodies<quillon::core::generate_random::RandomGenerationError>;

