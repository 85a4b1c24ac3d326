// The compiled bodies of the error types declared in session_info.hpp.

#include "core/session/session_info.hpp"

#include "core/session/session_info.gen.inc"
#include "error/variant_error_bodies.hpp"
