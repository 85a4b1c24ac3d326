// The compiled bodies of the error types declared in set_key_attributes_error.hpp.

#include "core/set_key_attributes_error.hpp"

#include "core/set_key_attributes_error.gen.inc"
#include "error/variant_error_bodies.hpp"
