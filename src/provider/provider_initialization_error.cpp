// The compiled bodies of the error types declared in provider_initialization_error.hpp.

#include "provider/provider_initialization_error.hpp"

#include "error/variant_error_bodies.hpp"
#include "provider/provider_initialization_error.gen.inc"
