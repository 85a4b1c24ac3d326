// The compiled bodies of the error types declared in key_lifecycle_errors.hpp.

#include "core/key_lifecycle_errors.hpp"

#include "error/variant_error_bodies.hpp"

template struct quillon::core::ErrorBodies<quillon::core::PersistKeyError>;
template struct quillon::core::ErrorBodies<quillon::core::DeleteObjectError>;
