#pragma once
// The private value of a host key that names an HSM key: the marker EA FC FC
// EE, the key's handle as 8 little-endian bytes, then the marker again up to
// `length` bytes (an EC key's private-value length; an RSA key file's
// private exponent, as long as its modulus, begins with the marker twice).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillon::testing {

inline std::vector<unsigned char> hsm_key_reference(std::uint64_t handle, std::size_t length) {
  const unsigned char marker[4] = {0xEA, 0xFC, 0xFC, 0xEE};
  std::vector<unsigned char> reference(marker, marker + 4);
  for (int i = 0; i < 8; ++i) reference.push_back(static_cast<unsigned char>(handle >> (8 * i)));
  while (reference.size() < length) reference.insert(reference.end(), marker, marker + 4);
  reference.resize(length);
  return reference;
}

}  // namespace quillon::testing
