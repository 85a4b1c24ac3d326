/*
 * Sets up a key session over three simulated HSMs and puts AES keys straight into an HSM's object
 * store, without sending a request. SetUp must run first, since it builds the host and session and
 * fills `order`, which maps pool positions to simulator indexes. Both key-making helpers end in
 * store_aes, while holds and key_cache read the same device state back.
 */
#include "tests/provider/key_fixture.hpp"

namespace quillon::provider::testing {

asio::awaitable<std::shared_ptr<HsmConnection>> PoolKeyHost::choose_hsm_connection(
    std::vector<std::shared_ptr<HsmConnection>> candidates) {
  co_return candidates.empty() ? nullptr : candidates.front();
}

void KeyTest::SetUp() {
  SessionTest::SetUp();
  // The pool's out-of-band tasks wake the mitigations this registry starts.
  key_host = std::make_shared<PoolKeyHost>(pool, key_settings, tracker);
  keys = KeySession::create(key_host, ProviderSessionId{1}, core::SessionType::ReadWrite);
  // The connection order of every fan-out is the pool's order.
  auto connections = runtime.run(key_host->get_hsm_connections());
  // Another count ends SetUp here, with `order` still empty.
  ASSERT_EQ(connections.size(), 3u);
  for (const auto& connection : connections) {
    for (std::size_t i = 0; i < 3; ++i) {
      // If the pool lists simulators 2, 0, 1, `order` becomes {2, 0, 1}, so order[0] is the HSM
      // the host picks first.
      if (connection->hsm_info() == info(i)) order.push_back(i);
    }
  }
}

std::vector<core::Attribute> KeyTest::aes_template(bool token) {
  return {core::Attribute::ObjectClass(core::ObjectClass::SecretKey),
          core::Attribute::KeyType(core::KeyType::Aes),
          core::Attribute::Size(32),
          core::Attribute::Token(token),
          core::Attribute::Label("k"),
          core::Attribute::Encrypt(true),
          core::Attribute::Extractable(true)};
}

std::uint64_t KeyTest::generate_aes(std::size_t index, bool persistent) {
  // The counters are shared by all HSMs: two persistent keys get 0x1000 and 0x1001 even when made
  // on different ones. The session bit keeps a session key's handle apart from a persistent one
  // with the same count.
  const std::uint64_t handle =
      persistent ? next_persistent_handle_++ : simulator::objects::kSessionHandleBit | next_session_handle_++;
  store_aes(index, handle, 0x5A, persistent, false);
  return handle;
}

void KeyTest::put_key(std::size_t index, std::uint64_t handle, std::uint8_t fill) {
  store_aes(index, handle, fill, true, true);
}

void KeyTest::store_aes(std::size_t index, std::uint64_t handle, std::uint8_t fill, bool token, bool replace) {
  hsm(index).with_state([&](simulator::DeviceState& state) {
    simulator::objects::KeyObject object;
    object.object_class = simulator::objects::kSecretKey;
    object.key_type = simulator::objects::kAes;
    object.material = std::vector<std::uint8_t>(32, fill);
    object.attributes[simulator::objects::type::kToken] = simulator::objects::Value::of_flag(token);
    // A failed insert fails the test but leaves only this lambda, so generate_aes still returns
    // its handle.
    ASSERT_TRUE(simulator::objects::store_of(state).insert(std::move(object), handle, replace));
  });
}

bool KeyTest::holds(std::size_t index, std::uint64_t handle) {
  bool found = false;
  hsm(index).with_state([&](simulator::DeviceState& state) {
    auto* object = simulator::objects::store_of(state).find(handle);
    found = object != nullptr && !object->tombstoned;
  });
  return found;
}

std::vector<simulator::objects::KeyCacheEntry> KeyTest::key_cache(std::size_t index) {
  std::vector<simulator::objects::KeyCacheEntry> entries;
  // The entries are copied out; later changes on the HSM need another call.
  hsm(index).with_state(
      [&](simulator::DeviceState& state) { entries = simulator::objects::store_of(state).key_cache; });
  return entries;
}

std::vector<std::uint8_t> KeyTest::ref(std::uint64_t handle) {
  // Handle 0x1000 gives 00 00 00 00 00 00 10 00.
  const auto bytes = handle_to_bytes(handle);
  return {bytes.begin(), bytes.end()};
}

}  // namespace quillon::provider::testing
