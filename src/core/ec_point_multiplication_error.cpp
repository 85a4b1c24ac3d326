// The compiled bodies of the error types declared in ec_point_multiplication_error.hpp.

#include "core/ec_point_multiplication_error.hpp"

#include "error/variant_error_bodies.hpp"

#define QUILLON_ERROR_TABLE "core/ec_point_multiplication_error.def"
#include "error/error_table_bodies.inc"
