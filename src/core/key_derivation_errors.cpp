// The compiled bodies of the error types declared in key_derivation_errors.hpp.

#include "core/key_derivation_errors.hpp"

#include "core/key_derivation_errors.gen.inc"
#include "error/variant_error_bodies.hpp"
