// The compiled bodies of the error types declared in session_info.hpp.

#include "core/session/session_info.hpp"

#include "error/variant_error_bodies.hpp"

template struct quillon::core::ErrorBodies<quillon::core::SessionInfoError>;
