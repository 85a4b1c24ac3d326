// The compiled bodies of the error types declared in ffi_error.hpp.

#include "wire/ffi_error.hpp"

#include "error/variant_error_bodies.hpp"

// The compiled bodies of the error types declared in the header.
#include "wire/ffi_error.gen.inc"
