// The compiled bodies of the error types declared in key_object_families.hpp.

#include "core/session/key_object_families.hpp"

#include "error/variant_error_bodies.hpp"

#define QUILLON_ERROR_TABLE "core/session/key_object_families.def"
#include "error/error_table_bodies.inc"
