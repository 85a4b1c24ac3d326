#pragma once
// Unwrapping under an RSA private key: PKCS#1 v1.5, OAEP, and the RSA-AES key
// wrap (an OAEP-encrypted ephemeral AES key followed by the target key wrapped
// under it with RFC 5649 padding). Internal to the simulator.

#include "simulator/objects/body.hpp"
#include "simulator/objects/object_store.hpp"

#include <cstdint>

namespace quillon::simulator::objects {

inline constexpr std::uint32_t kRsaOaepMechanism = 0x9;
inline constexpr std::uint32_t kRsaAesKeyWrapMechanism = 0x1054;

// The key bytes `wrapped` holds. `options`: the request's option word, whose
// low byte names the OAEP hash and whose bit 0x2000 asks for PKCS#1 v1.5
// padding in place of OAEP (RSA PKCS#1 v1.5 travels as mechanism 9).
Bytes rsa_unwrap_material(ObjectStore& store, std::uint64_t unwrapping, std::uint32_t mechanism, std::uint32_t options,
                          View wrapped);

}  // namespace quillon::simulator::objects
