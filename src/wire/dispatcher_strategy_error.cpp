// The compiled bodies of the error types declared in dispatcher_strategy_error.hpp.

#include "wire/dispatcher_strategy_error.hpp"

#include "error/variant_error_bodies.hpp"

// The compiled bodies of the error types declared in the header.
#include "wire/dispatcher_strategy_error.gen.inc"
