// The compiled bodies of the error types declared in key_derivation_errors.hpp.

#include "core/key_derivation_errors.hpp"

#include "error/variant_error_bodies.hpp"

#define QUILLON_ERROR_TABLE "core/key_derivation_errors.def"
#include "error/error_table_bodies.inc"
