// The compiled bodies of the error types declared in key_lifecycle_errors.hpp.

#include "core/key_lifecycle_errors.hpp"

#include "core/key_lifecycle_errors.gen.inc"
#include "error/variant_error_bodies.hpp"
