// The compiled bodies of the error types declared in mac_errors.hpp.

#include "core/mac_errors.hpp"

#include "error/variant_error_bodies.hpp"

#define QUILLON_ERROR_TABLE "core/mac_errors.def"
#include "error/error_table_bodies.inc"
