// The compiled bodies of the error types declared in device_info.hpp.

#include "core/device_info.hpp"

#include "error/variant_error_bodies.hpp"

#define QUILLON_ERROR_TABLE "core/device_info.def"
#include "error/error_table_bodies.inc"
