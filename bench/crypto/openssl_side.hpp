// The system OpenSSL's side of the comparison, behind a header free of its types.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bench_openssl {

// Prepared once per benchmark; run() hashes or MACs one message.
class Digest {
 public:
  explicit Digest(const char* name);
  ~Digest();
  void run(const uint8_t* data, size_t len, uint8_t* out);

 private:
  void* md_;
  void* ctx_;
};

class Hmac {
 public:
  Hmac(const char* digest, const uint8_t* key, size_t key_len);
  ~Hmac();
  void run(const uint8_t* data, size_t len, uint8_t* out);

 private:
  void* mac_;
  void* ctx_;
};

}  // namespace bench_openssl
