// The compiled bodies of the error types declared in ec_point_multiplication_error.hpp.

#include "core/ec_point_multiplication_error.hpp"

#include "core/ec_point_multiplication_error.gen.inc"
#include "error/variant_error_bodies.hpp"
