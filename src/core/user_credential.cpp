// The compiled bodies of the error types declared in user_credential.hpp.

#include "core/user_credential.hpp"

#include "error/variant_error_bodies.hpp"

#define QUILLON_ERROR_TABLE "core/user_credential.def"
#include "error/error_table_bodies.inc"
