// The system OpenSSL's ECDSA over a digest and ECDH on a named curve through
// its EVP interface, behind a header free of its types.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bench_openssl {

class EcKeyPair {
 public:
  explicit EcKeyPair(int nid);
  ~EcKeyPair();
  size_t sign(const uint8_t* digest, size_t len, uint8_t* sig, size_t max_sig);
  bool verify(const uint8_t* digest, size_t len, const uint8_t* sig, size_t sig_len);
  size_t derive(uint8_t* out, size_t max_out);

 private:
  void* own_;
  void* peer_;
  void* sign_ctx_;
  void* verify_ctx_;
  void* derive_ctx_;
};

}  // namespace bench_openssl
