#pragma once
// Stream operations against three simulated HSMs: keys placed in HSM 0's
// store, the client's connection to it with its cryptographic session, a
// runner that feeds a task its input and collects every output item, and the
// system OpenSSL as the oracle of what the HSM computed.

#include "core/message_streams.hpp"
#include "provider/hsm_connection.hpp"
#include "provider/operations/request_support.hpp"
#include "simulator/objects/crypto.hpp"
#include "tests/common/pattern.hpp"
#include "tests/provider/key_store_fixture.hpp"

#include <openssl/evp.h>

#include <expected>
#include <vector>

namespace quillon::provider::testing {

namespace ops = provider::operations;
using Bytes = std::vector<std::uint8_t>;

using ::quillon::testing::pattern;

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// OpenSSL's cipher by name without padding; GCM when `tag` or `tag_out` is given.
inline Bytes ssl_cipher(const char* name, const Bytes& key, const Bytes& iv, const Bytes& data, bool encrypt,
                        const Bytes& aad = {}, const Bytes& tag = {}, Bytes* tag_out = nullptr) {
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes out(data.size() + 32);
  int length = 0, final_length = 0;
  bool ok = EVP_CipherInit_ex2(ctx, cipher, key.data(), iv.data(), encrypt ? 1 : 0, nullptr) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx, 0) == 1;
  if (ok && !tag.empty()) {
    ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag.size()),
                             const_cast<std::uint8_t*>(tag.data())) == 1;
  }
  int ignored = 0;
  if (ok && !aad.empty()) ok = EVP_CipherUpdate(ctx, nullptr, &ignored, aad.data(), static_cast<int>(aad.size())) == 1;
  ok = ok && EVP_CipherUpdate(ctx, out.data(), &length, data.data(), static_cast<int>(data.size())) == 1 &&
       EVP_CipherFinal_ex(ctx, out.data() + length, &final_length) == 1;
  if (ok && tag_out != nullptr) {
    tag_out->resize(16);
    ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag_out->data()) == 1;
  }
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  if (!ok) return {0xBA, 0xD0};
  out.resize(static_cast<std::size_t>(length + final_length));
  return out;
}

// `sub`: the digest of an HMAC, the cipher of a CMAC.
inline Bytes ssl_mac(const char* mac, const char* sub, const Bytes& key, const Bytes& data) {
  Bytes out(64);
  std::size_t length = 0;
  EVP_Q_mac(nullptr, mac, nullptr, sub, nullptr, key.data(), key.size(), data.data(), data.size(), out.data(),
            out.size(), &length);
  out.resize(length);
  return out;
}

class OperationsTest : public KeyStoreTest {
 protected:
  static constexpr std::size_t kHsm = 0;

  void SetUp() override {
    KeyStoreTest::SetUp();
    connection = connection_of(kHsm);
    ASSERT_TRUE(connection);
    auto handle = runtime.run(connection->get_hsm_cryptographic_session_handle());
    ASSERT_TRUE(handle) << handle.error().to_string();
    session_handle = *handle;
  }

  // On this HSM alone: nothing is sent elsewhere.
  ops::KeyOnHsm key_on_hsm(std::uint64_t handle) const {
    return {connection, handle, session_handle, nullptr, nullptr};
  }

  // A secret key of `key_type` allowed to do everything.
  std::uint64_t put_secret(std::uint32_t key_type, const Bytes& value, std::uint64_t handle) {
    objects::KeyObject key;
    key.object_class = objects::kSecretKey;
    key.key_type = key_type;
    key.material = value;
    for (auto usage :
         {objects::type::kEncrypt, objects::type::kDecrypt, objects::type::kSign, objects::type::kVerify}) {
      key.attributes[usage] = objects::Value::of_flag(true);
    }
    put_key(kHsm, handle, std::move(key));
    return handle;
  }

  // An EC private key of curve `nid` at `handle` (signing unless told not
  // to) and its public key at `handle + 1`; the public key's DER.
  Bytes put_ec_pair(int nid, std::uint64_t handle, bool may_sign = true) {
    auto pair = objects::crypto::generate_ec(nid);
    objects::KeyObject private_key;
    private_key.object_class = objects::kPrivateKey;
    private_key.key_type = objects::kEc;
    private_key.material = pair.private_key;
    private_key.attributes[objects::type::kModulusBits] = objects::Value::of_number(static_cast<std::uint64_t>(nid));
    private_key.attributes[objects::type::kSign] = objects::Value::of_flag(may_sign);
    put_key(kHsm, handle, std::move(private_key));
    objects::KeyObject public_key;
    public_key.object_class = objects::kPublicKey;
    public_key.key_type = objects::kEc;
    public_key.material = pair.public_key;
    public_key.attributes[objects::type::kModulusBits] = objects::Value::of_number(static_cast<std::uint64_t>(nid));
    public_key.attributes[objects::type::kVerify] = objects::Value::of_flag(true);
    public_key.attributes[objects::type::kEcParams] = objects::Value::of_bytes(objects::crypto::ec_params_of(nid));
    put_key(kHsm, handle + 1, std::move(public_key));
    return pair.public_key;
  }

  // Feeds `inputs` to the task `start` sets up and collects every item.
  template <class In, class Out, class E, class Start>
  std::vector<std::expected<Out, E>> run_stream(Start start, std::vector<In> inputs) {
    auto [streams, ends] = core::make_message_streams<In, Out, E>(nullptr);
    start(runtime.executor(), std::move(ends));
    for (auto& input : inputs) EXPECT_FALSE(streams.input.send(std::move(input)));
    streams.input.close();
    return runtime.run(
        [](core::StreamReceiver<std::expected<Out, E>>* output) -> asio::awaitable<std::vector<std::expected<Out, E>>> {
          std::vector<std::expected<Out, E>> items;
          for (;;) {
            auto item = co_await output->recv();
            if (!item) co_return items;
            items.push_back(std::move(*item));
          }
        }(&streams.output));
  }

  std::size_t error_count() {
    auto metrics = runtime.run(connection->metrics());
    return metrics ? (*metrics)->error_count() : 0;
  }
  std::size_t seen(std::uint16_t opcode) { return hsm(kHsm).refusals().seen(simulator::Match::command(opcode)); }
  void refuse_next(std::uint16_t opcode, std::uint32_t status) {
    hsm(kHsm).refusals().refuse(simulator::Match::command(opcode), status);
  }
  void disconnect() { runtime.run(connection->to_disconnected(updater)); }

  std::shared_ptr<HsmConnection> connection;
  std::uint32_t session_handle = 0;
};

// HSM statuses the tests inject, by the firmware kind they stand for.
inline constexpr std::uint32_t kDeviceFailure = 152;
inline constexpr std::uint32_t kInvalidObject = 168;
inline constexpr std::uint32_t kInvalidInput = 129;

template <class E>
std::string text_of(const E& error) {
  return error.to_string();
}

}  // namespace quillon::provider::testing
