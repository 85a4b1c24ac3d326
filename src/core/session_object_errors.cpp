// The compiled bodies of the error types declared in session_object_errors.hpp.

#include "core/session_object_errors.hpp"

#include "core/session_object_errors.gen.inc"
#include "error/variant_error_bodies.hpp"
