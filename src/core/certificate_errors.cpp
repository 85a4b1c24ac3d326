// The compiled bodies of the error types declared in certificate_errors.hpp.

#include "core/certificate_errors.hpp"

#include "core/certificate_errors.gen.inc"
#include "error/variant_error_bodies.hpp"
