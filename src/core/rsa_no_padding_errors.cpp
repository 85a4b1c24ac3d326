// The compiled bodies of the error types declared in rsa_no_padding_errors.hpp.

#include "core/rsa_no_padding_errors.hpp"

#include "error/variant_error_bodies.hpp"

#define QUILLON_ERROR_TABLE "core/rsa_no_padding_errors.def"
#include "error/error_table_bodies.inc"
