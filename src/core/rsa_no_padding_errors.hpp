#pragma once
// Errors of raw (unpadded) RSA sign/verify and encrypt/decrypt.

#include "core/error_case_sets.hpp"
#include "core/error_cases.hpp"
#include "core/error_vocabulary.hpp"
#include "core/signature_error.hpp"

namespace quillon::core::rsa_no_padding {

struct OperationErrorCases : KeyOperationCases {};

struct StreamErrorCases : KeyDataStreamCases {};

}  // namespace quillon::core::rsa_no_padding

// The error types, from their table.
#include "core/rsa_no_padding_errors.gen.hpp"
