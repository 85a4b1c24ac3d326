// The compiled bodies of the error types declared in ec_point_errors.hpp.

#include "support/openssl/ec_point_errors.hpp"

#include "error/variant_error_bodies.hpp"

template struct quillon::core::ErrorBodies<quillon::support::CheckDerEncodedEcPointError>;
template struct quillon::core::ErrorBodies<quillon::support::DecodeDerEncodedPoint>;
template struct quillon::core::ErrorBodies<quillon::support::UnCompressedEcPointInitError>;
template struct quillon::core::ErrorBodies<quillon::support::UnCompressedEcPointInitFromUncompressedBytesError>;
template struct quillon::core::ErrorBodies<quillon::support::UnCompressedEcPointInitFromDerUncompressedBytesError>;
template struct quillon::core::ErrorBodies<quillon::support::UnCompressedEcPointInitFromCoordinatesError>;
template struct quillon::core::ErrorBodies<quillon::support::UnCompressedEcPointConversionError>;
template struct quillon::core::ErrorBodies<quillon::support::UnCompressedEcPointDerEncodingError>;
template struct quillon::core::ErrorBodies<quillon::support::EcPublicKeyCheckError>;
template struct quillon::core::ErrorBodies<quillon::support::DerEncodedEcPointInitError>;
template struct quillon::core::ErrorBodies<quillon::support::DerEncodedEcPointExtractionError>;
template struct quillon::core::ErrorBodies<quillon::support::EcPointWrapperInitError>;
template struct quillon::core::ErrorBodies<quillon::support::EcPointCoordRetrievalError>;
