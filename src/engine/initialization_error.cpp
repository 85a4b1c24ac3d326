// The compiled bodies of the error types declared in initialization_error.hpp.

#include "engine/initialization_error.hpp"

#include "error/variant_error_bodies.hpp"

template struct quillon::core::ErrorBodies<quillon::engine::ProviderInitializationError>;
template struct quillon::core::ErrorBodies<quillon::engine::CreateProviderConnectionFromJsonError>;
template struct quillon::core::ErrorBodies<quillon::engine::InitializationError>;
