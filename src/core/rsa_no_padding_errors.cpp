// The compiled bodies of the error types declared in rsa_no_padding_errors.hpp.

#include "core/rsa_no_padding_errors.hpp"

#include "error/variant_error_bodies.hpp"

template struct quillon::core::ErrorBodies<quillon::core::rsa_no_padding::sign_verify::OperationError>;
template struct quillon::core::ErrorBodies<quillon::core::rsa_no_padding::sign_verify::RsaNoPaddingSignStreamError>;
template struct quillon::core::ErrorBodies<quillon::core::rsa_no_padding::sign_verify::RsaNoPaddingVerifyStreamError>;
template struct quillon::core::ErrorBodies<quillon::core::rsa_no_padding::encrypt_decrypt::OperationError>;
template struct quillon::core::ErrorBodies<
    quillon::core::rsa_no_padding::encrypt_decrypt::RsaNoPaddingEncryptStreamError>;
template struct quillon::core::ErrorBodies<
    quillon::core::rsa_no_padding::encrypt_decrypt::RsaNoPaddingDecryptStreamError>;
