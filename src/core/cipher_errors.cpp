// The compiled bodies of the error types declared in cipher_errors.hpp.

#include "core/cipher_errors.hpp"

#include "error/variant_error_bodies.hpp"

template struct quillon::core::ErrorBodies<quillon::core::aes_cbc::OperationError>;
template struct quillon::core::ErrorBodies<quillon::core::aes_cbc::StreamError>;
template struct quillon::core::ErrorBodies<quillon::core::aes_ecb::OperationError>;
template struct quillon::core::ErrorBodies<quillon::core::aes_ecb::StreamError>;
template struct quillon::core::ErrorBodies<quillon::core::des3_cbc::OperationError>;
template struct quillon::core::ErrorBodies<quillon::core::des3_cbc::StreamError>;
template struct quillon::core::ErrorBodies<quillon::core::des3_ecb::OperationError>;
template struct quillon::core::ErrorBodies<quillon::core::des3_ecb::StreamError>;
template struct quillon::core::ErrorBodies<quillon::core::aes_ctr::OperationError>;
template struct quillon::core::ErrorBodies<quillon::core::aes_ctr::StreamError>;
template struct quillon::core::ErrorBodies<quillon::core::aes_gcm::OperationError>;
template struct quillon::core::ErrorBodies<quillon::core::aes_gcm::StreamError>;
template struct quillon::core::ErrorBodies<quillon::core::des3_dukpt::OperationError>;
template struct quillon::core::ErrorBodies<quillon::core::des3_dukpt::StreamError>;
