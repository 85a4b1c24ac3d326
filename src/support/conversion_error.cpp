// The compiled bodies of the error types declared in conversion_error.hpp.

#include "support/conversion_error.hpp"

#include "error/variant_error_bodies.hpp"

#define QUILLON_ERROR_TABLE "support/conversion_error.def"
#include "error/error_table_bodies.inc"
