// The compiled bodies of the error types declared in provider_records.hpp.

#include "core/session/provider_records.hpp"

#include "error/variant_error_bodies.hpp"

template struct quillon::core::ErrorBodies<quillon::core::ExtractMaskedKeyError>;
template struct quillon::core::ErrorBodies<quillon::core::InsertMaskedKeyError>;
template struct quillon::core::ErrorBodies<quillon::core::ExtractMaskedUserError>;
template struct quillon::core::ErrorBodies<quillon::core::PrivateKeyExportError>;
template struct quillon::core::ErrorBodies<quillon::core::RawKeyExportFormatError>;
