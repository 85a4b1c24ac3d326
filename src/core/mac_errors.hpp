#pragma once
// Errors of HMAC and CMAC sign and verify.

#include "core/error_case_sets.hpp"
#include "core/error_cases.hpp"
#include "core/error_vocabulary.hpp"
#include "core/signature_error.hpp"

// The error types, from their table.
#include "core/mac_errors.gen.hpp"
