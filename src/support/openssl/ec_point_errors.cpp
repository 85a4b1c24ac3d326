// The compiled bodies of the error types declared in ec_point_errors.hpp.

#include "support/openssl/ec_point_errors.hpp"

#include "error/variant_error_bodies.hpp"
#include "support/openssl/ec_point_errors.gen.inc"
