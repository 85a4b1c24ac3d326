// The system OpenSSL's X25519 and Ed25519 through its EVP interface, behind a
// header free of its types.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bench_openssl {

class X25519Pair {
 public:
  X25519Pair();
  ~X25519Pair();
  void derive(uint8_t out[32]);
  void keygen();

 private:
  void* own_;
  void* peer_;
  void* derive_ctx_;
  void* keygen_ctx_;
};

class Ed25519Key {
 public:
  explicit Ed25519Key(const uint8_t seed[32]);
  ~Ed25519Key();
  void sign(const uint8_t* msg, size_t len, uint8_t sig[64]);
  bool verify(const uint8_t* msg, size_t len, const uint8_t sig[64]);

 private:
  void* key_;
  void* md_ctx_;
};

}  // namespace bench_openssl
