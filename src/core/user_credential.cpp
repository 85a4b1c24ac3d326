// The compiled bodies of the error types declared in user_credential.hpp.

#include "core/user_credential.hpp"

#include "core/user_credential.gen.inc"
#include "error/variant_error_bodies.hpp"
