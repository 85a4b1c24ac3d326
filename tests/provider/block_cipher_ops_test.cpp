// The session's AES and triple-DES block-cipher contexts against three
// simulated HSMs: across any split of the data their output equals
// OpenSSL's one-shot result for the same key; a padded decryption returns
// the plaintext; and the contexts' refusals, probes and the triple-DES
// usage-limit retry behave as the HSM's answers say.

#include "provider/keys/hsm_key.hpp"
#include "provider/operations/block_cipher_context.hpp"
#include "provider/operations/pkcs7_padding.hpp"
#include "tests/common/pattern.hpp"
#include "tests/provider/key_store_fixture.hpp"
#include "tests/provider/message_stream_runs.hpp"
#include "tests/provider/operations_host.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

namespace quillon::provider::testing {
namespace {

using ::quillon::testing::pattern;
using ::quillon::testing::send_all_and_collect;

namespace ops = operations;
using Bytes = std::vector<std::uint8_t>;
constexpr std::uint64_t kKeyHandle = 0x6601;
constexpr std::uint16_t kAesEncrypt = 0x60E;
constexpr std::uint16_t kAesDecrypt = 0x70E;
constexpr std::uint16_t kDes3Encrypt = 0x40E;
constexpr std::uint32_t kDeviceFailureStatus = 152;
constexpr std::uint32_t kInvalidInput = 129;
constexpr std::uint32_t kTooManyRecords = 153;

// OpenSSL's one-shot result, without padding (the test pads itself).
Bytes ssl_cipher(const char* name, const Bytes& key, const Bytes& iv, const Bytes& data, bool encrypt) {
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes out(data.size() + 32);
  int length = 0, final_length = 0;
  const bool ok =
      EVP_CipherInit_ex2(ctx, cipher, key.data(), iv.empty() ? nullptr : iv.data(), encrypt ? 1 : 0, nullptr) == 1 &&
      EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
      EVP_CipherUpdate(ctx, out.data(), &length, data.data(), static_cast<int>(data.size())) == 1 &&
      EVP_CipherFinal_ex(ctx, out.data() + length, &final_length) == 1;
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  if (!ok) return {0xBA, 0xD0};
  out.resize(static_cast<std::size_t>(length + final_length));
  return out;
}

enum class Mode : std::uint8_t { AesCbc, AesEcb, Des3Cbc, Des3Ecb };

struct ModeInfo {
  Mode mode;
  const char* ssl_name;
  std::size_t block;
  std::size_t cap;
};
constexpr ModeInfo kModes[] = {
    {Mode::AesCbc, "AES-256-CBC", 16, 16272},
    {Mode::AesEcb, "AES-256-ECB", 16, 16288},
    {Mode::Des3Cbc, "DES-EDE3-CBC", 8, 16272},
    {Mode::Des3Ecb, "DES-EDE3-ECB", 8, 16288},
};

bool is_des3(Mode mode) {
  return mode == Mode::Des3Cbc || mode == Mode::Des3Ecb;
}
bool is_cbc(Mode mode) {
  return mode == Mode::AesCbc || mode == Mode::Des3Cbc;
}

// What a context run gave: the output of every call, or the first error's
// text (and after it, whatever a further call on the same context gave).
struct Outcome {
  std::vector<Bytes> outputs;
  std::optional<std::string> error;
  std::optional<std::string> after_error;
  Bytes joined() const {
    Bytes out;
    for (const auto& part : outputs) out.insert(out.end(), part.begin(), part.end());
    return out;
  }
};

template <class E>
asio::awaitable<Outcome> feed(core::BoxedMultipartContext<E> context, std::vector<Bytes> pieces, bool finalize) {
  Outcome run;
  for (auto& piece : pieces) {
    auto part = co_await context->update(std::move(piece));
    if (!part) {
      run.error = part.error().to_string();
      Bytes more(64, 1);
      auto again = co_await context->update(std::move(more));
      run.after_error = again ? "output" : again.error().to_string();
      co_return run;
    }
    run.outputs.push_back(std::move(part.value()));
  }
  if (!finalize) co_return run;
  auto last = co_await std::move(*context).finalize();
  if (!last) {
    run.error = last.error().to_string();
    co_return run;
  }
  run.outputs.push_back(std::move(last.value()));
  co_return run;
}

class BlockCipherOpsTest : public KeyStoreTest {
 protected:
  void SetUp() override {
    KeyStoreTest::SetUp();
    cipher_host = std::make_shared<OperationsHost>(pool, replaying->last_login_credential(), replaying,
                                                   options_without_retry_pause());
    ops_session = TavrinSession::create(cipher_host, ProviderSessionId{9}, core::SessionType::ReadWrite);
    ASSERT_TRUE(login());
  }

  // The key of `mode` under one handle on all three HSMs; its bytes.
  Bytes put_key_for(Mode mode, bool may_encrypt = true) {
    objects::KeyObject key;
    key.object_class = objects::kSecretKey;
    key.key_type = is_des3(mode) ? objects::kDes3 : objects::kAes;
    key.material = pattern(is_des3(mode) ? 24 : 32, 0x31, 7, 251);
    key.attributes[objects::type::kClass] = objects::Value::of_number(objects::kSecretKey);
    key.attributes[objects::type::kKeyType] = objects::Value::of_number(key.key_type);
    key.attributes[objects::type::kToken] = objects::Value::of_flag(true);
    key.attributes[objects::type::kEncrypt] = objects::Value::of_flag(may_encrypt);
    key.attributes[objects::type::kDecrypt] = objects::Value::of_flag(true);
    for (std::size_t i = 0; i < 3; ++i) put_key(i, kKeyHandle, key);
    return key.material;
  }

  HsmKey key_object() {
    return HsmKey(runtime.run(create_persistent_hsm_key(kKeyHandle, connection_of(0), std::nullopt)));
  }

  static Bytes iv_for(Mode mode) { return is_cbc(mode) ? pattern(is_des3(mode) ? 8 : 16, 0x90, 7, 251) : Bytes(); }

  template <class Created>
  std::variant<Outcome, std::string> run_created(Created created, std::vector<Bytes> pieces, bool finalize) {
    if (!created) return created.error().to_string();
    return runtime.run(feed(std::move(created.value()), std::move(pieces), finalize));
  }

  // Creates the context of `mode` on `key` and feeds it; the creation
  // error's text when it was refused.
  std::variant<Outcome, std::string> run_mode(Mode mode, const core::Key& key, bool decrypt, bool padding,
                                              std::vector<Bytes> pieces, bool finalize = true) {
    const Bytes iv = iv_for(mode);
    switch (mode) {
      case Mode::AesCbc: {
        std::array<std::uint8_t, 16> a{};
        std::copy(iv.begin(), iv.end(), a.begin());
        auto& s = *ops_session;
        auto created = runtime.run(decrypt ? (padding ? s.aes_cbc_pkcs7_decrypt(key, a) : s.aes_cbc_decrypt(key, a))
                                           : (padding ? s.aes_cbc_pkcs7_encrypt(key, a) : s.aes_cbc_encrypt(key, a)));
        return run_created(std::move(created), std::move(pieces), finalize);
      }
      case Mode::AesEcb: {
        auto& s = *ops_session;
        auto created = runtime.run(decrypt ? (padding ? s.aes_ecb_pkcs7_decrypt(key) : s.aes_ecb_decrypt(key))
                                           : (padding ? s.aes_ecb_pkcs7_encrypt(key) : s.aes_ecb_encrypt(key)));
        return run_created(std::move(created), std::move(pieces), finalize);
      }
      case Mode::Des3Cbc: {
        std::array<std::uint8_t, 8> a{};
        std::copy(iv.begin(), iv.end(), a.begin());
        auto& s = *ops_session;
        auto created = runtime.run(decrypt ? (padding ? s.des3_cbc_pkcs7_decrypt(key, a) : s.des3_cbc_decrypt(key, a))
                                           : (padding ? s.des3_cbc_pkcs7_encrypt(key, a) : s.des3_cbc_encrypt(key, a)));
        return run_created(std::move(created), std::move(pieces), finalize);
      }
      case Mode::Des3Ecb: {
        auto& s = *ops_session;
        auto created = runtime.run(decrypt ? (padding ? s.des3_ecb_pkcs7_decrypt(key) : s.des3_ecb_decrypt(key))
                                           : (padding ? s.des3_ecb_pkcs7_encrypt(key) : s.des3_ecb_encrypt(key)));
        return run_created(std::move(created), std::move(pieces), finalize);
      }
    }
    return std::string("no mode");
  }

  static std::vector<Bytes> split(const Bytes& data, const std::vector<std::size_t>& sizes) {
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

  // Whichever HSM the context settled on answers the next `times` requests
  // of `opcode` with `status`.
  void refuse_everywhere(std::uint16_t opcode, std::uint32_t status, std::size_t times = 1) {
    for (std::size_t i = 0; i < 3; ++i) hsm(i).refusals().refuse(simulator::Match::command(opcode), status, times);
  }
  std::size_t total_errors() {
    std::size_t total = 0;
    for (std::size_t i = 0; i < 3; ++i) total += runtime.run(connection_of(i)->metrics()).value()->error_count();
    return total;
  }

  std::size_t sent(std::uint16_t opcode) {
    std::size_t total = 0;
    for (std::size_t i = 0; i < 3; ++i) total += hsm(i).refusals().seen(simulator::Match::command(opcode));
    return total;
  }

  std::shared_ptr<OperationsHost> cipher_host;
  std::shared_ptr<TavrinSession> ops_session;
};

const std::string kDataLenRange = "The input data to a cryptographic operation has a bad length.";
const std::string kDataInvalid = "The input data to the cryptographic operation was invalid.";

TEST_F(BlockCipherOpsTest, EveryModeEqualsOpenSslsOneShotResultAcrossChunkSplits) {
  cipher_host->options.validate_key_at_init = false;
  // Splits below one block, across blocks and across the request caps.
  const std::vector<std::vector<std::size_t>> splits{{}, {1, 15, 16, 16270, 20000}, {5, 3, 33000}, {16288, 16272}};
  for (const auto& info : kModes) {
    const Bytes key_bytes = put_key_for(info.mode);
    const HsmKey key = key_object();
    const Bytes iv = iv_for(info.mode);
    for (bool padding : {false, true}) {
      const Bytes plaintext = pattern(padding ? 40005 : 40000, 3, 7, 251);
      Bytes padded = plaintext;
      if (padding) padded = ops::add_pkcs7_padding(padded, info.block).value();
      const Bytes expected = ssl_cipher(info.ssl_name, key_bytes, iv, padded, true);
      for (const auto& sizes : splits) {
        SCOPED_TRACE(std::string(info.ssl_name) + (padding ? " padded, split " : " split ") +
                     std::to_string(sizes.size()));
        auto encrypted = run_mode(info.mode, key, false, padding, split(plaintext, sizes));
        ASSERT_TRUE(std::holds_alternative<Outcome>(encrypted)) << std::get<std::string>(encrypted);
        const Outcome& run = std::get<Outcome>(encrypted);
        ASSERT_FALSE(run.error) << *run.error;
        EXPECT_EQ(run.joined(), expected);
        auto decrypted = run_mode(info.mode, key, true, padding, split(expected, sizes));
        ASSERT_TRUE(std::holds_alternative<Outcome>(decrypted)) << std::get<std::string>(decrypted);
        ASSERT_FALSE(std::get<Outcome>(decrypted).error) << *std::get<Outcome>(decrypted).error;
        EXPECT_EQ(std::get<Outcome>(decrypted).joined(), plaintext);
      }
    }
  }
}

TEST_F(BlockCipherOpsTest, UpdatesSendEveryWholeBlockAtOnceAndPaddedDecryptionKeepsTheLastBack) {
  cipher_host->options.validate_key_at_init = false;
  put_key_for(Mode::AesCbc);
  const HsmKey key = key_object();
  struct Case {
    bool decrypt;
    bool padding;
    std::vector<std::size_t> pieces;
    std::vector<std::size_t> output_sizes;
    std::size_t requests;
  };
  const std::vector<Case> cases{
      {false, false, {15, 1}, {0, 16}, 1}, {false, true, {10, 10}, {0, 16}, 1}, {true, true, {31}, {0}, 0},
      {true, true, {16, 16}, {0, 16}, 1},  {true, true, {40}, {16}, 1},         {true, false, {20}, {16}, 1},
      {false, false, {40000}, {40000}, 3},  // 16272 + 16272 + 7456
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.decrypt ? "decrypt" : "encrypt") + (c.padding ? " padded " : " ") +
                 std::to_string(c.pieces.front()));
    std::vector<Bytes> pieces;
    for (std::size_t n : c.pieces) pieces.push_back(pattern(n, 9, 7, 251));
    const std::uint16_t opcode = c.decrypt ? kAesDecrypt : kAesEncrypt;
    const std::size_t before = sent(opcode);
    auto result = run_mode(Mode::AesCbc, key, c.decrypt, c.padding, std::move(pieces), false);
    ASSERT_TRUE(std::holds_alternative<Outcome>(result));
    std::vector<std::size_t> sizes;
    for (const auto& part : std::get<Outcome>(result).outputs) sizes.push_back(part.size());
    EXPECT_EQ(sizes, c.output_sizes);
    EXPECT_EQ(sent(opcode) - before, c.requests);
  }
}

TEST_F(BlockCipherOpsTest, FinalStepsRefuseBrokenBlocksBeforeSendingAndCheckThePadding) {
  cipher_host->options.validate_key_at_init = false;
  for (const auto& info : kModes) {
    SCOPED_TRACE(info.ssl_name);
    const Bytes key_bytes = put_key_for(info.mode);
    const HsmKey key = key_object();
    const std::uint16_t encrypt_opcode = is_des3(info.mode) ? kDes3Encrypt : kAesEncrypt;
    std::size_t before = sent(encrypt_opcode);
    // Not whole blocks, no padding: refused, nothing sent.
    auto short_encrypt = std::get<Outcome>(run_mode(info.mode, key, false, false, {pattern(5, 1, 7, 251)}));
    EXPECT_EQ(short_encrypt.error, kDataLenRange);
    auto short_decrypt = std::get<Outcome>(run_mode(info.mode, key, true, true, {pattern(info.block + 4, 1, 7, 251)}));
    EXPECT_EQ(short_decrypt.error, kDataLenRange);
    // Nothing at all: no request, an empty result.
    auto empty_decrypt = std::get<Outcome>(run_mode(info.mode, key, true, true, {}));
    EXPECT_FALSE(empty_decrypt.error);
    EXPECT_TRUE(empty_decrypt.joined().empty());
    EXPECT_EQ(sent(encrypt_opcode), before);
    // A padded encryption of nothing is one block of padding.
    auto padding_only = std::get<Outcome>(run_mode(info.mode, key, false, true, {}));
    ASSERT_FALSE(padding_only.error);
    EXPECT_EQ(padding_only.joined(),
              ssl_cipher(info.ssl_name, key_bytes, iv_for(info.mode), Bytes(info.block, info.block), true));
    // A last block whose padding is not PKCS#7 is refused as invalid data.
    Bytes bad_padding = pattern(info.block, 2, 7, 251);
    bad_padding.back() = static_cast<std::uint8_t>(info.block + 1);
    const Bytes sealed = ssl_cipher(info.ssl_name, key_bytes, iv_for(info.mode), bad_padding, true);
    auto refused = std::get<Outcome>(run_mode(info.mode, key, true, true, {sealed}));
    EXPECT_EQ(refused.error, kDataInvalid);
  }
}

TEST_F(BlockCipherOpsTest, AFailedRequestLeavesTheContextFailedInsteadOfSkippingData) {
  cipher_host->options.validate_key_at_init = false;
  put_key_for(Mode::AesCbc);
  const HsmKey key = key_object();
  refuse_everywhere(kAesEncrypt, kDeviceFailureStatus);
  const std::size_t errors_before = total_errors();
  const std::size_t before = sent(kAesEncrypt);
  auto run = std::get<Outcome>(run_mode(Mode::AesCbc, key, false, false, {pattern(32, 1, 7, 251)}, false));
  EXPECT_EQ(run.error, "A problem has occurred with the device.");
  EXPECT_EQ(run.after_error, run.error) << "a later update repeats the failure";
  EXPECT_EQ(sent(kAesEncrypt) - before, 1u) << "nothing more was sent";
  EXPECT_EQ(total_errors(), errors_before + 1);
}

TEST_F(BlockCipherOpsTest, FirmwareRefusalsReadPerDirection) {
  cipher_host->options.validate_key_at_init = false;
  put_key_for(Mode::AesEcb);
  const HsmKey key = key_object();
  refuse_everywhere(kAesDecrypt, kInvalidInput);
  auto decrypt = std::get<Outcome>(run_mode(Mode::AesEcb, key, true, false, {pattern(16, 1, 7, 251)}, false));
  EXPECT_EQ(decrypt.error, kDataInvalid);
  refuse_everywhere(kAesEncrypt, kInvalidInput);
  auto encrypt = std::get<Outcome>(run_mode(Mode::AesEcb, key, false, false, {pattern(16, 1, 7, 251)}, false));
  ASSERT_TRUE(encrypt.error);
  EXPECT_NE(*encrypt.error, kDataInvalid) << "an encryption's invalid input is the HSM's internal failure";
}

TEST_F(BlockCipherOpsTest, CreationResolvesAndProbesTheKeyOnce) {
  for (const auto& info : kModes) {
    SCOPED_TRACE(info.ssl_name);
    const std::uint16_t encrypt_opcode = is_des3(info.mode) ? kDes3Encrypt : kAesEncrypt;
    // Not one of our keys: refused before any traffic.
    std::size_t before = sent(encrypt_opcode);
    auto foreign = run_mode(info.mode, ForeignKey(), false, false, {});
    ASSERT_TRUE(std::holds_alternative<std::string>(foreign));
    EXPECT_EQ(std::get<std::string>(foreign), "Key type is not supported by this provider");
    EXPECT_EQ(sent(encrypt_opcode), before);
    // A key that may not encrypt is refused by the probe at creation.
    cipher_host->options.validate_key_at_init = true;
    put_key_for(info.mode, false);
    const HsmKey key = key_object();
    auto refused = run_mode(info.mode, key, false, false, {});
    ASSERT_TRUE(std::holds_alternative<std::string>(refused));
    EXPECT_EQ(std::get<std::string>(refused),
              "An attempt has been made to use a key for a cryptographic purpose that the key's attributes are not "
              "set to allow it to do.");
    // Without the probe, creation sends nothing and the first request is
    // the one refused.
    cipher_host->options.validate_key_at_init = false;
    before = sent(encrypt_opcode);
    auto unprobed = run_mode(info.mode, key, false, false, {}, false);
    ASSERT_TRUE(std::holds_alternative<Outcome>(unprobed));
    EXPECT_EQ(sent(encrypt_opcode), before);
  }
}

TEST_F(BlockCipherOpsTest, TripleDesUsageLimitIsRetriedOnlyWhenKeysAreReused) {
  cipher_host->options.validate_key_at_init = false;
  // This cluster sends no out-of-band answers, so a mitigation's wait ends
  // only at its limit; nothing here depends on how long it is.
  cipher_host->key_registry().settings.persistent_mitigation_wait = std::chrono::milliseconds(0);
  const Bytes key_bytes = put_key_for(Mode::Des3Ecb);
  const HsmKey key = key_object();
  const Bytes data = pattern(16, 4, 7, 251);
  const Bytes expected = ssl_cipher("DES-EDE3-ECB", key_bytes, {}, data, true);

  // Off: the usage limit is the key's exhaustion, at once.
  refuse_everywhere(kDes3Encrypt, kTooManyRecords);
  std::size_t before = sent(kDes3Encrypt);
  auto off = std::get<Outcome>(run_mode(Mode::Des3Ecb, key, false, false, {data}, false));
  EXPECT_EQ(off.error, "Too many operations requested for the current key.");
  EXPECT_EQ(sent(kDes3Encrypt) - before, 1u);

  // On: the key is recreated and the same request goes again.
  cipher_host->options.triple_des_key_reuse = true;
  for (std::size_t i = 0; i < 3; ++i) hsm(i).refusals().clear();
  refuse_everywhere(kDes3Encrypt, kTooManyRecords);
  before = sent(kDes3Encrypt);
  auto on = std::get<Outcome>(run_mode(Mode::Des3Ecb, key, false, false, {data}, false));
  ASSERT_FALSE(on.error) << *on.error;
  EXPECT_EQ(on.joined(), expected);
  EXPECT_EQ(sent(kDes3Encrypt) - before, 2u);

  for (std::size_t i = 0; i < 3; ++i) hsm(i).refusals().clear();
  // On, and the limit never lifts: fifty attempts, then the error says so.
  for (int i = 0; i < 50; ++i) refuse_everywhere(kDes3Encrypt, kTooManyRecords);
  before = sent(kDes3Encrypt);
  auto exhausted = std::get<Outcome>(run_mode(Mode::Des3Ecb, key, false, false, {data}, false));
  EXPECT_EQ(exhausted.error, "Too many operations requested for the current key.");
  EXPECT_EQ(sent(kDes3Encrypt) - before, 50u);
  EXPECT_TRUE(capture.contains(log::Level::Error, "Encryption failed with TooManyRecords for key with hsm handle: " +
                                                      std::to_string(kKeyHandle) + "."));
  // Each mitigation leaves a task waiting for the HSM's out-of-band answer;
  // the test ends only once every such wait has ended, so none is cut off
  // mid-wait by the runtime's teardown.
  const std::size_t started =
      capture.count("Inserting a new mitigation notifier for key with hsm handle: " + std::to_string(kKeyHandle));
  EXPECT_GE(started, 1u);
  EXPECT_TRUE(capture.wait_for_count(
      "Removing persistent key mitigation tracker for key with hsm handle: " + std::to_string(kKeyHandle), started));
}

TEST_F(BlockCipherOpsTest, AesCtrSessionStreamsRunTheCounterAcrossPiecesAsOpenSslDoes) {
  const Bytes key_bytes = put_key_for(Mode::AesCbc);
  const HsmKey key = key_object();
  Bytes counter_block = pattern(16, 0x40, 7, 251);
  counter_block[12] = 0;  // far from wrapping
  const Bytes plaintext = pattern(40003, 8, 7, 251);
  const Bytes expected = ssl_cipher("AES-256-CTR", key_bytes, counter_block, plaintext, true);
  for (bool decrypt : {false, true}) {
    SCOPED_TRACE(decrypt ? "decrypt" : "encrypt");
    const std::uint16_t opcode = decrypt ? kAesDecrypt : kAesEncrypt;
    const std::size_t probes_before = sent(opcode);
    auto streams = runtime.run(decrypt ? ops_session->aes_ctr_decrypt(key, 32, counter_block)
                                       : ops_session->aes_ctr_encrypt(key, 32, counter_block));
    ASSERT_TRUE(streams) << streams.error().to_string();
    EXPECT_EQ(sent(opcode) - probes_before, 1u) << "the key was probed once";
    auto length = runtime.run(streams->calculator->get_expected_output_length(20, false));
    ASSERT_TRUE(length);
    EXPECT_EQ(*length, 16u);
    auto items =
        runtime.run(send_all_and_collect(std::move(*streams), split(decrypt ? expected : plaintext, {7, 16300, 9})));
    Bytes joined;
    for (const auto& item : items) {
      ASSERT_TRUE(item) << item.error().to_string();
      if (*item) joined.insert(joined.end(), (*item)->begin(), (*item)->end());
    }
    EXPECT_EQ(joined, decrypt ? plaintext : expected);
  }
  // Only a 32-bit counter in a whole counter block can be run.
  struct Case {
    std::uint64_t bits;
    std::size_t block_length;
  };
  for (const Case& c : {Case{64, 16}, Case{32, 12}}) {
    auto refused = runtime.run(ops_session->aes_ctr_encrypt(key, c.bits, Bytes(c.block_length, 0)));
    ASSERT_FALSE(refused);
    EXPECT_EQ(
        refused.error().to_string(),
        core::aes_ctr::OperationError(core::CommonMechanismError(core::CommonMechanismError::MechanismParamInvalid))
            .to_string());
  }
}

TEST(BlockCipherShapes, ExpectedLengthsMatchWhatTheContextsReturn) {
  struct Case {
    std::size_t block;
    bool decrypt;
    bool padding;
    std::size_t pending;
    std::size_t input;
    bool is_final;
    std::optional<std::size_t> expected;
  };
  const std::vector<Case> cases{
      {16, false, false, 5, 20, false, 16}, {16, false, false, 0, 40, false, 32},
      {16, false, true, 0, 32, true, 48},   {16, false, false, 0, 32, true, 32},
      {16, false, false, 0, 33, true, {}},  {16, true, true, 5, 35, false, 16},
      {16, true, true, 0, 40, false, 16},   {16, true, true, 0, 31, false, 0},
      {16, true, false, 0, 33, true, {}},   {16, true, true, 0, 33, true, {}},
      {8, false, true, 0, 16, true, 24},    {8, false, false, 0, 17, true, {}},
      {8, true, true, 0, 20, false, 8},     {8, true, false, 0, 7, false, 0},
      {8, true, true, 0, 12, true, {}},     {16, false, false, SIZE_MAX, 1, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.block) + (c.decrypt ? " decrypt " : " encrypt ") + std::to_string(c.input));
    const ops::BlockCipherShape shape{.block_size = c.block, .decrypt = c.decrypt, .padding = c.padding};
    auto length = ops::block_cipher_expected_length(shape, c.pending, c.input, c.is_final);
    if (c.expected) {
      ASSERT_TRUE(length);
      EXPECT_EQ(*length, *c.expected);
    } else {
      ASSERT_FALSE(length);
      EXPECT_EQ(length.error(), core::CommonDataError(core::CommonDataError::DataLenRange));
    }
  }
}

TEST(BlockCipherShapes, Pkcs7PaddingAddsOneToAWholeBlock) {
  struct Case {
    std::size_t length;
    std::size_t block;
    std::size_t padded;
    std::uint8_t value;
  };
  for (const Case& c : {Case{0, 16, 16, 16}, Case{15, 16, 16, 1}, Case{16, 16, 32, 16}, Case{5, 8, 8, 3}}) {
    auto padded = ops::add_pkcs7_padding(Bytes(c.length, 0xEE), c.block);
    ASSERT_TRUE(padded);
    ASSERT_EQ(padded->size(), c.padded);
    for (std::size_t i = c.length; i < c.padded; ++i) EXPECT_EQ((*padded)[i], c.value);
  }
  auto refused = ops::add_pkcs7_padding(Bytes(3, 0), 512);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().padding_length, 509u);
}

}  // namespace
}  // namespace quillon::provider::testing
