// AES-GCM and AES-CTR stream tasks against the simulated HSM: what the HSM
// seals OpenSSL opens and the other way round; the CTR counter runs on
// across pieces exactly as OpenSSL's does over the whole message.

#include "provider/operations/cipher_tasks.hpp"
#include "tests/provider/operations/operations_fixture.hpp"

namespace quillon::provider::testing {
namespace {

using GcmEncryptItem = std::expected<ops::AesGcmEncryptOutput, ops::AesGcmStreamError>;
using GcmDecryptItem = std::expected<std::optional<Bytes>, ops::AesGcmStreamError>;
using CtrItem = std::expected<std::optional<Bytes>, ops::AesCtrStreamError>;

// The opcodes are what seen() counts and refuse_next() turns down, so they must match the commands
// the tasks really send; counts that expect no change would pass with a wrong one.
constexpr std::uint16_t kGcmDecryptOpcode = 0x90E;
constexpr std::uint16_t kCtrEncryptOpcode = 0x018;
constexpr std::uint64_t kKey = 0x5001;

// Puts one AES key both on HSM 0 and in OpenSSL's hands, so either side can check the other. Each
// runner starts a fresh task and returns one item per piece plus a last one for the final step.
class CipherStreams : public OperationsTest {
 protected:
  void SetUp() override {
    // The base goes first: it opens the connection and session that key_on_hsm() later copies into
    // every task state.
    OperationsTest::SetUp();
    put_secret(objects::kAes, key, kKey);
  }

  // An empty `iv` makes a decryption read the IV from the first 12 bytes of its input. `encrypt`
  // matters only to the length limit, where an encryption also counts its tag.
  std::shared_ptr<ops::AesGcmState> gcm_state(Bytes iv, Bytes aad, std::size_t tag_length, bool encrypt) {
    auto state = std::make_shared<ops::AesGcmState>();
    state->key = key_on_hsm(kKey);
    state->iv = std::move(iv);
    // Empty AAD leaves the field as it was constructed instead of storing an empty string.
    if (!aad.empty()) state->aad = aad;
    state->tag_length = tag_length;
    state->maximum_input_length = ops::aes_gcm_maximum_input_length(aad.size(), encrypt ? tag_length : 0);
    return state;
  }
  std::vector<GcmEncryptItem> gcm_encrypt(std::shared_ptr<ops::AesGcmState> state, std::vector<Bytes> pieces) {
    return run_stream<Bytes, ops::AesGcmEncryptOutput, ops::AesGcmStreamError>(
        [state](const asio::any_io_executor& ex, ops::AesGcmEncryptTaskEnds ends) {
          ops::start_aes_gcm_encrypt_task(ex, std::move(ends), state);
        },
        std::move(pieces));
  }
  std::vector<GcmDecryptItem> gcm_decrypt(std::shared_ptr<ops::AesGcmState> state, std::vector<Bytes> pieces) {
    return run_stream<Bytes, std::optional<Bytes>, ops::AesGcmStreamError>(
        [state](const asio::any_io_executor& ex, ops::AesGcmDecryptTaskEnds ends) {
          ops::start_aes_gcm_decrypt_task(ex, std::move(ends), state);
        },
        std::move(pieces));
  }
  // The state is built anew on each call, so the counter carries over between the pieces of one
  // call but not between calls.
  std::vector<CtrItem> ctr(const std::array<std::uint8_t, 16>& iv, std::vector<Bytes> pieces, bool decrypt = false) {
    auto state = std::make_shared<ops::AesCtrState>(iv);
    state->key = key_on_hsm(kKey);
    return run_stream<Bytes, std::optional<Bytes>, ops::AesCtrStreamError>(
        [state, decrypt](const asio::any_io_executor& ex, ops::AesCtrTaskEnds ends) {
          if (decrypt) {
            ops::start_aes_ctr_decrypt_task(ex, std::move(ends), state);
          } else {
            ops::start_aes_ctr_encrypt_task(ex, std::move(ends), state);
          }
        },
        std::move(pieces));
  }
  // Twelve fixed bytes, 0xA0 to 0xAB, then the counter in big-endian order: 5 ends the IV in 00 00
  // 00 05. Tests pick the ending to place the counter close to 2^32.
  static std::array<std::uint8_t, 16> iv_ending(std::uint32_t counter) {
    std::array<std::uint8_t, 16> iv{};
    for (std::size_t i = 0; i < 12; ++i) iv[i] = static_cast<std::uint8_t>(0xA0 + i);
    for (std::size_t i = 0; i < 4; ++i) iv[12 + i] = static_cast<std::uint8_t>(counter >> (24 - 8 * i));
    return iv;
  }

  // 32 bytes, to agree with the AES-256 names given to ssl_cipher().
  const Bytes key = pattern(32, 0x2B);
};

TEST_F(CipherStreams, GcmEncryptionOpensInOpenSslInBothOutputForms) {
  const Bytes aad = pattern(20, 0x77), a = pattern(10, 1), b = pattern(20, 2);
  auto items = gcm_encrypt(gcm_state(Bytes(12, 0), aad, 16, true), {a, b});
  ASSERT_EQ(items.size(), 3u);
  ASSERT_TRUE(items[0] && items[1]);
  // Updates only gather input and give neither ciphertext nor IV; everything comes with the final
  // item.
  EXPECT_FALSE(items[0]->first || items[0]->second);
  ASSERT_TRUE(items[2]) << items[2].error().debug_string();
  const Bytes& sealed = *items[2]->first;
  // The IV is taken from the output, not from the state passed in, since this is the one the
  // ciphertext must open with.
  const Bytes& iv = *items[2]->second;
  // 10 + 20 bytes of plaintext and the 16-byte tag at the end.
  ASSERT_EQ(sealed.size(), 46u);
  ASSERT_EQ(iv.size(), 12u);
  const Bytes tag(sealed.end() - 16, sealed.end());
  // ssl_cipher() returns a two-byte marker when the tag does not verify, so this one comparison
  // covers the plaintext, the AAD and the tag.
  EXPECT_EQ(ssl_cipher("AES-256-GCM", key, iv, Bytes(sealed.begin(), sealed.end() - 16), false, aad, tag),
            concat({a, b}));

  // The IV-prepended form, with a 12-byte tag, opens through the decrypt
  // task that takes the IV from the input.
  auto state = gcm_state(Bytes(12, 0), {}, 12, true);
  state->iv_prepended = true;
  auto joined = gcm_encrypt(state, {pattern(30, 5)});
  ASSERT_TRUE(joined.back());
  // 12 bytes of IV, 30 of ciphertext and 12 of tag; as the IV is already inside, the separate one
  // is absent.
  ASSERT_EQ(joined.back().value().first->size(), 54u);
  EXPECT_FALSE(joined.back().value().second);
  auto opened = gcm_decrypt(gcm_state({}, {}, 12, false), {*joined.back().value().first});
  ASSERT_TRUE(opened.back()) << opened.back().error().debug_string();
  EXPECT_EQ(opened.back().value(), std::optional<Bytes>(pattern(30, 5)));

  // With no pieces there is no update item, only the final one.
  auto empty = gcm_encrypt(gcm_state(Bytes(12, 0), {}, 16, true), {});
  ASSERT_EQ(empty.size(), 1u);
  ASSERT_TRUE(empty[0]);
  EXPECT_EQ(ssl_cipher("AES-256-GCM", key, *empty[0]->second, {}, false, {}, *empty[0]->first), Bytes{})
      << "an empty plaintext gives the tag alone";
}

TEST_F(CipherStreams, GcmRefusesAPieceBeyondTheMaximumAndNeverSendsIt) {
  const Bytes full = pattern(16248, 3);
  // The first piece fills the limit exactly and is accepted; one more byte would make 16249. The
  // refusal drops that piece alone and leaves the operation able to finish.
  auto items = gcm_encrypt(gcm_state(Bytes(12, 0), {}, 16, true), {full, Bytes{1}});
  ASSERT_EQ(items.size(), 3u);
  ASSERT_FALSE(items[1]);
  EXPECT_EQ(items[1].error().to_string(), "The input data to a cryptographic operation has a bad length.");
  EXPECT_TRUE(capture.contains(log::Level::Error,
                               "Maximum size 16248 of AES GCM encrypt request reached. Plaintext length: 16249"));
  ASSERT_TRUE(items[2]);
  EXPECT_EQ(items[2]->first->size(), 16248u + 16u) << "only what was accepted is encrypted";
}

TEST_F(CipherStreams, GcmDecryptionOfOpenSslsCiphertextAndItsRefusals) {
  const Bytes iv = pattern(12, 9), plaintext = pattern(4, 6);
  Bytes tag;
  const Bytes ciphertext = ssl_cipher("AES-256-GCM", key, iv, plaintext, true, {}, {}, &tag);
  // The tag arrives as a piece of its own, so the task has to split it from the end of the
  // gathered input and not rely on piece boundaries.
  auto opened = gcm_decrypt(gcm_state(iv, {}, 16, false), {ciphertext, tag});
  ASSERT_TRUE(opened.back()) << opened.back().error().debug_string();
  EXPECT_EQ(opened.back().value(), std::optional<Bytes>(plaintext));

  struct Case {
    Bytes iv;
    Bytes input;
    std::string log_line;
    std::string text;
  };
  // Each case breaks one length rule: 11 bytes cannot hold a 12-byte IV, 10 cannot hold a 16-byte
  // tag, and the 20 bytes of the last are enough for a tag, which leaves the 16-byte IV as the
  // reason.
  const std::vector<Case> cases{
      {{},
       pattern(11, 1),
       "First 12 bytes of ciphertext should be the IV, but overall length is only 11",
       "The input data to a cryptographic operation has a bad length."},
      {iv, pattern(10, 1), "Cipher text should be at least 16 bytes but got 10 bytes",
       "The input data to a cryptographic operation has a bad length."},
      {pattern(16, 1), pattern(20, 1), "Invalid IV length 16, expect 12 bytes",
       "The argument(s) supplied to the function were in some way not appropriate."},
  };
  const std::size_t sent = seen(kGcmDecryptOpcode);
  for (const auto& c : cases) {
    auto items = gcm_decrypt(gcm_state(c.iv, {}, 16, false), {c.input});
    ASSERT_FALSE(items.back()) << c.log_line;
    EXPECT_EQ(items.back().error().to_string(), c.text);
    EXPECT_TRUE(capture.contains(log::Level::Error, c.log_line));
  }
  EXPECT_EQ(seen(kGcmDecryptOpcode), sent) << "nothing reaches the HSM";

  // A wrong tag is the caller's; a failing device is the HSM's.
  const std::size_t errors = error_count();
  Bytes bad_tag = tag;
  // One flipped bit is enough to fail authentication. The request does reach the HSM, yet the
  // connection's error count must not move.
  bad_tag[0] ^= 1;
  auto refused = gcm_decrypt(gcm_state(iv, {}, 16, false), {concat({ciphertext, bad_tag})});
  ASSERT_FALSE(refused.back());
  EXPECT_EQ(refused.back().error().to_string(), "The input data to the cryptographic operation was invalid.");
  EXPECT_EQ(error_count(), errors);
  refuse_next(kGcmDecryptOpcode, kDeviceFailure);
  auto failed = gcm_decrypt(gcm_state(iv, {}, 16, false), {concat({ciphertext, tag})});
  ASSERT_FALSE(failed.back());
  EXPECT_EQ(failed.back().error().to_string(), "A problem has occurred with the device.");
  EXPECT_EQ(error_count(), errors + 1);
}

TEST_F(CipherStreams, CtrSendsWholeBlocksAsTheyArriveAndKeepsTheCounterAcrossPieces) {
  const auto iv = iv_ending(5);
  const Bytes iv_bytes(iv.begin(), iv.end());
  struct Case {
    std::vector<std::size_t> pieces;
    std::vector<std::size_t> output_lengths;  // per update, then the final (none: no bytes)
    std::size_t requests;
  };
  // For {40, 30}: 40 gives two blocks (32) and keeps 8; 8 + 30 = 38 gives 32 and keeps 6; the
  // final sends those 6, three requests in all. 40000 bytes are whole blocks but exceed one
  // request, so a single update takes three and the final has nothing left.
  const std::vector<Case> cases{
      {{40, 30}, {32, 32, 6}, 3},
      {{15, 15}, {0, 16, 14}, 2},
      {{16}, {16, 0}, 1},
      {{40000}, {40000, 0}, 3},
      {{}, {0}, 0},
  };
  std::uint8_t seed = 1;
  for (const auto& c : cases) {
    std::vector<Bytes> pieces;
    Bytes message;
    for (std::size_t length : c.pieces) {
      // A new seed for each piece keeps pieces distinct, so swapped or repeated ones would show in
      // the output.
      pieces.push_back(pattern(length, seed++));
      message = concat({message, pieces.back()});
    }
    // The count runs on through all cases, so each compares against its own start.
    const std::size_t before = seen(kCtrEncryptOpcode);
    auto items = ctr(iv, pieces);
    ASSERT_EQ(items.size(), c.output_lengths.size());
    Bytes output;
    for (std::size_t i = 0; i < items.size(); ++i) {
      ASSERT_TRUE(items[i]) << items[i].error().debug_string();
      // An update that yields nothing may be an absent or an empty string; both count as 0 here.
      // Only the final is held to being absent.
      const std::size_t length = items[i].value() ? (items[i].value())->size() : 0;
      EXPECT_EQ(length, c.output_lengths[i]) << "item " << i;
      if (i + 1 == items.size() && length == 0) {
        EXPECT_FALSE(items[i].value()) << "an empty final has no byte string";
      }
      if (items[i].value()) output = concat({output, *items[i].value()});
    }
    EXPECT_EQ(output, message.empty() ? Bytes{} : ssl_cipher("AES-256-CTR", key, iv_bytes, message, true));
    EXPECT_EQ(seen(kCtrEncryptOpcode) - before, c.requests);
    // Deciphering in other pieces gives the message back.
    if (!message.empty()) {
      // Cutting at 7 falls inside the first block, so the decryption must hold those bytes until
      // the rest arrives. The shortest non-empty message here is 16 bytes, which keeps the cut in
      // range.
      auto back = ctr(iv, {Bytes(output.begin(), output.begin() + 7), Bytes(output.begin() + 7, output.end())}, true);
      Bytes plain;
      for (auto& item : back) {
        // Failed items are skipped; the missing bytes then fail the comparison below.
        if (item && *item) plain = concat({plain, **item});
      }
      EXPECT_EQ(plain, message);
    }
  }
}

TEST_F(CipherStreams, CtrNeverRunsTheCounterPastItsEnd) {
  // Landing on 2^32 is allowed once; nothing may follow.
  const std::size_t before = seen(kCtrEncryptOpcode);
  // The first block uses counter 0xFFFFFFFF and leaves it at 2^32, which succeeds with a warning.
  // After that even the 3-byte piece, too short for a block, and the final are refused.
  auto maxed = ctr(iv_ending(0xFFFFFFFF), {pattern(16, 1), pattern(16, 2), pattern(3, 3)});
  ASSERT_EQ(maxed.size(), 4u);
  ASSERT_TRUE(maxed[0]);
  EXPECT_EQ((maxed[0].value())->size(), 16u);
  for (std::size_t i : {1u, 2u, 3u}) {
    ASSERT_FALSE(maxed[i]);
    EXPECT_EQ(maxed[i].error().to_string(),
              "Counter for AES CTR operation overflowed. Error: Counter has overflowed during the AES-CTR operation.");
  }
  // Only the first block was sent.
  EXPECT_EQ(seen(kCtrEncryptOpcode) - before, 1u);
  EXPECT_TRUE(capture.contains(
      log::Level::Warn,
      "Counter has been maxed. The next attempt to use this counter for an operation will result in overflow"));

  // A chunk whose blocks would pass 2^32 is refused before it is sent.
  auto wrapping = ctr(iv_ending(0xFFFFFFFE), {pattern(48, 1)});
  // Three blocks from 0xFFFFFFFE would end at 2^32 + 1, one too far. The message says "will
  // overflow", as the check comes before the counter moves.
  ASSERT_FALSE(wrapping[0]);
  EXPECT_EQ(wrapping[0].error().to_string(),
            "Counter for AES CTR operation overflowed. Error: Counter will overflow during AES-CTR operation.");
  // Still the one request of the earlier run, as `before` was read ahead of both.
  EXPECT_EQ(seen(kCtrEncryptOpcode) - before, 1u);
}

TEST_F(CipherStreams, CtrEndsTheOperationAtAFailedChunk) {
  const std::size_t before = seen(kCtrEncryptOpcode);
  const std::size_t errors = error_count();
  // Only the next matching command is refused, so the later pieces fail because the task remembers
  // the error, not because the HSM refuses them too.
  refuse_next(kCtrEncryptOpcode, kDeviceFailure);
  auto items = ctr(iv_ending(1), {pattern(32, 1), pattern(32, 2), pattern(5, 3)});
  ASSERT_EQ(items.size(), 4u);
  for (const auto& item : items) {
    ASSERT_FALSE(item);
    EXPECT_EQ(item.error().to_string(), "A problem has occurred with the device.");
  }
  EXPECT_EQ(seen(kCtrEncryptOpcode) - before, 1u) << "no keystream is asked for after the failure";
  // Four failed items come from one device failure, which is counted once.
  EXPECT_EQ(error_count(), errors + 1);
}

}  // namespace
}  // namespace quillon::provider::testing
