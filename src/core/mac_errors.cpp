// The compiled bodies of the error types declared in mac_errors.hpp.

#include "core/mac_errors.hpp"

#include "core/mac_errors.gen.inc"
#include "error/variant_error_bodies.hpp"
