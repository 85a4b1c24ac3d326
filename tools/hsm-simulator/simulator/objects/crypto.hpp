#pragma once
// The real cryptography behind the simulated key commands, with OpenSSL's
// EVP interface. Keys travel between these functions as DER: private keys as
// PKCS#8, public keys as SubjectPublicKeyInfo. Failures throw
// `CommandRefused` with the status the HSM answers.

#include "simulator/objects/body.hpp"

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

// OpenSSL's key type, named without its headers.
struct evp_pkey_st;

namespace quillon::simulator::objects::crypto {

// A private key decoded once and kept while any holder lives: decoding DER
// costs more than the signature it serves. OpenSSL clears the private
// numbers when the last holder frees it.
using HeldKey = std::shared_ptr<evp_pkey_st>;
// Nothing when `der` is no private key.
HeldKey hold_private_key(View der);

Bytes random_bytes(std::size_t n);

struct KeyPairDer {
  Bytes private_key;  // PKCS#8
  Bytes public_key;   // SubjectPublicKeyInfo
};

KeyPairDer generate_rsa(std::uint32_t bits, View public_exponent);
KeyPairDer generate_ec(int nid);
// The public half of a PKCS#8 private key, or of one decoded.
Bytes public_of(View private_key);
Bytes public_of(evp_pkey_st* private_key);
// Normalises private key DER (PKCS#8 or traditional) to PKCS#8.
Bytes pkcs8_of(View private_key);
// The PKCS#8 key of an RSA key given as modulus, public and private
// exponent: the primes are recovered from them (the key cannot be encoded
// without them).
Bytes rsa_private_key_from_exponents(View modulus, View public_exponent, View private_exponent);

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
// RFC 5649: zero padding to whole 8-byte blocks, the length in the initial
// value (its default, A65959A6 and the length).
Bytes aes_key_wrap_pad(View key, View data);
Bytes aes_key_unwrap_pad(View key, View wrapped);
// RSA-AES key wrap: a fresh AES-256 key encrypted to the RSA public key
// with OAEP (the digest, MGF1 with the same digest), followed by `material`
// wrapped under that key with RFC 5649 padding.
Bytes rsa_aes_key_wrap(View public_key, View material, std::string_view oaep_digest = "SHA256");
// Ciphertext followed by the 16-byte tag.
Bytes aes_gcm_seal(View key, View iv, View aad, View plaintext);
Bytes aes_gcm_open(View key, View iv, View aad, View sealed);
// A tag of 8, 12 or 16 bytes given apart from the ciphertext.
Bytes aes_gcm_open_tag(View key, View iv, View aad, View ciphertext, View tag);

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

// --- the crypto commands (cipher_crypto.cpp) ---------------------------------

enum class BlockCipher : std::uint8_t { Aes, Des3 };
enum class CipherMode : std::uint8_t { Cbc, Ecb, Ctr };
// No padding: CBC and ECB data must be whole blocks.
Bytes cipher(BlockCipher kind, CipherMode mode, View key, View iv, View data, bool encrypt);
// AES-GCM with a tag of `tag_length` bytes (decrypt: `tag` checked, the
// plaintext returned; encrypt: the ciphertext followed by the tag).
Bytes aes_gcm_encrypt(View key, View iv, View aad, View plaintext, std::size_t tag_length);
Bytes aes_gcm_decrypt(View key, View iv, View aad, View ciphertext, View tag);
Bytes aes_cmac(View key, View data);

// The byte length of an RSA key's modulus (private PKCS#8 or public SPKI).
std::size_t rsa_modulus_length(View der, bool is_private);
std::size_t rsa_modulus_length(evp_pkey_st* key);
// PKCS#1 v1.5 private-key encryption of `data` (a DigestInfo) and the public
// recovery of what a signature holds (`padded`: PKCS#1 v1.5, else raw).
Bytes rsa_pkcs1_sign(View private_key, View data);
Bytes rsa_pkcs1_sign(evp_pkey_st* private_key, View data);
Bytes rsa_public_recover(View public_key, View signature, bool padded);
// Raw RSA: the data left-padded to the modulus, no padding added.
Bytes rsa_raw(View key, bool is_private, View data);
// PSS over a digest with MGF1 of the same hash.
Bytes rsa_pss_sign(View private_key, std::string_view digest_name, View digest, int salt_length);
Bytes rsa_pss_sign(evp_pkey_st* private_key, std::string_view digest_name, View digest, int salt_length);
bool rsa_pss_verify(View public_key, std::string_view digest_name, View digest, View signature, int salt_length);

// ECDSA over a digest: r and s left-padded to the curve's coordinate length.
std::pair<Bytes, Bytes> ecdsa_sign(View private_key, View digest);
std::pair<Bytes, Bytes> ecdsa_sign(evp_pkey_st* private_key, View digest);
bool ecdsa_verify(View public_key, View digest, View r, View s);

}  // namespace quillon::simulator::objects::crypto
