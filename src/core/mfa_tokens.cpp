// The compiled bodies of the error types declared in mfa_tokens.hpp.

#include "core/mfa_tokens.hpp"

#include "core/mfa_tokens.gen.inc"
#include "error/variant_error_bodies.hpp"
