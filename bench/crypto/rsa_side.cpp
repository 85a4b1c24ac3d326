/*
 * Makes RSA keys and modular exponentiations with OpenSSL, doing the set-up in the constructors so
 * that later calls run little more than the operation itself. RsaKey keeps one signing and one
 * verifying context on the same key; ModExp keeps its operands and Montgomery context. Both reuse
 * this state from call to call, so threads must not share an object.
 */
#include "rsa_side.hpp"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace bench_openssl {

namespace {

EVP_PKEY_CTX* prepared(EVP_PKEY* pkey, bool sign) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, nullptr);
  if (sign) {
    EVP_PKEY_sign_init(ctx);
  } else {
    EVP_PKEY_verify_init(ctx);
  }
  // Must follow the init call: OpenSSL refuses these settings on a context that has no operation
  // yet.
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
  EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256());
  return ctx;
}

}  // namespace

RsaKey::RsaKey(int bits) : pkey_(nullptr) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
  EVP_PKEY_keygen_init(ctx);
  EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, bits);
  EVP_PKEY* pkey = nullptr;
  EVP_PKEY_keygen(ctx, &pkey);
  EVP_PKEY_CTX_free(ctx);
  pkey_ = pkey;
  sign_ctx_ = prepared(pkey, true);
  verify_ctx_ = prepared(pkey, false);
}

RsaKey::~RsaKey() {
  EVP_PKEY_CTX_free(static_cast<EVP_PKEY_CTX*>(sign_ctx_));
  EVP_PKEY_CTX_free(static_cast<EVP_PKEY_CTX*>(verify_ctx_));
  EVP_PKEY_free(static_cast<EVP_PKEY*>(pkey_));
}

std::vector<uint8_t> RsaKey::der() const {
  auto* pkey = static_cast<EVP_PKEY*>(pkey_);
  std::vector<uint8_t> out(static_cast<size_t>(i2d_PrivateKey(pkey, nullptr)));
  // The second call moves the pointer it is given past the bytes written, so it gets a copy.
  uint8_t* p = out.data();
  i2d_PrivateKey(pkey, &p);
  return out;
}

size_t RsaKey::sign(const uint8_t* digest, uint8_t* sig) {
  // Capacity on entry, signature length on return: 256 for a 2048-bit key. The caller's buffer
  // needs room for the whole modulus length.
  size_t len = 1024;
  EVP_PKEY_sign(static_cast<EVP_PKEY_CTX*>(sign_ctx_), sig, &len, digest, 32);
  return len;
}

bool RsaKey::verify(const uint8_t* digest, const uint8_t* sig, size_t sig_len) {
  return EVP_PKEY_verify(static_cast<EVP_PKEY_CTX*>(verify_ctx_), sig, sig_len, digest, 32) == 1;
}

ModExp::ModExp(int bits) {
  auto* ctx = BN_CTX_new();
  BIGNUM* m = BN_new();
  BIGNUM* a = BN_new();
  BIGNUM* p = BN_new();
  BIGNUM* e = BN_new();
  // Montgomery reduction needs an odd modulus; the set top bit makes it exactly `bits` long.
  BN_rand(m, bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD);
  BN_rand_range(a, m);
  BN_rand(p, bits, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
  // 65537 is 2^16 + 1: about 16 squarings and one multiplication, against about `bits` squarings
  // for p.
  BN_set_word(e, 65537);
  BN_MONT_CTX* mont = BN_MONT_CTX_new();
  BN_MONT_CTX_set(mont, m, ctx);
  ctx_ = ctx;
  a_ = a;
  p_ = p;
  m_ = m;
  e_ = e;
  r_ = BN_new();
  mont_ = mont;
}

ModExp::~ModExp() {
  BN_MONT_CTX_free(static_cast<BN_MONT_CTX*>(mont_));
  for (void* bn : {a_, p_, m_, e_, r_}) BN_free(static_cast<BIGNUM*>(bn));
  BN_CTX_free(static_cast<BN_CTX*>(ctx_));
}

void ModExp::consttime() {
  BN_mod_exp_mont_consttime(static_cast<BIGNUM*>(r_), static_cast<BIGNUM*>(a_), static_cast<BIGNUM*>(p_),
                            static_cast<BIGNUM*>(m_), static_cast<BN_CTX*>(ctx_), static_cast<BN_MONT_CTX*>(mont_));
}

void ModExp::public_exponent() {
  BN_mod_exp_mont(static_cast<BIGNUM*>(r_), static_cast<BIGNUM*>(a_), static_cast<BIGNUM*>(e_),
                  static_cast<BIGNUM*>(m_), static_cast<BN_CTX*>(ctx_), static_cast<BN_MONT_CTX*>(mont_));
}

}  // namespace bench_openssl
