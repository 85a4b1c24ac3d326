// The compiled bodies of the error types declared in ecdsa_errors.hpp.

#include "core/ecdsa_errors.hpp"

#include "error/variant_error_bodies.hpp"

#define QUILLON_ERROR_TABLE "core/ecdsa_errors.def"
#include "error/error_table_bodies.inc"
