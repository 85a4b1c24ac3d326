// The crypto commands against the simulated HSM, with the system OpenSSL as
// the oracle: what the HSM enciphers OpenSSL deciphers, what it signs
// OpenSSL verifies, and the other way round; the key probes tell a usable
// key from one that may not do the operation.
#include "support/gcc_access_warnings.hpp"
#include "support/openssl/ec_curve.hpp"
#include "support/openssl/ecdsa_signature.hpp"
#include "tests/common/pattern.hpp"
#include "tests/integration/oracle.hpp"
#include "tests/integration/simulated_cluster.hpp"
#include "wire/crypto/aes.hpp"
#include "wire/crypto/des3.hpp"
#include "wire/crypto/ecdsa.hpp"
#include "wire/crypto/mac_random.hpp"
#include "wire/crypto/rsa.hpp"
#include "wire/key_mgmt/key_generation.hpp"
#include "wire/key_mgmt/key_import.hpp"
#include "wire/key_mgmt/key_info.hpp"
#include "wire/key_mgmt/masked_object.hpp"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/rsa.h>

#include <functional>
#include <optional>
#include <string>

namespace quillon::integration {
namespace {

using core::Attribute;
using Bytes = std::vector<std::uint8_t>;
namespace aes_cbc = wire::aes_encrypt_decrypt::aes_cbc;
namespace aes_ecb = wire::aes_encrypt_decrypt::aes_ecb;
namespace aes_ctr = wire::aes_encrypt_decrypt::aes_ctr;
namespace aes_gcm = wire::aes_encrypt_decrypt::aes_gcm;
namespace aes_probe = wire::aes_encrypt_decrypt::common;
using wire::aes_encrypt_decrypt::Iv;

// The session handle that the requests of these tests carry; the tests open no session themselves.
constexpr std::uint32_t kSession = 5;
// The member that holds the keys and runs the operations. Plaintext keys are wrapped on member 0
// instead, so an imported key is wrapped by one HSM and unwrapped by the other.
constexpr std::size_t kHsm = 1;

using ::quillon::testing::pattern;

// OpenSSL's cipher by name, without padding; `tag` non-empty: GCM with it.
// Nothing when OpenSSL refuses (a GCM tag that does not match).
std::optional<Bytes> checked_ssl_cipher(const char* name, const Bytes& key, const Bytes& iv, const Bytes& data,
                                        bool encrypt, const Bytes& aad = {}, Bytes tag = {}) {
  // The cipher and the context are both owned here and released below on the one path out, before
  // the result is looked at, so a refusal by OpenSSL leaks neither.
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // Without padding the output is as long as the input, so the 32 spare bytes are more than the
  // two writing calls need.
  Bytes out(data.size() + 32);
  int length = 0, final_length = 0;
  // ECB passes an empty IV, which becomes a null pointer. Padding is switched off because the
  // HSM's output is compared byte for byte: with it, 48 bytes of CBC plaintext would give 64 bytes
  // of ciphertext.
  bool ok =
      EVP_CipherInit_ex2(ctx, cipher, key.data(), iv.empty() ? nullptr : iv.data(), encrypt ? 1 : 0, nullptr) == 1 &&
      EVP_CIPHER_CTX_set_padding(ctx, 0) == 1;
  // OpenSSL accepts an expected tag only when decrypting, and it must be in place before the final
  // call, which compares it. The callers here pass a tag with encrypt set to false.
  if (ok && !tag.empty()) {
    ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag.size()), tag.data()) == 1;
  }
  // A null output pointer marks the input as additional authenticated data. It has to go in before
  // the ciphertext; the length written here is overwritten by the data call that follows.
  if (ok && !aad.empty()) ok = EVP_CipherUpdate(ctx, nullptr, &length, aad.data(), static_cast<int>(aad.size())) == 1;
  // The final call writes behind the bytes already produced. In GCM it produces none, but it is
  // the call that fails when the tag does not match.
  ok = ok && EVP_CipherUpdate(ctx, out.data(), &length, data.data(), static_cast<int>(data.size())) == 1 &&
       EVP_CipherFinal_ex(ctx, out.data() + length, &final_length) == 1;
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  if (!ok) return std::nullopt;
  out.resize(static_cast<std::size_t>(length + final_length));
  return out;
}

// The same, empty when OpenSSL refuses.
Bytes ssl_cipher(const char* name, const Bytes& key, const Bytes& iv, const Bytes& data, bool encrypt) {
  // Passes neither AAD nor a tag, so it serves the modes without authentication: CBC, ECB and CTR.
  return checked_ssl_cipher(name, key, iv, data, encrypt).value_or(Bytes{});
}

// `sub`: the digest of an HMAC, the cipher of a CMAC.
Bytes ssl_mac(const char* mac, const char* sub, const Bytes& key, const Bytes& data) {
  // 64 bytes hold the longest MAC asked for, HMAC with SHA-512. The resize below cuts the buffer
  // to what was written, for example 20 bytes for SHA-1 and 16 for an AES CMAC.
  Bytes out(64);
  std::size_t length = 0;
  EVP_Q_mac(nullptr, mac, nullptr, sub, nullptr, key.data(), key.size(), data.data(), data.size(), out.data(),
            out.size(), &length);
  out.resize(length);
  return out;
}

// Runs `setup` on a key context of `key` and then `run`; false on any failure.
template <class Setup, class Run>
bool with_context(EVP_PKEY* key, Setup setup, Run run) {
  // The context is built on the caller's key, which stays the caller's. The chain stops at the
  // first failure, so run never sees a context whose setup failed, and the context is freed either
  // way.
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
  const bool ok = ctx != nullptr && setup(ctx) && run(ctx);
  EVP_PKEY_CTX_free(ctx);
  return ok;
}

// Each test gets its own fixture and so its own cluster and keys. A test builds a request with the
// wire code, exchanges it with a simulated HSM, parses the response with the matching wire code,
// and holds the result against OpenSSL.
class CryptoCommands : public ::testing::Test {
 protected:
  // Brings a known plaintext key into the HSM so that OpenSSL can compute with the same bytes.
  // Member 0 encrypts the value, then kHsm imports the wrapped form. Returns the new handle.
  std::uint64_t import_secret(const Bytes& value, core::KeyType type, std::vector<Attribute> usages) {
    using wire::key_data_encryption::EncryptPlaintextKeyForImportRequest;
    auto encrypt = EncryptPlaintextKeyForImportRequest::create_request(kSession, support::SecretVec(Bytes(value)));
    auto wrapped = EncryptPlaintextKeyForImportRequest::process_response(cluster_.exchange(0, encrypt.value()));
    EXPECT_TRUE(wrapped) << wrapped.error().to_string();
    std::vector<Attribute> attributes{Attribute::ObjectClass(core::ObjectClass::SecretKey), Attribute::KeyType(type),
                                      Attribute::Token(true)};
    // The caller's usages are all the key gets beyond class, type and token. A usage left out is
    // therefore one the HSM must refuse, which the probe and refusal tests build on.
    attributes.insert(attributes.end(), usages.begin(), usages.end());
    auto import = wire::import_encrypted_key::ImportEncryptedKey::create_request_for_symmetric_keys(
        kSession, wrapped.value(), std::move(attributes), {});
    auto handle =
        wire::import_encrypted_key::ImportEncryptedKey::process_response(cluster_.exchange(kHsm, import.value()));
    EXPECT_TRUE(handle) << handle.error().to_string();
    // A failed import is recorded as a test failure and gives handle 0, so the test goes on to its
    // next check instead of stopping here.
    return handle.value_or(0);
  }

  // A key pair made on the HSM: (private, public) handles and the public DER.
  struct Pair {
    std::uint64_t private_key = 0;
    std::uint64_t public_key = 0;
    oracle::Pkey oracle;
  };
  // Serves RSA and EC alike: shape is the modulus size for the one and the curve parameters for
  // the other, and it goes into the public template alone. The public key may verify and encrypt,
  // the private key sign and decrypt; the refusal test relies on the public key not being allowed
  // to sign or decrypt.
  Pair generate_pair(core::KeyType type, Attribute shape) {
    std::vector<Attribute> public_template{Attribute::ObjectClass(core::ObjectClass::PublicKey),
                                           Attribute::KeyType(type),
                                           Attribute::Token(true),
                                           shape,
                                           Attribute::Verify(true),
                                           Attribute::Encrypt(true)};
    std::vector<Attribute> private_template{Attribute::ObjectClass(core::ObjectClass::PrivateKey),
                                            Attribute::KeyType(type), Attribute::Token(true), Attribute::Sign(true),
                                            Attribute::Decrypt(true)};
    auto request = wire::key_pair_generation::create_generate_key_pair_request(kSession, type, public_template, {},
                                                                               private_template, {}, std::nullopt);
    auto pair = wire::key_pair_generation::process_generate_key_pair_response(cluster_.exchange(kHsm, request.value()));
    EXPECT_TRUE(pair) << pair.error().to_string();
    // The generation response is a pair of the private handle, then the public one, so second is
    // the key to export.
    auto export_request = wire::export_public_key::create_export_public_key_request(pair.value().second, kSession);
    auto der =
        wire::export_public_key::process_export_public_key_response(cluster_.exchange(kHsm, export_request.value()));
    EXPECT_TRUE(der) << der.error().to_string();
    // The exported DER becomes the oracle's key. Callers assert that it is set before using it.
    return {pair.value().first, pair.value().second, oracle::from_public_der(der.value())};
  }

  template <class Request>
  wire::HsmResponse send(const Request& request) {
    // Takes the still unchecked result of a create function, so that a request that could not be
    // built is reported with its own error text. The caller picks the parser that fits the
    // command.
    EXPECT_TRUE(request) << request.error().to_string();
    return cluster_.exchange(kHsm, request.value());
  }

  // Two members are the least that works, as the helpers address index 0 for wrapping and index 1
  // for the rest.
  SimulatedCluster cluster_{2};
};

// For each mode the HSM's ciphertext must equal OpenSSL's, and the HSM must get the plaintext
// back. Equality with OpenSSL matters: a round trip alone would also pass if both directions were
// wrong in the same way.
TEST_F(CryptoCommands, AesModesAgreeWithOpenSsl) {
  const Bytes key = pattern(32, 0x21, 13);
  const auto handle = import_secret(key, core::KeyType::Aes, {Attribute::Encrypt(true), Attribute::Decrypt(true)});
  // 48 bytes are three whole AES blocks, as CBC and ECB run here without padding and need a
  // multiple of 16.
  const Bytes data = pattern(48, 0x40, 13);
  Iv iv{};
  for (std::size_t i = 0; i < iv.size(); ++i) iv[i] = static_cast<std::uint8_t>(i);
  const Bytes iv_bytes(iv.begin(), iv.end());

  auto cbc = aes_cbc::process_cbc_encrypt_response(
      send(aes_cbc::create_encrypt_aes_cbc_request(handle, kSession, iv, data, data.size())));
  ASSERT_TRUE(cbc) << cbc.error().to_string();
  EXPECT_EQ(*cbc, ssl_cipher("AES-256-CBC", key, iv_bytes, data, true));
  auto cbc_back = aes_cbc::process_cbc_decrypt_response(
      send(aes_cbc::create_decrypt_aes_cbc_request(handle, kSession, iv, *cbc, cbc->size())));
  EXPECT_EQ(cbc_back.value_or(Bytes{}), data);

  auto ecb =
      aes_ecb::process_ecb_encrypt_response(send(aes_ecb::create_encrypt_aes_ecb_request(handle, kSession, data)));
  EXPECT_EQ(ecb.value_or(Bytes{}), ssl_cipher("AES-256-ECB", key, {}, data, true));
  // The ciphertext to decrypt comes from OpenSSL, not from the step above, so decryption is
  // checked on its own.
  auto ecb_back = aes_ecb::Qv1AesEcbDecryption::process_response(send(
      aes_ecb::Qv1AesEcbDecryption::create_request(kSession, handle, ssl_cipher("AES-256-ECB", key, {}, data, true))));
  EXPECT_EQ(ecb_back.value_or(Bytes{}), data);

  // CTR: any length; the chunk after it continues the counter.
  aes_ctr::CounterBlock counter = iv;
  // 37 bytes are two blocks and 5 bytes, so the last keystream block is used only in part.
  const Bytes ctr_data = pattern(37, 0x55, 13);
  auto ctr = aes_ctr::process_ctr_encrypt_response(
      send(aes_ctr::create_aes_ctr_encrypt_request(handle, kSession, counter, ctr_data)));
  EXPECT_EQ(ctr.value_or(Bytes{}), ssl_cipher("AES-256-CTR", key, iv_bytes, ctr_data, true));
  auto ctr_back = aes_ctr::process_ctr_decrypt_response(
      send(aes_ctr::create_aes_ctr_decrypt_request(handle, kSession, counter, ctr.value_or(Bytes{}))));
  EXPECT_EQ(ctr_back.value_or(Bytes{}), ctr_data);
  aes_ctr::CounterBlock wrapping{};
  // With all bytes 0xFF the low 32 bits stand at their maximum. The 32 bytes sent need two counter
  // blocks, and the second would carry the counter back to 0.
  wrapping.fill(0xFF);
  auto wrapped = aes_ctr::process_ctr_encrypt_response(
      send(aes_ctr::create_aes_ctr_encrypt_request(handle, kSession, wrapping, pattern(32, 1, 13))));
  ASSERT_FALSE(wrapped) << "a chunk that would wrap the 32-bit counter is refused, never run on repeated keystream";
  EXPECT_EQ(wrapped.error(), wire::FirmwareErrorKind::InvalidInputData);
}

// Seals on the HSM, opens in OpenSSL and on the HSM, then shows that a changed tag is refused by
// both.
TEST_F(CryptoCommands, AesGcmAgreesWithOpenSsl) {
  const Bytes key = pattern(16, 0x31, 13);
  const auto handle = import_secret(key, core::KeyType::Aes, {Attribute::Encrypt(true), Attribute::Decrypt(true)});
  // With and without AAD, and with no plaintext at all (the tag alone).
  struct Case {
    Bytes data, aad;
    std::size_t tag_length;
  };
  // The tag lengths are 16, 12, 16 and 8 bytes. The third case has no AAD, the fourth no
  // plaintext, so its whole result is the 8-byte tag.
  for (const auto& [data, aad, tag_length] :
       {Case{pattern(29, 0x02, 13), pattern(11, 0x77, 13), 16}, Case{pattern(29, 0x02, 13), pattern(11, 0x77, 13), 12},
        Case{pattern(40, 0x05, 13), {}, 16}, Case{{}, pattern(11, 0x77, 13), 8}}) {
    auto sealed = aes_gcm::process_encrypt_response(
        send(aes_gcm::create_encrypt_aes_gcm_request(handle, kSession, Bytes(12, 0), aad, data, tag_length)),
        tag_length);
    ASSERT_TRUE(sealed) << sealed.error().to_string();
    // The response brings an IV along with the sealed bytes. Both decryptions below use this one,
    // not the bytes that were put in the request.
    const auto& [iv, blob] = *sealed;
    // The blob is the ciphertext with the tag right behind it: 29 + 16 = 45 bytes in the first
    // case. The two slices below cut it at the plaintext's length.
    ASSERT_EQ(blob.size(), data.size() + tag_length);
    const Bytes ciphertext(blob.begin(), blob.begin() + static_cast<std::ptrdiff_t>(data.size()));
    const Bytes tag(blob.begin() + static_cast<std::ptrdiff_t>(data.size()), blob.end());
    // A match proves ciphertext, AAD and tag at once, because the helper returns nothing when the
    // tag does not fit.
    EXPECT_EQ(checked_ssl_cipher("AES-128-GCM", key, iv, ciphertext, false, aad, tag), data) << tag_length;
    // GCC 12 takes the tag for possibly empty; every case's is 8 to 16 bytes (a false positive).
    QUILLON_GCC_ACCESS_WARNINGS_OFF
    Bytes forged_tag = tag;
    // Without this check the comparison above would prove little: it shows that the helper really
    // reports a tag mismatch, here after one flipped bit in the last byte.
    forged_tag.back() ^= 0x80;
    EXPECT_EQ(checked_ssl_cipher("AES-128-GCM", key, iv, ciphertext, false, aad, forged_tag), std::nullopt)
        << "the oracle itself tells a bad tag";

    auto opened = aes_gcm::process_decrypt_response(
        send(aes_gcm::create_decrypt_aes_gcm_request(handle, kSession, iv, aad, ciphertext, tag)));
    EXPECT_EQ(opened.value_or(Bytes{}), data);
    Bytes bad_tag = tag;
    // One flipped bit in the first byte, with all else unchanged, must turn the successful
    // decryption into an InvalidInputData refusal.
    bad_tag[0] ^= 1;
    QUILLON_GCC_ACCESS_WARNINGS_ON
    auto refused = aes_gcm::process_decrypt_response(
        send(aes_gcm::create_decrypt_aes_gcm_request(handle, kSession, iv, aad, ciphertext, bad_tag)));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), wire::FirmwareErrorKind::InvalidInputData);
  }
}

// A probe carries a key handle and a session but no data, and answers whether the key may do the
// operation. The second half runs 3DES through its probes and both of its modes.
TEST_F(CryptoCommands, AesAndDes3ProbesTellUsableKeys) {
  // With Encrypt as its one usage, this key must pass the encrypt probe and fail the decrypt probe
  // that follows.
  const auto encrypt_only = import_secret(pattern(16, 1, 13), core::KeyType::Aes, {Attribute::Encrypt(true)});
  EXPECT_TRUE(aes_probe::process_encrypt_init_response_for_aes_key(
      send(aes_probe::create_encrypt_init_request_for_aes_key(encrypt_only, kSession))));
  auto decrypt = aes_probe::process_decrypt_init_response_for_aes_key(
      send(aes_probe::create_decrypt_init_request_for_aes_key(encrypt_only, kSession)));
  ASSERT_FALSE(decrypt);
  // The debug form shows the nesting: the firmware's refusal is wrapped in the error type of the
  // operation.
  EXPECT_EQ(decrypt.error().debug_string(), "FirmwareError(KeyNotPermitted)");

  namespace des3 = wire::des3_encrypt_decrypt;
  // 24 bytes make up the three 8-byte DES keys of DES-EDE3, the cipher the oracle uses below.
  const Bytes key = pattern(24, 0x61, 13);
  const auto des3_key = import_secret(key, core::KeyType::Des3, {Attribute::Encrypt(true), Attribute::Decrypt(true)});
  // The flag is handed to every 3DES request of the loop, and the expected values do not depend on
  // it: both settings must give the same bytes.
  for (bool extended : {false, true}) {
    auto probe = des3::common::create_encrypt_init_request_for_des3_key(des3_key, kSession, extended);
    ASSERT_TRUE(probe);
    EXPECT_TRUE(des3::common::process_encrypt_init_response_for_des3_key(cluster_.exchange(kHsm, *probe))) << extended;
    auto decrypt_probe = des3::common::create_decrypt_init_request_for_des3_key(des3_key, kSession, extended);
    ASSERT_TRUE(decrypt_probe);
    EXPECT_TRUE(des3::common::process_decrypt_init_response_for_des3_key(cluster_.exchange(kHsm, *decrypt_probe)));

    const des3::Des3Iv iv{1, 2, 3, 4, 5, 6, 7, 8};
    // Three whole 8-byte blocks, since the oracle works without padding.
    const Bytes data = pattern(24, 0x90, 13);
    auto cbc = des3::common::process_des3_response(
        send(des3::des3_cbc::create_encrypt_des3_cbc_request(des3_key, kSession, iv, data, data.size(), extended)));
    EXPECT_EQ(cbc.value_or(Bytes{}), ssl_cipher("DES-EDE3-CBC", key, Bytes(iv.begin(), iv.end()), data, true));
    auto cbc_back = des3::common::process_des3_response(
        send(des3::des3_cbc::create_decrypt_des3_cbc_request(des3_key, kSession, iv, cbc.value_or(Bytes{}), extended)));
    EXPECT_EQ(cbc_back.value_or(Bytes{}), data) << extended;
    // ECB starts with a ciphertext made by OpenSSL, so the decryption does not lean on the HSM's
    // own encryption.
    auto ecb = des3::common::process_des3_response(send(des3::des3_ecb::create_decrypt_des3_ecb_request(
        des3_key, kSession, ssl_cipher("DES-EDE3-ECB", key, {}, data, true), extended)));
    EXPECT_EQ(ecb.value_or(Bytes{}), data) << extended;
    auto ecb_sealed = des3::common::process_des3_response(
        send(des3::des3_ecb::create_encrypt_des3_ecb_request(des3_key, kSession, data, extended)));
    EXPECT_EQ(ecb_sealed.value_or(Bytes{}), ssl_cipher("DES-EDE3-ECB", key, {}, data, true)) << extended;
  }
}

// The HSM keeps each private key decoded for signing; a key forced in over
// an existing handle must sign with the new key, not the one decoded before.
TEST_F(CryptoCommands, AKeyReplacedUnderItsHandleSignsWithTheNewKey) {
  using namespace wire::rsa;
  // Both pairs have the same type and size, so the second key can take the first one's place and
  // the signing request stays the same.
  auto first = generate_pair(core::KeyType::Rsa, Attribute::ModulusBits(2048));
  auto second = generate_pair(core::KeyType::Rsa, Attribute::ModulusBits(2048));
  ASSERT_TRUE(first.oracle && second.oracle);
  // The bytes need not form a real DigestInfo: no digest is set on OpenSSL's context, which then
  // compares the content behind the padding as it stands.
  const Bytes digest_info = pattern(51, 0x30, 13);
  auto verifies = [&](EVP_PKEY* key, const Bytes& signature) {
    return with_context(
        key,
        [](EVP_PKEY_CTX* c) {
          return EVP_PKEY_verify_init(c) == 1 && EVP_PKEY_CTX_set_rsa_padding(c, RSA_PKCS1_PADDING) == 1;
        },
        [&](EVP_PKEY_CTX* c) {
          return EVP_PKEY_verify(c, signature.data(), signature.size(), digest_info.data(), digest_info.size()) == 1;
        });
  };
  auto sign = [&](std::uint64_t handle) {
    // The last argument is the modulus length in bytes: 2048 / 8 = 256.
    auto signature = rsa_pkcs::PrivateKeyRsaPkcsSign::process_response(
        send(rsa_pkcs::PrivateKeyRsaPkcsSign::create_sign_request(kSession, handle, digest_info, 256)));
    EXPECT_TRUE(signature) << signature.error().to_string();
    return signature.value_or(Bytes{});
  };
  // Signing once before the replacement is essential: it makes the HSM decode the first key, and
  // without it there would be no older decoded key that could wrongly be used later.
  const Bytes before = sign(first.private_key);
  EXPECT_TRUE(verifies(first.oracle.get(), before));

  // The second private key leaves the HSM in masked form, so it can be written under another
  // handle without its plaintext ever being seen here.
  auto extract = wire::object_extraction::create_extract_masked_object_request(kSession, second.private_key, false);
  auto masked = wire::object_extraction::process_hsm_response_to_extract_masked_object(send(extract));
  ASSERT_TRUE(masked) << masked.error().to_string();
  // The target is the first key's handle, and the final true forces the insert over the object
  // that is already there.
  auto forced =
      wire::insert_masked_object::create_insert_masked_object_request(kSession, first.private_key, *masked, true);
  ASSERT_TRUE(wire::insert_masked_object::process_hsm_response_to_insert_masked_object(send(forced)));

  // The same handle as before. The signature must fit the second key and no longer the first;
  // checking both rules out an HSM that still answers with the old key.
  const Bytes after = sign(first.private_key);
  EXPECT_TRUE(verifies(second.oracle.get(), after));
  EXPECT_FALSE(verifies(first.oracle.get(), after));
}

// Takes one 2048-bit pair through the probes, PKCS#1 v1.5 signing and encryption, OAEP, PSS and
// raw RSA. Where the padding is random, outputs cannot be compared, so one side makes the value
// and the other opens or verifies it.
TEST_F(CryptoCommands, RsaAgreesWithOpenSsl) {
  using namespace wire::rsa;
  auto rsa = generate_pair(core::KeyType::Rsa, Attribute::ModulusBits(2048));
  ASSERT_TRUE(rsa.oracle);

  // The RSA probes answer with the modulus length in bytes, 256 for a 2048-bit key, and not merely
  // with success.
  auto modulus = rsa_pkcs::PrivateKeyRsaPkcsSignInit::process_response(
      send(rsa_pkcs::PrivateKeyRsaPkcsSignInit::create_request(kSession, rsa.private_key)));
  ASSERT_TRUE(modulus) << modulus.error().to_string();
  EXPECT_EQ(*modulus, 256u);
  EXPECT_EQ(rsa_pkcs::RsaPkcsDecryptInit::process_response(
                send(rsa_pkcs::RsaPkcsDecryptInit::create_decrypt_init_request(kSession, rsa.private_key)))
                .value_or(0),
            256u);
  EXPECT_EQ(rsa_pkcs::PublicKeyRsaPkcsVerifyInit::process_response(
                send(rsa_pkcs::PublicKeyRsaPkcsVerifyInit::create_request(kSession, rsa.public_key)))
                .value_or(0),
            256u);

  // PKCS#1 v1.5 signature over a DigestInfo.
  const Bytes digest_info = pattern(51, 0x30, 13);
  auto signature = rsa_pkcs::PrivateKeyRsaPkcsSign::process_response(
      send(rsa_pkcs::PrivateKeyRsaPkcsSign::create_sign_request(kSession, rsa.private_key, digest_info, 256)));
  ASSERT_TRUE(signature) << signature.error().to_string();
  EXPECT_TRUE(with_context(
      rsa.oracle.get(),
      [](EVP_PKEY_CTX* c) {
        return EVP_PKEY_verify_init(c) == 1 && EVP_PKEY_CTX_set_rsa_padding(c, RSA_PKCS1_PADDING) == 1;
      },
      [&](EVP_PKEY_CTX* c) {
        return EVP_PKEY_verify(c, signature->data(), signature->size(), digest_info.data(), digest_info.size()) == 1;
      }));
  // This command does not answer yes or no: it returns the content found behind the padding, so
  // the comparison with digest_info is the actual verification.
  auto recovered = rsa_pkcs::PublicKeyRsaPkcsVerify::process_response(
      send(rsa_pkcs::PublicKeyRsaPkcsVerify::create_request(kSession, rsa.public_key, *signature)));
  EXPECT_EQ(recovered.value_or(Bytes{}), digest_info);

  // What OpenSSL encrypts, the HSM decrypts: PKCS#1 v1.5 and OAEP.
  const Bytes secret = pattern(20, 0x11, 13);
  for (bool oaep : {false, true}) {
    Bytes ciphertext(256);
    // Goes into OpenSSL as the capacity of the buffer and comes back as the number of bytes
    // written.
    std::size_t length = ciphertext.size();
    ASSERT_TRUE(with_context(
        rsa.oracle.get(),
        [&](EVP_PKEY_CTX* c) {
          // OAEP uses a hash for the label and one for MGF1. Both are set to SHA-256 because the
          // HSM's request names a single hash; if they differed, the HSM could not open the
          // ciphertext.
          return EVP_PKEY_encrypt_init(c) == 1 &&
                 EVP_PKEY_CTX_set_rsa_padding(c, oaep ? RSA_PKCS1_OAEP_PADDING : RSA_PKCS1_PADDING) == 1 &&
                 (!oaep || (EVP_PKEY_CTX_set_rsa_oaep_md_name(c, "SHA256", nullptr) == 1 &&
                            EVP_PKEY_CTX_set_rsa_mgf1_md_name(c, "SHA256", nullptr) == 1));
        },
        [&](EVP_PKEY_CTX* c) {
          return EVP_PKEY_encrypt(c, ciphertext.data(), &length, secret.data(), secret.size()) == 1;
        }));
    // Mind the order of the arguments: the OAEP function takes the key handle before the session,
    // the PKCS#1 v1.5 request takes the session first.
    auto plain = oaep ? rsa_pkcs_oaep::process_rsa_pkcs_oaep_decryption_response(
                            send(rsa_pkcs_oaep::create_rsa_pkcs_oaep_decryption_request(
                                rsa.private_key, kSession, ciphertext, core::HashAlgorithm::Sha256)))
                            .value_or(Bytes{})
                      : rsa_pkcs::RsaPkcsDecrypt::process_response(
                            send(rsa_pkcs::RsaPkcsDecrypt::create_request(kSession, rsa.private_key, ciphertext, 256)))
                            .value_or(Bytes{});
    EXPECT_EQ(plain, secret) << (oaep ? "OAEP" : "PKCS#1 v1.5");
  }
  // PKCS#1 v1.5 encryption pads with random bytes, so the ciphertext has no fixed expected value.
  // The HSM's own decryption has to give the secret back.
  auto sealed = rsa_pkcs::RsaPkcsEncrypt::process_response(
      send(rsa_pkcs::RsaPkcsEncrypt::create_request(kSession, rsa.public_key, secret, 256)));
  ASSERT_TRUE(sealed);
  EXPECT_EQ(rsa_pkcs::RsaPkcsDecrypt::process_response(
                send(rsa_pkcs::RsaPkcsDecrypt::create_request(kSession, rsa.private_key, *sealed, 256)))
                .value_or(Bytes{}),
            secret);

  // PSS over a SHA-256 digest with a 32-byte salt.
  const Bytes digest = oracle::Bytes(pattern(32, 0x5A, 13));
  // The three values at the end of the request are the hash, the salt length of 32 and the modulus
  // length of 256.
  auto pss = rsa_pkcs_pss::PrivateKeyRsaPkcsPssSign::process_response(
      send(rsa_pkcs_pss::PrivateKeyRsaPkcsPssSign::create_request(kSession, rsa.private_key, digest,
                                                                  core::HashAlgorithm::Sha256, 32, 256)));
  ASSERT_TRUE(pss) << pss.error().to_string();
  EXPECT_TRUE(with_context(
      rsa.oracle.get(),
      [](EVP_PKEY_CTX* c) {
        // PSS padding has to be chosen before the salt length, which OpenSSL accepts for that
        // padding alone. Hash and salt length repeat the values of the signing request.
        return EVP_PKEY_verify_init(c) == 1 && EVP_PKEY_CTX_set_rsa_padding(c, RSA_PKCS1_PSS_PADDING) == 1 &&
               EVP_PKEY_CTX_set_signature_md(c, EVP_sha256()) == 1 && EVP_PKEY_CTX_set_rsa_pss_saltlen(c, 32) == 1;
      },
      [&](EVP_PKEY_CTX* c) {
        return EVP_PKEY_verify(c, pss->data(), pss->size(), digest.data(), digest.size()) == 1;
      }));
  EXPECT_TRUE(rsa_pkcs_pss::PublicKeyRsaPkcsPssVerify::process_response(
      send(rsa_pkcs_pss::PublicKeyRsaPkcsPssVerify::create_request(kSession, rsa.public_key, digest, *pss,
                                                                   core::HashAlgorithm::Sha256, 32))));
  Bytes forged = *pss;
  // One changed bit anywhere alters the whole number that the public operation yields, so the PSS
  // check must fail.
  forged[10] ^= 1;
  EXPECT_FALSE(rsa_pkcs_pss::PublicKeyRsaPkcsPssVerify::process_response(
      send(rsa_pkcs_pss::PublicKeyRsaPkcsPssVerify::create_request(kSession, rsa.public_key, digest, forged,
                                                                   core::HashAlgorithm::Sha256, 32))));

  // Raw RSA: the public operation undoes the private one.
  Bytes raw_input = pattern(256, 0x07, 13);
  // Raw RSA takes the 256 bytes as one number that must be below the modulus. A 2048-bit modulus
  // has its top bit set, so a leading zero byte is enough to ensure that.
  raw_input[0] = 0x00;
  auto raw = rsa_no_padding::PrivateKeyRsaNoPaddingEncrypt::process_response(
      send(rsa_no_padding::PrivateKeyRsaNoPaddingEncrypt::create_request(kSession, rsa.private_key, raw_input)));
  ASSERT_TRUE(raw);
  Bytes opened(256);
  std::size_t opened_length = opened.size();
  EXPECT_TRUE(with_context(
      rsa.oracle.get(),
      [](EVP_PKEY_CTX* c) {
        // Without padding, verify-recover is the bare public operation. It returns all 256 bytes,
        // the leading zero included.
        return EVP_PKEY_verify_recover_init(c) == 1 && EVP_PKEY_CTX_set_rsa_padding(c, RSA_NO_PADDING) == 1;
      },
      [&](EVP_PKEY_CTX* c) {
        return EVP_PKEY_verify_recover(c, opened.data(), &opened_length, raw->data(), raw->size()) == 1;
      }));
  EXPECT_EQ(opened, raw_input);
}

// Signatures travel as separate r and s on the wire but as DER in OpenSSL, so this test also
// exercises the conversions between the two. It goes from P-256 through four more curves to a
// signature made outside the HSM.
TEST_F(CryptoCommands, EcdsaAgreesWithOpenSsl) {
  using namespace wire::ecdsa::sign_verify;
  auto params = support::curve_ec_params(support::CurveId::Prime256v1);
  auto ec = generate_pair(core::KeyType::Ec, Attribute::EcParams(Bytes(params.begin(), params.end())));
  ASSERT_TRUE(ec.oracle);

  // The sign probe returns the length of the curve's prime in bytes, 32 for P-256. The signing
  // request below needs it.
  auto prime = EcdsaSignInit::process_response_and_get_prime_length(
      send(EcdsaSignInit::create_request(kSession, ec.private_key)));
  ASSERT_TRUE(prime) << prime.error().to_string();
  EXPECT_EQ(*prime, 32);
  EXPECT_TRUE(EcdsaVerifyInit::process_response(send(EcdsaVerifyInit::create_request(kSession, ec.public_key))));

  const Bytes digest = oracle::Bytes(pattern(32, 0x44, 13));
  auto signature =
      EcdsaSign::process_response(send(EcdsaSign::create_request(kSession, ec.private_key, digest, *prime)));
  ASSERT_TRUE(signature) << signature.error().to_string();
  // The conversion consumes the signature, hence the move; signature must not be used after it.
  auto der = std::move(*signature).into_concatenated_der_encoded_byte_array();
  ASSERT_TRUE(der);
  EXPECT_TRUE(with_context(
      ec.oracle.get(), [](EVP_PKEY_CTX* c) { return EVP_PKEY_verify_init(c) == 1; },
      [&](EVP_PKEY_CTX* c) {
        return EVP_PKEY_verify(c, der->data(), der->size(), digest.data(), digest.size()) == 1;
      }));

  // Every prime length, the padded 72-byte blocks of P-521 included, gives
  // r and s that OpenSSL accepts, and the HSM verifies what it signed.
  struct Curve {
    // The prime and digest fields count bytes.
    support::CurveId id;
    std::uint16_t prime;
    std::size_t digest;
  };
  // A 521-bit prime takes 66 bytes, as 65 hold just 520 bits. Its digest has 64 bytes, so here the
  // digest is shorter than the prime; for the other three curves the two lengths are equal.
  for (const auto& curve : {Curve{support::CurveId::Secp224r1, 28, 28}, Curve{support::CurveId::Secp384r1, 48, 48},
                            Curve{support::CurveId::Secp521r1, 66, 64}, Curve{support::CurveId::Secp256k1, 32, 32}}) {
    const auto curve_params = support::curve_ec_params(curve.id);
    auto pair = generate_pair(core::KeyType::Ec, Attribute::EcParams(Bytes(curve_params.begin(), curve_params.end())));
    ASSERT_TRUE(pair.oracle) << support::curve_name(curve.id);
    auto length = EcdsaSignInit::process_response_and_get_prime_length(
        send(EcdsaSignInit::create_request(kSession, pair.private_key)));
    ASSERT_EQ(length.value_or(0), curve.prime) << support::curve_name(curve.id);
    const Bytes curve_digest = pattern(curve.digest, 0x19, 13);
    auto made =
        EcdsaSign::process_response(send(EcdsaSign::create_request(kSession, pair.private_key, curve_digest, *length)));
    ASSERT_TRUE(made) << support::curve_name(curve.id);
    // Both halves must come back at the length of the prime. For P-521 that means 66 bytes each,
    // with the filling of the 72-byte blocks removed.
    auto [r, s] = std::move(*made).into_r_and_s();
    EXPECT_EQ(r.size(), curve.prime);
    EXPECT_EQ(s.size(), curve.prime);
    // The HSM gets r and s back in their unpadded form, together with the prime length, and has to
    // accept its own signature.
    EXPECT_TRUE(EcdsaVerify::process_response(
        send(EcdsaVerify::create_request(kSession, pair.public_key, curve_digest, r, s, curve.prime))))
        << support::curve_name(curve.id);
    auto curve_der = support::EcdsaDecodedSignature::from_components(r, s).into_der_encoded_signature();
    ASSERT_TRUE(curve_der);
    EXPECT_TRUE(with_context(
        pair.oracle.get(), [](EVP_PKEY_CTX* c) { return EVP_PKEY_verify_init(c) == 1; },
        [&](EVP_PKEY_CTX* c) {
          return EVP_PKEY_verify(c, curve_der->data(), curve_der->size(), curve_digest.data(), curve_digest.size()) ==
                 1;
        }))
        << support::curve_name(curve.id);
  }

  // A signature the HSM did not make: verified there, and refused once altered.
  auto own = oracle::generate("EC", "prime256v1", 0);
  ASSERT_TRUE(own);
  // Large enough for any P-256 signature in DER: two integers of at most 2 + 33 bytes and a 2-byte
  // header make 72.
  Bytes own_der(80);
  std::size_t own_length = own_der.size();
  ASSERT_TRUE(with_context(
      own.get(), [](EVP_PKEY_CTX* c) { return EVP_PKEY_sign_init(c) == 1; },
      [&](EVP_PKEY_CTX* c) {
        return EVP_PKEY_sign(c, own_der.data(), &own_length, digest.data(), digest.size()) == 1;
      }));
  // The DER length varies with the leading bits of r and s, so the buffer is cut to the length
  // that OpenSSL reported before it is decoded.
  own_der.resize(own_length);
  // Splits the DER into r and s of 32 bytes each, the width the verify request is told.
  auto decoded = support::EcdsaDecodedSignature::from_signature_and_curve_id(own_der, support::CurveId::Prime256v1);
  ASSERT_TRUE(decoded);
  const Bytes point = oracle::ec_point(own.get());
  // A public EC key is described entirely by its attributes: the curve parameters and the point,
  // plus the right to verify, without which the command below would not be allowed.
  auto imported = wire::import_public_key::ImportPublicKey::create_request(
      kSession, {},
      {Attribute::ObjectClass(core::ObjectClass::PublicKey), Attribute::KeyType(core::KeyType::Ec),
       Attribute::Token(true), Attribute::Verify(true), Attribute::EcParams(Bytes(params.begin(), params.end())),
       Attribute::EcPoint(point)},
      {});
  auto own_public = wire::import_public_key::ImportPublicKey::process_response(send(imported));
  ASSERT_TRUE(own_public) << own_public.error().to_string();
  EXPECT_TRUE(EcdsaVerify::process_response(
      send(EcdsaVerify::create_request(kSession, *own_public, digest, decoded->r(), decoded->s(), 32))));
  Bytes altered = decoded->s();
  // Flips the lowest bit of s and leaves r, digest and key as they were, so the refusal can only
  // come from the signature.
  altered[31] ^= 1;
  auto refused = EcdsaVerify::process_response(
      send(EcdsaVerify::create_request(kSession, *own_public, digest, decoded->r(), altered, 32)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), wire::FirmwareErrorKind::InvalidInputData);
}

// A MAC has one right value for a key and a message, so these results are compared with OpenSSL's
// directly.
TEST_F(CryptoCommands, MacsAndRandomBytes) {
  using namespace wire::cmac::sign_verify;
  const Bytes hmac_key = pattern(40, 0x0B, 13);
  const auto generic = import_secret(hmac_key, core::KeyType::GenericSecret, {Attribute::Sign(true)});
  const Bytes message = pattern(100, 0x66, 13);
  // Every hash (SHA-224, -384 and -512 requests carry the hash's initial
  // value ahead of the key), over a message and over nothing.
  for (auto [hash, name] : {std::pair{core::HashAlgorithm::Sha1, "SHA1"},
                            {core::HashAlgorithm::Sha224, "SHA224"},
                            {core::HashAlgorithm::Sha256, "SHA256"},
                            {core::HashAlgorithm::Sha384, "SHA384"},
                            {core::HashAlgorithm::Sha512, "SHA512"}}) {
    // The empty message matters because the request then carries a key but no data, while HMAC and
    // CMAC still define a result for it.
    for (const Bytes& input : {message, Bytes{}}) {
      auto mac = wire::hmac::get_hmac_result(send(wire::hmac::create_hmac_request(kSession, generic, input, hash)));
      EXPECT_EQ(mac.value_or(Bytes{}), ssl_mac("HMAC", name, hmac_key, input)) << name << "/" << input.size();
    }
  }

  const Bytes cmac_key = pattern(16, 0x2B, 13);
  const auto aes = import_secret(cmac_key, core::KeyType::Aes, {Attribute::Sign(true), Attribute::Verify(true)});
  EXPECT_TRUE(CmacSignInit::process_response(send(CmacSignInit::create_request(kSession, aes))));
  EXPECT_TRUE(CmacVerifyInit::process_response(send(CmacVerifyInit::create_request(kSession, aes))));
  // CMAC treats a last block that is full differently from one that is not. 16000 bytes are
  // exactly 1000 blocks; the empty input counts as incomplete, as does the 100-byte message
  // further down, with 6 blocks and 4 bytes.
  for (std::size_t length : {0u, 16000u}) {
    const Bytes input = pattern(length, 0x13, 13);
    auto mac = process_cmac_sign_response(send(create_cmac_sign_request(kSession, aes, input)));
    EXPECT_EQ(mac.value_or(Bytes{}), ssl_mac("CMAC", "AES-128-CBC", cmac_key, input)) << length;
    // The HSM must also accept the MAC it has just made, over the same input.
    EXPECT_TRUE(
        CmacVerify::process_response(send(CmacVerify::create_request(kSession, aes, input, mac.value_or(Bytes{})))))
        << length;
  }
  auto cmac = process_cmac_sign_response(send(create_cmac_sign_request(kSession, aes, message)));
  ASSERT_TRUE(cmac) << cmac.error().to_string();
  EXPECT_EQ(*cmac, ssl_mac("CMAC", "AES-128-CBC", cmac_key, message));
  EXPECT_TRUE(CmacVerify::process_response(send(CmacVerify::create_request(kSession, aes, message, *cmac))));
  Bytes wrong = *cmac;
  // One flipped bit in the last byte must lead to a refusal, and the debug form expected below
  // includes the numeric status carried by the kind.
  wrong.back() ^= 1;
  auto refused = CmacVerify::process_response(send(CmacVerify::create_request(kSession, aes, message, wrong)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().debug_string(), "FirmwareError(InvalidInputData(129))");
  // The generic key is allowed to sign, so what is refused here is its type and not its
  // attributes.
  auto not_for_cmac = CmacSignInit::process_response(send(CmacSignInit::create_request(kSession, generic)));
  ASSERT_FALSE(not_for_cmac) << "a generic secret is no CMAC key";

  auto random = wire::generate_random::get_generate_random_response(
      send(wire::generate_random::create_generate_random_request(kSession, 48)));
  ASSERT_TRUE(random);
  EXPECT_EQ(random->size(), 48u);
  // A length check alone would pass for a buffer that was never filled. 48 random bytes are all
  // zero with a chance of 1 in 2^384.
  EXPECT_NE(*random, Bytes(48, 0));
}

// Ciphertexts the HSM makes decrypt in OpenSSL: the key pair is OpenSSL's,
// its private half imported, so the oracle holds the key that opens them.
TEST_F(CryptoCommands, RsaCiphertextsOfTheHsmDecryptInOpenSsl) {
  using namespace wire::rsa;
  // Made in OpenSSL so that the private key is known on both sides; a pair generated on the HSM
  // gives the oracle its public half only.
  auto local = oracle::generate("RSA", nullptr, 2048);
  ASSERT_TRUE(local);
  using wire::key_data_encryption::EncryptPlaintextKeyForImportRequest;
  // The private key goes in as PKCS#8, held in a SecretVec. As with the symmetric keys, member 0
  // wraps it and kHsm imports it.
  auto encrypt =
      EncryptPlaintextKeyForImportRequest::create_request(kSession, support::SecretVec(oracle::pkcs8(local.get())));
  ASSERT_TRUE(encrypt);
  // Uses the secret variants of the exchange and the parser; the wrapped bytes are then read
  // through inner_secret().
  auto wrapped = EncryptPlaintextKeyForImportRequest::process_secret_response(cluster_.exchange_secret(0, *encrypt));
  ASSERT_TRUE(wrapped) << wrapped.error().to_string();
  // One object gets both Encrypt and Decrypt, as no public key is imported alongside it.
  auto import = wire::import_encrypted_key::ImportEncryptedKey::create_request_for_rsa_private_key_with_crt_components(
      kSession, Bytes(wrapped->inner_secret().begin(), wrapped->inner_secret().end()),
      {Attribute::ObjectClass(core::ObjectClass::PrivateKey), Attribute::KeyType(core::KeyType::Rsa),
       Attribute::Token(true), Attribute::Encrypt(true), Attribute::Decrypt(true)},
      {});
  const auto key = wire::import_encrypted_key::ImportEncryptedKey::process_response(send(import));
  ASSERT_TRUE(key) << key.error().to_string();

  const Bytes secret = pattern(24, 0x4B, 13);
  // A null oaep_hash selects PKCS#1 v1.5; any other value names the hash for both the OAEP label
  // and MGF1.
  auto decrypt_in_openssl = [&](const Bytes& ciphertext, const char* oaep_hash) {
    Bytes out(256);
    std::size_t length = out.size();
    const bool ok = with_context(
        local.get(),
        [&](EVP_PKEY_CTX* c) {
          if (EVP_PKEY_decrypt_init(c) != 1) return false;
          if (oaep_hash == nullptr) return EVP_PKEY_CTX_set_rsa_padding(c, RSA_PKCS1_PADDING) == 1;
          return EVP_PKEY_CTX_set_rsa_padding(c, RSA_PKCS1_OAEP_PADDING) == 1 &&
                 EVP_PKEY_CTX_set_rsa_oaep_md_name(c, oaep_hash, nullptr) == 1 &&
                 EVP_PKEY_CTX_set_rsa_mgf1_md_name(c, oaep_hash, nullptr) == 1;
        },
        [&](EVP_PKEY_CTX* c) {
          return EVP_PKEY_decrypt(c, out.data(), &length, ciphertext.data(), ciphertext.size()) == 1;
        });
    // An empty result can never equal the 24-byte secret, so a failed decryption fails the
    // caller's comparison.
    if (!ok) return Bytes{};
    // OpenSSL sets length to the size of the plaintext, 24 bytes here, within the 256-byte buffer.
    out.resize(length);
    return out;
  };
  // Encryption runs on the handle of the imported private key, which holds the public modulus and
  // exponent as well.
  auto pkcs = rsa_pkcs::RsaPkcsEncrypt::process_response(
      send(rsa_pkcs::RsaPkcsEncrypt::create_request(kSession, *key, secret, 256)));
  ASSERT_TRUE(pkcs) << pkcs.error().to_string();
  EXPECT_EQ(pkcs->size(), 256u);
  EXPECT_EQ(decrypt_in_openssl(*pkcs, nullptr), secret);
  // The shortest and the longest digest in use here. With SHA-512 OAEP leaves 256 - 2 * 64 - 2 =
  // 126 bytes, still ample for the 24-byte secret.
  for (auto [hash, name] : {std::pair{core::HashAlgorithm::Sha1, "SHA1"}, {core::HashAlgorithm::Sha512, "SHA512"}}) {
    auto oaep = rsa_pkcs_oaep::process_rsa_pkcs_oaep_encryption_response(
        send(rsa_pkcs_oaep::create_rsa_pkcs_oaep_encryption_request(*key, kSession, secret, hash, 256)));
    ASSERT_TRUE(oaep) << oaep.error().to_string();
    EXPECT_EQ(decrypt_in_openssl(*oaep, name), secret) << name;
  }
}

// The hash of OAEP and PSS reaches the HSM as the vendor's id for it: what
// OpenSSL encrypts under each hash the HSM decrypts, and what the HSM signs
// under each hash OpenSSL verifies. Raw RSA agrees with OpenSSL's, bit for
// bit, in all four directions.
TEST_F(CryptoCommands, RsaHashesAndRawAgreeWithOpenSsl) {
  using namespace wire::rsa;
  auto rsa = generate_pair(core::KeyType::Rsa, Attribute::ModulusBits(2048));
  ASSERT_TRUE(rsa.oracle);
  // Ties the HSM's hash to OpenSSL's name for it and to the digest length in bytes.
  struct Hash {
    core::HashAlgorithm hash;
    const char* name;
    std::size_t length;
  };
  const Bytes secret = pattern(20, 0x3D, 13);
  for (const auto& h :
       {Hash{core::HashAlgorithm::Sha1, "SHA1", 20}, Hash{core::HashAlgorithm::Sha224, "SHA224", 28},
        Hash{core::HashAlgorithm::Sha256, "SHA256", 32}, Hash{core::HashAlgorithm::Sha384, "SHA384", 48},
        Hash{core::HashAlgorithm::Sha512, "SHA512", 64}}) {
    Bytes ciphertext(256);
    std::size_t length = ciphertext.size();
    ASSERT_TRUE(with_context(
        rsa.oracle.get(),
        [&](EVP_PKEY_CTX* c) {
          return EVP_PKEY_encrypt_init(c) == 1 && EVP_PKEY_CTX_set_rsa_padding(c, RSA_PKCS1_OAEP_PADDING) == 1 &&
                 EVP_PKEY_CTX_set_rsa_oaep_md_name(c, h.name, nullptr) == 1 &&
                 EVP_PKEY_CTX_set_rsa_mgf1_md_name(c, h.name, nullptr) == 1;
        },
        [&](EVP_PKEY_CTX* c) {
          return EVP_PKEY_encrypt(c, ciphertext.data(), &length, secret.data(), secret.size()) == 1;
        }));
    // The hash in the request has to match the one OpenSSL used for label and MGF1; a wrong id
    // would make the padding check fail rather than yield the secret.
    auto opened = rsa_pkcs_oaep::process_rsa_pkcs_oaep_decryption_response(
        send(rsa_pkcs_oaep::create_rsa_pkcs_oaep_decryption_request(rsa.private_key, kSession, ciphertext, h.hash)));
    EXPECT_EQ(opened.value_or(Bytes{}), secret) << h.name;

    // The digest must have the exact length of its hash, as OpenSSL refuses to verify a PSS
    // signature over any other length.
    const Bytes digest = pattern(h.length, 0x71, 13);
    // The salt stays at 20 bytes for all hashes. It equals the digest length for SHA-1 alone, so a
    // salt length wrongly derived from the hash would be noticed with the other four.
    auto pss = rsa_pkcs_pss::PrivateKeyRsaPkcsPssSign::process_response(send(
        rsa_pkcs_pss::PrivateKeyRsaPkcsPssSign::create_request(kSession, rsa.private_key, digest, h.hash, 20, 256)));
    ASSERT_TRUE(pss) << h.name;
    EXPECT_TRUE(with_context(
        rsa.oracle.get(),
        [&](EVP_PKEY_CTX* c) {
          return EVP_PKEY_verify_init(c) == 1 && EVP_PKEY_CTX_set_rsa_padding(c, RSA_PKCS1_PSS_PADDING) == 1 &&
                 EVP_PKEY_CTX_set_signature_md(c, EVP_get_digestbyname(h.name)) == 1 &&
                 EVP_PKEY_CTX_set_rsa_pss_saltlen(c, 20) == 1;
        },
        [&](EVP_PKEY_CTX* c) {
          return EVP_PKEY_verify(c, pss->data(), pss->size(), digest.data(), digest.size()) == 1;
        }))
        << h.name;
  }

  // Raw RSA: OpenSSL's public operation is deterministic, so the HSM's must
  // give the same bytes; the private operations undo the public ones.
  Bytes message = pattern(256, 0x2F, 13);
  // Keeps the message below the modulus, as raw RSA requires of its input.
  message[0] = 0x00;
  Bytes expected(256);
  std::size_t expected_length = expected.size();
  ASSERT_TRUE(with_context(
      rsa.oracle.get(),
      [](EVP_PKEY_CTX* c) {
        // With no padding OpenSSL demands an input of exactly the modulus length, here 256 bytes.
        return EVP_PKEY_encrypt_init(c) == 1 && EVP_PKEY_CTX_set_rsa_padding(c, RSA_NO_PADDING) == 1;
      },
      [&](EVP_PKEY_CTX* c) {
        return EVP_PKEY_encrypt(c, expected.data(), &expected_length, message.data(), message.size()) == 1;
      }));
  auto raw_public = rsa_no_padding::PublicKeyRsaNoPaddingEncrypt::process_response(
      send(rsa_no_padding::PublicKeyRsaNoPaddingEncrypt::create_request(kSession, rsa.public_key, message, 256)));
  EXPECT_EQ(raw_public.value_or(Bytes{}), expected);
  // Starts from OpenSSL's ciphertext and not from raw_public, so the private operation is checked
  // independently of the HSM's public one.
  auto raw_private = rsa_no_padding::PrivateKeyRsaNoPaddingDecrypt::process_response(
      send(rsa_no_padding::PrivateKeyRsaNoPaddingDecrypt::create_request(kSession, rsa.private_key, expected)));
  EXPECT_EQ(raw_private.value_or(Bytes{}), message);
  // The opposite direction: the private operation first, then the public one below, which must
  // restore the message with its leading zero byte.
  auto signed_raw = rsa_no_padding::PrivateKeyRsaNoPaddingEncrypt::process_response(
      send(rsa_no_padding::PrivateKeyRsaNoPaddingEncrypt::create_request(kSession, rsa.private_key, message)));
  ASSERT_TRUE(signed_raw);
  auto recovered = rsa_no_padding::PublicKeyRsaNoPaddingDecrypt::process_response(
      send(rsa_no_padding::PublicKeyRsaNoPaddingDecrypt::create_request(kSession, rsa.public_key, *signed_raw)));
  EXPECT_EQ(recovered.value_or(Bytes{}), message);
}

// What the HSM refuses reaches each command's parser as the firmware kind the
// operations map: a handle the HSM does not know, a key of another type, and
// a key whose attributes do not allow the operation, for one command of every
// family.
TEST_F(CryptoCommands, RefusalsReachEachParserAsTheirKind) {
  using namespace wire::rsa;
  using namespace wire::ecdsa::sign_verify;
  namespace des3 = wire::des3_encrypt_decrypt;
  namespace cmac = wire::cmac::sign_verify;
  // Each key lacks exactly the usage that a row of the table needs: the encrypt-only key serves
  // the decrypt row, the decrypt-only one the encrypt rows and CMAC.
  const auto aes_encrypt_only = import_secret(pattern(16, 1, 13), core::KeyType::Aes, {Attribute::Encrypt(true)});
  const auto aes_decrypt_only = import_secret(pattern(16, 2, 13), core::KeyType::Aes, {Attribute::Decrypt(true)});
  const auto des3_decrypt_only = import_secret(pattern(24, 3, 13), core::KeyType::Des3, {Attribute::Decrypt(true)});
  // A generic secret may be used for HMAC by its type, but without Sign it must be turned down for
  // its attributes.
  const auto secret_no_sign =
      import_secret(pattern(32, 4, 13), core::KeyType::GenericSecret, {Attribute::Verify(true)});
  const auto rsa = generate_pair(core::KeyType::Rsa, Attribute::ModulusBits(2048));
  auto params = support::curve_ec_params(support::CurveId::Prime256v1);
  const auto ec = generate_pair(core::KeyType::Ec, Attribute::EcParams(Bytes(params.begin(), params.end())));
  constexpr std::uint64_t kUnknown = 0xDEAD;

  // The debug form of the parser's error; empty when the command succeeded.
  auto refusal = [](const auto& result) -> std::string {
    // Generic because the parsers return different result types. The empty string of a success
    // contains none of the expected names, so a command that wrongly works fails its row.
    return result ? std::string{} : result.error().debug_string();
  };
  using Run = std::function<std::string(std::uint64_t)>;
  // One command with everything fixed but the key handle, so that three different keys can be run
  // through the same request.
  struct Row {
    const char* command;
    Run run;
    std::uint64_t other_type;   // a key of another type
    std::uint64_t not_allowed;  // a key of the type whose attributes forbid the operation
  };
  // 32 bytes are whole blocks for AES and for 3DES, and the digest has the length of SHA-256. The
  // data is well formed, so a refusal can only concern the key.
  const Bytes block = pattern(32, 9, 13), digest = pattern(32, 7, 13);
  // The lambdas capture the locals by reference, which holds because the rows are run before the
  // test returns.
  const std::vector<Row> rows{
      {"AES-CBC encrypt",
       [&](std::uint64_t key) {
         return refusal(aes_cbc::process_cbc_encrypt_response(
             send(aes_cbc::create_encrypt_aes_cbc_request(key, kSession, Iv{}, block, block.size()))));
       },
       rsa.private_key, aes_decrypt_only},
      {"AES-CTR encrypt",
       [&](std::uint64_t key) {
         return refusal(aes_ctr::process_ctr_encrypt_response(
             send(aes_ctr::create_aes_ctr_encrypt_request(key, kSession, {}, block))));
       },
       ec.private_key, aes_decrypt_only},
      {"AES-GCM decrypt",
       [&](std::uint64_t key) {
         // The tag belongs to no real ciphertext. The expected errors are about the key, so the
         // HSM has to judge the key before it checks the tag.
         return refusal(aes_gcm::process_decrypt_response(send(
             aes_gcm::create_decrypt_aes_gcm_request(key, kSession, Bytes(12, 0), std::nullopt, block, Bytes(16)))));
       },
       des3_decrypt_only, aes_encrypt_only},
      {"3DES-CBC decrypt",
       [&](std::uint64_t key) {
         return refusal(des3::common::process_des3_response(
             send(des3::des3_cbc::create_decrypt_des3_cbc_request(key, kSession, {}, block, true))));
       },
       aes_decrypt_only, import_secret(pattern(24, 5, 13), core::KeyType::Des3, {Attribute::Encrypt(true)})},
      {"RSA PKCS#1 v1.5 sign",
       [&](std::uint64_t key) {
         // The public key of the pair serves as the key that is not allowed: it is an RSA key, but
         // its template grants Verify and Encrypt, not Sign.
         return refusal(rsa_pkcs::PrivateKeyRsaPkcsSign::process_response(
             send(rsa_pkcs::PrivateKeyRsaPkcsSign::create_sign_request(kSession, key, digest, 256))));
       },
       ec.private_key, rsa.public_key},
      {"RSA-OAEP decrypt",
       [&](std::uint64_t key) {
         // The ciphertext is a mere filler. As both RSA and EC handles must be refused for what
         // they are, its padding is never to be reported.
         return refusal(rsa_pkcs_oaep::process_rsa_pkcs_oaep_decryption_response(
             send(rsa_pkcs_oaep::create_rsa_pkcs_oaep_decryption_request(key, kSession, Bytes(256, 1),
                                                                         core::HashAlgorithm::Sha256))));
       },
       ec.private_key, rsa.public_key},
      {"ECDSA sign",
       [&](std::uint64_t key) {
         return refusal(EcdsaSign::process_response(send(EcdsaSign::create_request(kSession, key, digest, 32))));
       },
       rsa.private_key, ec.public_key},
      {"HMAC",
       [&](std::uint64_t key) {
         return refusal(wire::hmac::get_hmac_result(
             send(wire::hmac::create_hmac_request(kSession, key, block, core::HashAlgorithm::Sha256))));
       },
       rsa.private_key, secret_no_sign},
      {"CMAC sign",
       [&](std::uint64_t key) {
         // The AES key here lacks Sign, which CMAC needs just as HMAC does; the generic secret is
         // of a type that CMAC does not take.
         return refusal(cmac::process_cmac_sign_response(send(cmac::create_cmac_sign_request(kSession, key, block))));
       },
       secret_no_sign, aes_decrypt_only},
  };
  for (const auto& row : rows) {
    // The names are searched for as substrings because each operation wraps the firmware's kind in
    // its own error text.
    EXPECT_NE(row.run(kUnknown).find("InvalidObject(168)"), std::string::npos) << row.command;
    EXPECT_NE(row.run(row.other_type).find("KeyTypeInconsistent"), std::string::npos) << row.command;
    EXPECT_NE(row.run(row.not_allowed).find("KeyNotPermitted"), std::string::npos) << row.command;
  }
}

// A ciphertext whose padding does not check out is refused with the one
// invalid-input kind, whichever padding it is and whatever check failed.
TEST_F(CryptoCommands, PaddingFaultsShowAsOneKind) {
  using namespace wire::rsa;
  const auto rsa = generate_pair(core::KeyType::Rsa, Attribute::ModulusBits(2048));
  std::vector<std::string> texts;
  // Two different fills give two unrelated decrypted blocks, so the padding check need not fail at
  // the same place in both.
  for (std::uint8_t fill : {0x01, 0x5A}) {
    Bytes ciphertext(256, fill);
    ciphertext[0] = 0x00;  // below the modulus: only the padding is wrong
    // The same ciphertext goes to both paddings, each through its own command and parser.
    auto pkcs = rsa_pkcs::RsaPkcsDecrypt::process_response(
        send(rsa_pkcs::RsaPkcsDecrypt::create_request(kSession, rsa.private_key, ciphertext, 256)));
    auto oaep = rsa_pkcs_oaep::process_rsa_pkcs_oaep_decryption_response(
        send(rsa_pkcs_oaep::create_rsa_pkcs_oaep_decryption_request(rsa.private_key, kSession, ciphertext,
                                                                    core::HashAlgorithm::Sha1)));
    ASSERT_FALSE(pkcs);
    ASSERT_FALSE(oaep);
    // Collects four texts in all, two paddings for each of two fills.
    texts.push_back(pkcs.error().to_string());
    texts.push_back(oaep.error().to_string());
    EXPECT_EQ(pkcs.error().debug_string(), "FirmwareError(InvalidInputData(129))");
  }
  // All four must be identical, not merely of one kind: a difference in wording would tell a
  // caller which padding or which check failed.
  for (const auto& text : texts) EXPECT_EQ(text, texts.front());
}

}  // namespace
}  // namespace quillon::integration
