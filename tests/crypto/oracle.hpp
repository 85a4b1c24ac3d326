// The system OpenSSL 3.0, used as a black-box oracle. Only standard types
// cross this header, so no test file sees both libraries' declarations.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace oracle {

using Bytes = std::vector<uint8_t>;

// Digest by OpenSSL name ("SHA256", "SHA3-256", "SHAKE128", "MD5-SHA1", ...);
// xof_len is the output length of the extendable-output digests.
Bytes digest(const std::string& name, const Bytes& data, size_t xof_len = 0);
Bytes hmac(const std::string& digest_name, const Bytes& key, const Bytes& data);
Bytes hkdf(const std::string& digest_name, const Bytes& secret, const Bytes& salt, const Bytes& info, size_t len);
Bytes tls1_prf(const std::string& digest_name, const Bytes& secret, const Bytes& seed, size_t len);
// CTR-DRBG with AES-256, no derivation function: instantiate with entropy and
// personalization, then for each request (length, additional input) generate.
struct DrbgRequest {
  size_t len;
  Bytes additional;
  Bytes reseed_entropy;  // non-empty: reseed with it (and `additional`) instead of generating
};
std::vector<Bytes> ctr_drbg(const Bytes& entropy, const Bytes& personalization, const std::vector<DrbgRequest>& steps);

// Unpadded cipher by OpenSSL name ("aes-128-ctr", "aes-256-xts", "chacha20",
// ...); for chacha20 the IV is the 16-byte counter-and-nonce block.
Bytes cipher(const std::string& name, const Bytes& key, const Bytes& iv, const Bytes& in, bool encrypt);
// AEAD seal by name ("aes-128-gcm", "chacha20-poly1305"): ciphertext then tag.
// GCM accepts any non-empty nonce length.
Bytes aead_seal(const std::string& name, const Bytes& key, const Bytes& nonce, const Bytes& aad, const Bytes& in,
                size_t tag_len = 16);
Bytes poly1305(const Bytes& key, const Bytes& msg);

struct ObjectInfo {
  bool known = false;
  std::string short_name;
  std::string long_name;
  Bytes oid;
};
ObjectInfo object_by_short_name(const std::string& short_name);

}  // namespace oracle
