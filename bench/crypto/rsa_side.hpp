// The system OpenSSL's side of the RSA and exponentiation comparison, behind a
// header free of its types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench_openssl {

// An RSA key made by OpenSSL; der() is its RSAPrivateKey, so both sides use
// the same key.
class RsaKey {
 public:
  explicit RsaKey(int bits);
  ~RsaKey();
  std::vector<uint8_t> der() const;
  // PKCS#1 v1.5 with SHA-256 over a 32-byte digest, through the EVP layer.
  size_t sign(const uint8_t* digest, uint8_t* sig);
  bool verify(const uint8_t* digest, const uint8_t* sig, size_t sig_len);

 private:
  void* pkey_;
  void* sign_ctx_;
  void* verify_ctx_;
};

// a^p mod m in constant time for operands of `bits` bits, and the public
// exponent 65537.
class ModExp {
 public:
  explicit ModExp(int bits);
  ~ModExp();
  void consttime();
  void public_exponent();

 private:
  void* ctx_;
  void* a_;
  void* p_;
  void* m_;
  void* e_;
  void* r_;
  void* mont_;
};

}  // namespace bench_openssl
