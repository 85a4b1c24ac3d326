// The compiled bodies of the error types declared in conversion_error.hpp.

#include "support/conversion_error.hpp"

#include "error/variant_error_bodies.hpp"

template struct quillon::core::ErrorBodies<quillon::support::ConversionError>;
template struct quillon::core::ErrorBodies<quillon::support::ExtractionError>;
template struct quillon::core::ErrorBodies<quillon::support::InsertionError>;
