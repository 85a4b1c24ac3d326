/*
 * Builds AES key objects and puts them into, or reads them back from, one simulated HSM's store
 * under a handle the test chooses. Store access runs inside with_state, while refusals are queued
 * as faults on the simulator.
 */
#include "tests/provider/key_store_fixture.hpp"

namespace quillon::provider::testing {

objects::Value label_value(std::string text) {
  return objects::Value{objects::Form::Text, 0, objects::Bytes(text.begin(), text.end()), {}};
}

objects::KeyObject aes_key(std::string label, bool token) {
  objects::KeyObject key;
  key.object_class = objects::kSecretKey;
  key.key_type = objects::kAes;
  // Fixed filler, so two calls give equal material; its 32 bytes must agree with the value length
  // set below.
  key.material = objects::Bytes(32, 0x5A);
  key.attributes[objects::type::kClass] = objects::Value::of_number(objects::kSecretKey);
  key.attributes[objects::type::kKeyType] = objects::Value::of_number(objects::kAes);
  key.attributes[objects::type::kToken] = objects::Value::of_flag(token);
  key.attributes[objects::type::kLabel] = label_value(std::move(label));
  key.attributes[objects::type::kEncrypt] = objects::Value::of_flag(true);
  key.attributes[objects::type::kValueLength] = objects::Value::of_number(32);
  return key;
}

void KeyStoreTest::put_key(std::size_t index, std::uint64_t handle, objects::KeyObject key) {
  hsm(index).with_state([&](simulator::DeviceState& state) {
    // A failed assertion leaves only this lambda; the test goes on, marked as failed.
    ASSERT_TRUE(objects::store_of(state).insert(std::move(key), handle, true));
  });
}

objects::KeyObject KeyStoreTest::stored_key(std::size_t index, std::uint64_t handle) {
  objects::KeyObject copy;
  hsm(index).with_state([&](simulator::DeviceState& state) {
    // An unknown handle yields a default-constructed object, not a failure.
    if (auto* found = objects::store_of(state).find(handle)) copy = *found;
  });
  return copy;
}

void KeyStoreTest::refuse_next(std::size_t index, std::uint16_t opcode, std::uint32_t status) {
  sim->hsm(index).faults().add({simulator::Match::command(opcode), simulator::fault::Status{status}, 1});
}

}  // namespace quillon::provider::testing
