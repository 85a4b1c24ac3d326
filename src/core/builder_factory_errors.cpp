// The compiled bodies of the error types declared in builder_factory_errors.hpp.

#include "core/builder_factory_errors.hpp"

#include "error/variant_error_bodies.hpp"

template struct quillon::core::ErrorBodies<quillon::core::GenerateKeyPairBuilderError>;
template struct quillon::core::ErrorBodies<quillon::core::CreateAesGcmWrapKeyContextError>;
template struct quillon::core::ErrorBodies<quillon::core::CreateAesWrapKeyContextError>;
template struct quillon::core::ErrorBodies<quillon::core::GenerateCsrError>;
