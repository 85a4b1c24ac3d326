// The compiled bodies of the error types declared in provider_records.hpp.

#include "core/session/provider_records.hpp"

#include "core/session/provider_records.gen.inc"
#include "error/variant_error_bodies.hpp"
