// The compiled bodies of the error types declared in cipher_errors.hpp.

#include "core/cipher_errors.hpp"

#include "error/variant_error_bodies.hpp"

#define QUILLON_ERROR_TABLE "core/cipher_errors.def"
#include "error/error_table_bodies.inc"
