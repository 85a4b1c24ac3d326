// The signing front against a session that implements nothing but the
// session interfaces the front uses: the key search, the attribute read and
// the one-chunk signatures. Its "HSM keys" are software keys of this process.
#include "core/common_errors.hpp"
#include "core/ecdsa_errors.hpp"
#include "core/ecdsa_signature.hpp"
#include "core/key.hpp"
#include "core/key_search_errors.hpp"
#include "core/rsa_pkcs_errors.hpp"
#include "core/session/crypto_families.hpp"
#include "core/session/provider_records.hpp"
#include "core/session/search_families.hpp"
#include "engine/runtime/event_loop.hpp"
#include "engine/signature_generator.hpp"
#include "support/openssl/ec_curve.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The keys are the low-level objects every host generation signs with,
// deprecated in OpenSSL 3.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace quillon::engine {
namespace {

using Bytes = std::vector<std::uint8_t>;
using ::testing::HasSubstr;

// --- the session ---------------------------------------------------------------

class ReferenceKey final : public core::HashableBy<ReferenceKey, core::Key> {
 public:
  explicit ReferenceKey(Bytes reference) : reference_(std::move(reference)) {}
  std::string debug_string() const override { return "ReferenceKey"; }
  std::span<const std::uint8_t> key_reference() const override { return reference_; }
  std::unique_ptr<core::Key> clone_box() const override { return std::make_unique<ReferenceKey>(*this); }
  void hash_value(core::DynHasher& hasher) const { hasher.write(reference_); }
  friend bool operator==(const ReferenceKey& a, const ReferenceKey& b) { return a.reference_ == b.reference_; }

 private:
  Bytes reference_;
};

class Signature final : public core::EcdsaSignature {
 public:
  Signature(Bytes r, Bytes s) : r_(std::move(r)), s_(std::move(s)) {}
  std::string debug_string() const override { return "Signature"; }
  std::expected<Bytes, core::BoxedError> into_concatenated_non_der_encoded_byte_array() && override { std::abort(); }
  std::expected<Bytes, core::BoxedError> into_concatenated_der_encoded_byte_array() && override { std::abort(); }
  std::pair<Bytes, Bytes> into_r_and_s() && override { return {std::move(r_), std::move(s_)}; }

 private:
  Bytes r_;
  Bytes s_;
};

Bytes bn_bytes(const BIGNUM* number) {
  Bytes bytes(static_cast<std::size_t>(BN_num_bytes(number)));
  BN_bn2bin(number, bytes.data());
  return bytes;
}

Bytes uncompressed_point(const EC_KEY* key) {
  Bytes octets(EC_POINT_point2oct(EC_KEY_get0_group(key), EC_KEY_get0_public_key(key), POINT_CONVERSION_UNCOMPRESSED,
                                  nullptr, 0, nullptr));
  EC_POINT_point2oct(EC_KEY_get0_group(key), EC_KEY_get0_public_key(key), POINT_CONVERSION_UNCOMPRESSED, octets.data(),
                     octets.size(), nullptr);
  return octets;
}

// How the session answers a signature.
enum class Answer { Sign, FailAtSetUp, FailInStream, Empty };

// Holds software keys under references and signs with them; every streaming
// operation aborts, so a test that passes never took a stream.
class InterfaceOnlySession final : public core::FindKeys,
                                   public core::GetAllAttributes,
                                   public core::EcdsaSignVerify,
                                   public core::RsaPkcsSignVerify {
 public:
  ~InterfaceOnlySession() override {
    for (auto& [reference, held] : keys_) {
      RSA_free(held.rsa);
      EC_KEY_free(held.ec);
    }
  }
  // The session owns the key.
  void hold(const Bytes& reference, RSA* rsa) { keys_[reference].rsa = rsa; }
  void hold(const Bytes& reference, EC_KEY* ec) { keys_[reference].ec = ec; }

  int searches = 0;
  int attribute_reads = 0;
  Answer answer = Answer::Sign;
  // The read attributes leave these kinds out.
  std::vector<core::AttributeKind> withheld;

  core::AsyncResult<core::BoxedKey, core::FindKeysError> find_key_by_private_number(core::Bytes private_number,
                                                                                    std::uint8_t) override {
    ++searches;
    if (!keys_.contains(private_number)) co_return core::BoxedKey();
    co_return std::make_unique<ReferenceKey>(std::move(private_number));
  }
  core::AsyncResult<std::vector<core::ClusterAttribute>, core::GetObjectAttributesError> get_all_attributes_weak(
      const core::Key& key) override {
    ++attribute_reads;
    const Held& held = held_for(key);
    std::vector<core::ClusterAttribute> read;
    auto add = [&](core::ReadAttribute attribute) {
      if (std::ranges::find(withheld, attribute.kind()) == withheld.end()) read.push_back({std::move(attribute)});
    };
    add(core::ReadAttribute::Token(true));
    if (held.rsa != nullptr) {
      add(core::ReadAttribute::Modulus(core::BigEndianUnsignedBigInteger(bn_bytes(RSA_get0_n(held.rsa)))));
      add(core::ReadAttribute::PublicExponent(core::BigEndianUnsignedBigInteger(bn_bytes(RSA_get0_e(held.rsa)))));
    } else {
      unsigned char* params = nullptr;
      const int length = i2d_ECPKParameters(EC_KEY_get0_group(held.ec), &params);
      add(core::ReadAttribute::EcParams(Bytes(params, params + length)));
      OPENSSL_free(params);
      Bytes der{0x04, static_cast<std::uint8_t>(uncompressed_point(held.ec).size())};
      const Bytes point = uncompressed_point(held.ec);
      der.insert(der.end(), point.begin(), point.end());
      add(core::ReadAttribute::EcPoint(std::move(der)));
    }
    co_return read;
  }
  core::AsyncResult<core::BoxedEcdsaSignature, core::EcdsaSignVerify::OneChunkFailure> ecdsa_sign_one_chunk(
      const core::Key& key, core::Bytes digest) override {
    using Failure = core::EcdsaSignVerify::OneChunkFailure;
    const core::CommonDeviceError device(core::CommonDeviceError::Disconnected);
    switch (answer) {
      case Answer::FailAtSetUp: co_return std::unexpected(Failure(core::EcdsaSignVerify::Error(device)));
      case Answer::FailInStream:
        co_return std::unexpected(Failure(core::ecdsa::sign_verify::EcdsaSignStreamError(device)));
      case Answer::Empty: co_return core::BoxedEcdsaSignature();
      case Answer::Sign: break;
    }
    ECDSA_SIG* sig = ECDSA_do_sign(digest.data(), static_cast<int>(digest.size()), held_for(key).ec);
    auto signature = std::make_unique<Signature>(bn_bytes(ECDSA_SIG_get0_r(sig)), bn_bytes(ECDSA_SIG_get0_s(sig)));
    ECDSA_SIG_free(sig);
    co_return signature;
  }
  core::AsyncResult<core::Bytes, core::RsaPkcsSignVerify::OneChunkFailure> rsa_pkcs_sign_one_chunk(
      const core::Key& key, core::Bytes data) override {
    using Failure = core::RsaPkcsSignVerify::OneChunkFailure;
    const core::CommonDeviceError device(core::CommonDeviceError::Disconnected);
    switch (answer) {
      case Answer::FailAtSetUp: co_return std::unexpected(Failure(core::RsaPkcsSignVerify::Error(device)));
      case Answer::FailInStream:
        co_return std::unexpected(Failure(core::rsa_pkcs::sign_verify::RsaPkcsSignStreamError(device)));
      case Answer::Empty: co_return core::Bytes();
      case Answer::Sign: break;
    }
    RSA* rsa = held_for(key).rsa;
    Bytes signature(static_cast<std::size_t>(RSA_size(rsa)));
    const int length =
        RSA_private_encrypt(static_cast<int>(data.size()), data.data(), signature.data(), rsa, RSA_PKCS1_PADDING);
    signature.resize(static_cast<std::size_t>(length));
    co_return signature;
  }

  // Never used by the signing front.
  std::expected<std::unique_ptr<core::FindKeysBuilder>, core::FindKeysBuilderError> create_find_keys_builder()
      override {
    std::abort();
  }
  core::AsyncResult<core::BoxedKey, core::FindKeysError> find_key_by_reference(core::Bytes) override { std::abort(); }
  core::AsyncResult<std::vector<core::ClusterAttribute>, core::GetObjectAttributesError> get_all_attributes(
      const core::Key&) override {
    std::abort();
  }
  core::AsyncResult<core::EcdsaSignVerify::SignStreams, core::EcdsaSignVerify::Error> ecdsa_sign_with_no_digest(
      const core::Key&, core::OptionalApproval) override {
    std::abort();
  }
  core::AsyncResult<core::EcdsaSignVerify::SignStreams, core::EcdsaSignVerify::Error> ecdsa_sign_with_digest(
      const core::Key&, core::DigestMechanism, core::OptionalApproval) override {
    std::abort();
  }
  core::AsyncResult<core::EcdsaSignVerify::VerifyStreams, core::EcdsaSignVerify::Error> ecdsa_verify_with_no_digest(
      const core::Key&) override {
    std::abort();
  }
  core::AsyncResult<core::EcdsaSignVerify::VerifyStreams, core::EcdsaSignVerify::Error> ecdsa_verify_with_digest(
      const core::Key&, core::DigestMechanism) override {
    std::abort();
  }
  core::AsyncResult<core::RsaPkcsSignVerify::SignStreams, core::RsaPkcsSignVerify::Error> rsa_pkcs_sign(
      const core::Key&, std::optional<core::DigestMechanism>, core::OptionalApproval) override {
    std::abort();
  }
  core::AsyncResult<core::RsaPkcsSignVerify::VerifyStreams, core::RsaPkcsSignVerify::Error> rsa_pkcs_verify(
      const core::Key&, std::optional<core::DigestMechanism>) override {
    std::abort();
  }

 private:
  struct Held {
    RSA* rsa = nullptr;
    EC_KEY* ec = nullptr;
  };
  const Held& held_for(const core::Key& key) const {
    auto reference = key.key_reference();
    return keys_.at(Bytes(reference.begin(), reference.end()));
  }
  std::map<Bytes, Held> keys_;
};

class SigningFront : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(initialize_runtime()); }
  void TearDown() override { finalize_runtime(); }

  std::shared_ptr<InterfaceOnlySession> session = std::make_shared<InterfaceOnlySession>();
};

RSA* rsa_key(int bits) {
  RSA* rsa = RSA_new();
  BIGNUM* e = BN_new();
  BN_set_word(e, RSA_F4);
  RSA_generate_key_ex(rsa, bits, e, nullptr);
  BN_free(e);
  return rsa;
}

EC_KEY* ec_key(int nid) {
  EC_KEY* key = EC_KEY_new_by_curve_name(nid);
  EC_KEY_generate_key(key);
  return key;
}

// --- one-chunk signatures through the interface ------------------------------------

TEST_F(SigningFront, SignsWholeInputsThroughTheSessionInterfaceAlone) {
  const Bytes reference{0xEA, 0xFC, 0xFC, 0xEE, 7};
  const Bytes ec_reference{0xEA, 0xFC, 0xFC, 0xEE, 8};
  RSA* rsa = rsa_key(2048);
  EC_KEY* ec = ec_key(NID_X9_62_prime256v1);
  session->hold(reference, rsa);
  session->hold(ec_reference, ec);
  auto key = std::make_shared<const ReferenceKey>(reference);

  const Bytes digest(32, 0x5A);
  auto pair = block_on(generate_ecdsa_signature(session, std::make_shared<const ReferenceKey>(ec_reference), digest));
  ASSERT_TRUE(pair);
  ASSERT_TRUE(*pair) << pair->error().to_string();
  ECDSA_SIG* sig = ECDSA_SIG_new();
  ECDSA_SIG_set0(sig, BN_bin2bn((*pair)->first.data(), static_cast<int>((*pair)->first.size()), nullptr),
                 BN_bin2bn((*pair)->second.data(), static_cast<int>((*pair)->second.size()), nullptr));
  EXPECT_EQ(ECDSA_do_verify(digest.data(), static_cast<int>(digest.size()), sig, ec), 1);
  ECDSA_SIG_free(sig);

  const Bytes digest_info{0x30, 0x31, 0x30, 0x0d, 1, 2, 3};
  auto signature = block_on(generate_rsa_pkcs_no_digest_signature(session, key, digest_info));
  ASSERT_TRUE(signature);
  ASSERT_TRUE(*signature) << signature->error().to_string();
  Bytes recovered(static_cast<std::size_t>(RSA_size(rsa)));
  const int length = RSA_public_decrypt(static_cast<int>((*signature)->size()), (*signature)->data(), recovered.data(),
                                        rsa, RSA_PKCS1_PADDING);
  ASSERT_GT(length, 0);
  recovered.resize(static_cast<std::size_t>(length));
  EXPECT_EQ(recovered, digest_info);
}

TEST_F(SigningFront, AOneChunkFailureKeepsItsCauseAndAnEmptyAnswerIsNoSignature) {
  const Bytes rsa_reference{1};
  const Bytes ec_reference{2};
  session->hold(rsa_reference, rsa_key(1024));
  session->hold(ec_reference, ec_key(NID_X9_62_prime256v1));
  const std::string cause = core::CommonDeviceError(core::CommonDeviceError::Disconnected).to_string();
  struct Case {
    Answer answer;
    std::string text;
  };
  const Case cases[] = {
      {Answer::FailAtSetUp, cause},
      {Answer::FailInStream, cause},
      {Answer::Empty, "The signature was unable to be completed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " " + std::to_string(static_cast<int>(c.answer)));
    session->answer = c.answer;
    auto pair =
        block_on(generate_ecdsa_signature(session, std::make_shared<const ReferenceKey>(ec_reference), Bytes(32, 1)));
    ASSERT_TRUE(pair);
    ASSERT_FALSE(*pair);
    EXPECT_THAT(pair->error().to_string(), HasSubstr(c.text));
    auto signature = block_on(generate_rsa_pkcs_no_digest_signature(
        session, std::make_shared<const ReferenceKey>(rsa_reference), Bytes(35, 1)));
    ASSERT_TRUE(signature);
    ASSERT_FALSE(*signature);
    EXPECT_THAT(signature->error().to_string(), HasSubstr(c.text));
  }
}

}  // namespace
}  // namespace quillon::engine
