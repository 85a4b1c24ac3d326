// The crypto interface's secret values wipe their bytes before their memory
// is given back. Replaces the global allocation functions: a program of its own.

#include "crypto/api/wipe.hpp"

#include "crypto/api/agreement.hpp"
#include "crypto/api/hkdf.hpp"
#include "crypto/api/kem.hpp"
#include "crypto/api/signature.hpp"
#include "crypto/api/tls_prf.hpp"
#include "crypto/bn/bn.h"
#include "crypto/bytestring/bytestring.h"
#include "crypto/mem/mem.h"
#include "crypto/rsa/rsa.h"
#include "tests/common/freed_block_scan.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

QUILLON_SCAN_FREED_BLOCKS();

namespace quillon::crypto {
namespace {

constexpr std::string_view kMarker = "SECRET-MARKER-0123456789abcdef!";

std::vector<std::uint8_t> marker_bytes() {
  return {kMarker.begin(), kMarker.end()};
}

TEST(CryptoApiWipe, ScanSeesAnUnwipedBuffer) {
  testing::FreedBlockScan scan(kMarker);
  { auto plain = std::make_unique<std::vector<std::uint8_t>>(marker_bytes()); }
  EXPECT_GE(scan.found(), 1);
}

TEST(CryptoApiWipe, SecretsLeaveNothingBehind) {
  auto marker = marker_bytes();
  testing::FreedBlockScan scan(kMarker);
  {
    // The lazily extracted HKDF key's copy of the secret, and the PRF output.
    auto prk = hkdf::Salt(hkdf::HKDF_SHA256, {}).extract(marker);
    auto okm = prk.expand({}, 32);
    ASSERT_TRUE(okm);
    auto secret = tls_prf::Secret::create(digest::sha::SHA256, marker);
    ASSERT_TRUE(secret);
    // A secret vector that grows: every buffer it drops is wiped too.
    SecretBytes growing(marker.begin(), marker.end());
    for (int i = 0; i < 8; ++i) growing.insert(growing.end(), marker.begin(), marker.end());
    // The owned KEM ciphertext and shared secret.
    kem::SharedSecret shared(SecretBytes(marker.begin(), marker.end()));
    auto ciphertext = kem::Ciphertext::owned(marker);
  }
  {
    // The agreement output buffer and a salt shorter than its 80-byte buffer.
    auto* buffer = new agreement::SharedSecretBuffer;
    std::memcpy(buffer->data(), marker.data(), marker.size());
    delete buffer;
    auto* salt = new hkdf::Salt(hkdf::HKDF_SHA256, std::span(marker).first(5));
    delete salt;
  }
  EXPECT_EQ(scan.found(), 0);
}

TEST(CryptoApiWipe, ReassignedCiphertextWipesWhatItOwned) {
  auto peer = marker_bytes();
  testing::FreedBlockScan scan(kMarker);
  {
    auto ciphertext = kem::Ciphertext::owned(marker_bytes());
    ciphertext = kem::Ciphertext::view(peer);
    auto other = kem::Ciphertext::owned(marker_bytes());
    other = kem::Ciphertext::owned(std::vector<std::uint8_t>(4, 0));
    EXPECT_EQ(ciphertext.as_bytes().size(), peer.size());
    EXPECT_EQ(other.as_bytes().size(), 4u);
  }
  EXPECT_EQ(scan.found(), 0);
}

// An RSA private key in RFC 8017 form, made by the library itself.
std::vector<std::uint8_t> wipe_test_rsa_private_der() {
  BIGNUM* e = BN_new();
  RSA* rsa = RSA_new();
  CBB cbb;
  std::uint8_t* data = nullptr;
  std::size_t len = 0;
  std::vector<std::uint8_t> der;
  if (e != nullptr && rsa != nullptr && BN_set_word(e, 65537) == 1 && RSA_generate_key_ex(rsa, 2048, e, nullptr) == 1 &&
      CBB_init(&cbb, 0) == 1) {
    if (RSA_marshal_private_key(&cbb, rsa) == 1 && CBB_finish(&cbb, &data, &len) == 1) {
      der.assign(data, data + len);
      OPENSSL_free(data);
    } else {
      CBB_cleanup(&cbb);
    }
  }
  RSA_free(rsa);
  BN_free(e);
  return der;
}

TEST(CryptoApiWipe, ReassignedRsaKeyPairWipesItsPublicKey) {
  auto der = wipe_test_rsa_private_der();
  ASSERT_FALSE(der.empty());
  auto first = rsa::KeyPair::from_der(der);
  auto second = rsa::KeyPair::from_der(der);
  ASSERT_TRUE(first && second);
  // Bytes of the modulus, which the private document holds as well: it is
  // wiped before the scan starts.
  auto modulus_part = first->public_key().subspan(16, 48);
  std::string marker(modulus_part.begin(), modulus_part.end());
  wipe(der);
  testing::FreedBlockScan scan(marker);
  *first = std::move(*second);
  EXPECT_EQ(first->public_key().size(), 270u);
  EXPECT_EQ(scan.found(), 0);
}

TEST(CryptoApiWipe, ViewCiphertextLeavesThePeersBytes) {
  auto peer = marker_bytes();
  { auto view = kem::Ciphertext::view(peer); }
  EXPECT_EQ(peer, marker_bytes());
}

}  // namespace
}  // namespace quillon::crypto
