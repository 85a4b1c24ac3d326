// Key material against the simulated HSM, checked with the system OpenSSL as
// the oracle: import of secret, private and public keys, wrap and unwrap in
// every simulated mechanism, private-key export, SP 800-108 and ECDH
// derivation, and EC point multiplication.
#include "support/openssl/ec_curve.hpp"
#include "tests/common/pattern.hpp"
#include "tests/integration/oracle.hpp"
#include "tests/integration/simulated_cluster.hpp"
#include "wire/key_mgmt/aes_key_unwrap.hpp"
#include "wire/key_mgmt/key_derivation.hpp"
#include "wire/key_mgmt/key_generation.hpp"
#include "wire/key_mgmt/key_import.hpp"
#include "wire/key_mgmt/key_info.hpp"
#include "wire/key_mgmt/private_key_export.hpp"
#include "wire/key_mgmt/wrap_unwrap.hpp"

#include <gtest/gtest.h>

namespace quillon::integration {
namespace {

using core::Attribute;
using Bytes = std::vector<std::uint8_t>;
using wire::wrap_key::WrapKeyMechanism;

// Shared by the requests in these tests, so handles made by one request are used by later ones
// under the same session number.
constexpr std::uint32_t kKeyMaterialRoundTripSession = 5;
// Eight 0xA6 bytes are the standard initial value of AES key wrap. The PKCS#5 and no-padding
// unwrap requests below take the same value as the integer 0xA6A6A6A6A6A6A6A6. Since the bytes are
// all equal, byte order cannot make the two forms differ.
const Bytes kDefaultIv(8, 0xA6);

using ::quillon::testing::pattern;

// Builds the base attributes first and appends `extra` after them, so a caller adds usages such as
// Wrap or Derive without restating the rest. Extractable is part of the base because `revealed`
// reads a key back by wrapping it out of the HSM.
std::vector<Attribute> secret_template(core::KeyType type, std::vector<Attribute> extra = {}) {
  std::vector<Attribute> out{Attribute::ObjectClass(core::ObjectClass::SecretKey), Attribute::KeyType(type),
                             Attribute::Token(true), Attribute::Extractable(true)};
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

// Gives the CBC unwrap test a blob the HSM had no part in making. The key and IV go to OpenSSL as
// bare pointers, so the caller must supply 32 and 16 bytes. With padding off, the data length must
// be a multiple of 16.
Bytes aes_cbc_encrypt(const Bytes& key, const Bytes& iv, const Bytes& data) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes out(data.size() + 16);
  int length = 0, final_length = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(), iv.data());
  // Padding is a setting of the initialised context, so this follows the init call. Left on, it
  // would turn the 16-byte target key into 32 bytes of ciphertext, which an unwrap without padding
  // would take for a 32-byte key.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_EncryptUpdate(ctx, out.data(), &length, data.data(), static_cast<int>(data.size()));
  EVP_EncryptFinal_ex(ctx, out.data() + length, &final_length);
  EVP_CIPHER_CTX_free(ctx);
  // Trims the 16 spare bytes allocated above: for a 16-byte input the buffer holds 32 bytes and
  // shrinks to 16.
  out.resize(static_cast<std::size_t>(length + final_length));
  return out;
}

// Fixture whose key values are known on both sides: the HSM holds them as handles, the test as
// plain bytes. Whatever the HSM wraps, unwraps or derives can therefore be recomputed with
// OpenSSL. GoogleTest builds a new fixture for each test, so handles and cluster state do not
// carry over.
class KeyMaterial : public ::testing::Test {
 protected:
  void SetUp() override {
    // The wrapping key needs both usages: Wrap for `revealed` and the wrap tests, Unwrap for the
    // tests that bring blobs back in. The target key gets neither, as it is just the payload.
    wrapping_ = import_secret(kWrappingKey,
                              secret_template(core::KeyType::Aes, {Attribute::Wrap(true), Attribute::Unwrap(true)}));
    target_ = import_secret(kTargetKey, secret_template(core::KeyType::Aes));
  }

  // The two-step import: the plaintext is wrapped on HSM 0 under the
  // cluster's import key and imported on HSM 1.
  std::uint64_t import_secret(const Bytes& value, std::vector<Attribute> attributes) {
    using wire::key_data_encryption::EncryptPlaintextKeyForImportRequest;
    // The checks in this helper are EXPECT because ASSERT returns without a value and so does not
    // compile in a function that returns one. The streamed `error()` is evaluated only when the
    // check fails.
    auto encrypt = EncryptPlaintextKeyForImportRequest::create_request(kKeyMaterialRoundTripSession,
                                                                       support::SecretVec(Bytes(value)));
    EXPECT_TRUE(encrypt) << encrypt.error().to_string();
    auto wrapped = EncryptPlaintextKeyForImportRequest::process_response(cluster_.exchange(0, encrypt.value()));
    EXPECT_TRUE(wrapped) << wrapped.error().to_string();
    auto import = wire::import_encrypted_key::ImportEncryptedKey::create_request_for_symmetric_keys(
        kKeyMaterialRoundTripSession, wrapped.value(), std::move(attributes), {});
    EXPECT_TRUE(import) << import.error().to_string();
    auto handle =
        wire::import_encrypted_key::ImportEncryptedKey::process_response(cluster_.exchange(1, import.value()));
    EXPECT_TRUE(handle) << handle.error().to_string();
    // A failed import has already been recorded above, and the caller then receives handle 0.
    return handle.value_or(0);
  }

  // The key's value as the known wrapping key reveals it.
  Bytes revealed(std::uint64_t key) {
    // The wrapping key's bytes are known to the test, so the blob can be opened outside the HSM.
    // This makes the helper the common last step for imported, unwrapped and derived keys: it
    // compares actual key bytes rather than trusting that a handle was returned.
    auto request =
        wire::wrap_key::create_wrap_key_request(kKeyMaterialRoundTripSession, wrapping_, key,
                                                WrapKeyMechanism::AesPkcsPad, std::nullopt, 8192, kDefaultIv, false);
    EXPECT_TRUE(request);
    auto blob = wire::wrap_key::process_wrap_key_response_blob(cluster_.exchange(1, request.value()));
    EXPECT_TRUE(blob) << blob.error().to_string();
    if (!blob) return {};
    Bytes padded = oracle::aes_key_wrap(kWrappingKey, kDefaultIv, *blob, false);
    // An empty result has no last byte, and calling `back()` on an empty vector is undefined, so
    // this return must come first.
    if (padded.empty()) return {};
    // In PKCS#5 padding the last byte tells how many bytes were added. A 16-byte key is padded to
    // 24 bytes ending in 0x08, so 24 - 8 leaves the original 16.
    padded.resize(padded.size() - padded.back());
    return padded;
  }

  // Returns the private handle first and the public one second, the reverse of the order in which
  // the attribute lists are passed. Callers unpack by position, and swapping the two still
  // compiles because both are plain integers. After a failure both are 0.
  std::pair<std::uint64_t, std::uint64_t> generate_pair(core::KeyType type, std::vector<Attribute> public_extra,
                                                        std::vector<Attribute> private_extra) {
    std::vector<Attribute> public_template{Attribute::ObjectClass(core::ObjectClass::PublicKey),
                                           Attribute::KeyType(type), Attribute::Token(true)};
    std::vector<Attribute> private_template{Attribute::ObjectClass(core::ObjectClass::PrivateKey),
                                            Attribute::KeyType(type), Attribute::Token(true)};
    public_template.insert(public_template.end(), public_extra.begin(), public_extra.end());
    private_template.insert(private_template.end(), private_extra.begin(), private_extra.end());
    auto request = wire::key_pair_generation::create_generate_key_pair_request(
        kKeyMaterialRoundTripSession, type, public_template, {}, private_template, {}, std::nullopt);
    EXPECT_TRUE(request) << request.error().to_string();
    auto pair = wire::key_pair_generation::process_generate_key_pair_response(cluster_.exchange(1, request.value()));
    EXPECT_TRUE(pair) << pair.error().to_string();
    return pair.value_or(std::pair<std::uint64_t, std::uint64_t>{});
  }

  // Yields the public key as DER, which tests compare byte for byte with `oracle::public_der`. It
  // also accepts a private key's handle, as the private-key import test relies on.
  Bytes public_key(std::uint64_t handle) {
    auto request = wire::export_public_key::create_export_public_key_request(handle, kKeyMaterialRoundTripSession);
    auto der = wire::export_public_key::process_export_public_key_response(cluster_.exchange(1, request.value()));
    EXPECT_TRUE(der) << der.error().to_string();
    return der.value_or(Bytes{});
  }

  // 32 bytes long, because `aes_cbc_encrypt` uses this value as an AES-256 key.
  const Bytes kWrappingKey = pattern(32, 0x10);
  const Bytes kTargetKey = pattern(16, 0x80);
  // Index 0 encrypts plaintext for import and opens exported private keys. Index 1 holds the keys,
  // so requests that name a handle go there.
  SimulatedCluster cluster_{2};
  std::uint64_t wrapping_ = 0;
  std::uint64_t target_ = 0;
};

TEST_F(KeyMaterial, ImportedKeysWrapAsTheOracleSays) {
  // AES key wrap has no random input: the same key, IV and data give the same blob. That allows a
  // direct comparison with OpenSSL's output instead of a round trip.
  auto padded =
      wire::wrap_key::create_wrap_key_request(kKeyMaterialRoundTripSession, wrapping_, target_,
                                              WrapKeyMechanism::AesPkcsPad, std::nullopt, 8192, kDefaultIv, false);
  ASSERT_TRUE(padded.has_value());
  EXPECT_EQ(wire::wrap_key::process_wrap_key_response_blob(cluster_.exchange(1, *padded)).value(),
            oracle::aes_key_wrap(kWrappingKey, kDefaultIv, oracle::pkcs5_pad(kTargetKey)));
  // No IV is supplied here, and the expected blob is computed with eight zero bytes rather than
  // `kDefaultIv`. Without padding the key length must be a multiple of 8, which 16 is.
  auto plain =
      wire::wrap_key::create_wrap_key_request(kKeyMaterialRoundTripSession, wrapping_, target_,
                                              WrapKeyMechanism::AesNoPad, std::nullopt, 8192, std::nullopt, false);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(wire::wrap_key::process_wrap_key_response_blob(cluster_.exchange(1, *plain)).value(),
            oracle::aes_key_wrap(kWrappingKey, Bytes(8, 0), kTargetKey));
  // Identical to the first request except for 16 in place of 8192. Padding adds at least one byte
  // and key wrap adds another 8, so the wrapped 16-byte key cannot fit in 16 bytes. The request
  // still builds locally; the refusal arrives in the response.
  auto too_small =
      wire::wrap_key::create_wrap_key_request(kKeyMaterialRoundTripSession, wrapping_, target_,
                                              WrapKeyMechanism::AesPkcsPad, std::nullopt, 16, kDefaultIv, false);
  ASSERT_TRUE(too_small.has_value());
  auto refused = wire::wrap_key::process_wrap_key_response_blob(cluster_.exchange(1, *too_small));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), wire::FirmwareErrorKind::InvalidLength);
}

// Each blob is made from the same target key and unwrapped under a new handle, then read back with
// `revealed`. Comparing the bytes matters because an unwrap could succeed and still store padding
// or a wrong length.
TEST_F(KeyMaterial, UnwrappedKeysKeepTheirValue) {
  const auto attributes = secret_template(core::KeyType::Aes);
  // AES key wrap with PKCS#5 padding.
  const Bytes blob = oracle::aes_key_wrap(kWrappingKey, kDefaultIv, oracle::pkcs5_pad(kTargetKey));
  auto kw = wire::aes_key_wrap_unwrap::AesPkcs5PaddingUnwrapKey::create_request(
      kKeyMaterialRoundTripSession, blob, wrapping_, 0xA6A6A6A6A6A6A6A6, attributes, {}, std::nullopt);
  ASSERT_TRUE(kw.has_value());
  auto from_kw = wire::aes_key_wrap_unwrap::AesPkcs5PaddingUnwrapKey::process_response(cluster_.exchange(1, *kw));
  ASSERT_TRUE(from_kw) << from_kw.error().to_string();
  EXPECT_EQ(revealed(*from_kw), kTargetKey);

  // AES key wrap without padding, and with zero padding (RFC 5649: the HSM
  // pads; the IV field stays zero).
  auto no_pad = wire::aes_key_wrap_unwrap::AesNoPaddingUnwrapKey::create_request(
      kKeyMaterialRoundTripSession, oracle::aes_key_wrap(kWrappingKey, kDefaultIv, kTargetKey), wrapping_,
      0xA6A6A6A6A6A6A6A6, attributes, {}, std::nullopt);
  ASSERT_TRUE(no_pad.has_value());
  auto from_no_pad = wire::unwrap::process_unwrap_key_response_common(cluster_.exchange(1, *no_pad));
  ASSERT_TRUE(from_no_pad) << from_no_pad.error().to_string();
  EXPECT_EQ(revealed(*from_no_pad), kTargetKey);
  // The target key is already a multiple of 8 bytes, so zero padding adds nothing to it. The
  // format still differs from plain key wrap, because its integrity block also carries the key
  // length.
  auto zero_pad = wire::aes_key_wrap_unwrap::AesZeroPaddingUnwrapKey::create_request(
      kKeyMaterialRoundTripSession, oracle::aes_key_wrap_pad(kWrappingKey, kTargetKey), wrapping_, 0, attributes, {},
      std::nullopt);
  ASSERT_TRUE(zero_pad.has_value());
  auto from_zero_pad = wire::unwrap::process_unwrap_key_response_common(cluster_.exchange(1, *zero_pad));
  ASSERT_TRUE(from_zero_pad) << from_zero_pad.error().to_string();
  EXPECT_EQ(revealed(*from_zero_pad), kTargetKey);

  // AES-CBC without padding.
  const std::array<std::uint8_t, 16> iv{1, 2, 3};
  auto cbc = wire::aes_cbc_wrap_unwrap::AesCbcNoPaddingUnwrapKey::create_request(
      kKeyMaterialRoundTripSession, aes_cbc_encrypt(kWrappingKey, Bytes(iv.begin(), iv.end()), kTargetKey), wrapping_,
      iv, attributes, {});
  ASSERT_TRUE(cbc.has_value());
  auto from_cbc = wire::unwrap_key::process_unwrap_key_response(cluster_.exchange(1, *cbc));
  ASSERT_TRUE(from_cbc) << from_cbc.error().to_string();
  // CBC carries no integrity check, so a wrong IV would still unwrap without an error and give a
  // different key. This comparison is what would catch it.
  EXPECT_EQ(revealed(*from_cbc), kTargetKey);

  // AES-GCM, with its AAD.
  const Bytes iv_area(16, 0);
  // Unlike the cases above, the HSM makes this blob itself, and the test takes both the IV and the
  // ciphertext from the response.
  auto gcm_wrap = wire::aes_gcm_wrap_unwrap::create_aes_gcm_wrap_key_request(
      kKeyMaterialRoundTripSession, wrapping_, target_, 8192, iv_area, Bytes{'h', 'd', 'r'});
  ASSERT_TRUE(gcm_wrap) << gcm_wrap.error().to_string();
  auto sealed = wire::aes_gcm_wrap_unwrap::process_aes_gcm_wrap_response_blob(cluster_.exchange(1, *gcm_wrap), 16);
  ASSERT_TRUE(sealed) << sealed.error().to_string();
  auto [gcm_iv, gcm_blob] = *sealed;
  // GCM keeps the plaintext's length and appends the tag: 16 key bytes plus 16 tag bytes make 32.
  EXPECT_EQ(gcm_blob.size(), kTargetKey.size() + 16);
  // Unwrapping must use the IV that came back with the blob, not `iv_area`. It is extended with
  // zeros to 16 bytes; a 12-byte IV, for example, would gain four.
  Bytes unwrap_iv = gcm_iv;
  unwrap_iv.resize(16, 0);
  // Only the AAD varies between calls, so when the second unwrap fails, the changed AAD is the one
  // difference that can explain it.
  auto unwrap_gcm = [&](Bytes aad) {
    return wire::aes_gcm_wrap_unwrap::create_aes_gcm_unwrap_key_request(
        kKeyMaterialRoundTripSession, gcm_blob, wrapping_, unwrap_iv, std::move(aad),
        wire::aes_gcm_wrap_unwrap::AesGcmUnwrapKeySpec{16, attributes, {}, std::nullopt});
  };
  auto from_gcm =
      wire::unwrap_key::process_unwrap_key_response(cluster_.exchange(1, unwrap_gcm({'h', 'd', 'r'}).value()));
  ASSERT_TRUE(from_gcm) << from_gcm.error().to_string();
  EXPECT_EQ(revealed(*from_gcm), kTargetKey);
  EXPECT_FALSE(wire::unwrap_key::process_unwrap_key_response(cluster_.exchange(1, unwrap_gcm({'x'}).value())))
      << "another AAD fails the tag";
}

TEST_F(KeyMaterial, RsaWrapAndUnwrap) {
  // The public half wraps and the private half unwraps, so each gets just the usage it needs.
  const auto [rsa_private, rsa_public] = generate_pair(
      core::KeyType::Rsa, {Attribute::ModulusBits(1024), Attribute::Wrap(true)}, {Attribute::Unwrap(true)});
  // Wrapping takes the mechanism as an enum value and unwrapping takes it as a number, so the two
  // must be paired correctly here. The first element spells out `std::pair` to fix the list's
  // type; the second can then use bare braces.
  for (auto [mechanism, vendor] : {std::pair{WrapKeyMechanism::RsaOaep, 0x9u}, {WrapKeyMechanism::RsaPkcs, 0x1u}}) {
    auto wrap = wire::wrap_key::create_wrap_key_request(kKeyMaterialRoundTripSession, rsa_public, target_, mechanism,
                                                        core::HashAlgorithm::Sha256, 8192, std::nullopt, false);
    auto blob = wire::wrap_key::process_wrap_key_response_blob(cluster_.exchange(1, wrap.value()));
    ASSERT_TRUE(blob) << blob.error().to_string();
    // An RSA ciphertext is as long as the modulus: 1024 / 8 = 128 bytes. Both paddings are
    // randomised, so the blob has no fixed expected value, and the round trip below checks its
    // content.
    EXPECT_EQ(blob->size(), 128u);
    auto unwrap = wire::unwrap::create_request_with_hash_algorithm_and_mechanism_type(
        kKeyMaterialRoundTripSession, *blob, rsa_private, core::HashAlgorithm::Sha256, vendor,
        secret_template(core::KeyType::Aes), {}, std::nullopt);
    ASSERT_TRUE(unwrap) << unwrap.error().to_string();
    auto handle = wire::unwrap::process_unwrap_key_response_common(cluster_.exchange(1, *unwrap));
    ASSERT_TRUE(handle) << handle.error().to_string();
    EXPECT_EQ(revealed(*handle), kTargetKey);
  }
}

TEST_F(KeyMaterial, PrivateKeysImportAndExport) {
  auto local = oracle::generate("RSA", nullptr, 1024);
  const Bytes der = oracle::pkcs8(local.get());
  using wire::key_data_encryption::EncryptPlaintextKeyForImportRequest;
  // The same two steps as `import_secret`, but with a PKCS#8 document as the plaintext and with
  // the response carried in secret buffers.
  auto encrypt =
      EncryptPlaintextKeyForImportRequest::create_request(kKeyMaterialRoundTripSession, support::SecretVec(Bytes(der)));
  ASSERT_TRUE(encrypt);
  auto wrapped = EncryptPlaintextKeyForImportRequest::process_secret_response(cluster_.exchange_secret(0, *encrypt));
  ASSERT_TRUE(wrapped) << wrapped.error().to_string();
  auto import = wire::import_encrypted_key::ImportEncryptedKey::create_request_for_rsa_private_key_with_crt_components(
      kKeyMaterialRoundTripSession, Bytes(wrapped->inner_secret().begin(), wrapped->inner_secret().end()),
      {Attribute::ObjectClass(core::ObjectClass::PrivateKey), Attribute::KeyType(core::KeyType::Rsa),
       Attribute::Token(true), Attribute::Extractable(true), Attribute::Sign(true)},
      {});
  ASSERT_TRUE(import) << import.error().to_string();
  auto handle = wire::import_encrypted_key::ImportEncryptedKey::process_response(cluster_.exchange(1, *import));
  ASSERT_TRUE(handle) << handle.error().to_string();
  // The HSM was given just the private key, so a matching public key shows that it read the
  // modulus and public exponent correctly.
  EXPECT_EQ(public_key(*handle), oracle::public_der(local.get()));

  // Export runs the import backwards: HSM 1 wraps the private key, and HSM 0 opens the blob and
  // returns the plaintext.
  auto wrap =
      wire::private_key_export::create_wrap_private_key_for_export_request(kKeyMaterialRoundTripSession, *handle);
  ASSERT_TRUE(wrap.has_value());
  auto blob = wire::private_key_export::process_wrap_private_key_for_export_response(cluster_.exchange(1, *wrap));
  ASSERT_TRUE(blob) << blob.error().to_string();
  auto unwrap =
      wire::private_key_export::UnwrapPrivateKeyForExport::create_request(*blob, kKeyMaterialRoundTripSession);
  ASSERT_TRUE(unwrap) << unwrap.error().to_string();
  auto exported =
      wire::private_key_export::process_unwrap_private_key_for_export_response(cluster_.exchange_secret(0, *unwrap));
  ASSERT_TRUE(exported) << exported.error().to_string();
  auto back = oracle::from_private_der(Bytes(exported->inner_secret().begin(), exported->inner_secret().end()));
  ASSERT_TRUE(back) << "the export is the private key's DER";
  // Private-key DER can be laid out in more than one way, so the parsed key is compared through
  // its public half instead of byte by byte.
  EXPECT_EQ(oracle::public_der(back.get()), oracle::public_der(local.get()));
}

TEST_F(KeyMaterial, PublicKeysImport) {
  auto ec = oracle::generate("EC", "prime256v1", 0);
  const auto p256 = support::curve_ec_params(support::CurveId::Prime256v1);
  auto ec_request = wire::import_public_key::ImportPublicKey::create_request(
      kKeyMaterialRoundTripSession, {},
      {Attribute::ObjectClass(core::ObjectClass::PublicKey), Attribute::KeyType(core::KeyType::Ec),
       Attribute::EcParams(Bytes(p256.begin(), p256.end())), Attribute::EcPoint(oracle::ec_point(ec.get())),
       Attribute::Token(true)},
      {});
  ASSERT_TRUE(ec_request) << ec_request.error().to_string();
  auto ec_handle = wire::import_public_key::ImportPublicKey::process_response(cluster_.exchange(1, *ec_request));
  ASSERT_TRUE(ec_handle) << ec_handle.error().to_string();
  EXPECT_EQ(public_key(*ec_handle), oracle::public_der(ec.get()));

  auto rsa = oracle::generate("RSA", nullptr, 1024);
  // Must start as null so that OpenSSL allocates the number, which this test then owns and frees
  // once the bytes are copied out.
  BIGNUM* n = nullptr;
  EVP_PKEY_get_bn_param(rsa.get(), OSSL_PKEY_PARAM_RSA_N, &n);
  // `BN_bn2bin` writes big-endian bytes without leading zeros, exactly `BN_num_bytes` of them, so
  // the buffer is sized first. A 1024-bit modulus takes 128.
  Bytes modulus(static_cast<std::size_t>(BN_num_bytes(n)));
  BN_bn2bin(n, modulus.data());
  BN_free(n);
  // The exponent 65537 is written out rather than read from the generated key. The two must agree,
  // or the DER comparison at the end fails.
  auto rsa_request = wire::import_public_key::ImportPublicKey::create_request(
      kKeyMaterialRoundTripSession, {},
      {Attribute::ObjectClass(core::ObjectClass::PublicKey), Attribute::KeyType(core::KeyType::Rsa),
       Attribute::Modulus(core::BigEndianUnsignedBigInteger(modulus)),
       Attribute::PublicExponent(core::BigEndianUnsignedBigInteger(65537u)), Attribute::Token(true)},
      {});
  ASSERT_TRUE(rsa_request) << rsa_request.error().to_string();
  auto rsa_handle = wire::import_public_key::ImportPublicKey::process_response(cluster_.exchange(1, *rsa_request));
  ASSERT_TRUE(rsa_handle) << rsa_handle.error().to_string();
  EXPECT_EQ(public_key(*rsa_handle), oracle::public_der(rsa.get()));
}

TEST_F(KeyMaterial, DerivationsMatchTheOracle) {
  const Bytes base_value = pattern(32, 0x33);
  // A generic secret rather than an AES key, with Derive set so that it may serve as a derivation
  // base.
  const auto base = import_secret(base_value, secret_template(core::KeyType::GenericSecret, {Attribute::Derive(true)}));
  const Bytes label{'l', 'a', 'b'}, context{'c', 't', 'x'};
  using wire::sp800_108_key_derivation::Qv1Sp800_108KeyDerivation;
  auto sp800 = Qv1Sp800_108KeyDerivation::create_request(
      kKeyMaterialRoundTripSession, base, 2,
      core::Sp800_108DataType{core::Sp800_108DataType::LabelAndContext{label, context, 32, 32, 0}},
      secret_template(core::KeyType::Aes, {Attribute::Size(32)}), {});
  ASSERT_TRUE(sp800) << sp800.error().to_string();
  auto derived = Qv1Sp800_108KeyDerivation::process_response(cluster_.exchange(1, *sp800));
  ASSERT_TRUE(derived) << derived.error().to_string();
  // The length given to the oracle must equal the Size attribute in the derived key's template, 32
  // bytes here.
  EXPECT_EQ(revealed(*derived), oracle::kbkdf_sha256(base_value, label, context, 32));

  // The lambda is called on the spot to copy the curve parameters into the `Bytes` that the
  // attribute takes.
  const auto [ec_private, ec_public] = generate_pair(core::KeyType::Ec, {Attribute::EcParams([] {
                                                       auto p = support::curve_ec_params(support::CurveId::Prime256v1);
                                                       return Bytes(p.begin(), p.end());
                                                     }())},
                                                     {Attribute::Derive(true)});
  // The peer's private key stays with the test, so OpenSSL can compute the shared secret from the
  // other side.
  auto peer = oracle::generate("EC", "prime256v1", 0);
  const Bytes info{'i', 'n', 'f', 'o'};
  auto ecdh = wire::ecdh_with_key_derivation::create_ecdh_with_key_derivation_request(
      kKeyMaterialRoundTripSession, ec_private, 0, 2, secret_template(core::KeyType::Aes, {Attribute::Size(16)}), {},
      oracle::ec_point(peer.get()), std::span<const std::uint8_t>(info));
  ASSERT_TRUE(ecdh) << ecdh.error().to_string();
  auto ecdh_key = wire::ecdh_with_key_derivation::process_ecdh_with_kdf_response(cluster_.exchange(1, *ecdh));
  ASSERT_TRUE(ecdh_key) << ecdh_key.error().to_string();
  // Both sides reach the same point: the peer's scalar times the HSM's public key equals the HSM's
  // scalar times the peer's public key. The oracle computes the first, the HSM the second.
  auto hsm_public = oracle::from_public_der(public_key(ec_public));
  const Bytes shared = oracle::ecdh(peer.get(), hsm_public.get());
  EXPECT_EQ(revealed(*ecdh_key), oracle::x963_sha256(shared, info, 16));

  // The HSM's scalar times the peer's point has the shared secret as x.
  const Bytes point = oracle::ec_point(peer.get());
  auto prime = support::EcKeyCurve(support::CurveId::Prime256v1).into_prime_info();
  ASSERT_TRUE(prime);
  // An uncompressed P-256 point is one format byte followed by x and y, 32 bytes each, 65 in all.
  // Hence x is bytes 1 to 32 and y is bytes 33 to 64.
  auto multiply = wire::ec_point_mult::create_ec_point_multiplication_request(
      kKeyMaterialRoundTripSession, ec_private, support::CurveId::Prime256v1, *prime,
      {Bytes(point.begin() + 1, point.begin() + 33), Bytes(point.begin() + 33, point.end())});
  ASSERT_TRUE(multiply) << multiply.error().to_string();
  auto product = wire::ec_point_mult::process_ec_point_multiplication_response(cluster_.exchange_secret(1, *multiply));
  ASSERT_TRUE(product) << product.error().to_string();
  EXPECT_EQ(Bytes(product->x.inner_secret().begin(), product->x.inner_secret().end()), shared);
  // ECDH yields just the x coordinate, so there is no oracle value for y and the test checks its
  // width alone.
  EXPECT_EQ(product->y.size(), 32u);

  // Names a different curve while the key, the prime and the point still belong to P-256. Building
  // the request does not catch the mismatch.
  auto other_curve = wire::ec_point_mult::create_ec_point_multiplication_request(
      kKeyMaterialRoundTripSession, ec_private, support::CurveId::Secp256k1, *prime,
      {Bytes(point.begin() + 1, point.begin() + 33), Bytes(point.begin() + 33, point.end())});
  ASSERT_TRUE(other_curve.has_value());
  auto refused =
      wire::ec_point_mult::process_ec_point_multiplication_response(cluster_.exchange_secret(1, *other_curve));
  ASSERT_FALSE(refused);
  // The case name shows that the refusal came back from the HSM as a firmware error, not from a
  // failure to decode the response.
  EXPECT_EQ(refused.error().case_name(), "Firmware");
}

}  // namespace
}  // namespace quillon::integration
