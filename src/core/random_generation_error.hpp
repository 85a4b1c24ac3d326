#pragma once
// Error of random-number generation on an HSM.

#include "core/error_cases.hpp"
#include "core/error_vocabulary.hpp"

#include <cstddef>
#include <tuple>

// The error types, from their table.
#include "core/random_generation_error.gen.hpp"
