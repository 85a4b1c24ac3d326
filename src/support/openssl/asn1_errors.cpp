// The compiled bodies of the error types declared in asn1_errors.hpp.

#include "support/openssl/asn1_errors.hpp"

#include "error/variant_error_bodies.hpp"
#include "support/openssl/asn1_errors.gen.inc"
#include "support/openssl/digest_data_to_der_encoding_error.gen.inc"
