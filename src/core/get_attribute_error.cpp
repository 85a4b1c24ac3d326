// The compiled bodies of the error types declared in get_attribute_error.hpp.

#include "core/get_attribute_error.hpp"

#include "core/get_attribute_error.gen.inc"
#include "error/variant_error_bodies.hpp"
