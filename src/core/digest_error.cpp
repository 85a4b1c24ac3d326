// The compiled bodies of the error types declared in digest_error.hpp.

#include "core/digest_error.hpp"

#include "core/digest_error.gen.inc"
#include "error/variant_error_bodies.hpp"
