// The compiled bodies of the error types declared in random_generation_error.hpp.

#include "core/random_generation_error.hpp"

#include "error/variant_error_bodies.hpp"

#define QUILLON_ERROR_TABLE "core/random_generation_error.def"
#include "error/error_table_bodies.inc"
