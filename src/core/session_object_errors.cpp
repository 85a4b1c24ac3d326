// The compiled bodies of the error types declared in session_object_errors.hpp.

#include "core/session_object_errors.hpp"

#include "error/variant_error_bodies.hpp"

template struct quillon::core::ErrorBodies<quillon::core::GetReferenceFileError>;
template struct quillon::core::ErrorBodies<quillon::core::CloseSessionError>;
