// The compiled bodies of the error types declared in cipher_errors.hpp.

#include "core/cipher_errors.hpp"

#include "core/cipher_errors.gen.inc"
#include "error/variant_error_bodies.hpp"
