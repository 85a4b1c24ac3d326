#pragma once
// Keys placed straight into the object stores of the three simulated HSMs of
// a session test, so that key operations have something to work on.

#include "simulator/base/device_state.hpp"
#include "simulator/objects/objects.hpp"
#include "simulator/objects/status.hpp"
#include "tests/provider/key_fixture.hpp"

#include <string>

namespace quillon::provider::testing {

namespace objects = simulator::objects;

objects::Value label_value(std::string text);

// An AES key with its usual flags.
objects::KeyObject aes_key(std::string label, bool token = true);

class KeyStoreTest : public KeyTest {
 protected:
  void put_key(std::size_t index, std::uint64_t handle, objects::KeyObject key);
  // The stored key, for checks after a write.
  objects::KeyObject stored_key(std::size_t index, std::uint64_t handle);
  void refuse_next(std::size_t index, std::uint16_t opcode, std::uint32_t status);
};

}  // namespace quillon::provider::testing
