// Keys unwrapped through a session on three simulated HSMs. The wrapped
// bytes come from the system OpenSSL (AES key wrap with and without RFC 5649
// padding, PKCS#5-padded key wrap, AES-CBC, AES-GCM), and the new key's
// value, read back from every HSM's store, must be what was wrapped. Then
// what the client refuses before any HSM is asked, how the HSM's refusals
// read, the share users, the quorum approval and a key that misses the
// availability rule.

#include "core/session/unwrap_builders.hpp"
#include "provider/keys/hsm_key.hpp"
#include "provider/operations/key_wrap.hpp"
#include "simulator/quorum/quorum.hpp"
#include "tests/provider/session_key_host.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace quillon::provider::testing {

// The same alias as the wrap fixtures' (one type), so the two never shadow each other.
using Bytes = std::vector<std::uint8_t>;

namespace {

using core::Attribute;
using core::UnwrapKeyError;
using simulator::Match;
using UnwrapResult = std::expected<core::BoxedKey, UnwrapKeyError>;
namespace code = simulator::objects::code;
namespace type = simulator::objects::type;

// Counted by total_requests to show whether an unwrap got as far as an HSM, and matched when a
// test makes an HSM refuse it.
constexpr std::uint16_t kKeyUnwrapOpcode = 226;
constexpr std::uint16_t kUnwrapInsert = 241;
constexpr std::uint32_t kUnwrapHsmInErrorState = 188;
constexpr std::uint64_t kWrappingHandle = 0x101;
// In decimal this is 258, the number the availability refusal is expected to name.
constexpr std::uint64_t kLoneHandle = 0x102;
constexpr std::uint64_t kPayloadHandle = 0x103;
// Used in three places that have to agree: byte 3 of each token, the index into the HSMs'
// m_values, and the lookup of the session's last approved token.
constexpr std::uint8_t kManageKeyService = 6;
constexpr const char* kKeyUnwrapUserPassword = "alice-pass";

// The checks here are EXPECT because ASSERT needs a void function. A failed draw is reported but
// the buffer is still returned.
Bytes key_unwrap_random_bytes(std::size_t n) {
  Bytes out(n);
  EXPECT_EQ(RAND_bytes(out.data(), static_cast<int>(n)), 1);
  return out;
}

// One pass of an OpenSSL cipher without padding of its own; a null `iv`
// is the mode's default.
Bytes oracle(const EVP_CIPHER* cipher, const Bytes& key, const std::uint8_t* iv, const Bytes& data, bool encrypt) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // OpenSSL can turn down a wrap-mode cipher at init unless the context carries this flag, so it
  // is set before the init call. It makes no difference to CBC.
  EVP_CIPHER_CTX_set_flags(ctx, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
  EXPECT_EQ(EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), iv, encrypt ? 1 : 0), 1);
  // Without this, CBC would add a whole block to a 32-byte key and give 48 bytes instead of 32. It
  // comes after the init because choosing the cipher there can reset the context's padding
  // setting.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  // Leaves room for the growth of a wrap: 32 bytes become 40 under plain key wrap, and 20 bytes
  // are padded to 24 and become 32 under the padded one. The resize at the end cuts the buffer to
  // what was written.
  Bytes out(data.size() + 32);
  int length = 0;
  int final_length = 0;
  const bool ok = EVP_CipherUpdate(ctx, out.data(), &length, data.data(), static_cast<int>(data.size())) == 1 &&
                  EVP_CipherFinal_ex(ctx, out.data() + length, &final_length) == 1;
  // Freed before the result is checked, so a failed pass does not leak the context.
  EVP_CIPHER_CTX_free(ctx);
  EXPECT_TRUE(ok);
  out.resize(static_cast<std::size_t>(length + final_length));
  return out;
}

// Plain key wrap takes whole 8-byte blocks only, so a 20-byte secret has to go through
// pkcs5_padded first. A null IV selects the default of eight 0xA6 bytes.
Bytes key_wrap(const Bytes& kek, const Bytes& data, const std::uint8_t* iv = nullptr) {
  return oracle(EVP_aes_256_wrap(), kek, iv, data, true);
}
Bytes key_wrap_pad(const Bytes& kek, const Bytes& data) {
  return oracle(EVP_aes_256_wrap_pad(), kek, nullptr, data, true);
}
// Adds between 1 and 8 bytes, each holding the count: 20 bytes gain four 0x04 and become 24, and
// 32 bytes gain eight 0x08 and become 40. A length that already fits still gains a full block, so
// the last byte can always be read as the count.
Bytes pkcs5_padded(Bytes data) {
  const auto pad = static_cast<std::uint8_t>(8 - data.size() % 8);
  data.insert(data.end(), pad, pad);
  return data;
}

// Ciphertext followed by the first `tag_length` bytes of the tag.
Bytes gcm_seal(const Bytes& kek, const Bytes& iv, const Bytes& aad, const Bytes& data, std::size_t tag_length) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // The init is split in two because the IV length has to be set after the cipher is known and
  // before the IV itself is read.
  EXPECT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr), 1);
  EXPECT_EQ(EVP_EncryptInit_ex(ctx, nullptr, nullptr, kek.data(), iv.data()), 1);
  int length = 0;
  // A null output pointer marks the input as additional data, which is authenticated but not
  // written out. The length it leaves behind is overwritten by the next update, so only ciphertext
  // is counted.
  if (!aad.empty()) {
    EXPECT_EQ(EVP_EncryptUpdate(ctx, nullptr, &length, aad.data(), static_cast<int>(aad.size())), 1);
  }
  Bytes out(data.size() + 16);
  EXPECT_EQ(EVP_EncryptUpdate(ctx, out.data(), &length, data.data(), static_cast<int>(data.size())), 1);
  int final_length = 0;
  EXPECT_EQ(EVP_EncryptFinal_ex(ctx, out.data() + length, &final_length), 1);
  out.resize(static_cast<std::size_t>(length + final_length));
  // The tag exists only after the final call. All 16 bytes are fetched and then cut, so tag_length
  // must not exceed 16; the tests use 16, 12 and 8 bytes for 128, 96 and 64 bits.
  Bytes tag(16);
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag.data()), 1);
  EVP_CIPHER_CTX_free(ctx);
  out.insert(out.end(), tag.begin(), tag.begin() + static_cast<std::ptrdiff_t>(tag_length));
  return out;
}

// The bytes are copied, not interpreted, so the integer holds in memory exactly what OpenSSL was
// given. On a little-endian machine 1, 2, ... 8 becomes 0x0807060504030201. The IV must have at
// least 8 bytes, since that many are read whatever its size.
std::uint64_t memory_order(const Bytes& iv) {
  std::uint64_t value = 0;
  std::memcpy(&value, iv.data(), sizeof value);
  return value;
}

// Logs alice in through a real session on three simulated HSMs and puts one wrapping key on all of
// them. Each mechanism helper makes a builder, fills its template and runs a single unwrap to
// completion, returning the key or the error. The remaining helpers look past the client into the
// HSMs' own stores and command counts.
class KeyUnwrap : public KeyStoreTest {
 protected:
  void SetUp() override {
    KeyStoreTest::SetUp();
    // The users have to exist on every HSM before the login below. bob_id keeps the value from the
    // last HSM, so comparing it with a key on another one relies on all three giving bob the same
    // id.
    for (std::size_t i = 0; i < 3; ++i) {
      users::add_user(hsm(i), "alice", users::kCryptoUser, kKeyUnwrapUserPassword);
      bob_id = users::add_user(hsm(i), "bob", users::kCryptoUser, "bob-pass");
    }
    cluster = std::make_shared<SessionKeyHost>(pool, replaying, key_settings, tracker);
    user_session = TavrinSession::create(cluster, ProviderSessionId{7}, core::SessionType::ReadWrite);
    PasswordStrategy strategy(core::Role::CryptoUser(), "alice", kKeyUnwrapUserPassword);
    auto logged_in = runtime.run(user_session->login(strategy));
    ASSERT_TRUE(logged_in) << logged_in.error().to_string();
    // Drawn before put_wrapping_key, which copies it into the key's material; the other order
    // would store an empty key.
    kek = key_unwrap_random_bytes(32);
    wrapping = put_wrapping_key(kWrappingHandle, {0, 1, 2}, true);
  }

  // An AES-256 key allowed to wrap and unwrap (or not), on the HSMs named.
  HsmKey put_wrapping_key(std::uint64_t handle, std::vector<std::size_t> on, bool may_unwrap) {
    // Whatever the handle, the key's value is the fixture's kek, so a blob wrapped once can be
    // tried against several wrapping keys that differ only in where they are held or what they may
    // do.
    auto key = aes_key("kek");
    key.material = kek;
    key.attributes[type::kUnwrap] = objects::Value::of_flag(may_unwrap);
    key.attributes[type::kWrap] = objects::Value::of_flag(true);
    for (std::size_t i : on) put_key(i, handle, key);
    // The client's key is built straight from the handle, not looked up through the session, so it
    // can also stand for a key that only some HSMs hold.
    return HsmKey(std::make_shared<PersistentHsmKey>(handle, std::set<std::uint32_t>{}, std::nullopt));
  }

  // A template for a persistent secret key.
  template <class B>
  std::unique_ptr<B> filled(std::expected<std::unique_ptr<B>, core::UnwrapKeyBuilderError> made) {
    // If no builder was made, the failure is recorded here and value() then throws, which ends the
    // test before a missing builder is used.
    EXPECT_TRUE(made) << made.error().to_string();
    EXPECT_TRUE((made.value())->add_attribute(Attribute::Token(true)));
    EXPECT_TRUE((made.value())->add_attribute(Attribute::Label("unwrapped")));
    return std::move(made.value());
  }

  // Runs one builder operation; `call` receives the builder.
  template <class B, class Call>
  UnwrapResult run_unwrap(std::unique_ptr<B> builder, Call call) {
    // The builder and the callable are parameters and not captures because a coroutine keeps its
    // parameters in its own frame until it finishes, while captures belong to the lambda object.
    // The operation may therefore keep referring to the builder and to whatever the callable owns
    // while it is suspended.
    return runtime.run([](std::unique_ptr<B> owned, Call c) -> core::AsyncResult<core::BoxedKey, UnwrapKeyError> {
      auto pending = c(std::move(*owned));
      co_return co_await std::move(pending);
    }(std::move(builder), std::move(call)));
  }

  UnwrapResult no_padding(core::KeyType type, Bytes wrapped, std::optional<std::uint64_t> iv,
                          core::ShareUsers users = std::nullopt, const core::Key* key = nullptr) {
    // A null key means the fixture's wrapping key. The cast gives both arms of the conditional the
    // type const core::Key&, so the key is bound by reference and not copied. The unwrap has
    // finished when run_unwrap returns, so the reference outlives its use.
    const core::Key& with = key != nullptr ? *key : static_cast<const core::Key&>(wrapping);
    return run_unwrap(filled(user_session->create_aes_no_padding_unwrap_key_builder(type, core::ObjectClass::SecretKey,
                                                                                    std::move(users))),
                      [&, wrapped](core::AesNoPaddingUnwrapKeyBuilder&& b) {
                        return std::move(b).unwrap_key_aes_no_padding(with, wrapped, iv, std::nullopt);
                      });
  }
  UnwrapResult pkcs5(core::KeyType type, Bytes wrapped, std::optional<std::uint64_t> iv) {
    return run_unwrap(
        filled(user_session->create_aes_pkcs5_padding_unwrap_key_builder(type, core::ObjectClass::SecretKey, {})),
        [&, wrapped](core::AesPkcs5PaddingUnwrapKeyBuilder&& b) {
          return std::move(b).unwrap_key_aes_pkcs5_padding(wrapping, wrapped, iv, std::nullopt);
        });
  }
  UnwrapResult zero_padding(core::KeyType type, Bytes wrapped) {
    return run_unwrap(
        filled(user_session->create_aes_zero_padding_unwrap_key_builder(type, core::ObjectClass::SecretKey, {})),
        [&, wrapped](core::AesZeroPaddingUnwrapKeyBuilder&& b) {
          return std::move(b).unwrap_key_aes_zero_padding(wrapping, wrapped, std::nullopt);
        });
  }
  UnwrapResult cbc(core::KeyType type, Bytes wrapped, const Bytes& iv, core::ShareUsers users = std::nullopt) {
    // The builder takes a fixed 16-byte block. A shorter IV would be filled up with zeros, and one
    // longer than 16 bytes would write past the array, so callers pass exactly 16.
    std::array<std::uint8_t, 16> block{};
    std::copy(iv.begin(), iv.end(), block.begin());
    return run_unwrap(filled(user_session->create_aes_cbc_no_padding_unwrap_key_builder(
                          type, core::ObjectClass::SecretKey, std::move(users))),
                      [&, wrapped, block](core::AesCbcUnwrapKeyBuilder&& b) {
                        return std::move(b).unwrap_key_aes_cbc_no_padding(wrapping, wrapped, block);
                      });
  }
  UnwrapResult gcm(core::KeyType type, Bytes wrapped, Bytes iv, std::optional<Bytes> aad,
                   std::optional<std::uint64_t> tag_bits) {
    return run_unwrap(filled(user_session->create_aes_gcm_unwrap_key_builder(type, core::ObjectClass::SecretKey, {})),
                      [&, wrapped, iv, aad](core::AesGcmUnwrapKeyBuilder&& b) {
                        // An absent aad leaves the view unset, which differs from additional data
                        // that is present but empty. The view points into the lambda's own copy of
                        // aad, and that copy lives in run_unwrap's coroutine frame until the
                        // unwrap is done.
                        core::OptionalByteView view;
                        if (aad) view = core::ByteView(*aad);
                        return std::move(b).unwrap_key_aes_gcm(wrapping, wrapped, iv, view, tag_bits, std::nullopt);
                      });
  }
  UnwrapResult gcm_iv_in_front(core::KeyType type, Bytes wrapped, std::optional<std::uint64_t> tag_bits) {
    return run_unwrap(filled(user_session->create_aes_gcm_unwrap_key_builder(type, core::ObjectClass::SecretKey, {})),
                      [&, wrapped](core::AesGcmUnwrapKeyBuilder&& b) {
                        // There is no IV argument here: the first 12 bytes of wrapped are the IV,
                        // followed by the ciphertext and the tag.
                        return std::move(b).unwrap_key_quillon_aes_gcm(wrapping, wrapped, std::nullopt, tag_bits,
                                                                       std::nullopt);
                      });
  }

  objects::KeyObject stored(const core::BoxedKey& key, std::size_t position) {
    // Positions go through order, so position 0 is the HSM on which the tests place a refusal of
    // the unwrap command. One handle serves for every position because copies of a key share it.
    return stored_key(order[position], as_hsm_key(*key)->handle());
  }
  // The commands of an opcode the HSMs received (their key-cache messages
  // aside).
  std::size_t total_requests(std::uint16_t opcode) {
    std::size_t total = 0;
    for (std::size_t i = 0; i < 3; ++i) total += commands(i, opcode);
    return total;
  }
  // Deleted keys stay in an HSM's store as tombstones, so counting handles alone would never show
  // a deletion. A key held on all three HSMs counts three times.
  std::size_t live_keys() {
    std::size_t live = 0;
    for (std::size_t i = 0; i < 3; ++i) {
      hsm(i).with_state([&](simulator::DeviceState& state) {
        auto& store = objects::store_of(state);
        for (auto handle : store.handles()) {
          if (!store.find(handle)->tombstoned) ++live;
        }
      });
    }
    return live;
  }

  // Kept as a member so that a test can change the key registry's settings after the session
  // exists.
  std::shared_ptr<SessionKeyHost> cluster;
  std::shared_ptr<TavrinSession> user_session;
  Bytes kek;
  // HsmKey is given a handle at construction, so the member starts with one; SetUp replaces it
  // once the key is in the stores.
  HsmKey wrapping{std::make_shared<PersistentHsmKey>(kWrappingHandle, std::set<std::uint32_t>{}, std::nullopt)};
  std::uint32_t bob_id = 0;
};

// --- round trips ------------------------------------------------------------------

TEST_F(KeyUnwrap, EveryAesMechanismUnwrapsWhatOpenSslWrapped) {
  using core::KeyType;
  // The eight bytes all differ, so an IV passed in the wrong byte order would fail. The default IV
  // repeats one byte and could not show that.
  const Bytes custom_iv{1, 2, 3, 4, 5, 6, 7, 8};
  const Bytes cbc_iv = key_unwrap_random_bytes(16);
  const Bytes gcm_iv = key_unwrap_random_bytes(12);
  const Bytes aad{'h', 'e', 'a', 'd', 'e', 'r'};
  // The callable receives the plain key, wraps it with OpenSSL and unwraps the result through the
  // session, so the loop below needs to know nothing about the mechanism.
  struct Case {
    std::string name;
    std::size_t key_length;
    std::function<UnwrapResult(const Bytes&)> unwrap;
  };
  // The 20-byte secrets are not a multiple of 8 or 16, so they need real padding in the key wraps
  // and leave a partial last block in GCM. They are generic secrets because 20 bytes is not an AES
  // key length.
  const std::vector<Case> cases = {
      {"no padding, no IV", 32, [&](const Bytes& k) { return no_padding(KeyType::Aes, key_wrap(kek, k), {}); }},
      {"no padding, default IV given", 16,
       [&](const Bytes& k) { return no_padding(KeyType::Aes, key_wrap(kek, k), 0xA6A6A6A6A6A6A6A6); }},
      {"PKCS#5 padding, no IV", 32,
       [&](const Bytes& k) { return pkcs5(KeyType::Aes, key_wrap(kek, pkcs5_padded(k)), {}); }},
      {"PKCS#5 padding, the caller's IV, 20-byte secret", 20,
       [&](const Bytes& k) {
         // OpenSSL takes the IV as bytes and the client takes it as an integer; both come from
         // custom_iv, so they cannot drift apart.
         return pkcs5(KeyType::GenericSecret, key_wrap(kek, pkcs5_padded(k), custom_iv.data()),
                      memory_order(custom_iv));
       }},
      {"zero padding (RFC 5649), 20-byte secret", 20,
       [&](const Bytes& k) { return zero_padding(KeyType::GenericSecret, key_wrap_pad(kek, k)); }},
      {"zero padding (RFC 5649), AES-192", 24,
       [&](const Bytes& k) { return zero_padding(KeyType::Aes, key_wrap_pad(kek, k)); }},
      {"AES-CBC", 32,
       [&](const Bytes& k) {
         return cbc(KeyType::Aes, oracle(EVP_aes_256_cbc(), kek, cbc_iv.data(), k, true), cbc_iv);
       }},
      {"AES-GCM, 128-bit tag, AAD", 32,
       [&](const Bytes& k) { return gcm(KeyType::Aes, gcm_seal(kek, gcm_iv, aad, k, 16), gcm_iv, aad, 128); }},
      {"AES-GCM, 96-bit tag, no AAD, 20-byte secret", 20,
       [&](const Bytes& k) {
         return gcm(KeyType::GenericSecret, gcm_seal(kek, gcm_iv, {}, k, 12), gcm_iv, std::nullopt, 96);
       }},
      {"AES-GCM with the IV in front, 64-bit tag", 16,
       [&](const Bytes& k) {
         // Builds a blob of 36 bytes: a 12-byte IV, 16 bytes of ciphertext and an 8-byte tag. The
         // tag length passed to the client is in bits and has to match, 64 for 8 bytes.
         Bytes blob = gcm_iv;
         const Bytes sealed = gcm_seal(kek, gcm_iv, {}, k, 8);
         blob.insert(blob.end(), sealed.begin(), sealed.end());
         return gcm_iv_in_front(KeyType::Aes, blob, 64);
       }},
  };
  // Grows by one per case, so an unwrap sent to several HSMs or sent twice would fail the
  // comparison even if the key came out right.
  std::size_t sent = 0;
  for (const auto& c : cases) {
    // New random bytes for each case, so a key left from an earlier case cannot pass for the new
    // one.
    const Bytes material = key_unwrap_random_bytes(c.key_length);
    auto key = c.unwrap(material);
    ASSERT_TRUE(key) << c.name << ": " << key.error().to_string();
    EXPECT_EQ(total_requests(kKeyUnwrapOpcode), ++sent) << c.name;
    // Made on one HSM, replicated to the others under the same handle.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(stored(*key, i).material, material) << c.name << " on " << i;
  }
}

// Mechanisms 0x1091 and 0x1092 mean the same in both directions: what the
// HSM wraps, OpenSSL unwraps, and the other way round (above).
TEST_F(KeyUnwrap, ThePaddedKeyWrapsAgreeWithOpenSslWhenTheHsmWraps) {
  const Bytes material = key_unwrap_random_bytes(20);
  auto payload = aes_key("payload");
  payload.key_type = objects::kGenericSecret;
  payload.material = material;
  // The HSM has to be allowed to let this key's value out, even in wrapped form.
  payload.attributes[type::kExtractable] = objects::Value::of_flag(true);
  for (std::size_t i = 0; i < 3; ++i) put_key(i, kPayloadHandle, payload);
  // Found by reference, both keys know the HSMs that hold them.
  auto key = runtime.run(user_session->find_key_by_reference(ref(kPayloadHandle)));
  auto kek_key = runtime.run(user_session->find_key_by_reference(ref(kWrappingHandle)));
  ASSERT_TRUE(key && kek_key);
  auto wrap_with = [&](wire::wrap_key::WrapKeyMechanism mechanism, Bytes iv) {
    return runtime.run(provider::wrap(user_session, (*kek_key)->clone_box(), (*key)->clone_box(), mechanism,
                                      std::nullopt, std::move(iv)));
  };

  // Eight zero bytes go in as the IV, yet OpenSSL unwraps with its own RFC 5649 constant. The
  // match shows that the zeros do not end up in the wrapped key.
  auto zero = wrap_with(wire::wrap_key::WrapKeyMechanism::AesZeroPad, Bytes(8, 0));
  ASSERT_TRUE(zero) << zero.error().to_string();
  EXPECT_EQ(oracle(EVP_aes_256_wrap_pad(), kek, nullptr, *zero, false), material);

  auto padded = wrap_with(wire::wrap_key::WrapKeyMechanism::AesPkcsPad, Bytes(8, 0xA6));
  ASSERT_TRUE(padded) << padded.error().to_string();
  // OpenSSL removes only the key wrap here, so the PKCS#5 bytes are still there: 24 bytes come
  // back for the 20-byte secret.
  EXPECT_EQ(oracle(EVP_aes_256_wrap(), kek, nullptr, *padded, false), pkcs5_padded(material));
}

// --- refusals ---------------------------------------------------------------------

TEST_F(KeyUnwrap, WhatTheClientRefusesReachesNoHsm) {
  using core::KeyType;
  const Bytes wrapped = key_wrap(kek, key_unwrap_random_bytes(32));
  const Bytes iv = key_unwrap_random_bytes(12);
  const ForeignKey foreign;
  // Holds the same value as the main wrapping key but on a single HSM, so only the rule of at
  // least two HSMs can turn it down.
  const HsmKey lone = put_wrapping_key(kLoneHandle, {order[0]}, true);
  struct Case {
    std::string name;
    std::function<UnwrapResult()> run;
    std::string text;
  };
  // The rows sit on the edges of each check. An IV of 0 counts as an IV given and is refused,
  // whereas none at all is accepted. Tag lengths of 64, 96 and 128 bits pass; 32 is too short, 100
  // is not a multiple of 32 and 160 is too long. With the IV in front, 11 bytes cannot hold the IV
  // and 12 leave nothing to unwrap, and the two read differently.
  const std::vector<Case> cases = {
      {"a no-padding IV other than the default", [&] { return no_padding(KeyType::Aes, wrapped, 0); },
       "IV should only be NULL or [166, 166, 166, 166, 166, 166, 166, 166] for AES No Padding"},
      {"no tag length", [&] { return gcm(KeyType::Aes, wrapped, iv, std::nullopt, std::nullopt); },
       "A tag length is required for this unwrap operation"},
      {"a tag length that is no multiple of 32", [&] { return gcm(KeyType::Aes, wrapped, iv, std::nullopt, 100); },
       "Invalid tag length: Tag length 100 should be a multiple of 32 between 64 bits and 128 bits"},
      {"a tag longer than 128 bits", [&] { return gcm(KeyType::Aes, wrapped, iv, std::nullopt, 160); },
       "Invalid tag length: Tag length 160 should be a multiple of 32 between 64 bits and 128 bits"},
      {"a 16-byte GCM IV", [&] { return gcm(KeyType::Aes, wrapped, key_unwrap_random_bytes(16), std::nullopt, 128); },
       "Invalid IV length 16, expect 12 bytes"},
      {"tag length and IV both wrong: the tag length is named",
       [&] { return gcm(KeyType::Aes, wrapped, Bytes{}, std::nullopt, 32); },
       "Invalid tag length: Tag length 32 should be a multiple of 32 between 64 bits and 128 bits"},
      {"11 bytes with the IV in front", [&] { return gcm_iv_in_front(KeyType::Aes, Bytes(11, 1), 128); },
       "The input data to the cryptographic operation was invalid."},
      {"an IV in front and nothing after it", [&] { return gcm_iv_in_front(KeyType::Aes, Bytes(12, 1), 128); },
       "The input data to a cryptographic operation has a bad length."},
      {"a wrapped key shorter than its tag", [&] { return gcm(KeyType::Aes, Bytes(10, 1), iv, std::nullopt, 128); },
       "The input data to a cryptographic operation has a bad length."},
      {"a wrapping key of another provider",
       [&] { return no_padding(KeyType::Aes, wrapped, std::nullopt, std::nullopt, &foreign); },
       "Key type is not supported by this provider"},
      {"a wrapping key on one HSM only",
       [&] { return no_padding(KeyType::Aes, wrapped, std::nullopt, std::nullopt, &lone); },
       "Key 258 does not meet the availability requirements - The key must be available on at least 2 HSMs before "
       "being used."},
      {"a share user who does not exist",
       [&] {
         // bob exists and nobody does not, so the message has to pick out the missing name and not
         // the first one in the list.
         return no_padding(KeyType::Aes, wrapped, std::nullopt, std::vector<std::string>{"bob", "nobody"});
       },
       "The specified crypto user nobody does not exist"},
  };
  for (const auto& c : cases) {
    auto key = c.run();
    ASSERT_FALSE(key) << c.name;
    EXPECT_EQ(key.error().to_string(), c.text) << c.name;
  }
  // One check after the loop covers all the cases, since the count only grows.
  EXPECT_EQ(total_requests(kKeyUnwrapOpcode), 0u);

  // A key type and object class that do not belong together make no builder.
  auto mismatched =
      user_session->create_aes_no_padding_unwrap_key_builder(KeyType::Aes, core::ObjectClass::PrivateKey, std::nullopt);
  ASSERT_FALSE(mismatched);
  EXPECT_EQ(mismatched.error().to_string(),
            "The combination of KeyType Aes and ObjectClass PrivateKey is not supported for AES no padding Unwrap");

  // A builder outlives its session only to fail.
  auto orphan =
      filled(user_session->create_aes_zero_padding_unwrap_key_builder(KeyType::Aes, core::ObjectClass::SecretKey, {}));
  // Drops the fixture's reference while the builder is still held. The Session error below shows
  // that the builder does not keep the session going by itself.
  user_session.reset();
  auto closed = run_unwrap(std::move(orphan), [&](core::AesZeroPaddingUnwrapKeyBuilder&& b) {
    return std::move(b).unwrap_key_aes_zero_padding(wrapping, wrapped, std::nullopt);
  });
  ASSERT_FALSE(closed);
  EXPECT_TRUE(closed.error().is<UnwrapKeyError::Session>()) << closed.error().to_string();
  EXPECT_EQ(total_requests(kKeyUnwrapOpcode), 0u);
}

TEST_F(KeyUnwrap, HsmRefusalsReadAsUnwrapErrorsAndLeaveNoKey) {
  const Bytes material = key_unwrap_random_bytes(32);
  const Bytes wrapped = key_wrap(kek, material);
  // Taken before the first refusal and includes the wrapping key's copies, so the later
  // comparisons look for a change and not for zero.
  const std::size_t before = live_keys();
  struct Case {
    std::uint32_t status;
    std::string text;
  };
  const std::vector<Case> cases = {
      {code::kUnwrappingKeyInvalid, "The specified key handle is not valid."},
      {code::kTemplateInconsistent, "Invalid template"},
      {code::kAttributeValueInvalid, "Attribute Value for (Unknown) is invalid"},
      {code::kKeyNotPermitted,
       "An attempt has been made to use a key for a cryptographic purpose that the key's attributes are not set to "
       "allow it to do."},
      {code::kBadInput, "The input data to the cryptographic operation was invalid."},
      // No row of its own: carried whole.
      {171, wire::FirmwareError(wire::FirmwareErrorKind::MaxObjects).to_string()},
  };
  for (const auto& c : cases) {
    // Emptied for each case, so the log check below can match only what this refusal wrote.
    capture.clear();
    hsm(order[0]).refusals().refuse(Match::command(kKeyUnwrapOpcode), c.status);
    auto key = no_padding(core::KeyType::Aes, wrapped, std::nullopt);
    ASSERT_FALSE(key) << c.status;
    EXPECT_EQ(key.error().to_string(), c.text) << c.status;
    // Every refusal is logged with the HSM's own words.
    auto hsm_words = wire::from_u32_to_firmware_error(c.status);
    // Guards the call to error() on the next line, which is valid only if the status translates to
    // an error.
    ASSERT_FALSE(hsm_words.has_value());
    EXPECT_TRUE(capture.contains(log::Level::Error, hsm_words.error().to_string())) << c.status;
  }
  EXPECT_EQ(live_keys(), before);

  // The HSM itself finds the IV wrong, and a key not allowed to unwrap.
  auto wrong_iv = pkcs5(core::KeyType::Aes, key_wrap(kek, pkcs5_padded(material)), memory_order(Bytes(8, 7)));
  ASSERT_FALSE(wrong_iv);
  EXPECT_EQ(wrong_iv.error().to_string(), "The input data to the cryptographic operation was invalid.");
  // The same handle and value are stored again with the unwrap flag off on all three HSMs. The
  // blob is unchanged and was accepted in kind before, so the flag alone decides the outcome.
  wrapping = put_wrapping_key(kWrappingHandle, {0, 1, 2}, false);
  auto forbidden = no_padding(core::KeyType::Aes, wrapped, std::nullopt);
  ASSERT_FALSE(forbidden);
  EXPECT_TRUE(forbidden.error().is<UnwrapKeyError::KeyUsage>()) << forbidden.error().to_string();
  EXPECT_EQ(live_keys(), before);
}

// A key made on one HSM that cannot reach a second is deleted again.
TEST_F(KeyUnwrap, AKeyThatMissesTheAvailabilityRuleIsDeletedAgain) {
  const std::size_t before = live_keys();
  // The setting is read when the key is created, so it is switched on before the unwrap. The
  // inserts are then refused on every HSM, so it does not matter which one made the key: no other
  // can take a copy.
  cluster->key_registry().settings.check_key_availability_at_creation = true;
  for (std::size_t i = 0; i < 3; ++i)
    hsm(i).refusals().refuse(Match::command(kUnwrapInsert), kUnwrapHsmInErrorState, std::nullopt);
  auto key = zero_padding(core::KeyType::Aes, key_wrap_pad(kek, key_unwrap_random_bytes(32)));
  ASSERT_FALSE(key);
  // The unwrap command itself went through, so the failure is reported as one of key creation and
  // not as an HSM refusal of the unwrap.
  ASSERT_TRUE(key.error().is<UnwrapKeyError::KeyCreation>()) << key.error().to_string();
  EXPECT_NE(key.error().to_string().find("PersistentHsmKey"), std::string::npos) << key.error().to_string();
  EXPECT_EQ(live_keys(), before);
}

// --- share users --------------------------------------------------------------------

TEST_F(KeyUnwrap, TheNewKeyIsSharedWithTheUsersNamedAtBuilderCreation) {
  const Bytes material = key_unwrap_random_bytes(32);
  const Bytes iv = key_unwrap_random_bytes(16);
  const std::vector<std::string> bob{"bob"};
  auto wrapped_key = no_padding(core::KeyType::Aes, key_wrap(kek, material), std::nullopt, bob);
  ASSERT_TRUE(wrapped_key) << wrapped_key.error().to_string();
  // The CBC request is given the share users too: a builder that took the
  // names must not drop them.
  auto cbc_key = cbc(core::KeyType::Aes, oracle(EVP_aes_256_cbc(), kek, iv.data(), material, true), iv, bob);
  ASSERT_TRUE(cbc_key) << cbc_key.error().to_string();
  for (const auto* key : {&*wrapped_key, &*cbc_key}) {
    // The names given to the builder arrive in the store as 16-bit user ids, hence the cast of
    // bob_id. The whole list is compared, so an extra user would fail as well as a missing one.
    EXPECT_EQ(stored(*key, 0).shared_users, std::vector<std::uint16_t>{static_cast<std::uint16_t>(bob_id)});
    EXPECT_EQ(stored(*key, 0).material, material);
  }
}

// --- quorum approval ------------------------------------------------------------------

std::vector<std::uint8_t> unwrap_manage_key_token(std::uint16_t number, std::uint32_t node) {
  // The number is in bytes 0 and 1 and the node in bytes 4 to 7, both with the high byte first.
  // Number 2 for node 3 begins 00 02 00 06 00 00 00 03, and the rest of the 80 bytes stay zero.
  std::vector<std::uint8_t> out(80, 0);
  out[0] = static_cast<std::uint8_t>(number >> 8);
  out[1] = static_cast<std::uint8_t>(number);
  out[3] = kManageKeyService;
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<std::uint8_t>(node >> (24 - 8 * i));
  return out;
}

// Adds two signers whose public keys are registered on every HSM, and sets the key-management
// service to a value of 2, which matches the two signatures each approval carries. Tokens are
// built and signed locally, then passed along with an unwrap; the HSMs' deletion records show
// afterwards whether they were used up.
class QuorumApprovedUnwrap : public KeyUnwrap {
 protected:
  void SetUp() override {
    KeyUnwrap::SetUp();
    for (std::size_t i = 0; i < 3; ++i) {
      users::add_user(hsm(i), "officer", users::kCryptoOfficer, "officer-pass");
      users::add_user(hsm(i), "carol", users::kCryptoUser, "carol-pass");
      with_users(i, [&](users::UserStore& store) {
        // The signer members are constructed before SetUp runs, so their public keys are ready
        // here. They have to match the private keys that approval signs with.
        store.find("officer")->quorum_public_key = officer.public_key_der();
        store.find("carol")->quorum_public_key = carol.public_key_der();
        store.m_values[kManageKeyService] = 2;
      });
    }
  }
  void with_users(std::size_t i, const std::function<void(users::UserStore&)>& change) {
    hsm(i).with_state([&](simulator::DeviceState& state) { change(*state.users); });
  }
  std::size_t deletions_on(std::size_t i) {
    std::size_t count = 0;
    with_users(i, [&](users::UserStore& store) { count = store.deletions.size(); });
    return count;
  }
  core::QuorumApproval approval(std::uint16_t number) {
    // One token per node for nodes 1 to 3, joined into 240 bytes. Both signers sign the same
    // SHA-256 digest of the whole run, so changing any one token would invalidate both signatures.
    std::vector<std::uint8_t> tokens;
    for (std::uint32_t node = 1; node <= 3; ++node) {
      const auto one = unwrap_manage_key_token(number, node);
      tokens.insert(tokens.end(), one.begin(), one.end());
    }
    std::vector<std::uint8_t> digest(SHA256_DIGEST_LENGTH);
    SHA256(tokens.data(), tokens.size(), digest.data());
    core::QuorumApproval out{tokens, {}};
    // The user stored as a crypto officer signs under the client's Admin role, while carol signs
    // as a crypto user.
    out.signatures.push_back(core::QuorumSignature{"officer", core::Role::Admin(), officer.sign(digest)});
    out.signatures.push_back(core::QuorumSignature{"carol", core::Role::CryptoUser(), carol.sign(digest)});
    return out;
  }
  UnwrapResult approved_unwrap(Bytes wrapped, core::OptionalApproval given) {
    return run_unwrap(filled(user_session->create_aes_no_padding_unwrap_key_builder(
                          core::KeyType::Aes, core::ObjectClass::SecretKey, std::nullopt)),
                      [&, wrapped, given](core::AesNoPaddingUnwrapKeyBuilder&& b) {
                        return std::move(b).unwrap_key_aes_no_padding(wrapping, wrapped, std::nullopt, given);
                      });
  }

  TestSigner officer;
  TestSigner carol;
};

TEST_F(QuorumApprovedUnwrap, AnApprovalIsUsedUpWhetherTheUnwrapSucceedsOrFails) {
  const Bytes wrapped = key_wrap(kek, key_unwrap_random_bytes(32));

  // An approval no HSM accepts stops the unwrap before it is sent.
  auto rejected = approved_unwrap(wrapped, core::QuorumApproval{{1, 2, 3}, {}});
  // The three bytes are too few for even one 80-byte token and no signature comes with them. The
  // zero count below shows that approval happens before the unwrap command is sent.
  ASSERT_FALSE(rejected);
  EXPECT_TRUE(rejected.error().is<UnwrapKeyError::ApproveQuorumToken>()) << rejected.error().to_string();
  EXPECT_EQ(total_requests(kKeyUnwrapOpcode), 0u);

  auto key = approved_unwrap(wrapped, approval(1));
  ASSERT_TRUE(key) << key.error().to_string();
  // Every HSM records one deletion, although only one of them carried out the unwrap, because each
  // had a token of its own.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(deletions_on(i), 1u) << i;
  // The session forgets the token too, so a later operation cannot pick it up.
  EXPECT_FALSE(user_session->get_last_approved_token(kManageKeyService));

  // The HSM refuses after the approval: the token is deleted all the same,
  // so it cannot authorise something else later.
  hsm(order[0]).refusals().refuse(Match::command(kKeyUnwrapOpcode), code::kTemplateInconsistent);
  // A new number makes a token different from the one already used up.
  auto refused = approved_unwrap(wrapped, approval(2));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "Invalid template");
  // The deletion records add up over the test, so 2 means one more on each HSM since the
  // successful unwrap.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(deletions_on(i), 2u) << i;
  EXPECT_FALSE(user_session->get_last_approved_token(kManageKeyService));
}

}  // namespace
}  // namespace quillon::provider::testing
