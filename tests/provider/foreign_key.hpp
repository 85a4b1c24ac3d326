#pragma once
// A key object of some other provider, for the checks that refuse one. One
// definition for every test program: two classes of one name would break the
// one-definition rule.

#include "core/hashable.hpp"
#include "core/key.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace quillon::provider::testing {

class ForeignKey final : public core::HashableBy<ForeignKey, core::Key> {
 public:
  std::string debug_string() const override { return "ForeignKey"; }
  std::span<const std::uint8_t> key_reference() const override { return reference_; }
  std::unique_ptr<core::Key> clone_box() const override { return std::make_unique<ForeignKey>(*this); }
  void hash_value(core::DynHasher& hasher) const { hasher.write(reference_); }
  friend bool operator==(const ForeignKey& a, const ForeignKey& b) { return a.reference_ == b.reference_; }

 private:
  std::vector<std::uint8_t> reference_{0, 0, 0, 0, 0, 0, 1, 1};
};

}  // namespace quillon::provider::testing
