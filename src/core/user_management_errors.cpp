// The compiled bodies of the error types declared in user_management_errors.hpp.

#include "core/user_management_errors.hpp"

#include "core/user_management_errors.gen.inc"
#include "error/variant_error_bodies.hpp"
