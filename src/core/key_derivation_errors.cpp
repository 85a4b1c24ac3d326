// The compiled bodies of the error types declared in key_derivation_errors.hpp.

#include "core/key_derivation_errors.hpp"

#include "error/variant_error_bodies.hpp"

template struct quillon::core::ErrorBodies<quillon::core::ecdh_key_derivation::EcdhDeriveKeyError>;
template struct quillon::core::ErrorBodies<quillon::core::sp800_108_key_derivation::Sp800_108DeriveKeyError>;
