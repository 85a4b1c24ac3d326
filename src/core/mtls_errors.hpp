#pragma once
// Errors of registering, deregistering and listing mTLS trust anchors.

#include "core/error_cases.hpp"
#include "core/error_vocabulary.hpp"
#include "core/quorum_errors.hpp"

#include <string>
#include <tuple>

// The error types, from their table.
#define QUILLON_ERROR_TABLE "core/mtls_errors.def"
#include "error/error_table_declare.inc"
