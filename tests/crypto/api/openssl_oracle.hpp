#pragma once
// Signatures and PRF outputs made by the system OpenSSL, for the crypto
// interface's tests. Kept in its own translation unit: its headers and ours
// must never meet.

#include <cstdint>
#include <string>
#include <vector>

namespace quillon::crypto::test {

using Bytes = std::vector<std::uint8_t>;

struct SignedMessage {
  Bytes public_key;  // RSAPublicKey, SEC 1 point or raw Ed25519 key
  Bytes spki;        // the same key as a SubjectPublicKeyInfo
  Bytes signature;
};

// kind: "rsa-pkcs1", "rsa-pss" (salt as long as the digest unless salt_len >= 0),
// "ec" (curve name) or "ed25519"; digest: "SHA256", ... (ignored for Ed25519).
SignedMessage openssl_sign(const std::string& kind, int bits_or_unused, const std::string& curve,
                           const std::string& digest, const Bytes& msg, int salt_len = -1);

struct PrivateKeyDocuments {
  Bytes pkcs8;          // PrivateKeyInfo
  Bytes type_specific;  // RSAPrivateKey, RFC 5915 ECPrivateKey (empty for Ed25519)
};

// kind: "rsa" (bits), "ec" (curve name) or "ed25519".
PrivateKeyDocuments openssl_private_key(const std::string& kind, int bits, const std::string& curve);

Bytes openssl_tls1_prf(const std::string& digest, const Bytes& secret, const std::string& label, const Bytes& seed,
                       std::size_t len);

}  // namespace quillon::crypto::test
