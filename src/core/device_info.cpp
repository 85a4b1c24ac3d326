// The compiled bodies of the error types declared in device_info.hpp.

#include "core/device_info.hpp"

#include "core/device_info.gen.inc"
#include "error/variant_error_bodies.hpp"
