#pragma once
// Error of multiplying an EC point by a private key held in the HSM.

#include "core/error_cases.hpp"
#include "core/error_vocabulary.hpp"

// The error types, from their table.
#define QUILLON_ERROR_TABLE "core/ec_point_multiplication_error.def"
#include "error/error_table_declare.inc"
