// The compiled bodies of the error types declared in builder_factory_errors.hpp.

#include "core/builder_factory_errors.hpp"

#include "core/builder_factory_errors.gen.inc"
#include "error/variant_error_bodies.hpp"
