#pragma once
// Errors of ECDSA sign and verify. The operation error's cases are all cases
// of both stream errors, so a set-up failure found inside a stream task is
// passed on with `rewrap<EcdsaVerifyStreamError>(operation_error)`.

#include "core/error_case_sets.hpp"
#include "core/error_cases.hpp"
#include "core/error_vocabulary.hpp"
#include "core/signature_error.hpp"

// The error types, from their table.
#include "core/ecdsa_errors.gen.hpp"
