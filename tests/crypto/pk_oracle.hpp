// The system OpenSSL 3.0 as the oracle of the public-key tests. Keys cross this
// header as DER (PKCS#1, PKCS#8 or SubjectPublicKeyInfo), so no test file sees
// both libraries' declarations.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pk_oracle {

using Bytes = std::vector<uint8_t>;

// Padding numbers as in the library: 1 PKCS#1 v1.5, 3 none, 4 OAEP, 6 PSS.
Bytes rsa_generate(int bits);  // RSAPrivateKey (PKCS#1)
Bytes public_spki(const Bytes& private_der);
Bytes sign(const Bytes& private_der, const std::string& md, int padding, int salt_len, const Bytes& digest);
bool verify(const Bytes& spki, const std::string& md, int padding, int salt_len, const Bytes& digest, const Bytes& sig);
Bytes encrypt(const Bytes& spki, int padding, const std::string& oaep_md, const Bytes& label, const Bytes& msg);
Bytes decrypt(const Bytes& private_der, int padding, const std::string& oaep_md, const Bytes& label,
              const Bytes& ciphertext);

// A DSA key (PKCS#8) with a p of `bits` and a q of `qbits` bits.
Bytes dsa_generate(int bits, int qbits);

// A key pair on the parameters of a DH SubjectPublicKeyInfo: its own SPKI and
// the secret it derives (padded to the prime's length) with the given one.
struct DhExchange {
  Bytes spki;
  Bytes secret;
};
DhExchange dh_exchange(const Bytes& peer_spki);

// A built-in curve's domain parameters, big-endian and unpadded.
struct EcCurve {
  Bytes p, a, b, order, gx, gy;
};
EcCurve ec_curve(int nid);
// The affine x and y of scalar·G (big-endian, padded to the field's length);
// empty for the point at infinity.
struct EcAffine {
  Bytes x, y;
};
EcAffine ec_mul_generator(int nid, const Bytes& scalar);

// ECDSA over a raw digest on a named curve ("prime256v1", "secp384r1", ...);
// public points uncompressed, signatures DER.
bool ecdsa_verify(const std::string& curve, const Bytes& public_point, const Bytes& digest, const Bytes& der);
struct EcdsaSigned {
  Bytes public_point, der;
};
EcdsaSigned ecdsa_sign(const std::string& curve, const Bytes& digest);

// A fresh key pair on the curve and the ECDH secret with the peer's point.
struct EcdhExchange {
  Bytes public_point, secret;
};
EcdhExchange ecdh_exchange(const std::string& curve, const Bytes& peer_point);

// A fresh key as an RFC 5915 ECPrivateKey, its public point, and the curve's
// explicit ECParameters.
struct EcDer {
  Bytes private_key, public_point, explicit_parameters;
};
EcDer ec_private_der(const std::string& curve);
// The uncompressed public point of an RFC 5915 ECPrivateKey OpenSSL reads,
// empty when it refuses it.
Bytes ec_public_of_private_der(const Bytes& der);

// A fresh key's PKCS #8 PrivateKeyInfo and SubjectPublicKeyInfo (named
// curve) and its uncompressed public point.
struct EcDocuments {
  Bytes pkcs8, spki, public_point;
};
EcDocuments ec_documents(const std::string& curve);
// The uncompressed public point OpenSSL reads from an EC SubjectPublicKeyInfo
// or PKCS #8 document, empty when it refuses the document.
Bytes ec_public_of_document(const Bytes& der, bool is_private);

// Whether OpenSSL calls the number a prime.
bool is_prime(const Bytes& big_endian);

}  // namespace pk_oracle
