// The compiled bodies of the error types declared in mtls_errors.hpp.

#include "core/mtls_errors.hpp"

#include "error/variant_error_bodies.hpp"

template struct quillon::core::ErrorBodies<quillon::core::RegisterMtlsTrustAnchorError>;
template struct quillon::core::ErrorBodies<quillon::core::DeregisterMtlsTrustAnchorError>;
template struct quillon::core::ErrorBodies<quillon::core::ListMtlsTrustAnchorsError>;
