// The compiled bodies of the error types declared in key_lifecycle_errors.hpp.

#include "core/key_lifecycle_errors.hpp"

#include "error/variant_error_bodies.hpp"

#define QUILLON_ERROR_TABLE "core/key_lifecycle_errors.def"
#include "error/error_table_bodies.inc"
