// The compiled bodies of the error types declared in packet_errors.hpp.

#include "wire/packet_errors.hpp"

#include "error/variant_error_bodies.hpp"

template struct quillon::core::ErrorBodies<quillon::wire::RequestPayloadLengthCalculationError>;
template struct quillon::core::ErrorBodies<quillon::wire::RequestUpdateLengthError>;
template struct quillon::core::ErrorBodies<quillon::wire::RequestVerificationError>;
template struct quillon::core::ErrorBodies<quillon::wire::ExtendedHeaderError>;
template struct quillon::core::ErrorBodies<quillon::wire::HsmResponseProcessingError>;
template struct quillon::core::ErrorBodies<quillon::wire::EcParamsAttributeHandlingError>;
