#pragma once
// Errors of creating keys: import, key-pair and symmetric generation, and the
// key-pair templates.

#include "core/error_cases.hpp"
#include "core/error_vocabulary.hpp"
#include "core/key_type.hpp"
#include "core/object_class.hpp"

#include <cstddef>
#include <string>
#include <tuple>

namespace quillon::core {

// Declared by the table below.
class KeyCreationError;

namespace cases {
struct ReadOnlyConnection {
  static constexpr ErrorCase row{"ReadOnlyConnection",
                                 "The requested action could not be performed because connection is in ReadOnly mode",
                                 false, false};
};
using KeyCreation = WrapCase<"KeyCreation", KeyCreationError>;
}  // namespace cases

}  // namespace quillon::core

// The error types, from their table.
#include "core/key_generation_errors.gen.hpp"
