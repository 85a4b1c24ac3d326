#pragma once
// Error of random-number generation on an HSM.

#include "core/error_cases.hpp"
#include "core/error_vocabulary.hpp"

#include <cstddef>
#include <tuple>

// The error types, from their table.
#define QUILLON_ERROR_TABLE "core/random_generation_error.def"
#include "error/error_table_declare.inc"
