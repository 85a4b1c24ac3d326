// The compiled bodies of the error types declared in get_attribute_error.hpp.

#include "core/get_attribute_error.hpp"

#include "error/variant_error_bodies.hpp"

template struct quillon::core::ErrorBodies<quillon::core::GetAttributeError>;
template struct quillon::core::ErrorBodies<quillon::core::CreateGetAttributesBuilderError>;
template struct quillon::core::ErrorBodies<quillon::core::GetObjectAttributesError>;
