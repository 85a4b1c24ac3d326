// The compiled bodies of the error types declared in server_handshake_error.hpp.

#include "provider/server_handshake_error.hpp"

#include "error/variant_error_bodies.hpp"
#include "provider/server_handshake_error.gen.inc"
