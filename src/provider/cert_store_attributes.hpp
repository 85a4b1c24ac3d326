#pragma once
// The certificate object of the HSMs' certificate store, and the translation
// of attributes between the system's object model and the store's message
// model. Nineteen attribute kinds exist in both; the rest have no store form.

#include "core/attribute.hpp"
#include "core/attribute_value.hpp"
#include "core/certificate.hpp"
#include "provider/ext_model.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::provider::cert_store_marshaling {

inline constexpr std::string_view kUtilTarget = "cert_store_marshaling::util";

// One object of the store: its 64-bit handle as 8 big-endian bytes.
class ExternalCertificate final : public core::HashableBy<ExternalCertificate, core::Certificate> {
 public:
  explicit ExternalCertificate(std::uint64_t handle);

  std::uint64_t handle() const;
  // "0x" and the 8 bytes as 16 lower-case hex digits.
  std::string debug_string() const override;
  std::span<const std::uint8_t> object_reference() const override { return bytes_; }
  std::unique_ptr<core::Certificate> clone_box() const override { return std::make_unique<ExternalCertificate>(*this); }

  // By the handle bytes alone (the interface's equality would ask back).
  friend bool operator==(const ExternalCertificate& a, const ExternalCertificate& b) { return a.bytes_ == b.bytes_; }
  void hash_value(core::DynHasher& hasher) const { hasher.write(bytes_); }

 private:
  std::array<std::uint8_t, 8> bytes_{};
};

// The handle of a certificate object that is one of the store's own.
std::optional<std::uint64_t> store_handle(const core::Certificate& certificate);

// The store's attribute type of a core kind; none for kinds without one.
std::optional<ext::AttributeType> model_type(core::AttributeKind kind);
// The core kind of a store type; `Unknown` for the store's `Unknown`.
core::AttributeKind core_kind(ext::AttributeType type);
std::vector<core::AttributeKind> core_kinds(const std::vector<ext::AttributeType>& types);

// The store form of a core attribute; none when it has none (a key
// attribute, or an object class other than certificate).
std::optional<ext::Attribute> core_to_model_attribute(core::Attribute attribute);
// One element of a read answer as a core value; never fails: what cannot be
// represented becomes an unreadable marker at its place.
core::AttributeValue model_attribute_value_to_core_attribute_value(ext::MaybeAttribute attribute);

}  // namespace quillon::provider::cert_store_marshaling
