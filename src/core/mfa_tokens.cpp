// The compiled bodies of the error types declared in mfa_tokens.hpp.

#include "core/mfa_tokens.hpp"

#include "error/variant_error_bodies.hpp"

template struct quillon::core::ErrorBodies<quillon::core::GetSignedDataError>;
template struct quillon::core::ErrorBodies<quillon::core::PutUnsignedDataError>;
template struct quillon::core::ErrorBodies<quillon::core::TokenSignError>;
