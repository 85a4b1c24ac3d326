// The compiled bodies of the error types declared in session_object_errors.hpp.

#include "core/session_object_errors.hpp"

#include "error/variant_error_bodies.hpp"

#define QUILLON_ERROR_TABLE "core/session_object_errors.def"
#include "error/error_table_bodies.inc"
