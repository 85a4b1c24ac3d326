// The session's AES-GCM operations against three simulated HSMs: whatever the
// chunk split, tag length and AAD, the result equals OpenSSL's one-shot
// ciphertext and tag under the IV the HSM returned, and decrypts back; a
// wrong tag is refused; the entries, the length calculators and the
// validation entries refuse what they must before anything is sent.

#include "provider/keys/hsm_key.hpp"
#include "simulator/objects/status.hpp"
#include "tests/common/pattern.hpp"
#include "tests/provider/key_store_fixture.hpp"
#include "tests/provider/message_stream_runs.hpp"
#include "tests/provider/operations_host.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <functional>

namespace quillon::provider::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;
using OperationError = core::aes_gcm::OperationError;
using EncryptItem = std::expected<std::pair<std::optional<Bytes>, std::optional<Bytes>>, core::aes_gcm::StreamError>;
using DecryptItem = std::expected<std::optional<Bytes>, core::aes_gcm::StreamError>;
// put_aes_key stores the key under this handle on all three HSMs and key_object looks it up again,
// so both must use the same value.
constexpr std::uint64_t kGcmKeyHandle = 0x6701;
// The tests use these command codes to count what reached the HSMs and to make the HSMs refuse a
// command.
constexpr std::uint16_t kGcmEncrypt = 0x80E;
constexpr std::uint16_t kGcmDecrypt = 0x90E;
constexpr std::uint16_t kAesEncryptProbe = 0x60E;
const std::string kGcmDataLenRange = "The input data to a cryptographic operation has a bad length.";
const std::string kGcmDataInvalid = "The input data to the cryptographic operation was invalid.";

using ::quillon::testing::pattern;
using ::quillon::testing::send_all_and_collect;

// OpenSSL's one-shot AES-256-GCM: the ciphertext followed by the first
// `tag_length` bytes of the tag.
Bytes ssl_seal(const Bytes& key, const Bytes& iv, const std::optional<Bytes>& aad, const Bytes& plaintext,
               std::size_t tag_length) {
  // The cipher and the context are freed on the common path below, before the result is examined,
  // so a failed step leaks neither.
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes out(plaintext.size() + 16);
  int length = 0, ignored = 0, final_length = 0;
  // No IV length is set, so OpenSSL's GCM default of 12 bytes applies and iv must hold exactly
  // that many.
  bool ok = EVP_EncryptInit_ex2(ctx, cipher, key.data(), iv.data(), nullptr) == 1;
  // A null output pointer tells OpenSSL that the bytes are AAD. Absent and empty AAD both skip the
  // call, so they give the same tag.
  if (ok && aad && !aad->empty()) {
    ok = EVP_EncryptUpdate(ctx, nullptr, &ignored, aad->data(), static_cast<int>(aad->size())) == 1;
  }
  ok = ok && EVP_EncryptUpdate(ctx, out.data(), &length, plaintext.data(), static_cast<int>(plaintext.size())) == 1 &&
       EVP_EncryptFinal_ex(ctx, out.data() + length, &final_length) == 1;
  Bytes tag(16);
  // The full 16-byte tag is always fetched. A shorter GCM tag is a prefix of the full one, so it
  // is cut to tag_length when appended.
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag.data()) == 1;
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  // A failed step yields two bytes, which cannot equal a real result here: even an empty plaintext
  // would carry a tag of at least 8 bytes.
  if (!ok) return {0xBA, 0xD0};
  out.resize(static_cast<std::size_t>(length + final_length));
  out.insert(out.end(), tag.begin(), tag.begin() + static_cast<std::ptrdiff_t>(tag_length));
  return out;
}

// Cuts data into the given sizes plus one last piece with whatever remains, so the result always
// has sizes.size() + 1 pieces. With 100 bytes, {40} gives 40 and 60, and {} gives the whole input
// as one piece. The sizes must not add up to more than data.size(), or the iterators run past the
// end.
std::vector<Bytes> split(const Bytes& data, const std::vector<std::size_t>& sizes) {
  std::vector<Bytes> pieces;
  std::size_t at = 0;
  for (std::size_t size : sizes) {
    pieces.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(at),
                        data.begin() + static_cast<std::ptrdiff_t>(at + size));
    at += size;
  }
  pieces.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(at), data.end());
  return pieces;
}

// Adds to the key store fixture a second host, which shares the base's pool and replaying object,
// and a read-write session on it. Tests store a key with put_aes_key, wrap it with key_object, and
// then either drive whole streams through encrypt and decrypt or call ops_session directly.
class AesGcmOpsTest : public KeyStoreTest {
 protected:
  void SetUp() override {
    KeyStoreTest::SetUp();
    cipher_host = std::make_shared<OperationsHost>(pool, replaying->last_login_credential(), replaying,
                                                   options_without_retry_pause());
    // With validation off, opening a stream or calling a validation entry sends no probe, so the
    // command counts stay predictable. The validation test switches it on later through this same
    // shared host.
    cipher_host->options.validate_key_at_init = false;
    ops_session = TavrinSession::create(cipher_host, ProviderSessionId{11}, core::SessionType::ReadWrite);
    ASSERT_TRUE(login());
  }

  // An AES-256 key under one handle on all three HSMs; its bytes.
  Bytes put_aes_key(bool may_encrypt = true) {
    // The material is a fixed 32-byte pattern, returned so that ssl_seal can compute with the same
    // key. Only the encrypt permission varies; decryption is always allowed.
    objects::KeyObject key;
    key.object_class = objects::kSecretKey;
    key.key_type = objects::kAes;
    key.material = pattern(32, 0x51, 5, 253);
    key.attributes[objects::type::kClass] = objects::Value::of_number(objects::kSecretKey);
    key.attributes[objects::type::kKeyType] = objects::Value::of_number(key.key_type);
    key.attributes[objects::type::kToken] = objects::Value::of_flag(true);
    key.attributes[objects::type::kEncrypt] = objects::Value::of_flag(may_encrypt);
    key.attributes[objects::type::kDecrypt] = objects::Value::of_flag(true);
    // A stream may pick any of the three HSMs, so each must hold the same key under the same
    // handle.
    for (std::size_t i = 0; i < 3; ++i) put_key(i, kGcmKeyHandle, key);
    return key.material;
  }

  // Looks the key up by handle through the connection of HSM 0, so put_aes_key has to run first.
  HsmKey key_object() {
    return HsmKey(runtime.run(create_persistent_hsm_key(kGcmKeyHandle, connection_of(0), std::nullopt)));
  }

  // Opens an encrypt stream, sends every piece and returns the collected items: on success one for
  // each piece and then the final one. Each item pairs the output with an optional IV. With
  // in_data the IV leads the output and the iv argument is ignored. If the stream does not open, a
  // test failure is recorded and the vector is empty.
  std::vector<EncryptItem> encrypt(const core::Key& key, core::OptionalByteView iv, core::OptionalByteView aad,
                                   std::optional<std::uint64_t> bits, std::vector<Bytes> pieces, bool in_data) {
    auto streams = runtime.run(in_data ? ops_session->encrypt_quillon_aes_gcm(key, aad, bits)
                                       : ops_session->encrypt_aes_gcm(key, iv, aad, bits));
    if (!streams) {
      ADD_FAILURE() << streams.error().to_string();
      return {};
    }
    return runtime.run(send_all_and_collect(std::move(*streams), std::move(pieces)));
  }

  // The counterpart of encrypt. With in_data the iv argument is ignored and the IV is taken from
  // the first 12 bytes of the pieces; otherwise the caller must pass it.
  std::vector<DecryptItem> decrypt(const core::Key& key, core::OptionalByteView iv, core::OptionalByteView aad,
                                   std::optional<std::uint64_t> bits, std::vector<Bytes> pieces, bool in_data) {
    auto streams = runtime.run(in_data ? ops_session->decrypt_quillon_aes_gcm(key, aad, bits)
                                       : ops_session->decrypt_aes_gcm(key, iv, aad, bits));
    if (!streams) {
      ADD_FAILURE() << streams.error().to_string();
      return {};
    }
    return runtime.run(send_all_and_collect(std::move(*streams), std::move(pieces)));
  }

  // Arms one refusal on each HSM, because the test cannot tell which one the stream will choose.
  // The HSMs that were not chosen keep theirs until it is cleared.
  void refuse_everywhere(std::uint16_t opcode, std::uint32_t status) {
    for (std::size_t i = 0; i < 3; ++i) hsm(i).refusals().refuse(simulator::Match::command(opcode), status, 1);
  }
  // Sums over all three HSMs, since a command may go to any of them. Tests take a count beforehand
  // and compare, so earlier traffic does not matter.
  std::size_t sent(std::uint16_t opcode) {
    std::size_t total = 0;
    for (std::size_t i = 0; i < 3; ++i) total += hsm(i).refusals().seen(simulator::Match::command(opcode));
    return total;
  }

  std::shared_ptr<OperationsHost> cipher_host;
  std::shared_ptr<TavrinSession> ops_session;
};

TEST_F(AesGcmOpsTest, EqualsOpenSslsOneShotResultAcrossSplitsAndDecryptsBack) {
  const Bytes key_bytes = put_aes_key();
  const HsmKey key = key_object();
  const Bytes plaintext = pattern(100, 3, 5, 253);
  // Absent and empty AAD are separate cases that must produce the same tag, as ssl_seal treats
  // them alike. The 16-byte and 1-byte values cover a whole block and one that needs padding.
  const std::vector<std::optional<Bytes>> aads{std::nullopt, Bytes{}, pattern(16, 0x70, 5, 253),
                                               pattern(1, 0x71, 5, 253)};
  // The last split cuts the 100 bytes into 1, 0, 98 and 1, so it includes an empty piece in the
  // middle of the message.
  const std::vector<std::vector<std::size_t>> splits{{}, {40}, {1, 0, 98}};
  for (std::uint64_t bits : {64u, 96u, 128u}) {
    const std::size_t tag_length = bits / 8;
    for (const auto& aad : aads) {
      const core::OptionalByteView aad_view = aad ? core::OptionalByteView(*aad) : std::nullopt;
      for (const auto& sizes : splits) {
        for (bool in_data : {false, true}) {
          SCOPED_TRACE(std::to_string(bits) + " bits, AAD " + (aad ? std::to_string(aad->size()) : "absent") + ", " +
                       std::to_string(sizes.size() + 1) + " pieces" + (in_data ? ", IV in data" : ""));
          auto sealed = encrypt(key, std::nullopt, aad_view, bits, split(plaintext, sizes), in_data);
          // There are sizes.size() + 1 pieces, each with its own update item, plus the final item.
          // The split {40} therefore gives three items.
          ASSERT_EQ(sealed.size(), sizes.size() + 2);
          for (std::size_t i = 0; i + 1 < sealed.size(); ++i) {
            ASSERT_TRUE(sealed[i]) << sealed[i].error().to_string();
            EXPECT_FALSE(sealed[i]->first || sealed[i]->second) << "updates only gather";
          }
          ASSERT_TRUE(sealed.back()) << sealed.back().error().to_string();
          const auto& [first, second] = sealed.back().value();
          ASSERT_TRUE(first);
          Bytes iv, ciphertext;
          if (in_data) {
            EXPECT_FALSE(second);
            // The layout is IV, ciphertext, tag. With a 64-bit tag that is 12 + 100 + 8 = 120
            // bytes, and with a 128-bit tag 128.
            ASSERT_EQ(first->size(), 12 + plaintext.size() + tag_length);
            iv.assign(first->begin(), first->begin() + 12);
            ciphertext.assign(first->begin() + 12, first->end());
          } else {
            ASSERT_TRUE(second) << "the IV the HSM chose comes back";
            iv = *second;
            ciphertext = *first;
          }
          ASSERT_EQ(iv.size(), 12u);
          // The IV is known only once the HSM has answered, so the reference result is computed
          // afterwards from the returned IV.
          EXPECT_EQ(ciphertext, ssl_seal(key_bytes, iv, aad, plaintext, tag_length));
          // With the IV in the data the whole output goes back in, because decryption reads the IV
          // from its front. The same split sizes still fit: they add up to at most 99, and the
          // shortest input is 108 bytes.
          const Bytes& to_open = in_data ? *first : ciphertext;
          auto opened = decrypt(key, core::OptionalByteView(iv), aad_view, bits, split(to_open, sizes), in_data);
          ASSERT_FALSE(opened.empty());
          ASSERT_TRUE(opened.back()) << opened.back().error().to_string();
          EXPECT_EQ(opened.back().value(), std::optional<Bytes>(plaintext));
        }
      }
    }
  }
  // A wrong tag or wrong AAD is refused as bad data, not opened.
  auto sealed = encrypt(key, std::nullopt, std::nullopt, 128, {plaintext}, true);
  ASSERT_TRUE(sealed.back());
  Bytes bad_tag = *sealed.back().value().first;
  // The tag ends the data, so flipping the last bit damages the tag alone and leaves the IV and
  // ciphertext intact.
  bad_tag.back() ^= 1;
  const Bytes other_aad{1};
  for (const auto& [input, aad] : {std::pair{bad_tag, core::OptionalByteView()},
                                   std::pair{*sealed.back().value().first, core::OptionalByteView(other_aad)}}) {
    auto refused = decrypt(key, std::nullopt, aad, 128, {input}, true);
    ASSERT_FALSE(refused.back());
    EXPECT_EQ(refused.back().error().to_string(), kGcmDataInvalid);
  }
}

TEST_F(AesGcmOpsTest, EntriesResolveTheKeyThenRefuseBadArgumentsBeforeAnythingIsSent) {
  put_aes_key();
  const HsmKey key = key_object();
  const Bytes iv(12, 7), short_iv(8, 7);
  const auto tag_text = [](std::uint64_t bits) {
    return OperationError(OperationError::InvalidTagLength{"Tag length " + std::to_string(bits) +
                                                           " should be a multiple of 32 between 64 bits and 128 bits"})
        .to_string();
  };
  // The IV views borrow from iv and short_iv, so those locals must outlive the table. The expected
  // text applies to decryption and, where the IV is a valid one, to encryption too.
  struct Case {
    std::optional<std::uint64_t> bits;
    core::OptionalByteView decrypt_iv;
    std::string text;
  };
  // Each case has a single bad argument, so the expected text does not depend on the order in
  // which the entry checks them.
  std::vector<Case> cases{
      {std::nullopt, core::OptionalByteView(iv), OperationError(OperationError::TagLengthMissing{}).to_string()},
      {96, std::nullopt, OperationError(OperationError::IvMissing{}).to_string()},
      {96, core::OptionalByteView(short_iv),
       OperationError(
           OperationError::InvalidIvLength{"The IV provided was 8 bytes, but AES GCM only accepts 12 bytes."})
           .to_string()},
  };
  // 0 and 32 are multiples of 32 below the range and 160 is one above it. 65, 127 and 129 sit next
  // to accepted lengths, and 100 is a whole number of 4-bit units but not a multiple of 32.
  for (std::uint64_t bits : {0u, 32u, 65u, 100u, 127u, 129u, 160u}) {
    cases.push_back({bits, core::OptionalByteView(iv), tag_text(bits)});
  }
  const std::size_t before = sent(kGcmEncrypt) + sent(kGcmDecrypt);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto opened = runtime.run(ops_session->decrypt_aes_gcm(key, c.decrypt_iv, std::nullopt, c.bits));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().to_string(), c.text);
    // Only cases whose sole problem is the tag length also go to encryption. A missing IV is no
    // error there, since the HSM supplies one.
    if (c.decrypt_iv && c.decrypt_iv->size() == 12) {
      auto sealed = runtime.run(ops_session->encrypt_aes_gcm(key, std::nullopt, std::nullopt, c.bits));
      ASSERT_FALSE(sealed);
      EXPECT_EQ(sealed.error().to_string(), c.text);
    }
  }
  // A key that is not ours is refused before its arguments are looked at.
  auto foreign = runtime.run(ops_session->encrypt_quillon_aes_gcm(ForeignKey(), std::nullopt, 100));
  // The tag length 100 is invalid as well, so receiving the key text rather than the tag text
  // shows which check comes first.
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().to_string(), "Key type is not supported by this provider");
  EXPECT_EQ(sent(kGcmEncrypt) + sent(kGcmDecrypt), before);

  // The entry leaves the caller's IV to the request builder, which refuses
  // a wrong length at the final step.
  const Bytes long_iv(16, 0);
  auto refused = encrypt(key, core::OptionalByteView(long_iv), std::nullopt, 128, {Bytes(4, 1)}, false);
  // One piece gives one update item and one final item. The stream opens and gathers the piece,
  // and the wrong IV length surfaces only in the last item.
  ASSERT_EQ(refused.size(), 2u);
  ASSERT_FALSE(refused.back());
  EXPECT_EQ(refused.back().error().to_string(),
            "The argument(s) supplied to the function were in some way not appropriate.");
  EXPECT_TRUE(capture.contains(log::Level::Error, "Invalid IV length 16, expect 12 bytes"));
  // Input too short to hold the IV or the tag never reaches the HSM.
  auto no_iv = decrypt(key, std::nullopt, std::nullopt, 128, {Bytes(11, 1)}, true);
  // 11 bytes is one short of the 12-byte IV that must lead the data.
  ASSERT_FALSE(no_iv.back());
  EXPECT_EQ(no_iv.back().error().to_string(), kGcmDataLenRange);
  // Here the IV is passed separately, so the 10 bytes are measured against the 16-byte tag alone.
  auto no_tag = decrypt(key, core::OptionalByteView(iv), std::nullopt, 128, {Bytes(10, 1)}, false);
  ASSERT_FALSE(no_tag.back());
  EXPECT_EQ(no_tag.back().error().to_string(), kGcmDataLenRange);
  EXPECT_TRUE(capture.contains(log::Level::Error, "Cipher text should be at least 16 bytes but got 10 bytes"));
  EXPECT_EQ(sent(kGcmDecrypt), 0u);
}

TEST_F(AesGcmOpsTest, OneRequestMustHoldTheMessageAndTheCalculatorsCountWhatWaits) {
  put_aes_key();
  const HsmKey key = key_object();
  // 16264 less the AAD rounded up to 8 and, to encrypt, less the tag.
  struct Case {
    std::optional<Bytes> aad;
    std::uint64_t bits;
    bool decrypt;
    std::size_t maximum;
  };
  // With no AAD and a 96-bit tag the limit is 16264 - 12 = 16252. AAD of 1 or 8 bytes takes 8
  // either way: 16264 - 8 - 16 = 16240. Decrypting with 9 bytes of AAD gives 16264 - 16 = 16248,
  // and the tag is not subtracted because it is already part of the input.
  const std::vector<Case> cases{
      {std::nullopt, 96, false, 16252},
      {Bytes{}, 128, false, 16248},
      {Bytes(1, 1), 128, false, 16240},
      {Bytes(8, 1), 128, false, 16240},
      {pattern(16, 2, 5, 253), 128, false, 16232},
      {std::nullopt, 128, true, 16264},
      {Bytes(9, 1), 64, true, 16248},
  };
  const Bytes iv(12, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.maximum));
    const core::OptionalByteView aad = c.aad ? core::OptionalByteView(*c.aad) : std::nullopt;
    if (c.decrypt) {
      auto streams = runtime.run(ops_session->decrypt_aes_gcm(key, core::OptionalByteView(iv), aad, c.bits));
      ASSERT_TRUE(streams);
      // The reference points into streams, which has to stay alive while the calculator is used.
      auto& calculator = *streams->calculator;
      EXPECT_TRUE(runtime.run(calculator.get_expected_output_length(c.maximum, false)));
      // The limit is enforced even when the call is not for the final step, so a caller learns of
      // it before sending the data.
      auto over = runtime.run(calculator.get_expected_output_length(c.maximum + 1, false));
      ASSERT_FALSE(over);
      EXPECT_EQ(over.error().to_string(), kGcmDataLenRange);
      continue;
    }
    auto sealing = runtime.run(ops_session->encrypt_aes_gcm(key, std::nullopt, aad, c.bits));
    ASSERT_TRUE(sealing);
    // The first piece fills the request exactly and the second adds one byte, which shows that the
    // limit applies to the gathered total and not to a single piece.
    auto items = runtime.run(send_all_and_collect(std::move(*sealing), {Bytes(c.maximum, 1), Bytes(1, 1)}));
    ASSERT_EQ(items.size(), 3u);
    EXPECT_TRUE(items[0]) << "the maximum itself fits";
    // The refusal arrives with the update that crosses the limit, not at the final step.
    ASSERT_FALSE(items[1]);
    EXPECT_EQ(items[1].error().to_string(), kGcmDataLenRange);
    EXPECT_TRUE(capture.contains(log::Level::Error, "Maximum size " + std::to_string(c.maximum) +
                                                        " of AES GCM encrypt request reached. Plaintext length: " +
                                                        std::to_string(c.maximum + 1)));
  }

  // The calculators add what already waits; encryption adds the tag (and
  // the IV when it leads the data), decryption takes them off.
  for (bool in_data : {false, true}) {
    auto sealing = runtime.run(in_data ? ops_session->encrypt_quillon_aes_gcm(key, std::nullopt, 128)
                                       : ops_session->encrypt_aes_gcm(key, std::nullopt, std::nullopt, 128));
    ASSERT_TRUE(sealing);
    // The calculator is moved out first, because streams() is called on an rvalue and gives up the
    // rest of the object. It keeps working beside the two stream halves.
    auto calculator = std::move(sealing->calculator);
    auto [input, output] = std::move(*sealing).streams();
    input.send(Bytes(40, 2));
    auto gathered = runtime.run(output.recv());  // the update item: the 40 bytes wait
    ASSERT_TRUE(gathered && *gathered);
    // Updates only gather, so a step that is not final is expected to produce nothing.
    EXPECT_EQ(runtime.run(calculator->get_expected_output_length(10, false)), 0u);
    // The final output covers 40 waiting bytes, 10 new ones and the 16-byte tag, 66 in all; a
    // leading IV of 12 bytes makes it 78.
    EXPECT_EQ(runtime.run(calculator->get_expected_output_length(10, true)), in_data ? 78u : 66u);
  }
  auto opening = runtime.run(ops_session->decrypt_quillon_aes_gcm(key, std::nullopt, 128));
  ASSERT_TRUE(opening);
  auto calculator = std::move(opening->calculator);
  EXPECT_NE(calculator->debug_string().find("AesGcmDecryptExpectedLength"), std::string::npos);
  auto [input, output] = std::move(*opening).streams();
  input.send(Bytes(20, 2));
  auto gathered = runtime.run(output.recv());
  ASSERT_TRUE(gathered && *gathered);
  // The IV and tag need 12 + 16 = 28 bytes and only 20 wait, so finishing now is refused.
  auto short_input = runtime.run(calculator->get_expected_output_length(0, true));
  ASSERT_FALSE(short_input);
  EXPECT_EQ(short_input.error().to_string(), kGcmDataLenRange);
  // Eight more bytes reach exactly 28, which is a valid message with an empty plaintext.
  EXPECT_EQ(runtime.run(calculator->get_expected_output_length(8, true)), 0u);
}

TEST_F(AesGcmOpsTest, ValidationEntriesCheckArgumentsThenProbeOnlyWhenAsked) {
  // The key may not encrypt. The encrypt checks below still pass while the probe is off, which
  // shows that the key's permission is not looked at then.
  put_aes_key(false);
  const HsmKey key = key_object();
  // Only the last byte differs from zero, so a check that stopped early would miss it.
  const Bytes zeros(12, 0), not_zero = [] {
    Bytes iv(12, 0);
    iv[11] = 1;
    return iv;
  }();
  const Bytes long_iv(16, 0);
  const std::string ok = "ok";
  // Turns success into "ok" and an error into its text, so that one table can hold both kinds of
  // result.
  auto outcome = [&](const std::expected<void, OperationError>& result) {
    return result ? ok : result.error().to_string();
  };
  auto& s = *ops_session;
  // Each call is wrapped in a function so that it starts inside the loop, in table order. The
  // lambdas capture by reference, so the key, the IVs and the session must outlive the table.
  struct Case {
    std::function<core::AsyncResult<void, OperationError>()> call;
    std::string expected;
  };
  // Encryption accepts either no IV or 12 zero bytes, while decryption needs an IV and takes any
  // 12 bytes. The 16-byte IV is all zero, so its length is the only thing wrong with it.
  const std::vector<Case> cases{
      {[&] { return s.validate_encrypt_aes_gcm(key, std::nullopt, 128); }, ok},
      {[&] { return s.validate_encrypt_aes_gcm(key, core::OptionalByteView(zeros), 64); }, ok},
      {[&] { return s.validate_encrypt_aes_gcm(key, core::OptionalByteView(not_zero), 128); },
       OperationError(OperationError::InvalidIv{"Expect IV to be all 0"}).to_string()},
      {[&] { return s.validate_encrypt_aes_gcm(key, core::OptionalByteView(long_iv), 128); },
       OperationError(
           OperationError::InvalidIvLength{"The IV provided was 16 bytes, but AES GCM only accepts 12 bytes."})
           .to_string()},
      {[&] { return s.validate_encrypt_quillon_aes_gcm(key, std::nullopt); },
       OperationError(OperationError::TagLengthMissing{}).to_string()},
      {[&] { return s.validate_decrypt_aes_gcm(key, core::OptionalByteView(not_zero), 96); }, ok},
      {[&] { return s.validate_decrypt_aes_gcm(key, std::nullopt, 96); },
       OperationError(OperationError::IvMissing{}).to_string()},
      {[&] { return s.validate_decrypt_quillon_aes_gcm(key, 96); }, ok},
      // Without the probe a key that is not ours is still refused.
      {[&] { return s.validate_decrypt_quillon_aes_gcm(ForeignKey(), 96); },
       "Key type is not supported by this provider"},
      {[&] { return s.validate_encrypt_aes_gcm(ForeignKey(), std::nullopt, 96); },
       "Key type is not supported by this provider"},
  };
  // Both probe commands are summed, so the checks below hold whichever direction is probed.
  const std::size_t probes = sent(kAesEncryptProbe) + sent(0x70E);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(outcome(runtime.run(cases[i].call())), cases[i].expected);
  }
  EXPECT_EQ(sent(kAesEncryptProbe) + sent(0x70E), probes) << "validation at init is off";

  // With it on the HSM is asked once per check: this key may decrypt but
  // not encrypt.
  cipher_host->options.validate_key_at_init = true;
  EXPECT_EQ(outcome(runtime.run(s.validate_decrypt_quillon_aes_gcm(key, 128))), ok);
  EXPECT_EQ(outcome(runtime.run(s.validate_encrypt_quillon_aes_gcm(key, 128))),
            "An attempt has been made to use a key for a cryptographic purpose that the key's attributes are not set "
            "to allow it to do.");
  // One probe was sent for each of the two checks, including the one that failed.
  EXPECT_EQ(sent(kAesEncryptProbe) + sent(0x70E), probes + 2);
  // Bad arguments are refused before the probe.
  EXPECT_NE(outcome(runtime.run(s.validate_encrypt_quillon_aes_gcm(key, 100))), ok);
  EXPECT_EQ(sent(kAesEncryptProbe) + sent(0x70E), probes + 2);
}

TEST_F(AesGcmOpsTest, HsmRefusalsReadPerDirection) {
  put_aes_key();
  const HsmKey key = key_object();
  const Bytes iv(12, 3);
  struct Case {
    bool decrypt;
    std::uint32_t status;
    std::string text;  // the whole text, or empty when the refusal is carried whole
  };
  // The same status reads differently by direction. A key that is not permitted has its own text
  // only when encrypting, and bad input becomes invalid data only when decrypting. The other two
  // combinations must arrive as an internal error.
  const std::vector<Case> cases{
      {false, simulator::objects::code::kKeyNotPermitted,
       "An attempt has been made to use a key for a cryptographic purpose that the key's attributes are not set to "
       "allow it to do."},
      {true, simulator::objects::code::kKeyNotPermitted, ""},
      {false, simulator::objects::code::kBadInput, ""},
      {true, simulator::objects::code::kBadInput, kGcmDataInvalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + (c.decrypt ? " decrypt" : " encrypt"));
    refuse_everywhere(c.decrypt ? kGcmDecrypt : kGcmEncrypt, c.status);
    std::string text;
    bool internal = false;
    if (c.decrypt) {
      // 40 bytes is more than the 16-byte tag, so the local length check passes and the request
      // reaches the HSM that refuses it.
      auto items = decrypt(key, core::OptionalByteView(iv), std::nullopt, 128, {Bytes(40, 1)}, false);
      ASSERT_FALSE(items.back());
      text = items.back().error().to_string();
      internal = items.back().error().is<core::aes_gcm::StreamError::InternalError>();
    } else {
      auto items = encrypt(key, std::nullopt, std::nullopt, 128, {Bytes(40, 1)}, false);
      ASSERT_FALSE(items.back());
      text = items.back().error().to_string();
      internal = items.back().error().is<core::aes_gcm::StreamError::InternalError>();
    }
    // Only the HSM the stream chose used its refusal.
    for (std::size_t i = 0; i < 3; ++i) hsm(i).refusals().clear();
    // For a refusal carried whole only the kind of error is checked; its text is printed if the
    // check fails.
    if (c.text.empty()) {
      EXPECT_TRUE(internal) << text;
    } else {
      EXPECT_FALSE(internal);
      EXPECT_EQ(text, c.text);
    }
  }
}

}  // namespace
}  // namespace quillon::provider::testing
