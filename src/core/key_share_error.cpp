// The compiled bodies of the error types declared in key_share_error.hpp.

#include "core/key_share_error.hpp"

#include "core/key_share_error.gen.inc"
#include "error/variant_error_bodies.hpp"
