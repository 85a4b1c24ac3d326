// The compiled bodies of the error types declared in key_object_families.hpp.

#include "core/session/key_object_families.hpp"

#include "core/session/key_object_families.gen.inc"
#include "error/variant_error_bodies.hpp"
