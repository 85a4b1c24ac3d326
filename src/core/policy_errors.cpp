// The compiled bodies of the error types declared in policy_errors.hpp.

#include "core/policy_errors.hpp"

#include "core/policy_errors.gen.inc"
#include "error/variant_error_bodies.hpp"
