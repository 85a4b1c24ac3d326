// The compiled bodies of the error types declared in get_attribute_error.hpp.

#include "core/get_attribute_error.hpp"

#include "error/variant_error_bodies.hpp"

#define QUILLON_ERROR_TABLE "core/get_attribute_error.def"
#include "error/error_table_bodies.inc"
