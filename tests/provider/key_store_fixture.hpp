#pragma once
// Keys placed straight into the object stores of the three simulated HSMs of
// a session test, so that key operations have something to work on.

#include "key_fixture.hpp"
#include "simulator/device_state.hpp"
#include "simulator/objects/objects.hpp"
#include "simulator/objects/status.hpp"

#include <string>

namespace quillon::provider::testing {

namespace objects = simulator::objects;

inline objects::Value label_value(std::string text) {
  return objects::Value{objects::Form::Text, 0, objects::Bytes(text.begin(), text.end()), {}};
}

// An AES key with its usual flags.
inline objects::KeyObject aes_key(std::string label, bool token = true) {
  objects::KeyObject key;
  key.object_class = objects::kSecretKey;
  key.key_type = objects::kAes;
  key.material = objects::Bytes(32, 0x5A);
  key.attributes[objects::type::kClass] = objects::Value::of_number(objects::kSecretKey);
  key.attributes[objects::type::kKeyType] = objects::Value::of_number(objects::kAes);
  key.attributes[objects::type::kToken] = objects::Value::of_flag(token);
  key.attributes[objects::type::kLabel] = label_value(std::move(label));
  key.attributes[objects::type::kEncrypt] = objects::Value::of_flag(true);
  key.attributes[objects::type::kValueLength] = objects::Value::of_number(32);
  return key;
}

class KeyStoreTest : public KeyTest {
 protected:
  void put_key(std::size_t index, std::uint64_t handle, objects::KeyObject key) {
    hsm(index).with_state([&](simulator::DeviceState& state) {
      ASSERT_TRUE(objects::store_of(state).insert(std::move(key), handle, true));
    });
  }
  // The stored key, for checks after a write.
  objects::KeyObject stored_key(std::size_t index, std::uint64_t handle) {
    objects::KeyObject copy;
    hsm(index).with_state([&](simulator::DeviceState& state) {
      if (auto* found = objects::store_of(state).find(handle)) copy = *found;
    });
    return copy;
  }
  void refuse_next(std::size_t index, std::uint16_t opcode, std::uint32_t status) {
    sim->hsm(index).faults().add({simulator::Match::command(opcode), simulator::fault::Status{status}, 1});
  }
};

}  // namespace quillon::provider::testing
