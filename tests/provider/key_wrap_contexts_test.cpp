// Keys wrapped on three simulated HSMs through the session's wrap contexts
// and its single-call wraps, AES and RSA. The system OpenSSL is the oracle:
// what an HSM wrapped must open, with OpenSSL, to the value the HSM holds.

#include "core/builder_factory_errors.hpp"
#include "provider/operations/key_wrap.hpp"
#include "provider/operations/session_key_wrap.hpp"
#include "simulator/quorum/quorum.hpp"
#include "tests/provider/wrap_key_fixture.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <functional>
#include <string>
#include <vector>

namespace quillon::provider::testing {
namespace {

namespace code = simulator::objects::code;
using core::WrapKeyError;

constexpr std::uint16_t kKeyWrapContextsOpcode = 225;
// Handles of the objects every KeyWrap test starts with. Individual tests place their own extra
// objects at 0x105 to 0x107, so a further fixed handle should stay clear of those too.
constexpr std::uint64_t kWrapping = 0x101;
constexpr std::uint64_t kPayload = 0x102;
constexpr std::uint64_t kRsaWrapping = 0x103;
constexpr std::uint64_t kLocked = 0x104;
// RFC 3394's default initial value, eight bytes of 0xA6. The refusal texts below print the same
// bytes in decimal, as 166.
const Bytes kDefaultIv(8, 0xA6);

enum class Kw { Plain, Padded };

// OpenSSL's AES key unwrap: RFC 3394 with `iv`, or RFC 5649.
Bytes key_wrap_contexts_openssl_unwrap(const Bytes& key, const Bytes& wrapped, Kw mode, const Bytes& iv = kDefaultIv) {
  // The mode picks both the cipher and the IV handling: Plain passes `iv` to OpenSSL, while Padded
  // passes null and leaves RFC 5649's own constant in force, whatever `iv` holds.
  const EVP_CIPHER* cipher = mode == Kw::Plain ? EVP_aes_256_wrap() : EVP_aes_256_wrap_pad();
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // Wrap-mode ciphers are opt-in in the EVP interface, so the flag goes on the context before the
  // init call that selects the cipher.
  EVP_CIPHER_CTX_set_flags(ctx, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
  // Unwrapping returns fewer bytes than it takes in, for example 24 from 32, so this is ample
  // room. The resize at the end cuts the buffer to what was written.
  Bytes out(wrapped.size() + 16);
  int length = 0;
  int final_length = 0;
  // The chain stops at the first failing call. The unwrap's built-in integrity check is part of
  // it, so a wrong key or a changed byte ends in `ok` being false rather than in wrong plaintext.
  const bool ok = EVP_DecryptInit_ex(ctx, cipher, nullptr, key.data(), mode == Kw::Plain ? iv.data() : nullptr) == 1 &&
                  EVP_DecryptUpdate(ctx, out.data(), &length, wrapped.data(), static_cast<int>(wrapped.size())) == 1 &&
                  EVP_DecryptFinal_ex(ctx, out.data() + length, &final_length) == 1;
  EVP_CIPHER_CTX_free(ctx);
  // Empty stands for failure. The values the tests expect back are never empty, so a failed unwrap
  // cannot compare equal to one of them.
  if (!ok) return {};
  out.resize(static_cast<std::size_t>(length + final_length));
  return out;
}

// OpenSSL's RSA decryption: OAEP with `digest` (MGF1 alike), or PKCS#1 v1.5
// when `digest` is null.
Bytes openssl_rsa_decrypt(EVP_PKEY* key, const Bytes& data, const EVP_MD* digest) {
  // The context is the only thing freed here; `key` stays with the caller, which lets the tests
  // use the one suite-wide RSA key again and again.
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  std::size_t length = 0;
  bool ok = EVP_PKEY_decrypt_init(ctx) == 1;
  if (digest != nullptr) {
    ok = ok && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) == 1 &&
         EVP_PKEY_CTX_set_rsa_oaep_md(ctx, digest) == 1 && EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, digest) == 1;
  } else {
    ok = ok && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1;
  }
  // With a null output, OpenSSL only reports how much room the decryption may need, which is the
  // modulus size: 256 bytes for the 2048-bit key used here.
  ok = ok && EVP_PKEY_decrypt(ctx, nullptr, &length, data.data(), data.size()) == 1;
  Bytes out(length);
  // The second call decrypts and lowers `length` to the real plaintext size, for example from 256
  // to 24. If an earlier step failed, `length` is still 0 and this call is skipped.
  ok = ok && EVP_PKEY_decrypt(ctx, out.data(), &length, data.data(), data.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  if (!ok) return {};
  out.resize(length);
  return out;
}

// OpenSSL's AES-256-GCM open of `wrapped` (ciphertext then a tag of
// `tag_length` bytes).
Bytes openssl_gcm_open(const Bytes& key, const Bytes& iv, const Bytes& aad, const Bytes& wrapped,
                       std::size_t tag_length) {
  // The sizes are unsigned, so without this check a blob shorter than its tag would make the
  // subtraction wrap round to a huge length.
  if (wrapped.size() < tag_length) return {};
  const std::size_t body = wrapped.size() - tag_length;
  // The tag is copied out because the control call that sets it takes a non-const pointer, while
  // `wrapped` is const.
  Bytes tag(wrapped.begin() + static_cast<std::ptrdiff_t>(body), wrapped.end());
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes out(body + 16);
  int length = 0;
  int final_length = 0;
  int aad_length = 0;
  // The order matters to OpenSSL: choose the cipher, set the IV length, then give key and IV. The
  // associated data goes in before the ciphertext, with a null output. The tag has to be set
  // before the final call, which is where it is verified.
  const bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr) == 1 &&
                  EVP_DecryptInit_ex(ctx, nullptr, nullptr, key.data(), iv.data()) == 1 &&
                  EVP_DecryptUpdate(ctx, nullptr, &aad_length, aad.data(), static_cast<int>(aad.size())) == 1 &&
                  EVP_DecryptUpdate(ctx, out.data(), &length, wrapped.data(), static_cast<int>(body)) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag_length), tag.data()) == 1 &&
                  EVP_DecryptFinal_ex(ctx, out.data() + length, &final_length) == 1;
  EVP_CIPHER_CTX_free(ctx);
  // A wrong tag, IV, key or associated data all end here. The bytes already written to `out` are
  // dropped, since GCM output means nothing until the tag has been checked.
  if (!ok) return {};
  out.resize(static_cast<std::size_t>(length + final_length));
  return out;
}

// Fixture shared by the wrap tests. Each test gets newly placed keys with new random values, while
// the RSA pair is made once per suite because generating one is slow. The plaintext values are
// kept beside the key handles so that OpenSSL's result can be compared with them.
class KeyWrap : public WrapKeyTest {
 protected:
  // GoogleTest runs this once for each suite built on the class, so the suite of the derived
  // QuorumWrap fixture generates a key pair of its own.
  static void SetUpTestSuite() { rsa_key = Pkey(EVP_RSA_gen(2048)); }
  static void TearDownTestSuite() { rsa_key.reset(); }

  void SetUp() override {
    WrapKeyTest::SetUp();
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without an RSA
    // key.
    ASSERT_NE(rsa_key, nullptr);
    // The two trailing flags decide whether the key may leave the HSM and whether it may wrap
    // others. The refusal test relies on both: clearing the first gives KeyNotExtractable,
    // clearing the second gives KeyFunctionNotPermitted.
    wrapping = place_secret(kWrapping, objects::kAes, wrapping_value, true, true);
    payload = place_secret(kPayload, objects::kGenericSecret, payload_value);
    rsa_wrapping =
        place(kRsaWrapping, stored_object(objects::kPublicKey, objects::kRsa, public_der(rsa_key.get()), true, true));
    // Not extractable, so an attempt to wrap it is refused by the HSM. Tests use it whenever they
    // need a wrap that fails after its parameters were accepted.
    locked = place_secret(kLocked, objects::kGenericSecret, random_bytes(16), false);
  }

  using AesFactory = std::expected<std::unique_ptr<core::WrapKeyContext>, core::CreateAesWrapKeyContextError> (
      TavrinSession::*)(std::optional<core::Bytes>);

  std::expected<Bytes, WrapKeyError> wrap_with(const core::WrapKeyContext& context, const core::Key& wrapping_key,
                                               const core::Key& key) {
    // Drives the asynchronous wrap to its end before returning, so the references to the context
    // and both keys need to live only as long as this call.
    return runtime.run(context.wrap(wrapping_key, key));
  }

  static inline Pkey rsa_key;
  // 24 bytes: a multiple of 8 that PKCS#5 padding still lengthens.
  const Bytes wrapping_value = random_bytes(32);
  const Bytes payload_value = random_bytes(24);
  // An empty holder until SetUp assigns the real key. The three members below are initialised as
  // copies of this one, so it has to stay declared before them.
  HsmKey wrapping = HsmKey(std::shared_ptr<PersistentHsmKey>());
  HsmKey payload = wrapping;
  HsmKey rsa_wrapping = wrapping;
  HsmKey locked = wrapping;
};

// --- AES contexts -----------------------------------------------------------

TEST_F(KeyWrap, AesContextsWrapWhatOpenSslUnwraps) {
  // Twenty bytes is no multiple of 8. RFC 5649 fills it up to 24 before wrapping and records the
  // true length, so the unwrap gives back exactly 20.
  const Bytes odd_value = random_bytes(20);
  auto odd = place_secret(0x105, objects::kGenericSecret, odd_value);
  Bytes padded = payload_value;
  // Padding to 16-byte blocks and to 8-byte ones agree on this length: 24 bytes become 32, and
  // each of the eight added bytes holds the value 8. OpenSSL's plain unwrap does not strip them,
  // so they show up in the result.
  padded.insert(padded.end(), 8, 8);
  // `iv` is what the context reports about itself and `opened` is what OpenSSL must recover. `key`
  // is a reference, so the keys have to outlive the table; they are fixture members or the local
  // above.
  struct Case {
    std::string name;
    AesFactory factory;
    const HsmKey& key;
    Bytes iv;
    Kw mode;
    Bytes opened;
  };
  const std::vector<Case> cases = {
      {"no padding", &TavrinSession::create_aes_no_padding_wrap_key_context, payload, kDefaultIv, Kw::Plain,
       payload_value},
      // PKCS#5 padding to whole blocks first: 24 bytes gain a block of eights.
      {"PKCS#5 padding", &TavrinSession::create_aes_pkcs5_padding_wrap_key_context, payload, kDefaultIv, Kw::Plain,
       padded},
      // The HSM's own padding is RFC 5649: a length that is no multiple of 8.
      {"zero padding", &TavrinSession::create_aes_zero_padding_wrap_key_context, odd, Bytes(8, 0), Kw::Padded,
       odd_value},
  };
  for (const auto& c : cases) {
    // Without this the event logged for an earlier case would satisfy the check for a later one.
    capture.clear();
    auto context = ((*user_session).*c.factory)(std::nullopt);
    ASSERT_TRUE(context) << c.name;
    EXPECT_TRUE(capture.contains(log::Level::Trace, "No IV provided, using default.")) << c.name;
    EXPECT_EQ((*context)->iv(), c.iv) << c.name;
    EXPECT_EQ((*context)->block_size(), 16) << c.name;
    // One context wraps any number of keys.
    for (int round = 0; round < 2; ++round) {
      // The second round goes through the same context object, which shows that the first wrap did
      // not use it up.
      auto wrapped = wrap_with(**context, wrapping, c.key);
      ASSERT_TRUE(wrapped) << c.name << ": " << wrapped.error().to_string();
      EXPECT_EQ(key_wrap_contexts_openssl_unwrap(wrapping_value, *wrapped, c.mode), c.opened) << c.name;
    }
  }
  // Three cases of two rounds each give 6, so a wrap is sent to one HSM and not to all three.
  EXPECT_EQ(total_requests(kKeyWrapContextsOpcode), 6u);
}

// Gives each AES context factory an explicit IV. The default is accepted and reported back
// unchanged; a different byte, an empty value or the right byte at the wrong length is refused
// when the context is created, with a text that names the expected IV.
TEST_F(KeyWrap, AesContextsAcceptOnlyTheirDefaultIv) {
  struct Case {
    std::string name;
    AesFactory factory;
    std::optional<Bytes> iv;
    std::string refusal;  // empty: accepted
  };
  const std::string a6 = "[166, 166, 166, 166, 166, 166, 166, 166]";
  const std::string zero = "[0, 0, 0, 0, 0, 0, 0, 0]";
  const auto no_pad = &TavrinSession::create_aes_no_padding_wrap_key_context;
  const auto pkcs5 = &TavrinSession::create_aes_pkcs5_padding_wrap_key_context;
  const auto zero_pad = &TavrinSession::create_aes_zero_padding_wrap_key_context;
  // Each factory has a default of its own: the eight 0xA6 bytes that the other two accept are
  // refused for zero padding, which wants eight zeros. An empty IV differs from an absent one and
  // is refused.
  const std::vector<Case> cases = {
      {"no padding, its default", no_pad, kDefaultIv, ""},
      {"no padding, another", no_pad, Bytes(8, 0xA7), "Invalid IV provided for AES no padding. Expected IV: " + a6},
      {"no padding, empty", no_pad, Bytes{}, "Invalid IV provided for AES no padding. Expected IV: " + a6},
      {"PKCS#5, its default", pkcs5, kDefaultIv, ""},
      {"PKCS#5, 16 bytes", pkcs5, Bytes(16, 0xA6), "Invalid IV provided for AES PKCS5 padding. Expected IV: " + a6},
      {"zero padding, its default", zero_pad, Bytes(8, 0), ""},
      {"zero padding, A6", zero_pad, kDefaultIv, "Invalid IV provided for AES zero padding. Expected IV: " + zero},
  };
  for (const auto& c : cases) {
    capture.clear();
    auto context = ((*user_session).*c.factory)(c.iv);
    if (c.refusal.empty()) {
      ASSERT_TRUE(context) << c.name;
      EXPECT_EQ((*context)->iv(), c.iv) << c.name;
    } else {
      ASSERT_FALSE(context) << c.name;
      EXPECT_EQ(context.error().to_string(), c.refusal) << c.name;
    }
    // Only an absent IV is worth an event.
    EXPECT_FALSE(capture.contains(log::Level::Trace, "No IV provided, using default.")) << c.name;
  }
}

// --- RSA contexts -----------------------------------------------------------

TEST_F(KeyWrap, RsaContextsCheckTheirParametersWhenCreated) {
  using H = core::HashAlgorithm;
  // The session takes digests as raw byte codes, not as the enum, so every value has to be
  // converted first.
  auto h = [](H value) { return static_cast<std::uint8_t>(value); };
  struct Case {
    std::string name;
    // The factories differ in their parameters, so each case hides its call behind a function
    // without arguments. They share one error type, which lets a single loop check them all.
    std::function<std::expected<std::unique_ptr<core::WrapKeyContext>, core::CreateRsaAesWrapKeyContextError>()> create;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {"RSA-AES",
       [&] {
         return user_session->create_rsa_aes_wrap_key_context({256, h(H::Sha256), h(H::Sha256)});
       },
       ""},
      {"RSA-AES, digests differ",
       [&] {
         return user_session->create_rsa_aes_wrap_key_context({256, h(H::Sha256), h(H::Sha1)});
       },
       "Mask generation function Sha1 is not supported for digest Sha256"},
      // The size is checked before the digests.
      {"RSA-AES, 128-bit AES",
       [&] {
         return user_session->create_rsa_aes_wrap_key_context({128, h(H::Sha256), h(H::Sha1)});
       },
       "Invalid AES key size: expected 256 bits, found 128"},
      {"RSA-OAEP", [&] { return user_session->create_rsa_pcks_oaep_wrap_context(h(H::Sha384), h(H::Sha384)); }, ""},
      {"RSA-OAEP, digests differ",
       [&] { return user_session->create_rsa_pcks_oaep_wrap_context(h(H::Sha1), h(H::Sha512)); },
       "Mask generation function Sha512 is not supported for digest Sha1"},
  };
  for (const auto& c : cases) {
    auto context = c.create();
    if (c.refusal.empty()) {
      ASSERT_TRUE(context) << c.name;
      // RSA contexts report no IV and a block size of 1, where the AES contexts above report an IV
      // and 16.
      EXPECT_EQ((*context)->iv(), std::nullopt) << c.name;
      EXPECT_EQ((*context)->block_size(), 1) << c.name;
    } else {
      ASSERT_FALSE(context) << c.name;
      EXPECT_EQ(context.error().to_string(), c.refusal) << c.name;
    }
  }
  // This factory takes no parameters that could be refused, so it returns the context directly
  // instead of a result that has to be tested first.
  auto pkcs = user_session->create_rsa_pkcs_wrap_key_context();
  EXPECT_EQ(pkcs->iv(), std::nullopt);
  EXPECT_EQ(pkcs->block_size(), 1);
}

TEST_F(KeyWrap, RsaContextsWrapWhatOpenSslUnwraps) {
  using H = core::HashAlgorithm;
  auto oaep = user_session->create_rsa_pcks_oaep_wrap_context(static_cast<std::uint8_t>(H::Sha384),
                                                              static_cast<std::uint8_t>(H::Sha384));
  ASSERT_TRUE(oaep);
  auto by_oaep = wrap_with(**oaep, rsa_wrapping, payload);
  ASSERT_TRUE(by_oaep) << by_oaep.error().to_string();
  // Opened with the digest the context names, and only with it.
  EXPECT_EQ(openssl_rsa_decrypt(rsa_key.get(), *by_oaep, EVP_sha384()), payload_value);
  // The hash is part of the OAEP encoding, so decrypting with another digest fails and the helper
  // returns an empty value.
  EXPECT_TRUE(openssl_rsa_decrypt(rsa_key.get(), *by_oaep, EVP_sha256()).empty());

  auto pkcs = user_session->create_rsa_pkcs_wrap_key_context();
  auto by_pkcs = wrap_with(*pkcs, rsa_wrapping, payload);
  ASSERT_TRUE(by_pkcs) << by_pkcs.error().to_string();
  EXPECT_EQ(openssl_rsa_decrypt(rsa_key.get(), *by_pkcs, nullptr), payload_value);

  // RSA-AES: a fresh AES key sealed with OAEP, then the key wrapped under it
  // with RFC 5649.
  auto rsa_aes = user_session->create_rsa_aes_wrap_key_context(
      {256, static_cast<std::uint8_t>(H::Sha512), static_cast<std::uint8_t>(H::Sha512)});
  ASSERT_TRUE(rsa_aes);
  auto by_rsa_aes = wrap_with(**rsa_aes, rsa_wrapping, payload);
  ASSERT_TRUE(by_rsa_aes) << by_rsa_aes.error().to_string();
  // The 2048-bit modulus in bytes. An RSA ciphertext is always this long, which makes it the split
  // point. For the 24-byte payload the second part is 32 bytes under RFC 5649, so the whole blob
  // is 288.
  const std::size_t modulus = 256;
  // Guards the iterator arithmetic below, which would run past the end of a shorter blob.
  ASSERT_GT(by_rsa_aes->size(), modulus);
  const Bytes sealed_key(by_rsa_aes->begin(), by_rsa_aes->begin() + modulus);
  const Bytes wrapped(by_rsa_aes->begin() + modulus, by_rsa_aes->end());
  const Bytes aes_key = openssl_rsa_decrypt(rsa_key.get(), sealed_key, EVP_sha512());
  // The 256-bit size asked for above. It is a fatal check because the unwrap helper reads 32 bytes
  // from the key pointer, and a failed decryption would hand it an empty buffer.
  ASSERT_EQ(aes_key.size(), 32u);
  EXPECT_EQ(key_wrap_contexts_openssl_unwrap(aes_key, wrapped, Kw::Padded), payload_value);
}

// --- single-call wraps ------------------------------------------------------

TEST_F(KeyWrap, SingleCallAesWrapsTakeOnlyTheirAcceptedIvs) {
  using Op = std::function<core::AsyncResult<Bytes, WrapKeyError>(std::optional<Bytes>)>;
  // The two trailing empty arguments are the places for quorum approvals, which the QuorumWrap
  // tests fill in.
  const Op no_pad = [&](std::optional<Bytes> iv) {
    return user_session->wrap_key_aes_no_pad(wrapping, payload, std::move(iv), std::nullopt, std::nullopt);
  };
  const Op pkcs5 = [&](std::optional<Bytes> iv) {
    return user_session->wrap_key_aes_pkcs5_pad(wrapping, payload, std::move(iv), std::nullopt, std::nullopt);
  };
  const Op zero_pad = [&](std::optional<Bytes> iv) {
    return user_session->wrap_key_aes_zero_pad(wrapping, payload, std::move(iv), std::nullopt, std::nullopt);
  };
  Bytes padded = payload_value;
  padded.insert(padded.end(), 8, 8);
  struct Case {
    std::string name;
    Op op;
    std::optional<Bytes> iv;
    Kw mode;
    Bytes opened;         // empty: refused
    std::string refusal;  // the refusal's debug form
  };
  const std::string a6 = "[166, 166, 166, 166, 166, 166, 166, 166]";
  // The quoted list in each refusal names the IVs the operation accepts. It is empty for zero
  // padding, where only an absent IV goes through, although the matching context factory does
  // accept its eight zeros.
  const std::vector<Case> cases = {
      {"no padding, no IV", no_pad, std::nullopt, Kw::Plain, payload_value, ""},
      {"no padding, the default", no_pad, kDefaultIv, Kw::Plain, payload_value, ""},
      {"no padding, another", no_pad, Bytes(8, 1), Kw::Plain, {}, "InvalidIV(AesNoPad, [\"" + a6 + "\"])"},
      {"PKCS#5, no IV", pkcs5, std::nullopt, Kw::Plain, padded, ""},
      {"PKCS#5, another", pkcs5, Bytes(16, 0xA6), Kw::Plain, {}, "InvalidIV(AesPkcsPad, [\"" + a6 + "\"])"},
      {"zero padding, no IV", zero_pad, std::nullopt, Kw::Padded, payload_value, ""},
      // Zero padding accepts no IV at all, not even its own default.
      {"zero padding, zeros", zero_pad, Bytes(8, 0), Kw::Padded, {}, "InvalidIV(AesZeroPad, [])"},
  };
  for (const auto& c : cases) {
    // Taken before each case so that a refusal can be shown to send nothing: the count has to be
    // the same afterwards.
    const auto sent = total_requests(kKeyWrapContextsOpcode);
    auto wrapped = runtime.run(c.op(c.iv));
    if (c.opened.empty()) {
      ASSERT_FALSE(wrapped) << c.name;
      EXPECT_EQ(wrapped.error().debug_string(), c.refusal) << c.name;
      EXPECT_EQ(total_requests(kKeyWrapContextsOpcode), sent) << c.name;
    } else {
      ASSERT_TRUE(wrapped) << c.name << ": " << wrapped.error().to_string();
      EXPECT_EQ(key_wrap_contexts_openssl_unwrap(wrapping_value, *wrapped, c.mode), c.opened) << c.name;
    }
  }
}

TEST_F(KeyWrap, SingleCallRsaWrapsCheckTheirParametersBeforeAnyHsmWork) {
  using H = core::HashAlgorithm;
  auto h = [](H value) { return static_cast<std::uint8_t>(value); };
  // A key object that does not belong to this provider. It is tried both as the wrapping key and
  // as the key to wrap, and both give the same refusal.
  ForeignKey foreign;
  struct Case {
    std::string name;
    std::function<core::AsyncResult<Bytes, WrapKeyError>()> op;
    std::string text;
  };
  const std::vector<Case> cases = {
      // The size the error names is the supported one, and it is checked
      // before the digests.
      {"RSA-AES, 128-bit AES",
       [&] {
         return user_session->wrap_key_rsa_aes(rsa_wrapping, payload, {128, h(H::Sha256), h(H::Sha1)}, std::nullopt,
                                               std::nullopt);
       },
       "Invalid AES key size 256 for wrapping"},
      {"RSA-AES, digests differ",
       [&] {
         return user_session->wrap_key_rsa_aes(rsa_wrapping, payload, {256, h(H::Sha256), h(H::Sha1)}, std::nullopt,
                                               std::nullopt);
       },
       "Mask generation function Sha1 is not supported for digest Sha256"},
      {"RSA-OAEP, digests differ",
       [&] {
         return user_session->wrap_key_rsa_oaep(rsa_wrapping, payload, h(H::Sha1), h(H::Sha512), std::nullopt,
                                                std::nullopt);
       },
       "Mask generation function Sha512 is not supported for digest Sha1"},
      {"another provider's wrapping key",
       [&] { return user_session->wrap_key_rsa_pkcs_pad(foreign, payload, std::nullopt, std::nullopt); },
       "Key type is not supported by this provider"},
      {"another provider's key to wrap",
       [&] { return user_session->wrap_key_aes_no_pad(wrapping, foreign, std::nullopt, std::nullopt, std::nullopt); },
       "Key type is not supported by this provider"},
  };
  for (const auto& c : cases) {
    auto wrapped = runtime.run(c.op());
    ASSERT_FALSE(wrapped) << c.name;
    EXPECT_EQ(wrapped.error().to_string(), c.text) << c.name;
  }
  // One count covers the whole table, so it has to be read before the generic wrap below, which
  // does send a request.
  EXPECT_EQ(total_requests(kKeyWrapContextsOpcode), 0u);

  // The generic wrap reaches the same operations.
  auto generic = runtime.run(user_session->wrap_key(
      rsa_wrapping, payload, core::WrapParams{core::WrapParams::RsaOaep{h(H::Sha256), h(H::Sha256)}}, std::nullopt,
      std::nullopt));
  ASSERT_TRUE(generic) << generic.error().to_string();
  // Throws if the wrapped key holds another alternative, so the test also pins down that RSA-OAEP
  // gives the plain form, with no separate IV.
  const auto& plain = std::get<core::WrappedKey::Plain>(generic->value);
  EXPECT_EQ(openssl_rsa_decrypt(rsa_key.get(), plain.wrapped, EVP_sha256()), payload_value);
}

// Calls the mapping function directly, without any HSM, so that kinds the other tests never
// provoke are covered as well.
TEST(WrapErrorMap, TheHsmsRefusalsKeepTheirMeaningAndAreLogged) {
  LogCapture capture;
  using K = wire::FirmwareErrorKind;
  struct Case {
    K kind;
    std::string debug;  // empty: internal, unlogged
  };
  // Several kinds share one meaning: an invalid object, an invalid key and a key not found all
  // become KeyHandleInvalid. The last row stands for kinds that have no meaning for a wrap.
  const std::vector<Case> cases = {
      {K::FunctionFailed, "Provider(FunctionFailed)"},
      {K::KeyNotPermitted, "KeyUsage(KeyFunctionNotPermitted)"},
      {K::DeviceFailure, "Device(DeviceError)"},
      {K::UserNotLoggedIn, "Authentication(UserNotLoggedIn)"},
      {K::InvalidObject, "KeyUsage(KeyHandleInvalid)"},
      {K::InvalidKey, "KeyUsage(KeyHandleInvalid)"},
      {K::KeyNotFound, "KeyUsage(KeyHandleInvalid)"},
      {K::InvalidKeyLength, "KeyUsage(KeySizeRange)"},
      {K::KeySize, "KeyUsage(KeySizeRange)"},
      {K::KeyTypeInconsistent, "KeyUsage(KeyTypeInconsistent)"},
      {K::WrappingKeyInconsistent, "KeyUsage(KeyTypeInconsistent)"},
      {K::UnextractableKey, "KeyNotExtractable"},
      {K::Policy, "NotSupportedInCurrentMode"},
      {K::WrappingKeyInvalid, "WrappingKeyNotUsable"},
      {K::InvalidLength, ""},
  };
  for (const auto& c : cases) {
    capture.clear();
    const wire::FirmwareError firmware(c.kind);
    const auto mapped = map_firmware_error_to_wrap_key_error(firmware);
    if (c.debug.empty()) {
      // An unmapped kind keeps the firmware's own text, so the cause is still readable, but leaves
      // no event at any captured level. Mapped kinds log that text as an error instead.
      EXPECT_EQ(mapped.to_string(), firmware.to_string());
      EXPECT_TRUE(capture.events().empty());
    } else {
      EXPECT_EQ(mapped.debug_string(), c.debug) << firmware.to_string();
      EXPECT_TRUE(capture.contains(log::Level::Error, firmware.to_string())) << c.debug;
    }
  }
}

TEST_F(KeyWrap, AnHsmRefusalEndsTheWrapWithItsMeaning) {
  // Extractable but not allowed to wrap, so the refusal can only come from its use as the wrapping
  // key.
  auto not_for_wrapping = place_secret(0x106, objects::kAes, random_bytes(32), true, false);
  // Twenty bytes, no multiple of 8. The zero-padding context wraps such a length, while the
  // unpadded operation has to refuse it.
  auto odd = place_secret(0x107, objects::kGenericSecret, random_bytes(20));
  struct Case {
    std::string name;
    const HsmKey& wrapping_key;
    const HsmKey& key;
    std::string debug;
  };
  const std::vector<Case> cases = {
      {"unextractable key", wrapping, locked, "KeyNotExtractable"},
      {"wrapping key of another kind", payload, payload, "WrappingKeyNotUsable"},
      {"wrapping key not allowed to wrap", not_for_wrapping, payload, "KeyUsage(KeyFunctionNotPermitted)"},
      // No padding takes whole 8-byte blocks only; the HSM's refusal has no
      // meaning of its own for a wrap.
      {"odd length without padding", wrapping, odd, ""},
  };
  for (const auto& c : cases) {
    auto wrapped =
        runtime.run(user_session->wrap_key_aes_no_pad(c.wrapping_key, c.key, std::nullopt, std::nullopt, std::nullopt));
    ASSERT_FALSE(wrapped) << c.name;
    if (c.debug.empty()) {
      // Only the start is compared, because the rest carries text that belongs to the internal
      // error and not to this test.
      EXPECT_TRUE(wrapped.error().debug_string().starts_with("Provider(InternalError(")) << c.name;
    } else {
      EXPECT_EQ(wrapped.error().debug_string(), c.debug) << c.name;
    }
  }
}

// --- AES-GCM ----------------------------------------------------------------

TEST_F(KeyWrap, AesGcmWrapsWhatOpenSslOpensWithTheHsmsIv) {
  const Bytes aad{'h', 'd', 'r'};
  // The three accepted tag lengths. They are given in bits and the blob grows by bytes: the
  // 24-byte payload becomes 32, 36 or 40 bytes long.
  for (std::uint64_t bits : {64u, 96u, 128u}) {
    capture.clear();
    auto wrapped = runtime.run(
        user_session->wrap_key_aes_gcm(wrapping, payload, std::nullopt, aad, bits, std::nullopt, std::nullopt));
    ASSERT_TRUE(wrapped) << bits << ": " << wrapped.error().to_string();
    const auto& [iv, blob] = *wrapped;
    // No IV was passed in; this is the one that came back with the blob. It is a fatal check
    // because decryption depends on it.
    ASSERT_EQ(iv.size(), 12u);
    EXPECT_EQ(blob.size(), payload_value.size() + bits / 8) << bits;
    EXPECT_EQ(openssl_gcm_open(wrapping_value, iv, aad, blob, bits / 8), payload_value) << bits;
    // Same key, IV and blob with other associated data. It has to fail, which proves that the data
    // given to the wrap was really bound into the tag.
    EXPECT_TRUE(openssl_gcm_open(wrapping_value, iv, Bytes{'x'}, blob, bits / 8).empty()) << bits;
    for (const char* event : {"Generating AES GCM Wrap request", "Sending request over e2e", "Processing hsm response",
                              "Successfully received wrapped key blob and iv"}) {
      EXPECT_TRUE(capture.contains(log::Level::Trace, event)) << event;
    }
  }
  // The product form puts the 12 IV bytes in front.
  auto joined = runtime.run(
      user_session->wrap_key_quillon_aes_gcm(wrapping, payload, std::nullopt, 128, std::nullopt, std::nullopt));
  ASSERT_TRUE(joined) << joined.error().to_string();
  // 12 bytes of IV, 24 of ciphertext and 16 of tag make 52. The slices below depend on this exact
  // layout.
  ASSERT_EQ(joined->size(), 12 + payload_value.size() + 16);
  const Bytes iv(joined->begin(), joined->begin() + 12);
  const Bytes blob(joined->begin() + 12, joined->end());
  EXPECT_EQ(openssl_gcm_open(wrapping_value, iv, {}, blob, 16), payload_value);
}

TEST_F(KeyWrap, AesGcmChecksItsIvBeforeItsTagLength) {
  // Twelve bytes with a single one set, to show that the content is checked and not only the
  // length.
  Bytes one_set(12, 0);
  one_set[5] = 1;
  struct Case {
    std::string name;
    std::optional<Bytes> iv;
    std::optional<std::uint64_t> bits;
    std::string refusal;  // empty: wrapped
  };
  const std::string zero = "InvalidIV(AesGcm, [\"[0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]\"])";
  // Twelve zero bytes are the one explicit IV accepted here. The third case is wrong in both IV
  // and tag length and reports the IV, which fixes the order of the two checks.
  const std::vector<Case> cases = {
      {"twelve zero bytes", Bytes(12, 0), 128, ""},
      {"a non-zero byte", one_set, 128, zero},
      {"sixteen zero bytes, and a bad tag", Bytes(16, 0), 100, zero},
      {"no tag length", std::nullopt, std::nullopt, "TagLengthRequired"},
      {"tag length 100", std::nullopt, 100,
       "TagLengthInvalid(\"Tag length 100 should be a multiple of 32 between 64 bits and 128 bits\")"},
  };
  for (const auto& c : cases) {
    const auto sent = total_requests(kKeyWrapContextsOpcode);
    // A view that does not own its bytes. It points into the case table, which outlives the run
    // below.
    core::OptionalByteView iv;
    if (c.iv) iv = core::ByteView(*c.iv);
    auto wrapped = runtime.run(
        user_session->wrap_key_aes_gcm(wrapping, payload, iv, std::nullopt, c.bits, std::nullopt, std::nullopt));
    if (c.refusal.empty()) {
      ASSERT_TRUE(wrapped) << c.name << ": " << wrapped.error().to_string();
      // Exactly one more request for an accepted wrap, and below none for a refused one, so both
      // checks happen before anything is sent.
      EXPECT_EQ(total_requests(kKeyWrapContextsOpcode), sent + 1) << c.name;
    } else {
      ASSERT_FALSE(wrapped) << c.name;
      EXPECT_EQ(wrapped.error().debug_string(), c.refusal) << c.name;
      EXPECT_EQ(total_requests(kKeyWrapContextsOpcode), sent) << c.name;
    }
  }
}

TEST_F(KeyWrap, AnAesGcmContextKeepsTheIvOfItsLatestSuccessfulWrap) {
  struct Refused {
    std::optional<std::uint64_t> bits;
    std::string text;
  };
  // The rejected lengths fail for different reasons: 0, 32 and 160 are multiples of 32 outside the
  // range, while 120 lies inside it but is no multiple. A missing length has its own text.
  for (const auto& r :
       std::vector<Refused>{{std::nullopt, "A tag length is required for AES GCM key wrapping"},
                            {0, "Tag length 0 should be a multiple of 32 between 64 bits and 128 bits"},
                            {32, "Tag length 32 should be a multiple of 32 between 64 bits and 128 bits"},
                            {120, "Tag length 120 should be a multiple of 32 between 64 bits and 128 bits"},
                            {160, "Tag length 160 should be a multiple of 32 between 64 bits and 128 bits"}}) {
    auto refused = user_session->create_aes_gcm_wrap_key_context(std::nullopt, r.bits);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), r.text);
  }

  auto context = user_session->create_aes_gcm_wrap_key_context(std::nullopt, 96);
  ASSERT_TRUE(context);
  auto& gcm = **context;
  // There is no IV to report until a wrap has succeeded. The associated data that was left out
  // reads as an empty value, not as an absent one.
  EXPECT_EQ(gcm.iv(), std::nullopt);
  EXPECT_EQ(gcm.aad(), Bytes{});
  EXPECT_EQ(gcm.tag_len_bits(), 96u);
  EXPECT_EQ(gcm.block_size(), 16);
  auto first = runtime.run(gcm.wrap(wrapping, payload));
  ASSERT_TRUE(first) << first.error().to_string();
  // Kept aside because a later successful wrap changes what iv() returns, and the first blob opens
  // only with this one.
  const auto first_iv = gcm.iv();
  ASSERT_TRUE(first_iv);
  // 12 is the tag length in bytes, from the 96 bits the context was created with.
  EXPECT_EQ(openssl_gcm_open(wrapping_value, *first_iv, {}, *first, 12), payload_value);
  // A failed wrap leaves the IV; the next success replaces it.
  auto failed = runtime.run(gcm.wrap(wrapping, locked));
  ASSERT_FALSE(failed);
  EXPECT_EQ(gcm.iv(), first_iv);
  auto second = runtime.run(gcm.wrap(wrapping, payload));
  ASSERT_TRUE(second) << second.error().to_string();
  ASSERT_TRUE(gcm.iv());
  // The same context and the same keys still get a new IV for each wrap. Callers therefore have to
  // read iv() after a wrap and before the next one succeeds, or the blob loses its IV.
  EXPECT_NE(gcm.iv(), first_iv);
  EXPECT_EQ(openssl_gcm_open(wrapping_value, *gcm.iv(), {}, *second, 12), payload_value);
}

// --- quorum approvals -----------------------------------------------------------

// An 80-byte manage-key token as HSM `node` (1 to 3) issues it.
Bytes manage_key_token(std::uint16_t number, std::uint32_t node) {
  // Bytes that are not set below stay zero. The number takes the first two bytes, high byte first:
  // 300 is stored as 1 and 44.
  Bytes out(80, 0);
  out[0] = static_cast<std::uint8_t>(number >> 8);
  out[1] = static_cast<std::uint8_t>(number);
  out[3] = kServiceManageKey;
  // Writes the node number big-endian into bytes 4 to 7, so node 2 gives 0, 0, 0, 2. This field is
  // what makes the tokens of the three HSMs differ.
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<std::uint8_t>(node >> (24 - 8 * i));
  return out;
}

// Adds an officer who can approve key management on all three HSMs, and helpers that build a
// signed approval and count the approved tokens each HSM still holds.
class QuorumWrap : public KeyWrap {
 protected:
  void SetUp() override {
    // The base setup runs first because the officer is added next to the users and keys it puts in
    // place.
    KeyWrap::SetUp();
    for (std::size_t i = 0; i < 3; ++i) {
      users::add_user(hsm(i), "officer", users::kCryptoOfficer, "officer-pass");
      hsm(i).with_state([&](simulator::DeviceState& state) {
        // The public half of the officer's signing key has to be known to every HSM, since
        // approval() signs with the private half.
        state.users->find("officer")->quorum_public_key = officer.public_key_der();
        // One approval is enough for the manage-key service, which matches the single signature
        // that approval() attaches.
        state.users->m_values[kServiceManageKey] = 1;
      });
    }
  }
  std::size_t approved_on(std::size_t i) {
    std::size_t count = 0;
    hsm(i).with_state([&](simulator::DeviceState& state) { count = state.users->approved_tokens.size(); });
    return count;
  }
  std::size_t approved_everywhere() { return approved_on(0) + approved_on(1) + approved_on(2); }
  // Joins the tokens of nodes 1 to 3 into 240 bytes, in node order, and signs the SHA-256 digest
  // of the whole, so one signature covers all three HSMs. Each approval in these tests uses its
  // own number.
  core::QuorumApproval approval(std::uint16_t number) {
    Bytes tokens;
    for (std::uint32_t node = 1; node <= 3; ++node) {
      const auto one = manage_key_token(number, node);
      tokens.insert(tokens.end(), one.begin(), one.end());
    }
    Bytes digest(SHA256_DIGEST_LENGTH);
    SHA256(tokens.data(), tokens.size(), digest.data());
    core::QuorumApproval out{tokens, {}};
    out.signatures.push_back(core::QuorumSignature{"officer", core::Role::Admin(), officer.sign(digest)});
    return out;
  }

  TestSigner officer;
};

// A successful wrap given two approvals leaves no approved token on the HSMs or in the session. A
// wrap without approvals clears a token the session already held.
TEST_F(QuorumWrap, AnApprovedWrapDeletesItsTokensOnEveryHsm) {
  auto wrapped =
      runtime.run(user_session->wrap_key_aes_no_pad(wrapping, payload, std::nullopt, approval(1), approval(2)));
  ASSERT_TRUE(wrapped) << wrapped.error().to_string();
  EXPECT_EQ(key_wrap_contexts_openssl_unwrap(wrapping_value, *wrapped, Kw::Plain), payload_value);
  EXPECT_EQ(approved_everywhere(), 0u);
  EXPECT_FALSE(user_session->get_last_approved_token(kServiceManageKey));
  // Two approvals on three HSMs make six deletions.
  EXPECT_EQ(total_requests(simulator::quorum::kDeleteTokenOpcode), 6u);

  // Without approvals a wrap still uses up the session's approved token.
  user_session->set_last_approved_token(kServiceManageKey, approval(3));
  auto plain = runtime.run(user_session->wrap_key_rsa_pkcs_pad(rsa_wrapping, payload, std::nullopt, std::nullopt));
  ASSERT_TRUE(plain) << plain.error().to_string();
  EXPECT_FALSE(user_session->get_last_approved_token(kServiceManageKey));
  // Still six: the session forgot its token without asking the HSMs to delete anything.
  EXPECT_EQ(total_requests(simulator::quorum::kDeleteTokenOpcode), 6u);
}

// Covers one wrap refused for its IV and one refused by the HSM. In both, the approval passed in
// must be gone afterwards from every HSM and from the session, so that a later operation cannot
// use it.
TEST_F(QuorumWrap, AnApprovalDoesNotOutliveAWrapThatFailedAfterIt) {
  struct Case {
    std::string name;
    std::function<core::AsyncResult<Bytes, WrapKeyError>(core::QuorumApproval)> op;
  };
  const std::vector<Case> cases = {
      {"refused IV",
       [&](core::QuorumApproval given) {
         return user_session->wrap_key_aes_zero_pad(wrapping, payload, Bytes(8, 0), std::move(given), std::nullopt);
       }},
      {"HSM refusal",
       [&](core::QuorumApproval given) {
         return user_session->wrap_key_aes_no_pad(wrapping, locked, std::nullopt, std::move(given), std::nullopt);
       }},
  };
  std::uint16_t number = 10;
  for (const auto& c : cases) {
    // The increment gives the cases the numbers 10 and 11, so they never share a token.
    auto wrapped = runtime.run(c.op(approval(number++)));
    ASSERT_FALSE(wrapped) << c.name;
    EXPECT_EQ(approved_everywhere(), 0u) << c.name;
    EXPECT_FALSE(user_session->get_last_approved_token(kServiceManageKey)) << c.name;
  }
  // A refused parameter is found before any approval is asked for.
  ForeignKey foreign;
  // Snapshot of the approval requests so far. The key from another provider must be refused with
  // this count unchanged, so no approval is left behind to clean up.
  const auto approvals = total_requests(simulator::quorum::kApproveTokenOpcode);
  auto refused =
      runtime.run(user_session->wrap_key_aes_no_pad(foreign, payload, std::nullopt, approval(20), std::nullopt));
  ASSERT_FALSE(refused);
  EXPECT_EQ(total_requests(simulator::quorum::kApproveTokenOpcode), approvals);
}

}  // namespace
}  // namespace quillon::provider::testing
