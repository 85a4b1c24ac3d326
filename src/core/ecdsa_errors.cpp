// The compiled bodies of the error types declared in ecdsa_errors.hpp.

#include "core/ecdsa_errors.hpp"

#include "error/variant_error_bodies.hpp"

template struct quillon::core::ErrorBodies<quillon::core::ecdsa::sign_verify::OperationError>;
template struct quillon::core::ErrorBodies<quillon::core::ecdsa::sign_verify::EcdsaSignStreamError>;
template struct quillon::core::ErrorBodies<quillon::core::ecdsa::sign_verify::EcdsaVerifyStreamError>;
