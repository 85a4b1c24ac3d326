#pragma once
// Errors of ECDSA sign and verify. The operation error's cases are all cases
// of both stream errors, so a set-up failure found inside a stream task is
// passed on with `rewrap<EcdsaVerifyStreamError>(operation_error)`.

#include "core/error_case_sets.hpp"
#include "core/error_cases.hpp"
#include "core/error_vocabulary.hpp"
#include "core/signature_error.hpp"

// The error types, from their table.
#define QUILLON_ERROR_TABLE "core/ecdsa_errors.def"
#include "error/error_table_declare.inc"
