// The compiled bodies of the error types declared in rsa_pkcs_errors.hpp.

#include "core/rsa_pkcs_errors.hpp"

#include "error/variant_error_bodies.hpp"

template struct quillon::core::ErrorBodies<quillon::core::rsa_pkcs::sign_verify::OperationError>;
template struct quillon::core::ErrorBodies<quillon::core::rsa_pkcs::sign_verify::RsaPkcsSignStreamError>;
template struct quillon::core::ErrorBodies<quillon::core::rsa_pkcs::sign_verify::RsaPkcsVerifyStreamError>;
template struct quillon::core::ErrorBodies<quillon::core::rsa_pkcs::encrypt_decrypt::OperationError>;
template struct quillon::core::ErrorBodies<quillon::core::rsa_pkcs::encrypt_decrypt::RsaPkcsEncryptDecryptStreamError>;
template struct quillon::core::ErrorBodies<quillon::core::rsa_pkcs::sign_recover_verify_recover::OperationError>;
template struct quillon::core::ErrorBodies<quillon::core::rsa_pkcs::sign_recover_verify_recover::StreamError>;
template struct quillon::core::ErrorBodies<quillon::core::rsa_pkcs_pss::OperationError>;
template struct quillon::core::ErrorBodies<quillon::core::rsa_pkcs_pss::RsaPkcsPssSignStreamError>;
template struct quillon::core::ErrorBodies<quillon::core::rsa_pkcs_pss::RsaPkcsPssVerifyStreamError>;
template struct quillon::core::ErrorBodies<quillon::core::rsa_pkcs_oaep::encrypt_decrypt::RsaPkcsOaepOperationError>;
template struct quillon::core::ErrorBodies<
    quillon::core::rsa_pkcs_oaep::encrypt_decrypt::RsaPkcsOaepEncryptDecryptStreamError>;
