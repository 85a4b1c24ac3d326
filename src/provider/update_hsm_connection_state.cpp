// The compiled bodies of the error types declared in update_hsm_connection_state.hpp.

#include "provider/update_hsm_connection_state.hpp"

#include "error/variant_error_bodies.hpp"
#include "provider/update_hsm_connection_state.gen.inc"
