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
#include "core/public_half.hpp"
#include "core/rsa_pkcs_errors.hpp"
#include "core/session/crypto_families.hpp"
#include "core/session/search_families.hpp"
#include "engine/host/host_function_list.hpp"
#include "engine/host_key_record.hpp"
#include "engine/hsm_key_getter.hpp"
#include "engine/runtime/event_loop.hpp"
#include "engine/sign_front.hpp"
#include "engine/signature_generator.hpp"
#include "engine/verified_signature.hpp"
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

// Holds software keys under references (as one HSM would) and signs with
// them; every streaming operation aborts, so a test that passes never took a
// stream.
class InterfaceOnlySession final : public core::FindKeys,
                                   public core::BindPublicHalf,
                                   public core::EcdsaSignVerify,
                                   public core::RsaPkcsSignVerify {
 public:
  ~InterfaceOnlySession() override {
    for (auto& [reference, held] : keys_) release(held);
  }
  // The session owns the key; a key held under the reference before is gone,
  // as one deleted on the HSM whose handle another key took.
  void hold(const Bytes& reference, RSA* rsa) {
    release(keys_[key_of(reference)]);
    keys_[key_of(reference)].rsa = rsa;
  }
  void hold(const Bytes& reference, EC_KEY* ec) {
    release(keys_[key_of(reference)]);
    keys_[key_of(reference)].ec = ec;
  }

  int searches = 0;
  int binds = 0;
  Answer answer = Answer::Sign;
  // The attributes the binding reads leave these kinds out.
  std::vector<core::AttributeKind> withheld;

  core::AsyncResult<core::BoxedKey, core::FindKeysError> find_key_by_private_number(core::Bytes private_number,
                                                                                    std::uint8_t) override {
    ++searches;
    if (!keys_.contains(key_of(private_number))) co_return core::BoxedKey();
    co_return std::make_unique<ReferenceKey>(std::move(private_number));
  }
  // The provider's binding on one HSM: the half read from the key's
  // attributes and compared as the provider does.
  core::AsyncResult<core::BoundKey, core::GetObjectAttributesError> bind_public_half(const core::Key& key,
                                                                                     core::PublicHalf half) override {
    ++binds;
    core::BoundKey bound;
    core::PublicHalfCheck check{"hsm", core::PublicHalfOutcome::Unreadable, {}};
    const auto attributes = attributes_of(held_for(key));
    auto read = core::public_half_from_attributes(attributes, core::public_half_key_type(half));
    if (!read) {
      check.detail = read.error();
    } else if (auto difference = core::public_half_difference(half, *read)) {
      check.outcome = core::PublicHalfOutcome::Differs;
      check.detail = *difference;
    } else {
      check.outcome = core::PublicHalfOutcome::Matches;
      bound.key = key.clone_box();
      bound.public_half = std::move(*read);
    }
    bound.checks.push_back(std::move(check));
    co_return bound;
  }
  // The HSM that made a signature not verifying is left out; the others
  // hold the key as `others_hold_key` says.
  core::Async<core::UnverifiedSigner> drop_unverified_signer(const core::Key&) override {
    ++dropped;
    co_return core::UnverifiedSigner{"hsm-" + std::to_string(dropped), others_hold_key, "hsm-2: the EC point differs"};
  }
  int dropped = 0;
  bool others_hold_key = true;
  // How many of the next signatures come back with a bit flipped.
  int wrong_signatures = 0;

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
    Bytes r = bn_bytes(ECDSA_SIG_get0_r(sig));
    if (wrong_signatures > 0 && wrong_signatures--) r.back() ^= 1;
    auto signature = std::make_unique<Signature>(std::move(r), bn_bytes(ECDSA_SIG_get0_s(sig)));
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
    if (wrong_signatures > 0 && wrong_signatures--) signature.back() ^= 1;
    co_return signature;
  }

  // Never used by the signing front.
  std::expected<std::unique_ptr<core::FindKeysBuilder>, core::FindKeysBuilderError> create_find_keys_builder()
      override {
    std::abort();
  }
  core::AsyncResult<core::BoxedKey, core::FindKeysError> find_key_by_reference(core::Bytes) override { std::abort(); }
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
  static void release(Held& held) {
    RSA_free(held.rsa);
    EC_KEY_free(held.ec);
    held = Held{};
  }
  // As the HSM gives them: the key type, the public parts, the point in its
  // DER wrapping.
  std::vector<core::ReadAttribute> attributes_of(const Held& held) const {
    std::vector<core::ReadAttribute> read;
    auto add = [&](core::ReadAttribute attribute) {
      if (std::ranges::find(withheld, attribute.kind()) == withheld.end()) read.push_back(std::move(attribute));
    };
    add(core::ReadAttribute::Token(true));
    add(core::ReadAttribute::KeyType(held.rsa != nullptr ? core::KeyType::Rsa : core::KeyType::Ec));
    if (held.rsa != nullptr) {
      add(core::ReadAttribute::Modulus(core::BigEndianUnsignedBigInteger(bn_bytes(RSA_get0_n(held.rsa)))));
      add(core::ReadAttribute::PublicExponent(core::BigEndianUnsignedBigInteger(bn_bytes(RSA_get0_e(held.rsa)))));
    } else {
      unsigned char* params = nullptr;
      const int length = i2d_ECPKParameters(EC_KEY_get0_group(held.ec), &params);
      add(core::ReadAttribute::EcParams(Bytes(params, params + length)));
      OPENSSL_free(params);
      const Bytes point = uncompressed_point(held.ec);
      Bytes der{0x04, static_cast<std::uint8_t>(point.size())};
      der.insert(der.end(), point.begin(), point.end());
      add(core::ReadAttribute::EcPoint(std::move(der)));
    }
    return read;
  }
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

// --- a signature that does not verify ------------------------------------------------

// The session is told of each signature that did not verify; the call signs
// once more only while another HSM is seen to hold the key, and a second
// signature that does not verify ends it. The reasons name the key and the
// HSMs, and the key's cache entry goes, so that the next call looks it up.
TEST_F(SigningFront, ASignatureThatDoesNotVerifyIsMadeOnceMoreElsewhereOrRefusedNamingTheHsms) {
  const Bytes reference{0, 0, 0, 0, 0, 0, 3, 0};
  auto cache = std::make_shared<KeyCache>();
  auto entry = cache->insert(reference, std::make_shared<const ReferenceKey>(reference),
                             core::RsaPublicHalf{{0xC5, 1, 7}, {1, 0, 1}});
  const HsmPrivateKey key{entry->key, entry, cache};

  auto first = block_on(after_unverified_signature(session, key, ""));
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->sign_again);
  EXPECT_EQ(first->hsm, "HSM hsm-1");
  EXPECT_NE(cache->find(reference), nullptr) << "the key still signs on the other HSMs";
  auto second = block_on(after_unverified_signature(session, key, first->hsm));
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->sign_again);
  EXPECT_EQ(second->reason,
            "The signatures of key 768 that HSM hsm-1 and HSM hsm-2 made do not verify against the host key's public "
            "key, so none is returned");
  EXPECT_EQ(cache->find(reference), nullptr);
  EXPECT_EQ(session->dropped, 2);

  session->others_hold_key = false;
  auto alone = block_on(after_unverified_signature(session, key, ""));
  ASSERT_TRUE(alone);
  EXPECT_FALSE(alone->sign_again);
  EXPECT_EQ(alone->reason,
            "The signature of key 768 that HSM hsm-3 made does not verify against the host key's public key, so it is "
            "not returned, and no other HSM is seen to hold that key (hsm-2: the EC point differs)");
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

// A copy of `number` whose last byte differs.
BIGNUM* last_byte_flipped(const BIGNUM* number) {
  Bytes bytes = bn_bytes(number);
  bytes.back() ^= 0x01;
  return BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr);
}

BIGNUM* word(BN_ULONG value) {
  BIGNUM* number = BN_new();
  BN_set_word(number, value);
  return number;
}

// Each public half that is not the HSM key's is refused, near misses too,
// both when the key is cached from a matching use (the cached half and the
// host's are compared in memory) and when it is looked up afresh (the
// binding compares). A refused use drops the cached entry, so the matching
// use after it searches again; a matching use after a matching use asks
// nothing.
TEST_F(SigningFront, AnRsaHostKeyIsItsHsmKeyOnlyWithTheHsmKeysModulusAndExponent) {
  const Bytes first{0xEA, 0xFC, 0xFC, 0xEE, 1};
  const Bytes second{0xEA, 0xFC, 0xFC, 0xEE, 2};
  RSA* first_key = rsa_key(2048);
  RSA* second_key = rsa_key(2048);
  session->hold(first, first_key);
  session->hold(second, second_key);
  BIGNUM* near_modulus = last_byte_flipped(RSA_get0_n(first_key));
  BIGNUM* three = word(3);
  BIGNUM* near_exponent = word(RSA_F4 + 2);
  BIGNUM* longer_exponent = word((1UL << 24) | RSA_F4);
  auto cache = std::make_shared<KeyCache>();
  auto use = [&](const Bytes& reference, const BIGNUM* n, const BIGNUM* e) {
    RSA* host = host_rsa(reference, n, e);
    Lookup lookup = look_up(HsmKeyGetter{host_table(), session, session, cache}, host, nullptr);
    RSA_free(host);
    return lookup;
  };
  struct Case {
    const char* name;
    const BIGNUM* n;
    const BIGNUM* e;
    const char* differs;
  };
  const Case cases[] = {
      {"the second key's modulus and exponent", RSA_get0_n(second_key), RSA_get0_e(second_key),
       "the RSA modulus differs"},
      {"a modulus that differs in its last byte", near_modulus, RSA_get0_e(first_key), "the RSA modulus differs"},
      {"exponent 3", RSA_get0_n(first_key), three, "the RSA public exponent differs"},
      {"an exponent that differs in its last byte", RSA_get0_n(first_key), near_exponent,
       "the RSA public exponent differs"},
      {"an exponent with the same last bytes, longer", RSA_get0_n(first_key), longer_exponent,
       "the RSA public exponent differs"},
  };
  int searches = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The matching key file: cached by its first use, found again after a
    // refusal dropped the entry.
    const Lookup matching = use(first, RSA_get0_n(first_key), RSA_get0_e(first_key));
    EXPECT_FALSE(matching.refused) << matching.text;
    EXPECT_EQ(matching.found_reference, first);
    EXPECT_EQ(session->searches, ++searches);
    EXPECT_FALSE(use(first, RSA_get0_n(first_key), RSA_get0_e(first_key)).refused);
    EXPECT_EQ(session->searches, searches);

    const Lookup lookup = use(first, c.n, c.e);
    ASSERT_TRUE(lookup.refused);
    EXPECT_EQ(*lookup.refused, GetHsmPrivateKeyError::Kind::PublicKeyMismatch);
    EXPECT_THAT(lookup.text, HasSubstr(c.differs));
    EXPECT_EQ(lookup.err, "");
    EXPECT_EQ(session->searches, ++searches);
    EXPECT_EQ(session->binds, searches);
    EXPECT_EQ(cache->size(), 0U);
  }
  // The second reference with the first key's parts, then its own.
  const Lookup crossed = use(second, RSA_get0_n(first_key), RSA_get0_e(first_key));
  ASSERT_TRUE(crossed.refused);
  EXPECT_THAT(crossed.text, HasSubstr("the RSA modulus differs"));
  EXPECT_FALSE(use(second, RSA_get0_n(second_key), RSA_get0_e(second_key)).refused);
  EXPECT_FALSE(use(first, RSA_get0_n(first_key), RSA_get0_e(first_key)).refused);
  EXPECT_EQ(cache->size(), 2U);
  for (BIGNUM* number : {near_modulus, three, near_exponent, longer_exponent}) BN_free(number);
}

// The point of `key` negated: the same X, the other Y.
EC_KEY* negated(const EC_KEY* key) {
  EC_KEY* copy = EC_KEY_new_by_curve_name(EC_GROUP_get_curve_name(EC_KEY_get0_group(key)));
  EC_POINT* point = EC_POINT_dup(EC_KEY_get0_public_key(key), EC_KEY_get0_group(key));
  EC_POINT_invert(EC_KEY_get0_group(key), point, nullptr);
  EC_KEY_set_public_key(copy, point);
  EC_POINT_free(point);
  return copy;
}

TEST_F(SigningFront, AnEcHostKeyIsItsHsmKeyOnlyOnTheHsmKeysCurveWithItsPoint) {
  const Bytes first{0xEA, 0xFC, 0xFC, 0xEE, 1};
  const Bytes second{0xEA, 0xFC, 0xFC, 0xEE, 2};
  EC_KEY* first_key = ec_key(NID_X9_62_prime256v1);
  EC_KEY* second_key = ec_key(NID_X9_62_prime256v1);
  EC_KEY* other_curve = ec_key(NID_secp384r1);
  EC_KEY* minus_first = negated(first_key);
  session->hold(first, first_key);
  session->hold(second, second_key);
  auto cache = std::make_shared<KeyCache>();
  auto use = [&](const Bytes& reference, const EC_KEY* public_half, int nid, point_conversion_form_t form) {
    EC_KEY* host = host_ec(reference, public_half, nid);
    EC_KEY_set_conv_form(host, form);
    Lookup lookup = look_up(HsmKeyGetter{host_table(), session, session, cache}, nullptr, host);
    EC_KEY_free(host);
    return lookup;
  };
  struct Case {
    const char* name;
    const EC_KEY* public_half;
    int nid;
    point_conversion_form_t form;
    const char* differs;  // nullptr: the key matches
  };
  const Case cases[] = {
      // A host keeps a key read from a compressed point in that form.
      {"its own point, compressed", first_key, NID_X9_62_prime256v1, POINT_CONVERSION_COMPRESSED, nullptr},
      {"its own point, hybrid", first_key, NID_X9_62_prime256v1, POINT_CONVERSION_HYBRID, nullptr},
      {"the second key's point", second_key, NID_X9_62_prime256v1, POINT_CONVERSION_UNCOMPRESSED,
       "the EC point differs"},
      {"the second key's point, compressed", second_key, NID_X9_62_prime256v1, POINT_CONVERSION_COMPRESSED,
       "the EC point differs"},
      {"the negated point", minus_first, NID_X9_62_prime256v1, POINT_CONVERSION_UNCOMPRESSED, "the EC point differs"},
      {"the negated point, compressed", minus_first, NID_X9_62_prime256v1, POINT_CONVERSION_COMPRESSED,
       "the EC point differs"},
      {"the negated point, hybrid", minus_first, NID_X9_62_prime256v1, POINT_CONVERSION_HYBRID, "the EC point differs"},
      {"another curve", other_curve, NID_secp384r1, POINT_CONVERSION_UNCOMPRESSED, "the EC curve differs"},
      {"no point", nullptr, NID_X9_62_prime256v1, POINT_CONVERSION_UNCOMPRESSED, "the host key has none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cached first by the matching file, so that the case meets the entry.
    const Lookup matching = use(first, first_key, NID_X9_62_prime256v1, POINT_CONVERSION_UNCOMPRESSED);
    EXPECT_FALSE(matching.refused) << matching.text;
    const int searches = session->searches;
    const Lookup lookup = use(first, c.public_half, c.nid, c.form);
    if (c.differs == nullptr) {
      EXPECT_FALSE(lookup.refused) << lookup.text;
      EXPECT_EQ(lookup.found_reference, first);
      EXPECT_EQ(session->searches, searches);
    } else {
      ASSERT_TRUE(lookup.refused);
      EXPECT_EQ(*lookup.refused, GetHsmPrivateKeyError::Kind::PublicKeyMismatch);
      EXPECT_THAT(lookup.text, HasSubstr(c.differs));
      EXPECT_EQ(lookup.err, "");
      // The entry went, and the HSM key was looked up again.
      EXPECT_EQ(session->searches, searches + 1);
      EXPECT_EQ(cache->size(), 0U);
    }
  }
  const Lookup crossed = use(second, first_key, NID_X9_62_prime256v1, POINT_CONVERSION_UNCOMPRESSED);
  ASSERT_TRUE(crossed.refused);
  EXPECT_THAT(crossed.text, HasSubstr("the EC point differs"));
  EXPECT_FALSE(use(second, second_key, NID_X9_62_prime256v1, POINT_CONVERSION_UNCOMPRESSED).refused);
  EC_KEY_free(minus_first);
  EC_KEY_free(other_curve);
}

// A key deleted and another put under its reference: the new key's file
// signs with it at once, though the old key is cached, and the old key's file
// is refused from then on; neither is signed for with the other's key.
TEST_F(SigningFront, AKeyReplacedUnderItsReferenceSignsForItsNewFileOnly) {
  const Bytes reference{0xEA, 0xFC, 0xFC, 0xEE, 9};
  RSA* old_key = rsa_key(1024);
  RSA* new_key = rsa_key(1024);
  RSA* old_file = host_rsa(reference, RSA_get0_n(old_key), RSA_get0_e(old_key));
  RSA* new_file = host_rsa(reference, RSA_get0_n(new_key), RSA_get0_e(new_key));
  auto cache = std::make_shared<KeyCache>();
  const Bytes digest_info{0x30, 0x31, 0x30, 0x0d, 4, 5, 6};
  auto signs_for = [&](RSA* file, const RSA* verifier) {
    auto found = block_on(get_hsm_rsa_private_key(HsmKeyGetter{host_table(), session, session, cache}, file));
    if (!found || !*found) return false;
    auto signature = block_on(generate_rsa_pkcs_no_digest_signature(session, (*found)->key, digest_info));
    if (!signature || !*signature) return false;
    Bytes recovered(static_cast<std::size_t>(RSA_size(verifier)));
    const int length = RSA_public_decrypt(static_cast<int>((*signature)->size()), (*signature)->data(),
                                          recovered.data(), const_cast<RSA*>(verifier), RSA_PKCS1_PADDING);
    return length == static_cast<int>(digest_info.size()) &&
           std::equal(digest_info.begin(), digest_info.end(), recovered.begin());
  };
  session->hold(reference, RSAPrivateKey_dup(old_key));
  ASSERT_TRUE(signs_for(old_file, old_key));
  session->hold(reference, RSAPrivateKey_dup(new_key));
  EXPECT_TRUE(signs_for(new_file, new_key));
  EXPECT_EQ(session->searches, 2);
  EXPECT_FALSE(signs_for(old_file, old_key));
  EXPECT_TRUE(signs_for(new_file, new_key));
  EXPECT_TRUE(signs_for(new_file, new_key));
  // The old file's refusal dropped the entry; the new file's next use entered
  // it again, and its use after that asked nothing.
  EXPECT_EQ(session->searches, 4);
  for (RSA* rsa : {old_key, new_key, old_file, new_file}) RSA_free(rsa);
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
  EXPECT_EQ(*lookup.refused, GetHsmPrivateKeyError::Kind::PublicKeyMismatch);
  EXPECT_THAT(lookup.text, HasSubstr("the HSM key is no RSA key"));

  EC_KEY* other = ec_key(NID_X9_62_prime256v1);
  EC_KEY* mismatching = host_ec(reference, other, NID_X9_62_prime256v1);
  for (int use = 0; use < 2; ++use) {
    lookup = look_up(HsmKeyGetter{host_table(), session, session, nullptr}, nullptr, mismatching);
    ASSERT_TRUE(lookup.refused);
    EXPECT_EQ(*lookup.refused, GetHsmPrivateKeyError::Kind::PublicKeyMismatch);
  }
  EXPECT_EQ(session->binds, 4);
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
  int binds = 0;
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
    EXPECT_EQ(session->binds, ++binds);
    EXPECT_EQ(cache->size(), 0U);
  }
  session->withheld.clear();
  EXPECT_FALSE(look_up(HsmKeyGetter{host_table(), session, session, cache}, rsa_host, nullptr).refused);
  EXPECT_FALSE(look_up(HsmKeyGetter{host_table(), session, session, cache}, nullptr, ec_host).refused);
  EXPECT_EQ(cache->size(), 2U);
  EC_KEY_free(ec_host);
  RSA_free(rsa_host);
}

// --- a host key object's record of the key it matched ------------------------------

// A host key object that took the engine's method is compared with its cached
// key once: its next uses take the entry it matched without reading its
// numbers. Replacing one of its numbers, or the entry leaving the cache,
// compares it again, and a wrong half is still refused then.
TEST_F(SigningFront, AHostKeyObjectIsComparedOnceWhileItKeepsItsNumbersAndItsEntry) {
  register_host_key_records(host_table());
  const Bytes rsa_reference{0xEA, 0xFC, 0xFC, 0xEE, 0x21};
  const Bytes ec_reference{0xEA, 0xFC, 0xFC, 0xEE, 0x22};
  RSA* rsa = rsa_key(1024);
  RSA* other_rsa = rsa_key(1024);
  EC_KEY* ec = ec_key(NID_X9_62_prime256v1);
  session->hold(rsa_reference, RSAPrivateKey_dup(rsa));
  session->hold(ec_reference, EC_KEY_dup(ec));
  RSA* rsa_host = host_rsa(rsa_reference, RSA_get0_n(rsa), RSA_get0_e(rsa));
  give_host_key_record(rsa_host);
  // The EC key takes a method whose init makes the record, as the engine's does.
  EC_KEY_METHOD* method = EC_KEY_METHOD_new(EC_KEY_get_default_method());
  set_ec_key_record_entries(*host_table(), method, EC_KEY_get_default_method());
  EC_KEY* ec_host = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
  ASSERT_EQ(EC_KEY_set_method(ec_host, method), 1);
  EC_KEY_set_public_key(ec_host, EC_KEY_get0_public_key(ec));
  BIGNUM* d = BN_bin2bn(ec_reference.data(), static_cast<int>(ec_reference.size()), nullptr);
  EC_KEY_set_private_key(ec_host, d);
  BN_free(d);
  ASSERT_NE(host_key_record(*host_table(), rsa_host), nullptr);
  ASSERT_NE(host_key_record(*host_table(), ec_host), nullptr);

  auto cache = std::make_shared<KeyCache>();
  // The comparisons of `count` uses: the engine's with a cached entry's half
  // and the session's, which compares as it binds a key found afresh.
  auto uses = [&](const RSA* r, const EC_KEY* e, int count) {
    const std::uint64_t before = host_key_comparisons() + static_cast<std::uint64_t>(session->binds);
    for (int i = 0; i < count; ++i) {
      Lookup lookup = look_up(HsmKeyGetter{host_table(), session, session, cache}, r, e);
      EXPECT_FALSE(lookup.refused) << lookup.text;
    }
    return host_key_comparisons() + static_cast<std::uint64_t>(session->binds) - before;
  };
  EXPECT_EQ(uses(rsa_host, nullptr, 1), 1U);
  EXPECT_EQ(uses(nullptr, ec_host, 1), 1U);
  EXPECT_EQ(uses(rsa_host, nullptr, 4), 0U);
  EXPECT_EQ(uses(nullptr, ec_host, 4), 0U);
  EXPECT_EQ(session->searches, 2);

  // A new modulus (the host's RSA_set0_key): compared afresh, and refused.
  RSA_set0_key(rsa_host, BN_dup(RSA_get0_n(other_rsa)), nullptr, nullptr);
  Lookup refused = look_up(HsmKeyGetter{host_table(), session, session, cache}, rsa_host, nullptr);
  ASSERT_TRUE(refused.refused);
  EXPECT_EQ(*refused.refused, GetHsmPrivateKeyError::Kind::PublicKeyMismatch);
  RSA_set0_key(rsa_host, BN_dup(RSA_get0_n(rsa)), nullptr, nullptr);
  EXPECT_EQ(uses(rsa_host, nullptr, 1), 1U);
  EXPECT_EQ(uses(rsa_host, nullptr, 2), 0U);

  // A new point forgets the binding: the EC key is compared again.
  EC_KEY* other_ec = ec_key(NID_X9_62_prime256v1);
  EC_KEY_set_public_key(ec_host, EC_KEY_get0_public_key(other_ec));
  refused = look_up(HsmKeyGetter{host_table(), session, session, cache}, nullptr, ec_host);
  ASSERT_TRUE(refused.refused);
  EXPECT_EQ(*refused.refused, GetHsmPrivateKeyError::Kind::PublicKeyMismatch);
  EC_KEY_set_public_key(ec_host, EC_KEY_get0_public_key(ec));
  EXPECT_EQ(uses(nullptr, ec_host, 1), 1U);
  EXPECT_EQ(uses(nullptr, ec_host, 2), 0U);

  // Another cache (the engine initialised again) knows nothing of the record.
  cache = std::make_shared<KeyCache>();
  const int searches = session->searches;
  EXPECT_EQ(uses(rsa_host, nullptr, 2), 1U);
  EXPECT_EQ(session->searches, searches + 1);

  EC_KEY_free(other_ec);
  EC_KEY_free(ec_host);
  EC_KEY_METHOD_free(method);
  RSA_free(rsa_host);
  RSA_free(other_rsa);
  RSA_free(rsa);
  EC_KEY_free(ec);
}

// Many host key objects of one key (a server's workers each reading the key
// file, a host copying its key object) share the key's one cache entry: the
// key is looked up once, each object is bound to that entry, a use that
// failed through one of them (the key deleted or changed on the HSMs) drops
// it for all, so none signs with the failed key again, and the entry stays
// while any of them lives and goes once the last is freed.
TEST_F(SigningFront, TheHostKeyObjectsOfOneKeyShareItsCacheEntry) {
  constexpr int kObjects = 6;
  register_host_key_records(host_table());
  const Bytes reference{0xEA, 0xFC, 0xFC, 0xEE, 0x31};
  RSA* rsa = rsa_key(1024);
  session->hold(reference, RSAPrivateKey_dup(rsa));
  std::vector<RSA*> objects;
  for (int i = 0; i < kObjects; ++i) {
    objects.push_back(host_rsa(reference, RSA_get0_n(rsa), RSA_get0_e(rsa)));
    give_host_key_record(objects.back());
  }
  auto cache = std::make_shared<KeyCache>();
  auto bound = [&](const RSA* object) {
    return host_key_record(*host_table(), object)->bound_entry(*cache, host_key_parts(*host_table(), object));
  };
  auto use = [&](const RSA* object) {
    return block_on(get_hsm_rsa_private_key(HsmKeyGetter{host_table(), session, session, cache}, object));
  };
  auto use_all = [&] {
    for (RSA* object : objects) {
      auto found = use(object);
      ASSERT_TRUE(found && *found) << (found ? found->error().to_string() : "the runtime is down");
    }
  };

  use_all();
  EXPECT_EQ(session->searches, 1);
  EXPECT_EQ(cache->size(), 1U);
  SharedCachedKey entry = cache->find(reference);
  ASSERT_NE(entry, nullptr);
  for (RSA* object : objects) EXPECT_EQ(bound(object).get(), entry.get());

  // A signature with the key failed, through the last object: no object
  // takes the entry again, and the next use of each looks the key up anew
  // (once for them all), instead of signing with the key that failed.
  {
    auto failed = use(objects.back());
    ASSERT_TRUE(failed && *failed);
    (*failed)->invalidate();
  }
  for (RSA* object : objects) EXPECT_EQ(bound(object).get(), nullptr);
  use_all();
  EXPECT_EQ(session->searches, 2);
  SharedCachedKey renewed = cache->find(reference);
  ASSERT_NE(renewed, nullptr);
  EXPECT_NE(renewed.get(), entry.get());
  for (RSA* object : objects) EXPECT_EQ(bound(object).get(), renewed.get());
  entry.reset();
  renewed.reset();

  // Sweeps let go of what nobody holds: the entry stays while one object of
  // the key lives, and goes after the last.
  auto sweeps = [&](std::uint8_t round) {
    for (std::size_t n = 0; n < 4 * KeyCache::kSweepSlack; ++n) {
      cache->insert(Bytes{0xEA, 0xFC, 0xFC, 0xEE, round, static_cast<std::uint8_t>(n)},
                    std::make_shared<const ReferenceKey>(reference), core::RsaPublicHalf{{0xC1}, {3}});
    }
  };
  while (objects.size() > 1) {
    RSA_free(objects.back());
    objects.pop_back();
  }
  sweeps(1);
  ASSERT_NE(bound(objects.front()), nullptr);
  EXPECT_EQ(cache->find(reference).get(), bound(objects.front()).get());
  RSA_free(objects.front());
  objects.clear();
  sweeps(2);
  sweeps(3);
  EXPECT_EQ(cache->find(reference).get(), nullptr);
  RSA_free(rsa);
}

// --- the front: the key, the signature, its check and the sign-again loop ---------

// A scheme of the test's own over the front: PKCS#1 v1.5 of a fixed
// DigestInfo through the session's one-chunk sign, checked against the key's
// public half, counting what the front asks of it.
struct TestSignError {
  enum class Kind { ProviderConnection, OpenSession, GetPrivateKey, Refused, Failed, NotVerified };
  Kind kind;
  std::string text;
  static TestSignError of(Kind kind, std::string_view inner) { return {kind, std::string(inner)}; }
  static TestSignError from_lookup(const GetHsmPrivateKeyError& error) {
    return {Kind::GetPrivateKey, error.to_string()};
  }
};

struct SchemeCounts {
  int attempts = 0;
  int verified = 0;
};

class TestScheme {
 public:
  using Output = Bytes;
  using Error = TestSignError;

  TestScheme(std::shared_ptr<SchemeCounts> counts, const RSA* host, Bytes digest_info, bool refuse)
      : counts_(std::move(counts)), host_(host), digest_info_(std::move(digest_info)), refuse_(refuse) {}

  std::expected<void, Error> before_session() { return {}; }
  SharedFunctionTable table() const { return host_table(); }
  core::AsyncResult<HsmPrivateKey, GetHsmPrivateKeyError> find_key(HsmKeyGetter getter) const {
    return get_hsm_rsa_private_key(std::move(getter), host_);
  }
  std::expected<void, Error> key_found(const HsmPrivateKey&) const {
    if (refuse_) return std::unexpected(Error{Error::Kind::Refused, "refused once found"});
    return {};
  }
  core::AsyncResult<Bytes, Error> attempt(std::shared_ptr<InterfaceOnlySession> session, HsmPrivateKey key) {
    ++counts_->attempts;
    return sign(std::move(session), std::move(key), digest_info_);
  }
  bool verifies(const CachedKey& entry, const Bytes& signature) const {
    return entry.check.pkcs1_carries({}, digest_info_, signature);
  }
  Error not_verified(std::string reason) const { return {Error::Kind::NotVerified, std::move(reason)}; }
  void verified() const { ++counts_->verified; }

 private:
  static core::AsyncResult<Bytes, Error> sign(std::shared_ptr<InterfaceOnlySession> session, HsmPrivateKey key,
                                              Bytes data) {
    auto signing = session->rsa_pkcs_sign_one_chunk(*key.key, std::move(data));
    auto signed_whole = co_await std::move(signing);
    if (!signed_whole) {
      key.invalidate();
      co_return std::unexpected(Error{Error::Kind::Failed, "the HSM failed it"});
    }
    co_return std::move(*signed_whole);
  }

  std::shared_ptr<SchemeCounts> counts_;
  const RSA* host_;
  Bytes digest_info_;
  bool refuse_;
};

// Each way through the front: how often the scheme signed, what the session
// was told, what the call gave and whether the key's cache entry stayed. A
// signature handed on is one that verifies against the host key.
TEST_F(SigningFront, TheFrontHandsOnOnlyAVerifiedSignatureAndSignsAgainWhereTheKeyIsStillSeen) {
  const Bytes reference{3, 0};
  const Bytes digest_info{0x30, 0x31, 0x30, 0x0d, 7, 8, 9};
  RSA* rsa = rsa_key(1024);
  RSA* host = host_rsa(reference, RSA_get0_n(rsa), RSA_get0_e(rsa));
  RSA* stranger = host_rsa({4, 0}, RSA_get0_n(rsa), RSA_get0_e(rsa));
  using Kind = TestSignError::Kind;
  struct Case {
    const char* name;
    int wrong_signatures;
    bool others_hold_key;
    Answer answer;
    bool refuse;
    const RSA* host;
    std::optional<Kind> failure;  // none: signed
    const char* text;
    int attempts;
    int dropped;
    int verified;
    bool entry_stays;
  };
  const Case cases[] = {
      {"a signature that verifies", 0, true, Answer::Sign, false, host, std::nullopt, "", 1, 0, 1, true},
      {"one that does not, and another HSM that holds the key", 1, true, Answer::Sign, false, host, std::nullopt, "", 2,
       1, 0, true},
      {"two that do not", 2, true, Answer::Sign, false, host, Kind::NotVerified,
       "The signatures of key 768 that HSM hsm-1 and HSM hsm-2 made do not verify", 2, 2, 0, false},
      {"one that does not, and no other HSM that holds the key", 1, false, Answer::Sign, false, host, Kind::NotVerified,
       "no other HSM is seen to hold that key (hsm-2: the EC point differs)", 1, 1, 0, false},
      {"the HSM fails it", 0, true, Answer::FailAtSetUp, false, host, Kind::Failed, "the HSM failed it", 1, 0, 0,
       false},
      {"the scheme refuses the key", 0, true, Answer::Sign, true, host, Kind::Refused, "refused once found", 0, 0, 0,
       true},
      {"no HSM holds the key", 0, true, Answer::Sign, false, stranger, Kind::GetPrivateKey,
       "No private key was found with the provided attributes", 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto hsm = std::make_shared<InterfaceOnlySession>();
    hsm->hold(reference, RSAPrivateKey_dup(rsa));
    hsm->wrong_signatures = c.wrong_signatures;
    hsm->others_hold_key = c.others_hold_key;
    hsm->answer = c.answer;
    auto cache = std::make_shared<KeyCache>();
    auto counts = std::make_shared<SchemeCounts>();
    TestScheme scheme(counts, c.host, digest_info, c.refuse);
    auto signed_once = block_on(sign_with_session(hsm, cache, std::move(scheme)));
    ASSERT_TRUE(signed_once);
    if (c.failure) {
      ASSERT_FALSE(*signed_once);
      EXPECT_EQ(signed_once->error().kind, *c.failure);
      EXPECT_THAT(signed_once->error().text, HasSubstr(c.text));
    } else {
      ASSERT_TRUE(*signed_once) << signed_once->error().text;
      Bytes recovered(static_cast<std::size_t>(RSA_size(rsa)));
      const int length = RSA_public_decrypt(static_cast<int>((*signed_once)->size()), (*signed_once)->data(),
                                            recovered.data(), rsa, RSA_PKCS1_PADDING);
      ASSERT_GT(length, 0);
      recovered.resize(static_cast<std::size_t>(length));
      EXPECT_EQ(recovered, digest_info);
    }
    EXPECT_EQ(counts->attempts, c.attempts);
    EXPECT_EQ(hsm->dropped, c.dropped);
    EXPECT_EQ(counts->verified, c.verified);
    EXPECT_EQ(cache->find(reference) != nullptr, c.entry_stays);
  }
  RSA_free(stranger);
  RSA_free(host);
  RSA_free(rsa);
}

}  // namespace
}  // namespace quillon::engine
