// The compiled bodies of the error types declared in server_handshake_error.hpp.

#include "provider/server_handshake_error.hpp"

#include "error/variant_error_bodies.hpp"

#define QUILLON_ERROR_TABLE "provider/server_handshake_error.def"
#include "error/error_table_bodies.inc"
