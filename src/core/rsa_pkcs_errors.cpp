// The compiled bodies of the error types declared in rsa_pkcs_errors.hpp.

#include "core/rsa_pkcs_errors.hpp"

#include "core/rsa_pkcs_errors.gen.inc"
#include "error/variant_error_bodies.hpp"
