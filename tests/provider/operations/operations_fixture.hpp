#pragma once
// Stream operations against three simulated HSMs: keys placed in HSM 0's
// store, the client's connection to it with its cryptographic session, a
// runner that feeds a task its input and collects every output item, and the
// system OpenSSL as the oracle of what the HSM computed.

#include "core/message_streams.hpp"
#include "provider/hsm_connection.hpp"
#include "provider/key_store_fixture.hpp"
#include "provider/operations/request_support.hpp"
#include "simulator/objects/crypto.hpp"

#include <openssl/evp.h>

#include <expected>
#include <vector>

namespace quillon::provider::testing {

namespace ops = provider::operations;
using Bytes = std::vector<std::uint8_t>;

Bytes pattern(std::size_t n, std::uint8_t seed);
Bytes concat(std::initializer_list<Bytes> parts);

// OpenSSL's cipher by name without padding; GCM when `tag` or `tag_out` is given.
Bytes ssl_cipher(const char* name, const Bytes& key, const Bytes& iv, const Bytes& data, bool encrypt,
                 const Bytes& aad = {}, const Bytes& tag = {}, Bytes* tag_out = nullptr);

// `sub`: the digest of an HMAC, the cipher of a CMAC.
Bytes ssl_mac(const char* mac, const char* sub, const Bytes& key, const Bytes& data);

class OperationsTest : public KeyStoreTest {
 protected:
  static constexpr std::size_t kHsm = 0;

  void SetUp() override;

  ops::KeyOnHsm key_on_hsm(std::uint64_t handle) const { return {connection, handle, session_handle}; }

  // A secret key of `key_type` allowed to do everything.
  std::uint64_t put_secret(std::uint32_t key_type, const Bytes& value, std::uint64_t handle);

  // An EC private key of curve `nid` at `handle` (signing unless told not
  // to) and its public key at `handle + 1`; the public key's DER.
  Bytes put_ec_pair(int nid, std::uint64_t handle, bool may_sign = true);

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

  std::size_t error_count();
  std::size_t seen(std::uint16_t opcode) { return hsm(kHsm).refusals().seen(simulator::Match::command(opcode)); }
  void refuse_next(std::uint16_t opcode, std::uint32_t status) {
    hsm(kHsm).refusals().refuse(simulator::Match::command(opcode), status);
  }
  void disconnect();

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
