// The compiled bodies of the error types declared in provider_records.hpp.

#include "core/session/provider_records.hpp"

#include "error/variant_error_bodies.hpp"

#define QUILLON_ERROR_TABLE "core/session/provider_records.def"
#include "error/error_table_bodies.inc"
