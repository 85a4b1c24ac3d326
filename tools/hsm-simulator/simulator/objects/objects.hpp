#pragma once
// The key and object commands of a simulated HSM over its own object store:
// key generation, import, wrap and unwrap, derivation, point multiplication,
// search, attributes, key information, deletion and tombstones, key sharing,
// key hashes, masked-object export and import between the HSMs of a cluster,
// and the key-cache and persistent-key mitigation messages.

#include "simulator/objects/object_store.hpp"

namespace quillon::simulator {
class Device;
struct DeviceState;
}  // namespace quillon::simulator

namespace quillon::simulator::objects {

// Gives the device its object store and registers every command.
void register_objects(Device& device);

// A fresh masking key; give the same one to every HSM of a cluster.
MaskingKey new_masking_key();
void set_masking_key(Device& device, const MaskingKey& key);

// The store of a device's state (created by `register_objects`).
ObjectStore& store_of(DeviceState& state);

// The attributes a key's material implies (modulus, exponent, curve, point,
// sizes), as every key the HSM makes or takes in has them; for keys placed in
// a store directly.
void add_material_attributes(KeyObject& object);

}  // namespace quillon::simulator::objects
