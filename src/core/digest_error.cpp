// The compiled bodies of the error types declared in digest_error.hpp.

#include "core/digest_error.hpp"

#include "error/variant_error_bodies.hpp"

#define QUILLON_ERROR_TABLE "core/digest_error.def"
#include "error/error_table_bodies.inc"
