// The compiled bodies of the error types declared in quorum_errors.hpp.

#include "core/quorum_errors.hpp"

#include "error/variant_error_bodies.hpp"

#define QUILLON_ERROR_TABLE "core/quorum_errors.def"
#include "error/error_table_bodies.inc"
