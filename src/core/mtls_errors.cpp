// The compiled bodies of the error types declared in mtls_errors.hpp.

#include "core/mtls_errors.hpp"

#include "core/mtls_errors.gen.inc"
#include "error/variant_error_bodies.hpp"
