#pragma once
// What each exported function does, behind the C boundary that exports.cpp
// draws: the dynamic-engine entry points, the ENGINE life-cycle callbacks and
// the RSA and EC method callbacks. All of them act on the process-wide
// engine context and never throw.

#include "engine/binder.hpp"
#include "engine/host/host_types.hpp"

namespace quillon::engine {

unsigned long v_check(unsigned long version) noexcept;
int bind_engine(ENGINE* e, const char* id, const EngineCallbacks& callbacks) noexcept;
int init_engine(ENGINE* e) noexcept;
int finish_engine(ENGINE* e) noexcept;
int destroy_engine(ENGINE* e) noexcept;

int rsa_init(RSA* rsa) noexcept;
int rsa_finish(RSA* rsa) noexcept;
int rsa_mod_exp(BIGNUM* r0, const BIGNUM* i, RSA* rsa, BN_CTX* ctx) noexcept;
int rsa_private_decrypt(int flen, const unsigned char* from, unsigned char* to, RSA* rsa, int padding) noexcept;

int rsa_sign(int type, const unsigned char* m, unsigned int m_length, unsigned char* sigret, unsigned int* siglen,
             const RSA* rsa) noexcept;
int rsa_private_encrypt(int flen, const unsigned char* from, unsigned char* to, RSA* rsa, int padding) noexcept;
int rsa_key_pair_generation(RSA* rsa, int bits, BIGNUM* e, BN_GENCB* cb) noexcept;
int ec_sign(int type, const unsigned char* dgst, int dlen, unsigned char* sig, unsigned int* siglen, const BIGNUM* kinv,
            const BIGNUM* r, EC_KEY* eckey) noexcept;
int ec_sign_setup(EC_KEY* eckey, BN_CTX* ctx_in, BIGNUM** kinvp, BIGNUM** rp) noexcept;
ECDSA_SIG* ec_sign_sig(const unsigned char* dgst, int dgst_len, const BIGNUM* in_kinv, const BIGNUM* in_r,
                       EC_KEY* eckey) noexcept;

}  // namespace quillon::engine
