// The compiled bodies of the error types declared in conversion_error.hpp.

#include "support/conversion_error.hpp"

#include "error/variant_error_bodies.hpp"
#include "support/conversion_error.gen.inc"
