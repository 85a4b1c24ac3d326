// The compiled bodies of the error types declared in mfa_tokens.hpp.

#include "core/mfa_tokens.hpp"

#include "error/variant_error_bodies.hpp"

#define QUILLON_ERROR_TABLE "core/mfa_tokens.def"
#include "error/error_table_bodies.inc"
