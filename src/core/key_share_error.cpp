// The compiled bodies of the error types declared in key_share_error.hpp.

#include "core/key_share_error.hpp"

#include "error/variant_error_bodies.hpp"

#define QUILLON_ERROR_TABLE "core/key_share_error.def"
#include "error/error_table_bodies.inc"
