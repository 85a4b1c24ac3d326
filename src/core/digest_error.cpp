// The compiled bodies of the error types declared in digest_error.hpp.

#include "core/digest_error.hpp"

#include "error/variant_error_bodies.hpp"

template struct quillon::core::ErrorBodies<quillon::core::digest::DigestError>;
