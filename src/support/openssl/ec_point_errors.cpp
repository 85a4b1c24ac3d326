// The compiled bodies of the error types declared in ec_point_errors.hpp.

#include "support/openssl/ec_point_errors.hpp"

#include "error/variant_error_bodies.hpp"

#define QUILLON_ERROR_TABLE "support/openssl/ec_point_errors.def"
#include "error/error_table_bodies.inc"
