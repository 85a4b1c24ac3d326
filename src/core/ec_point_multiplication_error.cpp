// The compiled bodies of the error types declared in ec_point_multiplication_error.hpp.

#include "core/ec_point_multiplication_error.hpp"

#include "error/variant_error_bodies.hpp"

template struct quillon::core::ErrorBodies<quillon::core::ec_point_multiplication::EcPointMultiplicationError>;
