#pragma once
// Errors of registering, deregistering and listing mTLS trust anchors.

#include "core/error_cases.hpp"
#include "core/error_vocabulary.hpp"
#include "core/quorum_errors.hpp"

#include <string>
#include <tuple>

// The error types, from their table.
#include "core/mtls_errors.gen.hpp"
