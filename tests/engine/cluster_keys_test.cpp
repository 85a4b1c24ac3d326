// Key files signing through the loaded engine against three HSMs in this
// process whose keys under one handle are not all the same key: an HSM that
// holds another key under a file's reference never signs for it, a key
// replaced under its reference signs for its new file at once, and no
// signature that does not verify against its file is ever returned (a key
// replaced while the links stay up, an HSM that answers wrongly).
#include "tests/common/temp_dir.hpp"
#include "tests/integration/reliability/engine_cluster.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace quillon::reliability {
namespace {

using ::testing::HasSubstr;

// Neither the handle the cluster starts with nor one its HSMs hand out.
constexpr std::uint64_t kSharedHandle = 0x400;

// The texts attached to the host's error queue entries, emptied.
std::string drain_refusal_texts() {
  std::string texts;
  const char* data = nullptr;
  int flags = 0;
  while (ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags) != 0) {
    if ((flags & ERR_TXT_STRING) != 0 && data != nullptr) texts += std::string(data) + "\n";
  }
  return texts;
}

constexpr std::uint64_t kRsaHandle = 0x500;
constexpr std::uint16_t kRsaPkcsSignOpcode = 0x402;
constexpr std::uint16_t kRsaRawOpcode = 0x804;

EC_KEY* public_key_of(const objects::Bytes& public_der) {
  const unsigned char* p = public_der.data();
  return d2i_EC_PUBKEY(nullptr, &p, static_cast<long>(public_der.size()));
}

class ClusterKeys : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(cluster_.start(dir_, "debug"), ""); }
  void TearDown() override {
    cluster_.stop();
    if (HasFailure()) {
      std::ifstream log(dir_ / "engine.log");
      std::cout << "[engine log]\n" << log.rdbuf() << "\n";
    }
  }

  // `pair` under `handle` on HSM `index` (the private key; its public key
  // under the next handle), in place of whatever was there.
  void place(std::size_t index, const objects::crypto::KeyPairDer& pair, std::uint64_t handle) {
    cluster_.simulator().hsm(index).device().with_state([&](sim::DeviceState& state) {
      auto& store = objects::store_of(state);
      store.insert(ec_key_object(objects::kPrivateKey, pair.private_key), handle, true);
      store.insert(ec_key_object(objects::kPublicKey, pair.public_key), handle + 1, true);
    });
  }

  std::size_t signatures_on(std::size_t hsm) { return cluster_.seen(hsm, kEcdsaSignOpcode); }

  void place_rsa(std::size_t index, const objects::crypto::KeyPairDer& pair, std::uint64_t handle) {
    cluster_.simulator().hsm(index).device().with_state([&](sim::DeviceState& state) {
      auto& store = objects::store_of(state);
      store.insert(rsa_key_object(objects::kPrivateKey, pair.private_key), handle, true);
      store.insert(rsa_key_object(objects::kPublicKey, pair.public_key), handle + 1, true);
    });
  }

  // HSM `index` gets the next `count` signatures of `opcode` wrong.
  void sign_wrongly(std::size_t index, std::uint16_t opcode, std::size_t count) {
    cluster_.simulator().hsm(index).device().with_state(
        [&](sim::DeviceState& state) { objects::store_of(state).wrong_signatures[opcode] = count; });
  }
  std::size_t wrong_signatures_made(std::size_t index) {
    return cluster_.simulator().hsm(index).device().with_state(
        [](sim::DeviceState& state) { return objects::store_of(state).wrong_signatures_made; });
  }

  std::string engine_log() {
    std::ifstream log(dir_ / "engine.log");
    return std::string(std::istreambuf_iterator<char>(log), {});
  }

  // How many of `count` signatures by `file` verify with `public_der`; the
  // reasons of those refused, in `refusals`.
  int verified_signatures(EC_KEY* file, const objects::Bytes& public_der, int count, std::string& refusals) {
    EC_KEY* verifier = public_key_of(public_der);
    int verified = 0;
    for (int n = 0; n < count; ++n) {
      const unsigned char digest[32] = {0x42, static_cast<unsigned char>(n)};
      ECDSA_SIG* signature = ECDSA_do_sign(digest, sizeof digest, file);
      if (signature == nullptr) {
        refusals += drain_refusal_texts();
      } else if (ECDSA_do_verify(digest, sizeof digest, signature, verifier) == 1) {
        ++verified;
      }
      ECDSA_SIG_free(signature);
    }
    EC_KEY_free(verifier);
    return verified;
  }

  // Declared first, so that it goes last, after the cluster that writes in it.
  quillon::testing::TempDir temp_{"quillon-cluster-keys"};
  std::filesystem::path dir_ = temp_.path();
  EngineCluster cluster_;
};

// Two HSMs hold one key under the handle, the third another: the first key's
// file signs on its two HSMs only, however the balancer spreads its
// signatures, and the other key's file, on one HSM, is refused by the
// two-HSM rule rather than signed for there.
TEST_F(ClusterKeys, AKeyFileSignsOnlyOnTheHsmsThatHoldItsKey) {
  const auto mine = objects::crypto::generate_ec(NID_X9_62_prime256v1);
  const auto other = objects::crypto::generate_ec(NID_X9_62_prime256v1);
  place(0, mine, kSharedHandle);
  place(1, mine, kSharedHandle);
  place(2, other, kSharedHandle);
  const std::size_t other_signed = signatures_on(2);

  constexpr int kSignatures = 40;
  EC_KEY* file = engine_ec_key(mine.public_key, cluster_.engine(), kSharedHandle);
  ASSERT_NE(file, nullptr);
  std::string refusals;
  EXPECT_EQ(verified_signatures(file, mine.public_key, kSignatures, refusals), kSignatures) << refusals;
  EXPECT_EQ(signatures_on(2), other_signed) << "the HSM holding another key signed";
  EC_KEY_free(file);

  const std::size_t mine_signed = signatures_on(0) + signatures_on(1);
  EC_KEY* other_file = engine_ec_key(other.public_key, cluster_.engine(), kSharedHandle);
  ASSERT_NE(other_file, nullptr);
  refusals.clear();
  EXPECT_EQ(verified_signatures(other_file, other.public_key, 2, refusals), 0);
  EXPECT_THAT(refusals, HasSubstr("does not meet the availability requirements"));
  EXPECT_EQ(signatures_on(0) + signatures_on(1), mine_signed);
  EC_KEY_free(other_file);
}

// The cluster's key, cached since the engine's first signature, is replaced
// under its handle on every HSM: the new key's file signs with it at once,
// and the old key's file is refused, not signed for with the new key.
TEST_F(ClusterKeys, AKeyReplacedUnderItsReferenceSignsForItsNewFile) {
  const auto replacement = objects::crypto::generate_ec(NID_X9_62_prime256v1);
  for (std::size_t i = 0; i < cluster_.simulator().size(); ++i) place(i, replacement, kKeyHandle);

  EC_KEY* new_file = engine_ec_key(replacement.public_key, cluster_.engine());
  ASSERT_NE(new_file, nullptr);
  std::string refusals;
  EXPECT_EQ(verified_signatures(new_file, replacement.public_key, 3, refusals), 3) << refusals;

  EC_KEY* old_file = cluster_.engine_key();
  ASSERT_NE(old_file, nullptr);
  objects::Bytes old_public(static_cast<std::size_t>(std::max(i2d_EC_PUBKEY(old_file, nullptr), 0)));
  unsigned char* out = old_public.data();
  ASSERT_EQ(i2d_EC_PUBKEY(old_file, &out), static_cast<int>(old_public.size()));
  refusals.clear();
  EXPECT_EQ(verified_signatures(old_file, old_public, 2, refusals), 0);
  EXPECT_THAT(refusals, HasSubstr("the EC point differs"));
  EXPECT_EQ(verified_signatures(new_file, replacement.public_key, 2, refusals), 2) << refusals;
  EC_KEY_free(old_file);
  EC_KEY_free(new_file);
}

// The key under the engine's handle, bound and cached since the engine's
// first signature, is replaced on every HSM while every link stays up: the
// HSMs' checks of the key's half still say they hold the file's key, but no
// signature they make with the new key reaches the file's host as a success.
// The first call after the replacement fails with the reason, naming the key
// and the HSM; the ones after it are refused as well.
TEST_F(ClusterKeys, AKeyReplacedUnderItsHandleWithTheLinksUpSignsNothingForTheOldFile) {
  EC_KEY* file = cluster_.engine_key();
  ASSERT_NE(file, nullptr);
  objects::Bytes file_public(static_cast<std::size_t>(std::max(i2d_EC_PUBKEY(file, nullptr), 0)));
  unsigned char* out = file_public.data();
  ASSERT_EQ(i2d_EC_PUBKEY(file, &out), static_cast<int>(file_public.size()));
  std::string refusals;
  ASSERT_EQ(verified_signatures(file, file_public, 1, refusals), 1) << refusals;

  const auto replacement = objects::crypto::generate_ec(NID_X9_62_prime256v1);
  for (std::size_t i = 0; i < cluster_.simulator().size(); ++i) place(i, replacement, kKeyHandle);

  constexpr int kSignatures = 20;
  EC_KEY* verifier = public_key_of(file_public);
  int returned = 0;
  int verified = 0;
  std::string first_refusal;
  for (int n = 0; n < kSignatures; ++n) {
    const unsigned char digest[32] = {0x17, static_cast<unsigned char>(n)};
    ECDSA_SIG* signature = ECDSA_do_sign(digest, sizeof digest, file);
    if (signature != nullptr) {
      ++returned;
      if (ECDSA_do_verify(digest, sizeof digest, signature, verifier) == 1) ++verified;
    } else if (first_refusal.empty()) {
      first_refusal = drain_refusal_texts();
    }
    ERR_clear_error();
    ECDSA_SIG_free(signature);
  }
  EC_KEY_free(verifier);
  EXPECT_EQ(returned, verified) << "a signature that does not verify was returned as a success";
  EXPECT_EQ(verified, 0);
  EXPECT_THAT(first_refusal, HasSubstr("does not verify against the host key's public key"));
  EXPECT_THAT(first_refusal, HasSubstr("key " + std::to_string(kKeyHandle)));
  EXPECT_THAT(first_refusal, HasSubstr("HSM 127.0.0."));
  EXPECT_THAT(engine_log(), HasSubstr("does not verify against the key's public half"));
  EC_KEY_free(file);

  // The new key's file signs with it.
  EC_KEY* new_file = engine_ec_key(replacement.public_key, cluster_.engine());
  ASSERT_NE(new_file, nullptr);
  refusals.clear();
  EXPECT_EQ(verified_signatures(new_file, replacement.public_key, 2, refusals), 2) << refusals;
  EC_KEY_free(new_file);
}

// One HSM of three gets every signature wrong (the simulator flips a bit of
// each, as a faulty HSM or a reply swapped on its way would): no wrong
// signature reaches the host, every call signs on another HSM, and the
// faulty HSM, left out of the key's holders after its first wrong one, makes
// no other. For each road a signature takes: ECDSA, RSA PKCS#1 v1.5 (the RSA
// sign entry) and the raw private encrypt RSA-PSS hosts use.
TEST_F(ClusterKeys, AWrongSignatureOfAnHsmIsNeverReturned) {
  const auto rsa = objects::crypto::generate_rsa(2048, objects::Bytes{0x01, 0x00, 0x01});
  // Under two handles: each road's key is left out on the faulty HSM by its
  // own first wrong signature.
  for (std::size_t i = 0; i < cluster_.simulator().size(); ++i) {
    place_rsa(i, rsa, kRsaHandle);
    place_rsa(i, rsa, kRsaHandle + 2);
  }
  RSA* rsa_file = engine_rsa_key(rsa.public_key, cluster_.engine(), kRsaHandle);
  RSA* raw_file = engine_rsa_key(rsa.public_key, cluster_.engine(), kRsaHandle + 2);
  ASSERT_NE(rsa_file, nullptr);
  ASSERT_NE(raw_file, nullptr);
  const unsigned char* p = rsa.public_key.data();
  RSA* rsa_verifier = d2i_RSA_PUBKEY(nullptr, &p, static_cast<long>(rsa.public_key.size()));
  EC_KEY* ec_file = cluster_.engine_key();
  EC_KEY* ec_verifier = cluster_.public_key();

  // One signature by the road, verified with the host's own functions.
  struct Road {
    std::string name;
    std::uint16_t opcode;
    std::function<bool(int)> signs_and_verifies;
  };
  const std::vector<Road> roads{
      {"ECDSA", kEcdsaSignOpcode,
       [&](int n) {
         const unsigned char digest[32] = {0x23, static_cast<unsigned char>(n)};
         ECDSA_SIG* signature = ECDSA_do_sign(digest, sizeof digest, ec_file);
         const bool ok = signature != nullptr && ECDSA_do_verify(digest, sizeof digest, signature, ec_verifier) == 1;
         ECDSA_SIG_free(signature);
         return ok;
       }},
      {"RSA PKCS#1 v1.5", kRsaPkcsSignOpcode,
       [&](int n) {
         const unsigned char digest[32] = {0x29, static_cast<unsigned char>(n)};
         std::vector<unsigned char> signature(static_cast<std::size_t>(RSA_size(rsa_file)));
         unsigned int length = 0;
         return RSA_sign(NID_sha256, digest, sizeof digest, signature.data(), &length, rsa_file) == 1 &&
                RSA_verify(NID_sha256, digest, sizeof digest, signature.data(), length, rsa_verifier) == 1;
       }},
      {"raw RSA", kRsaRawOpcode,
       [&](int n) {
         std::vector<unsigned char> block(static_cast<std::size_t>(RSA_size(raw_file)), 0x5C);
         block[0] = 0;
         block[1] = static_cast<unsigned char>(n);
         std::vector<unsigned char> signature(block.size());
         std::vector<unsigned char> recovered(block.size());
         const int length = RSA_private_encrypt(static_cast<int>(block.size()), block.data(), signature.data(),
                                                raw_file, RSA_NO_PADDING);
         return length == static_cast<int>(block.size()) &&
                RSA_public_decrypt(length, signature.data(), recovered.data(), rsa_verifier, RSA_NO_PADDING) ==
                    length &&
                recovered == block;
       }},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    sign_wrongly(0, road.opcode, 1000);
    const std::size_t made_before = wrong_signatures_made(0);
    // Until the faulty HSM was picked once, and as many signatures again.
    int after = -1;
    for (int n = 0; n < 200 && after < 10; ++n) {
      ASSERT_TRUE(road.signs_and_verifies(n)) << "signature " << n << ": " << drain_refusal_texts();
      if (after >= 0 || wrong_signatures_made(0) > made_before) ++after;
    }
    ASSERT_GE(after, 0) << "the faulty HSM was never picked";
    EXPECT_EQ(wrong_signatures_made(0), made_before + 1);
    sign_wrongly(0, road.opcode, 0);
  }
  EXPECT_THAT(engine_log(), HasSubstr("A signature HSM " + cluster_.simulator().hsm(0).address()));
  EC_KEY_free(ec_verifier);
  EC_KEY_free(ec_file);
  RSA_free(rsa_verifier);
  RSA_free(raw_file);
  RSA_free(rsa_file);
}

// Two HSMs of three get every signature wrong, the third signs right: a
// call that met a wrong signature and signed once more elsewhere may meet
// the other faulty HSM there, and that signature is checked as the first
// was. No wrong signature reaches the host on any road; a call signs on the
// third HSM or is refused naming every HSM whose signature it did not
// return.
TEST_F(ClusterKeys, TwoFaultyHsmsOfThreeNeverGetAWrongSignatureReturned) {
  const auto rsa = objects::crypto::generate_rsa(2048, objects::Bytes{0x01, 0x00, 0x01});
  const auto ec = objects::crypto::generate_ec(NID_X9_62_prime256v1);
  // A key of its own for each road: no HSM is left out of it by another
  // road's wrong signature.
  constexpr std::uint64_t kPkcs1Handle = kRsaHandle + 0x10;
  constexpr std::uint64_t kRawHandle = kRsaHandle + 0x12;
  constexpr std::uint64_t kEncryptHandle = kRsaHandle + 0x14;
  constexpr std::uint64_t kEcHandle = kSharedHandle + 0x10;
  for (std::size_t i = 0; i < cluster_.simulator().size(); ++i) {
    place_rsa(i, rsa, kPkcs1Handle);
    place_rsa(i, rsa, kRawHandle);
    place_rsa(i, rsa, kEncryptHandle);
    place(i, ec, kEcHandle);
  }
  RSA* rsa_file = engine_rsa_key(rsa.public_key, cluster_.engine(), kPkcs1Handle);
  RSA* raw_file = engine_rsa_key(rsa.public_key, cluster_.engine(), kRawHandle);
  RSA* encrypt_file = engine_rsa_key(rsa.public_key, cluster_.engine(), kEncryptHandle);
  EC_KEY* ec_file = engine_ec_key(ec.public_key, cluster_.engine(), kEcHandle);
  ASSERT_NE(rsa_file, nullptr);
  ASSERT_NE(raw_file, nullptr);
  ASSERT_NE(encrypt_file, nullptr);
  ASSERT_NE(ec_file, nullptr);
  const unsigned char* p = rsa.public_key.data();
  RSA* rsa_verifier = d2i_RSA_PUBKEY(nullptr, &p, static_cast<long>(rsa.public_key.size()));
  EC_KEY* ec_verifier = public_key_of(ec.public_key);

  // One call by the road: whether it returned a signature, whether that
  // verifies with the host's own functions, and the reason of a refusal the
  // host's error queue carries (the private encrypt files none: a -1 is
  // the host's caller's to file).
  struct Call {
    bool returned = false;
    bool verifies = false;
    std::string refusal;
  };
  struct Road {
    std::string name;
    std::uint16_t opcode;
    std::function<Call(int)> call;
    bool refusal_on_queue = true;
  };
  const std::vector<Road> roads{
      {"raw RSA", kRsaRawOpcode,
       [&](int n) {
         std::vector<unsigned char> block(static_cast<std::size_t>(RSA_size(raw_file)), 0x6B);
         block[0] = 0;
         block[1] = static_cast<unsigned char>(n);
         std::vector<unsigned char> signature(block.size());
         std::vector<unsigned char> recovered(block.size());
         const int length = RSA_private_encrypt(static_cast<int>(block.size()), block.data(), signature.data(),
                                                raw_file, RSA_NO_PADDING);
         Call call{length > 0, false, {}};
         call.verifies =
             length == static_cast<int>(block.size()) &&
             RSA_public_decrypt(length, signature.data(), recovered.data(), rsa_verifier, RSA_NO_PADDING) == length &&
             recovered == block;
         ERR_clear_error();
         return call;
       },
       false},
      // TLS 1.2's RSA signature: the host's DigestInfo, PKCS#1 v1.5 padded.
      {"RSA PKCS#1 v1.5 private encrypt", kRsaPkcsSignOpcode,
       [&](int n) {
         const std::vector<unsigned char> input{0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60,
                                                0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02,
                                                0x01, 0x05, 0x00, 0x04, 0x20, 0x3B, static_cast<unsigned char>(n)};
         std::vector<unsigned char> signature(static_cast<std::size_t>(RSA_size(encrypt_file)));
         std::vector<unsigned char> recovered(signature.size());
         const int length = RSA_private_encrypt(static_cast<int>(input.size()), input.data(), signature.data(),
                                                encrypt_file, RSA_PKCS1_PADDING);
         Call call{length > 0, false, {}};
         call.verifies = length > 0 &&
                         RSA_public_decrypt(length, signature.data(), recovered.data(), rsa_verifier,
                                            RSA_PKCS1_PADDING) == static_cast<int>(input.size()) &&
                         std::equal(input.begin(), input.end(), recovered.begin());
         ERR_clear_error();
         return call;
       },
       false},
      {"ECDSA", kEcdsaSignOpcode,
       [&](int n) {
         const unsigned char digest[32] = {0x31, static_cast<unsigned char>(n)};
         ECDSA_SIG* signature = ECDSA_do_sign(digest, sizeof digest, ec_file);
         Call call{signature != nullptr, false, {}};
         call.verifies = call.returned && ECDSA_do_verify(digest, sizeof digest, signature, ec_verifier) == 1;
         if (!call.returned) call.refusal = drain_refusal_texts();
         ECDSA_SIG_free(signature);
         return call;
       }},
      {"RSA PKCS#1 v1.5", kRsaPkcsSignOpcode,
       [&](int n) {
         const unsigned char digest[32] = {0x37, static_cast<unsigned char>(n)};
         std::vector<unsigned char> signature(static_cast<std::size_t>(RSA_size(rsa_file)));
         unsigned int length = 0;
         Call call{RSA_sign(NID_sha256, digest, sizeof digest, signature.data(), &length, rsa_file) == 1, false, {}};
         call.verifies = call.returned &&
                         RSA_verify(NID_sha256, digest, sizeof digest, signature.data(), length, rsa_verifier) == 1;
         if (!call.returned) call.refusal = drain_refusal_texts();
         return call;
       }},
  };
  auto hsm_name = [&](std::size_t i) {
    return "HSM " + cluster_.simulator().hsm(i).address() + ":" + std::to_string(cluster_.simulator().hsm(i).port());
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    sign_wrongly(0, road.opcode, 1000);
    sign_wrongly(1, road.opcode, 1000);
    const std::size_t honest_before = cluster_.seen(2, road.opcode);
    int returned = 0;
    int refused = 0;
    int met_both = 0;
    // Until a call met both faulty HSMs, and ten calls more.
    int after = -1;
    for (int n = 0; n < 200 && after < 10; ++n) {
      const std::size_t wrong_before[2] = {wrong_signatures_made(0), wrong_signatures_made(1)};
      const Call call = road.call(n);
      const std::size_t wrong[2] = {wrong_signatures_made(0) - wrong_before[0],
                                    wrong_signatures_made(1) - wrong_before[1]};
      EXPECT_TRUE(!call.returned || call.verifies) << "call " << n << ": a wrong signature was returned";
      // An HSM whose signature did not verify signs no second one for the call.
      EXPECT_LE(wrong[0], 1U) << "call " << n;
      EXPECT_LE(wrong[1], 1U) << "call " << n;
      if (call.returned) {
        ++returned;
      } else {
        ++refused;
        if (road.refusal_on_queue) {
          for (std::size_t i = 0; i < 2; ++i) {
            if (wrong[i] > 0) {
              EXPECT_THAT(call.refusal, HasSubstr(hsm_name(i))) << "call " << n;
            }
          }
        }
      }
      if (wrong[0] > 0 && wrong[1] > 0) {
        ++met_both;
        EXPECT_FALSE(call.returned) << "call " << n << " met both faulty HSMs and still returned a signature";
        if (road.refusal_on_queue) {
          EXPECT_THAT(call.refusal, HasSubstr("do not verify against the host key's public key, so none is returned"))
              << "call " << n;
        }
      }
      if (after >= 0 || met_both > 0) ++after;
    }
    EXPECT_GT(met_both, 0) << "no call met both faulty HSMs";
    EXPECT_GT(returned, 0) << "the third HSM signed nothing: " << refused << " calls refused";
    EXPECT_GT(cluster_.seen(2, road.opcode), honest_before);
    sign_wrongly(0, road.opcode, 0);
    sign_wrongly(1, road.opcode, 0);
  }
  // The private encrypt's refusals are the log's (its roads went first, so
  // their lines are written by now): both HSMs named in one.
  const std::string log = engine_log();
  for (std::uint64_t handle : {kRawHandle, kEncryptHandle}) {
    EXPECT_THAT(log, HasSubstr("RSA private encrypt Failed. Internal Error: Failed to receive ciphertext from HSM. "
                               "Internal Error: The signatures of key " +
                               std::to_string(handle)));
  }
  EC_KEY_free(ec_verifier);
  EC_KEY_free(ec_file);
  RSA_free(rsa_verifier);
  RSA_free(encrypt_file);
  RSA_free(raw_file);
  RSA_free(rsa_file);
}

// A raw private encrypt of a block at or above the modulus has no
// signature that gives the block back: it is refused before any HSM is
// asked, so no honest HSM makes a signature that fails the check and is
// left out for it. The block just below the modulus signs, and afterwards
// every HSM still signs with the key.
TEST_F(ClusterKeys, ARawBlockAtOrAboveTheModulusIsRefusedBeforeAnyHsmIsAsked) {
  const auto rsa = objects::crypto::generate_rsa(2048, objects::Bytes{0x01, 0x00, 0x01});
  constexpr std::uint64_t kHandle = kRsaHandle + 0x20;
  for (std::size_t i = 0; i < cluster_.simulator().size(); ++i) place_rsa(i, rsa, kHandle);
  RSA* file = engine_rsa_key(rsa.public_key, cluster_.engine(), kHandle);
  ASSERT_NE(file, nullptr);
  const unsigned char* p = rsa.public_key.data();
  RSA* verifier = d2i_RSA_PUBKEY(nullptr, &p, static_cast<long>(rsa.public_key.size()));
  const std::size_t size = static_cast<std::size_t>(RSA_size(file));
  std::vector<unsigned char> modulus(size);
  ASSERT_EQ(BN_bn2binpad(RSA_get0_n(verifier), modulus.data(), static_cast<int>(size)), static_cast<int>(size));

  // The signature of `block`, verified; -1 when refused.
  auto sign = [&](const std::vector<unsigned char>& block) {
    std::vector<unsigned char> signature(size);
    std::vector<unsigned char> recovered(size);
    const int length =
        RSA_private_encrypt(static_cast<int>(block.size()), block.data(), signature.data(), file, RSA_NO_PADDING);
    if (length < 0) return -1;
    EXPECT_EQ(RSA_public_decrypt(length, signature.data(), recovered.data(), verifier, RSA_NO_PADDING), length);
    EXPECT_EQ(recovered, block) << "a signature that does not give its block back was returned";
    return length;
  };
  auto raw_requests = [&] {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < cluster_.simulator().size(); ++i) seen += cluster_.seen(i, kRsaRawOpcode);
    return seen;
  };
  std::vector<unsigned char> below = modulus;
  below.back() -= 1;  // the modulus is odd
  // The key found and bound by a first signature, so that each refusal
  // below is the block's and no other.
  ASSERT_EQ(sign(below), static_cast<int>(size));

  std::vector<unsigned char> above = modulus;
  for (std::size_t at = size; at-- > 0;) {
    if (above[at] != 0xFF) {
      ++above[at];
      break;
    }
    above[at] = 0;
  }
  struct Row {
    const char* name;
    std::vector<unsigned char> block;
  };
  const Row rows[] = {
      {"the modulus", modulus},
      {"the modulus and one", above},
      {"all ones", std::vector<unsigned char>(size, 0xFF)},
  };
  const std::size_t requests = raw_requests();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(sign(row.block), -1);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Told once per distinct text: the first row says it.
    if (&row == &rows[0]) {
      EXPECT_THAT(err, HasSubstr("Input data is not below the RSA modulus"));
    }
    EXPECT_EQ(raw_requests(), requests) << "an HSM was asked";
  }
  // None was left out: each HSM signs with the key again.
  std::vector<std::size_t> seen(cluster_.simulator().size());
  for (std::size_t i = 0; i < seen.size(); ++i) seen[i] = cluster_.seen(i, kRsaRawOpcode);
  auto all_signed = [&] {
    for (std::size_t i = 0; i < seen.size(); ++i) {
      if (cluster_.seen(i, kRsaRawOpcode) == seen[i]) return false;
    }
    return true;
  };
  for (int n = 0; n < 200 && !all_signed(); ++n) {
    std::vector<unsigned char> block = below;
    block[0] = 0;
    block[1] = static_cast<unsigned char>(n);
    ASSERT_EQ(sign(block), static_cast<int>(size)) << "signature " << n;
  }
  EXPECT_TRUE(all_signed()) << "an HSM no longer signs with the key";
  EXPECT_THAT(engine_log(), ::testing::Not(HasSubstr("does not verify against the key's public half")));
  RSA_free(verifier);
  RSA_free(file);
}

}  // namespace
}  // namespace quillon::reliability
