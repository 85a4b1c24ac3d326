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

// An AEAD ("AES-128-GCM", "AES-256-GCM", "ChaCha20-Poly1305") keyed once;
// seal writes ciphertext and a 16-byte tag, open checks it.
class Aead {
 public:
  Aead(const char* name, const uint8_t* key);
  ~Aead();
  void seal(const uint8_t* nonce, const uint8_t* ad, size_t ad_len, const uint8_t* in, size_t len, uint8_t* out);
  bool open(const uint8_t* nonce, const uint8_t* ad, size_t ad_len, const uint8_t* in, size_t len, uint8_t* out);

 private:
  void* cipher_;
  void* ctx_;
};

// A plain cipher context ("AES-256-CTR") run over whole messages.
class Stream {
 public:
  Stream(const char* name, const uint8_t* key, const uint8_t* iv);
  ~Stream();
  void run(const uint8_t* in, size_t len, uint8_t* out);

 private:
  void* cipher_;
  void* ctx_;
};

// GMAC with AES-128: GHASH over the message plus one block encryption, the
// nearest OpenSSL has to GHASH alone.
class Gmac {
 public:
  explicit Gmac(const uint8_t* key);
  ~Gmac();
  void run(const uint8_t* data, size_t len, uint8_t* out);

 private:
  void* mac_;
  void* ctx_;
};

}  // namespace bench_openssl
