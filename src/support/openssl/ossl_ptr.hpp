/*
 * Binds each OpenSSL type to its free function at compile time, so that early returns release
 * whatever was built so far. Two pointers may hold the same type and differ only in cleanup:
 * BnClear wipes the number before freeing it, as private values need, while Bn just frees it. Code
 * that hands an object over to OpenSSL has to call release() once the transfer has succeeded.
 */
#pragma once
// Owning pointers for OpenSSL objects (private to the support library's
// OpenSSL code; this header includes OpenSSL and is not part of the API).

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

#include <memory>

namespace quillon::support::ossl {

// Free is a template argument, so it must be a real function with an address, not a macro. The
// deleter holds no state.
template <auto Free>
struct Deleter {
  // The pointer type is deduced per call; unique_ptr doesn't call the deleter for null.
  template <class T>
  void operator()(T* p) const noexcept {
    Free(p);
  }
};

using Bn = std::unique_ptr<BIGNUM, Deleter<BN_free>>;
using BnClear = std::unique_ptr<BIGNUM, Deleter<BN_clear_free>>;
using BnCtx = std::unique_ptr<BN_CTX, Deleter<BN_CTX_free>>;
using EcGroup = std::unique_ptr<EC_GROUP, Deleter<EC_GROUP_free>>;
using EcPoint = std::unique_ptr<EC_POINT, Deleter<EC_POINT_free>>;
using EcdsaSig = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG_free>>;
using Pkey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX_free>>;
using ParamBld = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO_free_all>>;
using OctetString = std::unique_ptr<ASN1_OCTET_STRING, Deleter<ASN1_OCTET_STRING_free>>;
using Asn1TypePtr = std::unique_ptr<ASN1_TYPE, Deleter<ASN1_TYPE_free>>;
using Asn1ObjectPtr = std::unique_ptr<ASN1_OBJECT, Deleter<ASN1_OBJECT_free>>;
using Asn1Time = std::unique_ptr<ASN1_TIME, Deleter<ASN1_TIME_free>>;
using X509SigPtr = std::unique_ptr<X509_SIG, Deleter<X509_SIG_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;

}  // namespace quillon::support::ossl
