// The compiled bodies of the error types declared in user_credential.hpp.

#include "core/user_credential.hpp"

#include "error/variant_error_bodies.hpp"

template struct quillon::core::ErrorBodies<quillon::core::CredentialError>;
template struct quillon::core::ErrorBodies<quillon::core::AuthenticationMechanismConversionError>;
