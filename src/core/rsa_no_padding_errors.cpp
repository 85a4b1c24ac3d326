// The compiled bodies of the error types declared in rsa_no_padding_errors.hpp.

#include "core/rsa_no_padding_errors.hpp"

#include "core/rsa_no_padding_errors.gen.inc"
#include "error/variant_error_bodies.hpp"
