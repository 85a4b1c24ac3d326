// The compiled bodies of the error types declared in policy_errors.hpp.

#include "core/policy_errors.hpp"

#include "error/variant_error_bodies.hpp"

#define QUILLON_ERROR_TABLE "core/policy_errors.def"
#include "error/error_table_bodies.inc"
