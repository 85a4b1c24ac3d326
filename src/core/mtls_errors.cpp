// The compiled bodies of the error types declared in mtls_errors.hpp.

#include "core/mtls_errors.hpp"

#include "error/variant_error_bodies.hpp"

#define QUILLON_ERROR_TABLE "core/mtls_errors.def"
#include "error/error_table_bodies.inc"
