// The compiled bodies of the error types declared in set_key_attributes_error.hpp.

#include "core/set_key_attributes_error.hpp"

#include "error/variant_error_bodies.hpp"

#define QUILLON_ERROR_TABLE "core/set_key_attributes_error.def"
#include "error/error_table_bodies.inc"
