#pragma once
// Errors of reading and setting cluster policies.

#include "core/error_cases.hpp"
#include "core/error_vocabulary.hpp"
#include "core/quorum_errors.hpp"

namespace quillon::core {

namespace cases {
struct PolicyNotDefined {
  static constexpr ErrorCase row{"PolicyNotDefined", "Policy not defined", false, false};
};
}  // namespace cases

}  // namespace quillon::core

// The error types, from their table.
#include "core/policy_errors.gen.hpp"
