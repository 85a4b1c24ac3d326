// The compiled bodies of the error types declared in server_handshake_error.hpp.

#include "provider/server_handshake_error.hpp"

#include "error/variant_error_bodies.hpp"

template struct quillon::core::ErrorBodies<quillon::provider::ServerHandshakeError>;
