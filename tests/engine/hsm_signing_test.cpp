// The signing front against a session that implements nothing but the
// session interfaces the front uses: the key search, the attribute read and
// the one-chunk signatures. Its "HSM keys" are software keys of this process,
// and the host keys are real OpenSSL objects seen through a function table
// over the same library, as a host's would be.
#include "core/common_errors.hpp"
#include "core/ecdsa_errors.hpp"
#include "core/ecdsa_signature.hpp"
#include "core/key.hpp"
#include "core/key_search_errors.hpp"
#include "core/rsa_pkcs_errors.hpp"
#include "core/session/crypto_families.hpp"
#include "core/session/provider_records.hpp"
#include "core/session/search_families.hpp"
#include "engine/host/host_function_list.hpp"
#include "engine/hsm_key_getter.hpp"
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

#undef ERR_put_error

// The keys are the low-level objects every host generation signs with,
// deprecated in OpenSSL 3.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace quillon::engine {
namespace {

using Bytes = std::vector<std::uint8_t>;
using ::testing::HasSubstr;

// --- the host: this process's own OpenSSL through a table ------------------------

// OpenSSL 3 has no function of this name; the table's entry is this one.
int g_errors_put = 0;
void ERR_put_error(int, int, int, const char*, int) {
  ++g_errors_put;
}

template <class F>
void* symbol_address(F function) {
  void* address;
  std::memcpy(&address, &function, sizeof address);
  return address;
}

class ThisProcess final : public SymbolSource {
 public:
  std::expected<void*, std::string> find(const char* name) const override {
    static const std::map<std::string_view, void*> symbols{
#define QUILLON_TEST_SYMBOL(number, v10, ret, name, params, args) {#name, symbol_address(&name)},
        QUILLON_HOST_FUNCTIONS(QUILLON_TEST_SYMBOL)
#undef QUILLON_TEST_SYMBOL
    };
    auto it = symbols.find(name);
    if (it == symbols.end()) return std::unexpected(std::string("no ") + name);
    return it->second;
  }
};

SharedFunctionTable host_table() {
  static const SharedFunctionTable table = get_new_function_table_v11(std::make_shared<ThisProcess>()).value();
  return table;
}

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
  void hold(const Bytes& reference, RSA* rsa) { keys_[key_of(reference)].rsa = rsa; }
  void hold(const Bytes& reference, EC_KEY* ec) { keys_[key_of(reference)].ec = ec; }

  int searches = 0;
  int attribute_reads = 0;
  Answer answer = Answer::Sign;
  // The read attributes leave these kinds out.
  std::vector<core::AttributeKind> withheld;

  core::AsyncResult<core::BoxedKey, core::FindKeysError> find_key_by_private_number(core::Bytes private_number,
                                                                                    std::uint8_t) override {
    ++searches;
    if (!keys_.contains(key_of(private_number))) co_return core::BoxedKey();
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
  const Held& held_for(const core::Key& key) const { return keys_.at(key_of(key.key_reference())); }
  // The references are held as strings: ordering byte vectors, GCC 12 at -O2
  // reads the length of their memcmp as possibly negative (a false
  // -Wstringop-overread).
  template <class Range>
  static std::string key_of(const Range& reference) {
    return std::string(reference.begin(), reference.end());
  }
  std::map<std::string, Held> keys_;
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

// --- the public half of the host key against the HSM key's --------------------------

// A host RSA key: the reference as d beside the given public parts.
RSA* host_rsa(const Bytes& reference, const BIGNUM* n, const BIGNUM* e) {
  RSA* rsa = RSA_new();
  RSA_set0_key(rsa, BN_dup(n), BN_dup(e), BN_bin2bn(reference.data(), static_cast<int>(reference.size()), nullptr));
  return rsa;
}

// A host EC key: the reference as the private value beside the public point
// of `public_half` (none when it is null), on its curve.
EC_KEY* host_ec(const Bytes& reference, const EC_KEY* public_half, int nid) {
  EC_KEY* key = EC_KEY_new_by_curve_name(nid);
  if (public_half != nullptr) EC_KEY_set_public_key(key, EC_KEY_get0_public_key(public_half));
  BIGNUM* d = BN_bin2bn(reference.data(), static_cast<int>(reference.size()), nullptr);
  EC_KEY_set_private_key(key, d);
  BN_free(d);
  return key;
}

struct Lookup {
  std::optional<GetHsmPrivateKeyError::Kind> refused;
  std::string text;
  std::string err;
  Bytes found_reference;
};

// The callback that asked tells a refusal on standard error, once per text;
// the look-up itself writes nothing there, or each refusal would be told twice.
Lookup look_up(HsmKeyGetter getter, const RSA* rsa, const EC_KEY* ec) {
  ::testing::internal::CaptureStderr();
  auto found = rsa != nullptr ? block_on(get_hsm_rsa_private_key(std::move(getter), rsa))
                              : block_on(get_hsm_ec_private_key(std::move(getter), ec));
  Lookup lookup;
  lookup.err = ::testing::internal::GetCapturedStderr();
  if (!found) {
    lookup.refused = GetHsmPrivateKeyError::Kind::FindKeyFailed;
    lookup.text = "the runtime is down";
  } else if (!*found) {
    lookup.refused = found->error().kind;
    lookup.text = found->error().to_string();
  } else {
    auto reference = (*found)->key->key_reference();
    lookup.found_reference.assign(reference.begin(), reference.end());
  }
  return lookup;
}

TEST_F(SigningFront, AnRsaHostKeyIsItsHsmKeyOnlyWithTheHsmKeysModulusAndExponent) {
  const Bytes first{0xEA, 0xFC, 0xFC, 0xEE, 1};
  const Bytes second{0xEA, 0xFC, 0xFC, 0xEE, 2};
  RSA* first_key = rsa_key(2048);
  RSA* second_key = rsa_key(2048);
  session->hold(first, first_key);
  session->hold(second, second_key);
  BIGNUM* three = BN_new();
  BN_set_word(three, 3);
  auto cache = std::make_shared<KeyCache>();
  struct Case {
    const char* name;
    const Bytes& reference;
    const BIGNUM* n;
    const BIGNUM* e;
    const char* differs;  // nullptr: the key matches
    int searches;         // in total, once the case has run
    int reads;
  };
  const Case cases[] = {
      {"first key, its own parts", first, RSA_get0_n(first_key), RSA_get0_e(first_key), nullptr, 1, 1},
      {"first key again: nothing more asked", first, RSA_get0_n(first_key), RSA_get0_e(first_key), nullptr, 1, 1},
      {"first reference, second key's parts, cached", first, RSA_get0_n(second_key), RSA_get0_e(second_key),
       "the RSA modulus differs", 1, 1},
      {"first reference, another exponent, cached", first, RSA_get0_n(first_key), three,
       "the RSA public exponent differs", 1, 1},
      {"second reference, first key's parts, first use", second, RSA_get0_n(first_key), RSA_get0_e(first_key),
       "the RSA modulus differs", 2, 2},
      {"second key, its own parts", second, RSA_get0_n(second_key), RSA_get0_e(second_key), nullptr, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RSA* host = host_rsa(c.reference, c.n, c.e);
    const Lookup lookup = look_up(HsmKeyGetter{host_table(), session, session, cache}, host, nullptr);
    RSA_free(host);
    if (c.differs == nullptr) {
      EXPECT_FALSE(lookup.refused) << lookup.text;
      EXPECT_EQ(lookup.found_reference, c.reference);
      EXPECT_EQ(lookup.err, "");
    } else {
      ASSERT_TRUE(lookup.refused);
      EXPECT_EQ(*lookup.refused, GetHsmPrivateKeyError::Kind::PublicKeyMismatch);
      EXPECT_THAT(lookup.text, HasSubstr(c.differs));
      EXPECT_EQ(lookup.err, "");
    }
    EXPECT_EQ(session->searches, c.searches);
    EXPECT_EQ(session->attribute_reads, c.reads);
  }
  EXPECT_EQ(cache->size(), 2U);
  BN_free(three);
}

TEST_F(SigningFront, AnEcHostKeyIsItsHsmKeyOnlyOnTheHsmKeysCurveWithItsPoint) {
  const Bytes first{0xEA, 0xFC, 0xFC, 0xEE, 1};
  const Bytes second{0xEA, 0xFC, 0xFC, 0xEE, 2};
  EC_KEY* first_key = ec_key(NID_X9_62_prime256v1);
  EC_KEY* second_key = ec_key(NID_X9_62_prime256v1);
  EC_KEY* other_curve = ec_key(NID_secp384r1);
  session->hold(first, first_key);
  session->hold(second, second_key);
  auto cache = std::make_shared<KeyCache>();
  struct Case {
    const char* name;
    const Bytes& reference;
    const EC_KEY* public_half;
    int nid;
    bool compressed;
    const char* differs;
  };
  const Case cases[] = {
      {"its own point", first, first_key, NID_X9_62_prime256v1, false, nullptr},
      // A host keeps a key read from a compressed point in that form.
      {"its own point, compressed", first, first_key, NID_X9_62_prime256v1, true, nullptr},
      {"the second key's point", first, second_key, NID_X9_62_prime256v1, false, "the EC point differs"},
      {"the second key's point, compressed", first, second_key, NID_X9_62_prime256v1, true, "the EC point differs"},
      {"another curve", first, other_curve, NID_secp384r1, false, "the EC curve differs"},
      {"no point", first, nullptr, NID_X9_62_prime256v1, false, "the host key has none"},
      {"first key's point for the second reference", second, first_key, NID_X9_62_prime256v1, false,
       "the EC point differs"},
      {"the second key, its own point", second, second_key, NID_X9_62_prime256v1, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EC_KEY* host = host_ec(c.reference, c.public_half, c.nid);
    if (c.compressed) EC_KEY_set_conv_form(host, POINT_CONVERSION_COMPRESSED);
    const Lookup lookup = look_up(HsmKeyGetter{host_table(), session, session, cache}, nullptr, host);
    EC_KEY_free(host);
    if (c.differs == nullptr) {
      EXPECT_FALSE(lookup.refused) << lookup.text;
      EXPECT_EQ(lookup.found_reference, c.reference);
    } else {
      ASSERT_TRUE(lookup.refused);
      EXPECT_EQ(*lookup.refused, GetHsmPrivateKeyError::Kind::PublicKeyMismatch);
      EXPECT_THAT(lookup.text, HasSubstr(c.differs));
      EXPECT_EQ(lookup.err, "");
    }
  }
  // Each reference was searched and read once, whatever came later.
  EXPECT_EQ(session->searches, 2);
  EXPECT_EQ(session->attribute_reads, 2);
  EC_KEY_free(other_curve);
}

// A cached key of one kind is no key for a host key of the other kind with
// the same private number; without a cache every use is checked as well.
TEST_F(SigningFront, TheCheckHoldsAcrossKeyKindsAndWithoutACache) {
  const Bytes reference{0xEA, 0xFC, 0xFC, 0xEE, 3};
  EC_KEY* hsm_key = ec_key(NID_X9_62_prime256v1);
  session->hold(reference, hsm_key);
  RSA* unrelated = rsa_key(1024);
  auto cache = std::make_shared<KeyCache>();
  EC_KEY* host = host_ec(reference, hsm_key, NID_X9_62_prime256v1);
  EXPECT_FALSE(look_up(HsmKeyGetter{host_table(), session, session, cache}, nullptr, host).refused);
  RSA* rsa_host = host_rsa(reference, RSA_get0_n(unrelated), RSA_get0_e(unrelated));
  Lookup lookup = look_up(HsmKeyGetter{host_table(), session, session, cache}, rsa_host, nullptr);
  ASSERT_TRUE(lookup.refused);
  EXPECT_THAT(lookup.text, HasSubstr("the HSM key is no RSA key"));

  EC_KEY* other = ec_key(NID_X9_62_prime256v1);
  EC_KEY* mismatching = host_ec(reference, other, NID_X9_62_prime256v1);
  for (int use = 0; use < 2; ++use) {
    lookup = look_up(HsmKeyGetter{host_table(), session, session, nullptr}, nullptr, mismatching);
    ASSERT_TRUE(lookup.refused);
    EXPECT_EQ(*lookup.refused, GetHsmPrivateKeyError::Kind::PublicKeyMismatch);
  }
  EXPECT_EQ(session->attribute_reads, 3);
  EC_KEY_free(mismatching);
  EC_KEY_free(other);
  RSA_free(rsa_host);
  RSA_free(unrelated);
  EC_KEY_free(host);
}

// Without the HSM key's public half nothing can be compared: the key is
// refused, and not cached, so the next use asks again.
TEST_F(SigningFront, AnHsmKeyWhosePublicHalfIsNotGivenIsRefusedAndNotCached) {
  const Bytes rsa_reference{0xEA, 0xFC, 0xFC, 0xEE, 4};
  const Bytes ec_reference{0xEA, 0xFC, 0xFC, 0xEE, 5};
  RSA* rsa = rsa_key(1024);
  EC_KEY* ec = ec_key(NID_X9_62_prime256v1);
  session->hold(rsa_reference, rsa);
  session->hold(ec_reference, ec);
  auto cache = std::make_shared<KeyCache>();
  struct Case {
    core::AttributeKind withheld;
    const char* missing;
  };
  const Case cases[] = {
      {core::AttributeKind::Modulus, "no RSA modulus"},
      {core::AttributeKind::PublicExponent, "no RSA public exponent"},
      {core::AttributeKind::EcParams, "no EC parameters"},
      {core::AttributeKind::EcPoint, "no EC point"},
  };
  RSA* rsa_host = host_rsa(rsa_reference, RSA_get0_n(rsa), RSA_get0_e(rsa));
  EC_KEY* ec_host = host_ec(ec_reference, ec, NID_X9_62_prime256v1);
  int reads = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.missing);
    session->withheld = {c.withheld};
    const bool is_rsa = c.withheld == core::AttributeKind::Modulus || c.withheld == core::AttributeKind::PublicExponent;
    const Lookup lookup = look_up(HsmKeyGetter{host_table(), session, session, cache}, is_rsa ? rsa_host : nullptr,
                                  is_rsa ? nullptr : ec_host);
    ASSERT_TRUE(lookup.refused);
    EXPECT_EQ(*lookup.refused, GetHsmPrivateKeyError::Kind::PublicKeyUnavailable);
    EXPECT_THAT(lookup.text, HasSubstr(c.missing));
    EXPECT_EQ(lookup.err, "");
    EXPECT_EQ(session->attribute_reads, ++reads);
    EXPECT_EQ(cache->size(), 0U);
  }
  session->withheld.clear();
  EXPECT_FALSE(look_up(HsmKeyGetter{host_table(), session, session, cache}, rsa_host, nullptr).refused);
  EXPECT_FALSE(look_up(HsmKeyGetter{host_table(), session, session, cache}, nullptr, ec_host).refused);
  EXPECT_EQ(cache->size(), 2U);
  EC_KEY_free(ec_host);
  RSA_free(rsa_host);
}

}  // namespace
}  // namespace quillon::engine
