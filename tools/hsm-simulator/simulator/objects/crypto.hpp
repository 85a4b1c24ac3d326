#pragma once
// The real cryptography behind the simulated key commands, with OpenSSL's
// EVP interface. Keys travel between these functions as DER: private keys as
// PKCS#8, public keys as SubjectPublicKeyInfo. Failures throw
// `CommandRefused` with the status the HSM answers.

#include "simulator/objects/body.hpp"

#include <cstdint>
#include <string_view>
#include <utility>

namespace quillon::simulator::objects::crypto {

Bytes random_bytes(std::size_t n);

struct KeyPairDer {
  Bytes private_key;  // PKCS#8
  Bytes public_key;   // SubjectPublicKeyInfo
};

KeyPairDer generate_rsa(std::uint32_t bits, View public_exponent);
KeyPairDer generate_ec(int nid);
// The public half of a PKCS#8 private key.
Bytes public_of(View private_key);
// Normalises private key DER (PKCS#8 or traditional) to PKCS#8.
Bytes pkcs8_of(View private_key);

struct RsaNumbers {
  Bytes modulus;
  Bytes public_exponent;
  std::uint32_t bits = 0;
};
// `der`: a private key (PKCS#8) when `is_private`, else a public key.
RsaNumbers rsa_numbers(View der, bool is_private);

struct EcNumbers {
  int nid = 0;
  Bytes point;  // uncompressed
};
EcNumbers ec_numbers(View der, bool is_private);
// The DER of the curve's object identifier.
Bytes ec_params_of(int nid);
// The curve a DER object identifier names; 0 when none.
int nid_of_ec_params(View der);
// The coordinate length of a curve in bytes.
std::size_t coordinate_length(int nid);

// RFC 3394 with the given initial value; `data` a multiple of 8, at least 16.
Bytes aes_key_wrap(View key, View iv, View data);
Bytes aes_key_unwrap(View key, View iv, View wrapped);
// Ciphertext followed by the 16-byte tag.
Bytes aes_gcm_seal(View key, View iv, View aad, View plaintext);
Bytes aes_gcm_open(View key, View iv, View aad, View sealed);

// AES-CBC without padding; `data` a multiple of 16.
Bytes aes_cbc_decrypt(View key, View iv, View data);

// Public keys from their numbers (SubjectPublicKeyInfo).
Bytes rsa_public_key(View modulus, View public_exponent);
Bytes ec_public_key(int nid, View point);

// `oaep_digest` empty: PKCS#1 v1.5 padding.
Bytes rsa_encrypt(View public_key, View data, std::string_view oaep_digest);
Bytes rsa_decrypt(View private_key, View data, std::string_view oaep_digest);

Bytes digest(std::string_view name, View data);
Bytes hmac(std::string_view digest_name, View key, View data);

// The ECDH shared secret of a private key and a peer point of its curve.
Bytes ecdh(View private_key, View peer_point);
// d * (x, y) for the private scalar d; coordinates left-padded to the curve.
std::pair<Bytes, Bytes> point_multiply(View private_key, View x, View y);

}  // namespace quillon::simulator::objects::crypto
