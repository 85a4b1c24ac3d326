// The compiled bodies of the error types declared in rsa_pkcs_errors.hpp.

#include "core/rsa_pkcs_errors.hpp"

#include "error/variant_error_bodies.hpp"

#define QUILLON_ERROR_TABLE "core/rsa_pkcs_errors.def"
#include "error/error_table_bodies.inc"
