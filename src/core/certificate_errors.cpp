// The compiled bodies of the error types declared in certificate_errors.hpp.

#include "core/certificate_errors.hpp"

#include "error/variant_error_bodies.hpp"

template struct quillon::core::ErrorBodies<quillon::core::CreateCertificateError>;
template struct quillon::core::ErrorBodies<quillon::core::DestroyCertificateError>;
template struct quillon::core::ErrorBodies<quillon::core::FindCertificatesError>;
template struct quillon::core::ErrorBodies<quillon::core::GetAllCertificateAttributesError>;
template struct quillon::core::ErrorBodies<quillon::core::GetCertificateAttributesError>;
template struct quillon::core::ErrorBodies<quillon::core::SetCertificateAttributesError>;
