// The compiled bodies of the error types declared in key_generation_errors.hpp.

#include "core/key_generation_errors.hpp"

#include "core/key_generation_errors.gen.inc"
#include "error/variant_error_bodies.hpp"
