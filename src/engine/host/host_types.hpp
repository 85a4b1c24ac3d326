#pragma once
// The host's OpenSSL objects as the engine sees them: opaque structures that
// only travel by pointer, and the callback types of the ENGINE, RSA method and
// EC key method entries. The structure tags are OpenSSL's own, so a file that
// also includes OpenSSL's headers names the same types; nothing here pulls
// those headers in.

#include <cstddef>

extern "C" {
struct engine_st;
struct rsa_st;
struct rsa_meth_st;
struct ec_key_st;
struct ec_key_method_st;
struct bignum_st;
struct bignum_ctx;
struct bn_gencb_st;
struct ec_group_st;
struct ec_point_st;
struct ECDSA_SIG_st;
struct crypto_ex_data_st;
}

namespace quillon::engine {

using ENGINE = ::engine_st;
using RSA = ::rsa_st;
using RSA_METHOD = ::rsa_meth_st;
using EC_KEY = ::ec_key_st;
using EC_KEY_METHOD = ::ec_key_method_st;
using BIGNUM = ::bignum_st;
using BN_CTX = ::bignum_ctx;
using BN_GENCB = ::bn_gencb_st;
using EC_GROUP = ::ec_group_st;
using EC_POINT = ::ec_point_st;
using ECDSA_SIG = ::ECDSA_SIG_st;
using CRYPTO_EX_DATA = ::crypto_ex_data_st;

using EngineFunction = int (*)(ENGINE* e);
using RsaObjectFunction = int (*)(RSA* rsa);
using RsaPrivateFunction = int (*)(int flen, const unsigned char* from, unsigned char* to, RSA* rsa, int padding);
using RsaSignFunction = int (*)(int type, const unsigned char* m, unsigned int m_length, unsigned char* sigret,
                                unsigned int* siglen, const RSA* rsa);
using RsaKeygenFunction = int (*)(RSA* rsa, int bits, BIGNUM* e, BN_GENCB* cb);
using RsaModExpFunction = int (*)(BIGNUM* r0, const BIGNUM* i, RSA* rsa, BN_CTX* ctx);
using EcKeygenFunction = int (*)(EC_KEY* key);
using EcComputeKeyFunction = int (*)(unsigned char** psec, std::size_t* pseclen, const EC_POINT* pub_key,
                                     const EC_KEY* ecdh);
using EcSignFunction = int (*)(int type, const unsigned char* dgst, int dlen, unsigned char* sig, unsigned int* siglen,
                               const BIGNUM* kinv, const BIGNUM* r, EC_KEY* eckey);
using EcSignSetupFunction = int (*)(EC_KEY* eckey, BN_CTX* ctx_in, BIGNUM** kinvp, BIGNUM** rp);
using EcSignSigFunction = ECDSA_SIG* (*)(const unsigned char* dgst, int dgst_len, const BIGNUM* in_kinv,
                                         const BIGNUM* in_r, EC_KEY* eckey);
// The EC key method's life-cycle entries (EC_KEY_METHOD_set_init).
using EcKeyInitFunction = int (*)(EC_KEY* key);
using EcKeyFinishFunction = void (*)(EC_KEY* key);
using EcKeyCopyFunction = int (*)(EC_KEY* dest, const EC_KEY* src);
using EcKeySetGroupFunction = int (*)(EC_KEY* key, const EC_GROUP* group);
using EcKeySetPrivateFunction = int (*)(EC_KEY* key, const BIGNUM* private_key);
using EcKeySetPublicFunction = int (*)(EC_KEY* key, const EC_POINT* public_key);
// The ex_data classes of RSA and EC_KEY objects from 1.1 on (checked against
// the host's headers in function_table.cpp).
inline constexpr int kExIndexClassRsa = 9;
inline constexpr int kExIndexClassEcKey = 8;
// An ex_data index's callbacks (CRYPTO_get_ex_new_index).
using CryptoExNew = void (*)(void* parent, void* ptr, CRYPTO_EX_DATA* ad, int idx, long argl, void* argp);
using CryptoExDup = int (*)(CRYPTO_EX_DATA* to, const CRYPTO_EX_DATA* from, void** from_d, int idx, long argl,
                            void* argp);
using CryptoExFree = void (*)(void* parent, void* ptr, CRYPTO_EX_DATA* ad, int idx, long argl, void* argp);

}  // namespace quillon::engine
