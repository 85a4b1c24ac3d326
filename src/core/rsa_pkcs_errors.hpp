#pragma once
// Errors of the RSA families with padding: PKCS#1 v1.5 sign/verify,
// encrypt/decrypt and sign-recover/verify-recover, PSS and OAEP.

#include "core/error_case_sets.hpp"
#include "core/error_cases.hpp"
#include "core/error_vocabulary.hpp"
#include "core/signature_error.hpp"

#include <cstddef>
#include <cstdint>
#include <tuple>

// The error types, from their table.
#include "core/rsa_pkcs_errors.gen.hpp"

namespace quillon::core {

// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------

}  // namespace quillon::core
