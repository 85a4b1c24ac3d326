// The compiled bodies of the error types declared in session_info.hpp.

#include "core/session/session_info.hpp"

#include "error/variant_error_bodies.hpp"

#define QUILLON_ERROR_TABLE "core/session/session_info.def"
#include "error/error_table_bodies.inc"
