// The compiled bodies of the error types declared in ecdsa_errors.hpp.

#include "core/ecdsa_errors.hpp"

#include "core/ecdsa_errors.gen.inc"
#include "error/variant_error_bodies.hpp"
