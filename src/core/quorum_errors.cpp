// The compiled bodies of the error types declared in quorum_errors.hpp.

#include "core/quorum_errors.hpp"

#include "core/quorum_errors.gen.inc"
#include "error/variant_error_bodies.hpp"
