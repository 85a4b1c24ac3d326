// The compiled bodies of the error types declared in user_management_errors.hpp.

#include "core/user_management_errors.hpp"

#include "error/variant_error_bodies.hpp"

#define QUILLON_ERROR_TABLE "core/user_management_errors.def"
#include "error/error_table_bodies.inc"
