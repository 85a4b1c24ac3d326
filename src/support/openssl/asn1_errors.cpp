// The compiled bodies of the error types declared in asn1_errors.hpp.

#include "support/openssl/asn1_errors.hpp"

#include "error/variant_error_bodies.hpp"

#define QUILLON_ERROR_TABLE "support/openssl/asn1_errors.def"
#include "error/error_table_bodies.inc"
#define QUILLON_ERROR_TABLE "support/openssl/digest_data_to_der_encoding_error.def"
#include "error/error_table_bodies.inc"
