// The compiled bodies of the error types declared in mac_errors.hpp.

#include "core/mac_errors.hpp"

#include "error/variant_error_bodies.hpp"

template struct quillon::core::ErrorBodies<quillon::core::hmac::HmacSignOperationError>;
template struct quillon::core::ErrorBodies<quillon::core::hmac::HmacVerifyOperationError>;
template struct quillon::core::ErrorBodies<quillon::core::hmac::HmacSignStreamError>;
template struct quillon::core::ErrorBodies<quillon::core::hmac::HmacVerifyStreamError>;
template struct quillon::core::ErrorBodies<quillon::core::cmac::CmacSignOperationError>;
template struct quillon::core::ErrorBodies<quillon::core::cmac::CmacVerifyOperationError>;
template struct quillon::core::ErrorBodies<quillon::core::cmac::CmacSignStreamError>;
template struct quillon::core::ErrorBodies<quillon::core::cmac::CmacVerifyStreamError>;
