// The compiled bodies of the error types declared in key_generation_errors.hpp.

#include "core/key_generation_errors.hpp"

#include "error/variant_error_bodies.hpp"

template struct quillon::core::ErrorBodies<quillon::core::KeyCreationError>;
template struct quillon::core::ErrorBodies<quillon::core::KeyImportError>;
template struct quillon::core::ErrorBodies<quillon::core::KeyImportBuilderError>;
template struct quillon::core::ErrorBodies<quillon::core::GenerateKeyPairError>;
template struct quillon::core::ErrorBodies<quillon::core::AddAttributeTemplateError>;
template struct quillon::core::ErrorBodies<quillon::core::GenerateKeyError>;
