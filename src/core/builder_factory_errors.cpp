// The compiled bodies of the error types declared in builder_factory_errors.hpp.

#include "core/builder_factory_errors.hpp"

#include "error/variant_error_bodies.hpp"

#define QUILLON_ERROR_TABLE "core/builder_factory_errors.def"
#include "error/error_table_bodies.inc"
