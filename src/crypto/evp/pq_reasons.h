/* Reasons of library 6 that only the post-quantum key types raise. */
#ifndef QUILLON_CRYPTO_EVP_PQ_REASONS_H
#define QUILLON_CRYPTO_EVP_PQ_REASONS_H

#ifndef EVP_R_ENCODE_ERROR
/* Gives each reason code its value only where no earlier header has defined the same name, so
   these fallbacks can be included after other error headers without a clash. */
#define EVP_R_ENCODE_ERROR 105
#endif
#ifndef EVP_R_NO_PARAMETERS_SET
#define EVP_R_NO_PARAMETERS_SET 124
#endif
#ifndef EVP_R_NOT_A_PRIVATE_KEY
#define EVP_R_NOT_A_PRIVATE_KEY 130
#endif
#ifndef EVP_R_INVALID_SIGNATURE
#define EVP_R_INVALID_SIGNATURE 131
#endif
#ifndef EVP_R_INVALID_PARAMETERS
#define EVP_R_INVALID_PARAMETERS 133
#endif
#ifndef EVP_R_INVALID_BUFFER_SIZE
#define EVP_R_INVALID_BUFFER_SIZE 137
#endif

#endif
