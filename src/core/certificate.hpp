#pragma once
// The interface of a certificate object of the HSM certificate store.

#include "core/hashable.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace quillon::core {

class Certificate : public Hashable {
 public:
  virtual std::string debug_string() const = 0;
  const Hashable& as_dyn_hash() const { return *this; }
  // The bytes naming the certificate in the store (8 bytes).
  virtual std::span<const std::uint8_t> object_reference() const = 0;
  virtual std::unique_ptr<Certificate> clone_box() const = 0;

  friend bool operator==(const Certificate& a, const Certificate& b) { return a.dyn_eq(b); }
};

using BoxedCertificate = std::unique_ptr<Certificate>;

template <class T>
const T* certificate_as(const Certificate& certificate) {
  return dynamic_cast<const T*>(&certificate);
}

}  // namespace quillon::core
