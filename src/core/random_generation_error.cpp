// The compiled bodies of the error types declared in random_generation_error.hpp.

#include "core/random_generation_error.hpp"

#include "core/random_generation_error.gen.inc"
#include "error/variant_error_bodies.hpp"
