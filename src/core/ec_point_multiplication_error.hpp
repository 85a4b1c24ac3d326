#pragma once
// Error of multiplying an EC point by a private key held in the HSM.

#include "core/error_cases.hpp"
#include "core/error_vocabulary.hpp"

// The error types, from their table.
#include "core/ec_point_multiplication_error.gen.hpp"
