#pragma once
// The signature a successful ECDSA signing stream delivers. Consumed by the
// one encoding the caller takes.

#include "error/inner_error.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quillon::core {

class EcdsaSignature {
 public:
  using Bytes = std::vector<std::uint8_t>;

  virtual ~EcdsaSignature() = default;
  virtual std::string debug_string() const = 0;
  // r then s, each at the curve's component length.
  virtual std::expected<Bytes, BoxedError> into_concatenated_non_der_encoded_byte_array() && = 0;
  virtual std::expected<Bytes, BoxedError> into_concatenated_der_encoded_byte_array() && = 0;
  virtual std::pair<Bytes, Bytes> into_r_and_s() && = 0;
};

using BoxedEcdsaSignature = std::unique_ptr<EcdsaSignature>;

}  // namespace quillon::core
