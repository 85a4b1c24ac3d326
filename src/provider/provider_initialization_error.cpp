// The compiled bodies of the error types declared in provider_initialization_error.hpp.

#include "provider/provider_initialization_error.hpp"

#include "error/variant_error_bodies.hpp"

#define QUILLON_ERROR_TABLE "provider/provider_initialization_error.def"
#include "error/error_table_bodies.inc"
