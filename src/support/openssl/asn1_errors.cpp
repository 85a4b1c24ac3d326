// The compiled bodies of the error types declared in asn1_errors.hpp.

#include "support/openssl/asn1_errors.hpp"

#include "error/variant_error_bodies.hpp"

template struct quillon::core::ErrorBodies<quillon::support::Asn1TypeError>;
template struct quillon::core::ErrorBodies<quillon::support::Asn1ObjectError>;
template struct quillon::core::ErrorBodies<quillon::support::X509AlgorithmError>;
template struct quillon::core::ErrorBodies<quillon::support::Asn1OctetStringFromBytesError>;
template struct quillon::core::ErrorBodies<quillon::support::Asn1OctetStringReadInnerError>;
template struct quillon::core::ErrorBodies<quillon::support::Asn1OctetStringFromNonDerBytesError>;
template struct quillon::core::ErrorBodies<quillon::support::ToDerEncodingError>;
template struct quillon::core::ErrorBodies<quillon::support::X509SignatureError>;
template struct quillon::core::ErrorBodies<quillon::support::DigestDataToDerEncodingError>;
