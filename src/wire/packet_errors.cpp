// The compiled bodies of the error types declared in packet_errors.hpp.

#include "wire/packet_errors.hpp"

#include "error/variant_error_bodies.hpp"

// The compiled bodies of the error types declared in the header.
#include "wire/packet_errors.gen.inc"
