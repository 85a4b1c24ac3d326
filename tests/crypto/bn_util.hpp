// Helpers shared by the big-number and public-key tests: owning handles and
// deterministic pseudo-random operands of chosen shapes.
#pragma once

#include "crypto/bn/bn.h"
#include "crypto/bn/internal.h"
#include "tests/crypto/test_util.hpp"

#include <memory>
#include <string>

namespace crypto_test {

struct BnDeleter {
  void operator()(BIGNUM* bn) const { BN_free(bn); }
};
struct BnCtxDeleter {
  void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};
struct MontDeleter {
  void operator()(BN_MONT_CTX* mont) const { BN_MONT_CTX_free(mont); }
};
struct PkeyDeleter {
  void operator()(EVP_PKEY* pkey) const { EVP_PKEY_free(pkey); }
};
struct PkeyCtxDeleter {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter>;
using BnCtx = std::unique_ptr<BN_CTX, BnCtxDeleter>;
using Mont = std::unique_ptr<BN_MONT_CTX, MontDeleter>;

// The encoding table's SubjectPublicKeyInfo of a key.
inline Bytes spki_of(EVP_PKEY* pkey) {
  CBB cbb;
  EXPECT_TRUE(CBB_init(&cbb, 0));
  EXPECT_TRUE(pkey->asn1_method->pub_encode(&cbb, pkey));
  Bytes out(CBB_data(&cbb), CBB_data(&cbb) + CBB_len(&cbb));
  CBB_cleanup(&cbb);
  return out;
}

inline Bn new_bn() {
  return Bn(BN_new());
}

inline Bn bn_from_hex(const std::string& hex) {
  BIGNUM* bn = nullptr;
  EXPECT_TRUE(BN_hex2bn(&bn, hex.c_str())) << hex;
  return Bn(bn);
}

inline Bn bn_from_word(BN_ULONG w) {
  Bn bn = new_bn();
  EXPECT_TRUE(BN_set_word(bn.get(), w));
  return bn;
}

// Big-endian magnitude with a leading '-' for negative values; "0" for zero.
inline std::string bn_hex(const BIGNUM* bn) {
  Bytes bytes(BN_num_bytes(bn));
  BN_bn2bin(bn, bytes.data());
  std::string hex = to_hex(bytes);
  size_t i = 0;
  while (i + 1 < hex.size() && hex[i] == '0') i++;
  hex = hex.empty() ? "0" : hex.substr(i);
  return (BN_is_negative(bn) ? "-" : "") + hex;
}

// Operand shapes that exercise carries and borrows: random, all ones, a lone
// top bit, and random with zero runs.
inline Bn shaped_bn(int words, uint32_t seed, int shape = 0) {
  Bytes bytes = pattern(static_cast<size_t>(words) * 8, seed);
  switch (shape % 4) {
    case 1:
      for (auto& b : bytes) b = 0xff;
      break;
    case 2:
      for (auto& b : bytes) b = 0;
      if (!bytes.empty()) bytes[0] = 0x80;
      break;
    case 3:
      for (size_t i = 8; i < bytes.size(); i += 24)
        for (size_t k = i; k < i + 8 && k < bytes.size(); k++) bytes[k] = 0;
      break;
    default: break;
  }
  if (!bytes.empty() && bytes[0] == 0) bytes[0] = 1;  // keep the stated width
  Bn bn(BN_bin2bn(bytes.data(), bytes.size(), nullptr));
  return bn;
}

}  // namespace crypto_test
