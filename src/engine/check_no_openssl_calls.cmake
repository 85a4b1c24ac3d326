# Fails when an object of the engine's archive refers to an OpenSSL function.
execute_process(COMMAND "${NM}" -u -A "${ARCHIVE}" OUTPUT_VARIABLE undefined RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${ARCHIVE}")
endif()
string(REGEX MATCHALL
  "[^\n]*[ \t](ENGINE_|RSA_|EC_|ECDSA_|BN_|ERR_|OPENSSL_|OpenSSL_|CRYPTO_|EVP_|i2d_|d2i_|SSL_|X509_|PEM_|ASN1_|OSSL_)[^\n]*"
  offending "${undefined}")
if(offending)
  string(REPLACE ";" "\n" offending "${offending}")
  message(FATAL_ERROR "The engine calls OpenSSL directly instead of through the host function table:\n${offending}")
endif()
