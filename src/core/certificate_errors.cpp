// The compiled bodies of the error types declared in certificate_errors.hpp.

#include "core/certificate_errors.hpp"

#include "error/variant_error_bodies.hpp"

#define QUILLON_ERROR_TABLE "core/certificate_errors.def"
#include "error/error_table_bodies.inc"
