#pragma once
// The host libcrypto functions the engine calls, in their fixed order, one
// row each: the name, its signature, and whether a 1.0.2 host has a function
// of that name (Host) or the 1.0.2 table provides the operation itself
// (Engine). The interface, the name list and every table are expanded from
// these rows, so no copy of the list can drift from another.

#include "engine/host/host_types.hpp"

// X(number, v10, return type, name, parameters, arguments)
#define QUILLON_HOST_FUNCTIONS(X)                                                                                    \
  X(1, Host, int, ENGINE_set_id, (ENGINE * e, const char* id), (e, id))                                              \
  X(2, Host, int, ENGINE_set_name, (ENGINE * e, const char* name), (e, name))                                        \
  X(3, Host, int, ENGINE_set_init_function, (ENGINE * e, EngineFunction f), (e, f))                                  \
  X(4, Host, int, ENGINE_set_finish_function, (ENGINE * e, EngineFunction f), (e, f))                                \
  X(5, Host, int, ENGINE_set_destroy_function, (ENGINE * e, EngineFunction f), (e, f))                               \
  X(6, Host, int, ENGINE_set_RSA, (ENGINE * e, const RSA_METHOD* m), (e, m))                                         \
  X(7, Host, const RSA_METHOD*, ENGINE_get_RSA, (const ENGINE* e), (e))                                              \
  X(8, Engine, unsigned long, OpenSSL_version_num, (), ())                                                           \
  X(9, Host, void, ERR_put_error, (int lib, int func, int reason, const char* file, int line),                       \
    (lib, func, reason, file, line))                                                                                 \
  X(10, Host, int, ERR_pop_to_mark, (), ())                                                                          \
  X(11, Host, int, BN_bn2bin, (const BIGNUM* a, unsigned char* to), (a, to))                                         \
  X(12, Host, int, BN_num_bits, (const BIGNUM* a), (a))                                                              \
  X(13, Host, BIGNUM*, BN_bin2bn, (const unsigned char* s, int len, BIGNUM* ret), (s, len, ret))                     \
  X(14, Host, unsigned long, BN_get_word, (const BIGNUM* a), (a))                                                    \
  X(15, Host, BIGNUM*, BN_dup, (const BIGNUM* a), (a))                                                               \
  X(16, Host, BIGNUM*, BN_new, (), ())                                                                               \
  X(17, Host, void, BN_free, (BIGNUM * a), (a))                                                                      \
  X(18, Host, void, BN_clear_free, (BIGNUM * a), (a))                                                                \
  X(19, Host, BN_CTX*, BN_CTX_new, (), ())                                                                           \
  X(20, Host, void, BN_CTX_start, (BN_CTX * ctx), (ctx))                                                             \
  X(21, Host, BIGNUM*, BN_CTX_get, (BN_CTX * ctx), (ctx))                                                            \
  X(22, Host, void, BN_CTX_end, (BN_CTX * ctx), (ctx))                                                               \
  X(23, Host, void, BN_CTX_free, (BN_CTX * ctx), (ctx))                                                              \
  X(24, Engine, const BIGNUM*, RSA_get0_d, (const RSA* r), (r))                                                      \
  X(25, Engine, const BIGNUM*, RSA_get0_n, (const RSA* r), (r))                                                      \
  X(26, Engine, int, RSA_set0_key, (RSA * r, BIGNUM * n, BIGNUM * e, BIGNUM * d), (r, n, e, d))                      \
  X(27, Engine, int, RSA_set0_factors, (RSA * r, BIGNUM * p, BIGNUM * q), (r, p, q))                                 \
  X(28, Engine, int, RSA_set0_crt_params, (RSA * r, BIGNUM * dmp1, BIGNUM * dmq1, BIGNUM * iqmp),                    \
    (r, dmp1, dmq1, iqmp))                                                                                           \
  X(29, Host, const RSA_METHOD*, RSA_get_default_method, (), ())                                                     \
  X(30, Engine, RSA_METHOD*, RSA_meth_dup, (const RSA_METHOD* m), (m))                                               \
  X(31, Engine, int, RSA_meth_set1_name, (RSA_METHOD * m, const char* name), (m, name))                              \
  X(32, Engine, int, RSA_meth_set_flags, (RSA_METHOD * m, int flags), (m, flags))                                    \
  X(33, Engine, int, RSA_meth_set_init, (RSA_METHOD * m, RsaObjectFunction f), (m, f))                               \
  X(34, Engine, int, RSA_meth_set_finish, (RSA_METHOD * m, RsaObjectFunction f), (m, f))                             \
  X(35, Engine, int, RSA_meth_set_priv_enc, (RSA_METHOD * m, RsaPrivateFunction f), (m, f))                          \
  X(36, Engine, int, RSA_meth_set_sign, (RSA_METHOD * m, RsaSignFunction f), (m, f))                                 \
  X(37, Engine, int, RSA_meth_set_keygen, (RSA_METHOD * m, RsaKeygenFunction f), (m, f))                             \
  X(38, Engine, int, RSA_meth_set_priv_dec, (RSA_METHOD * m, RsaPrivateFunction f), (m, f))                          \
  X(39, Engine, int, RSA_meth_set_mod_exp, (RSA_METHOD * m, RsaModExpFunction f), (m, f))                            \
  X(40, Engine, void, RSA_meth_free, (RSA_METHOD * m), (m))                                                          \
  X(41, Engine, const EC_KEY_METHOD*, EC_KEY_get_default_method, (), ())                                             \
  X(42, Engine, EC_KEY_METHOD*, EC_KEY_METHOD_new, (const EC_KEY_METHOD* m), (m))                                    \
  X(43, Engine, void, EC_KEY_METHOD_free, (EC_KEY_METHOD * m), (m))                                                  \
  X(44, Engine, void, EC_KEY_METHOD_set_keygen, (EC_KEY_METHOD * m, EcKeygenFunction f), (m, f))                     \
  X(45, Engine, void, EC_KEY_METHOD_set_sign,                                                                        \
    (EC_KEY_METHOD * m, EcSignFunction sign, EcSignSetupFunction sign_setup, EcSignSigFunction sign_sig),            \
    (m, sign, sign_setup, sign_sig))                                                                                 \
  X(46, Engine, void, EC_KEY_METHOD_set_compute_key, (EC_KEY_METHOD * m, EcComputeKeyFunction f), (m, f))            \
  X(47, Engine, void, EC_KEY_METHOD_get_sign,                                                                        \
    (const EC_KEY_METHOD* m, EcSignFunction* sign, EcSignSetupFunction* sign_setup, EcSignSigFunction* sign_sig),    \
    (m, sign, sign_setup, sign_sig))                                                                                 \
  X(48, Host, const EC_GROUP*, EC_KEY_get0_group, (const EC_KEY* key), (key))                                        \
  X(49, Host, const BIGNUM*, EC_KEY_get0_private_key, (const EC_KEY* key), (key))                                    \
  X(50, Host, int, EC_KEY_set_public_key, (EC_KEY * key, const EC_POINT* pub), (key, pub))                           \
  X(51, Host, int, EC_KEY_set_private_key, (EC_KEY * key, const BIGNUM* prv), (key, prv))                            \
  X(52, Host, EC_GROUP*, EC_GROUP_dup, (const EC_GROUP* g), (g))                                                     \
  X(53, Host, void, EC_GROUP_free, (EC_GROUP * g), (g))                                                              \
  X(54, Host, int, EC_GROUP_get_order, (const EC_GROUP* g, BIGNUM* order, BN_CTX* ctx), (g, order, ctx))             \
  X(55, Host, int, i2d_ECPKParameters, (const EC_GROUP* g, unsigned char** out), (g, out))                           \
  X(56, Host, EC_POINT*, EC_POINT_new, (const EC_GROUP* g), (g))                                                     \
  X(57, Host, void, EC_POINT_free, (EC_POINT * p), (p))                                                              \
  X(58, Host, int, EC_POINT_oct2point,                                                                               \
    (const EC_GROUP* g, EC_POINT* p, const unsigned char* buf, std::size_t len, BN_CTX* ctx), (g, p, buf, len, ctx)) \
  X(59, Host, int, EC_GROUP_get_curve_GFp, (const EC_GROUP* g, BIGNUM* p, BIGNUM* a, BIGNUM* b, BN_CTX* ctx),        \
    (g, p, a, b, ctx))                                                                                               \
  X(60, Host, int, i2d_ECDSA_SIG, (const ECDSA_SIG* sig, unsigned char** out), (sig, out))                           \
  X(61, Host, ECDSA_SIG*, ECDSA_SIG_new, (), ())                                                                     \
  X(62, Host, void, ECDSA_SIG_free, (ECDSA_SIG * sig), (sig))                                                        \
  X(63, Engine, int, ECDSA_SIG_set0, (ECDSA_SIG * sig, BIGNUM * r, BIGNUM * s), (sig, r, s))                         \
  X(64, Engine, int, ENGINE_set_EC, (ENGINE * e, const EC_KEY_METHOD* m), (e, m))                                    \
  X(65, Engine, const EC_KEY_METHOD*, ENGINE_get_EC, (const ENGINE* e), (e))                                         \
  X(66, Engine, const BIGNUM*, RSA_get0_e, (const RSA* r), (r))                                                      \
  X(67, Host, const EC_POINT*, EC_KEY_get0_public_key, (const EC_KEY* key), (key))                                   \
  X(68, Host, int, EC_GROUP_get_curve_name, (const EC_GROUP* g), (g))                                                \
  X(69, Host, int, i2o_ECPublicKey, (const EC_KEY* key, unsigned char** out), (key, out))                            \
  X(70, Engine, int, CRYPTO_get_ex_new_index,                                                                        \
    (int class_index, long argl, void* argp, CryptoExNew new_func, CryptoExDup dup_func, CryptoExFree free_func),    \
    (class_index, argl, argp, new_func, dup_func, free_func))                                                        \
  X(71, Engine, void*, CRYPTO_get_ex_data, (const CRYPTO_EX_DATA* ad, int idx), (ad, idx))                           \
  X(72, Engine, void*, RSA_get_ex_data, (const RSA* r, int idx), (r, idx))                                           \
  X(73, Engine, int, RSA_set_ex_data, (RSA * r, int idx, void* arg), (r, idx, arg))                                  \
  X(74, Engine, void*, EC_KEY_get_ex_data, (const EC_KEY* key, int idx), (key, idx))                                 \
  X(75, Engine, int, EC_KEY_set_ex_data, (EC_KEY * key, int idx, void* arg), (key, idx, arg))                        \
  X(76, Engine, void, EC_KEY_METHOD_get_init,                                                                        \
    (const EC_KEY_METHOD* m, EcKeyInitFunction* init, EcKeyFinishFunction* finish, EcKeyCopyFunction* copy,          \
     EcKeySetGroupFunction* set_group, EcKeySetPrivateFunction* set_private, EcKeySetPublicFunction* set_public),    \
    (m, init, finish, copy, set_group, set_private, set_public))                                                     \
  X(77, Engine, void, EC_KEY_METHOD_set_init,                                                                        \
    (EC_KEY_METHOD * m, EcKeyInitFunction init, EcKeyFinishFunction finish, EcKeyCopyFunction copy,                  \
     EcKeySetGroupFunction set_group, EcKeySetPrivateFunction set_private, EcKeySetPublicFunction set_public),       \
    (m, init, finish, copy, set_group, set_private, set_public))
