/*
 * Translates attributes in both directions through one table of kind pairs, which settles which
 * kinds have a store form at all. Going out, a value is first looked up in the table and then
 * rebuilt as the matching alternative of the store's variant, and a failed step gives an empty
 * optional. Coming in, the alternative held by the store's variant picks the conversion, and a
 * failed step gives an unreadable marker, so one bad element does not spoil its neighbours. The
 * certificate object holds a handle as bytes and turns it back into a number for requests and log
 * lines.
 */
#include "provider/cert_store_attributes.hpp"

#include "log/log.hpp"

#include <fmt/format.h>

#include <utility>

namespace quillon::provider::cert_store_marshaling {
namespace {

using core::AttributeKind;
using ext::AttributeType;

struct KindPair {
  AttributeKind kind;
  AttributeType type;
};

// Each kind and each type stands here once, so the forward and the backward lookup undo each
// other. A kind left out is treated as having no store form by the lookups and by the builders
// that use them.
constexpr auto kPairs = std::to_array<KindPair>({
    {AttributeKind::ObjectClass, AttributeType::ObjectClass},
    {AttributeKind::CertificateType, AttributeType::CertificateType},
    {AttributeKind::CertificateCategory, AttributeType::CertificateCategory},
    {AttributeKind::Copyable, AttributeType::Copyable},
    {AttributeKind::StartDate, AttributeType::StartDate},
    {AttributeKind::EndDate, AttributeType::EndDate},
    {AttributeKind::Issuer, AttributeType::Issuer},
    {AttributeKind::PublicKeyInfo, AttributeType::PublicKeyInfo},
    {AttributeKind::SerialNumber, AttributeType::SerialNumber},
    {AttributeKind::Subject, AttributeType::Subject},
    {AttributeKind::Id, AttributeType::Id},
    {AttributeKind::CheckValue, AttributeType::CheckValue},
    {AttributeKind::Value, AttributeType::Value},
    {AttributeKind::Label, AttributeType::Label},
    {AttributeKind::Destroyable, AttributeType::Destroyable},
    {AttributeKind::Modifiable, AttributeType::Modifiable},
    {AttributeKind::Private, AttributeType::Private},
    {AttributeKind::Token, AttributeType::Token},
    {AttributeKind::Trusted, AttributeType::Trusted},
});

// The kind is optional because a type without a core kind leaves nothing to name.
core::AttributeValue unreadable(std::optional<AttributeKind> kind) {
  return core::AttributeValue(core::AttributeValue::Unreadable{kind});
}

// Lets value_of pass on what from_parts gives without checking it: an empty result becomes an
// unreadable marker that still names the kind.
core::AttributeValue present(std::optional<core::Attribute> attribute, AttributeKind kind) {
  if (!attribute) return unreadable(kind);
  return core::AttributeValue(core::AttributeValue::Present{std::move(*attribute)});
}

// Seconds since 1970-01-01 as a core date-time; none outside the date range
// the core type represents.
std::optional<core::UtcDateTime> date_of(std::int64_t seconds) {
  return core::UtcDateTime::from_unix(seconds);
}

// The kind comes from the attribute's type and the conversion from the alternative its value
// holds; the two are read separately, and from_parts is given both.
core::AttributeValue value_of(ext::Attribute attribute) {
  const AttributeKind kind = core_kind(attribute.type);
  // Without a core kind the value is dropped unread, and the marker carries no kind.
  if (kind == AttributeKind::Unknown) return unreadable(std::nullopt);
  auto& value = attribute.value;
  if (auto* flag = std::get_if<bool>(&value)) {
    // in_place_index selects the storage slot by position, so no implicit conversion can pick
    // another slot.
    return present(core::Attribute::from_parts(
                       kind, core::Attribute::Storage(std::in_place_index<core::attribute_detail::kBool>, *flag)),
                   kind);
  }
  if (auto* seconds = std::get_if<std::int64_t>(&value)) {
    auto date = date_of(*seconds);
    if (!date) {
      // Only a bad start date is logged; other kinds with a date out of range get the same marker
      // silently.
      if (kind == AttributeKind::StartDate) log::error(kUtilTarget, "Start date value is an invalid datetime.");
      return unreadable(kind);
    }
    return present(core::Attribute::from_parts(
                       kind, core::Attribute::Storage(std::in_place_index<core::attribute_detail::kDate>, *date)),
                   kind);
  }
  if (auto* bytes = std::get_if<ext::Bytes>(&value)) {
    return present(
        core::Attribute::from_parts(
            kind, core::Attribute::Storage(std::in_place_index<core::attribute_detail::kBytes>, std::move(*bytes))),
        kind);
  }
  if (auto* text = std::get_if<std::string>(&value)) {
    return present(
        core::Attribute::from_parts(
            kind, core::Attribute::Storage(std::in_place_index<core::attribute_detail::kText>, std::move(*text))),
        kind);
  }
  if (auto* object_class = std::get_if<ext::ObjectClass>(&value)) {
    // The core side is given certificates only, so another object class becomes unreadable rather
    // than a wrong class.
    if (*object_class != ext::ObjectClass::Certificate) return unreadable(kind);
    return present(core::Attribute::ObjectClass(core::ObjectClass::Certificate), kind);
  }
  if (auto* type = std::get_if<ext::CertificateType>(&value)) {
    // Types other than X.509 fold into Unknown, so the exact store type cannot be recovered from
    // the core value.
    return present(core::Attribute::CertificateType(*type == ext::CertificateType::X509PublicKeyCertificate
                                                        ? core::CertificateType::X509
                                                        : core::CertificateType::Unknown),
                   kind);
  }
  if (auto* category = std::get_if<ext::CertificateCategory>(&value)) {
    return present(core::Attribute::CertificateCategory(*category == ext::CertificateCategory::Unspecified
                                                            ? core::CertificateCategory::Unspecified
                                                            : core::CertificateCategory::Unknown),
                   kind);
  }
  // Reached when the value holds none of the alternatives tested above.
  return unreadable(kind);
}

}  // namespace

ExternalCertificate::ExternalCertificate(std::uint64_t handle) {
  // The highest byte goes first: for handle 0x0102, index 6 shifts by 8 and keeps 0x01, index 7
  // shifts by 0 and the cast keeps 0x02, and the six bytes before them are zero.
  for (std::size_t i = 0; i < bytes_.size(); ++i) bytes_[i] = static_cast<std::uint8_t>(handle >> (56 - 8 * i));
}

std::uint64_t ExternalCertificate::handle() const {
  std::uint64_t handle = 0;
  // Undoes the constructor: the shift binds tighter than the or, so bytes 0x01, 0x02 at the end
  // give 0x01, then 0x0102.
  for (const std::uint8_t byte : bytes_) handle = handle << 8 | byte;
  return handle;
}

std::string ExternalCertificate::debug_string() const {
  return fmt::format("0x{:016x}", handle());
}

std::optional<std::uint64_t> store_handle(const core::Certificate& certificate) {
  // The downcast tests the concrete type, so a certificate from another source gives none instead
  // of having its bytes read as a handle.
  const auto* ours = certificate.as_any().downcast<ExternalCertificate>();
  if (ours == nullptr) return std::nullopt;
  return ours->handle();
}

std::optional<AttributeType> model_type(AttributeKind kind) {
  for (const auto& pair : kPairs) {
    if (pair.kind == kind) return pair.type;
  }
  return std::nullopt;
}

AttributeKind core_kind(AttributeType type) {
  for (const auto& pair : kPairs) {
    if (pair.type == type) return pair.kind;
  }
  return AttributeKind::Unknown;
}

std::vector<AttributeKind> core_kinds(const std::vector<AttributeType>& types) {
  std::vector<AttributeKind> kinds;
  kinds.reserve(types.size());
  // Kinds without a match stay in the list as Unknown, so the result keeps the length, order and
  // duplicates of the input.
  for (const auto type : types) kinds.push_back(core_kind(type));
  return kinds;
}

std::optional<ext::Attribute> core_to_model_attribute(core::Attribute attribute) {
  const AttributeKind kind = attribute.kind();
  const auto type = model_type(kind);
  if (!type) return std::nullopt;
  // These three kinds hold enums that differ between the two models, so they are translated by
  // hand before the generic value is taken.
  if (const auto* object_class = attribute.get<AttributeKind::ObjectClass>()) {
    if (*object_class != core::ObjectClass::Certificate) return std::nullopt;
    return ext::Attribute{*type, ext::ObjectClass::Certificate};
  }
  if (const auto* certificate_type = attribute.get<AttributeKind::CertificateType>()) {
    return ext::Attribute{*type, *certificate_type == core::CertificateType::X509
                                     ? ext::CertificateType::X509PublicKeyCertificate
                                     : ext::CertificateType::Unknown};
  }
  if (const auto* category = attribute.get<AttributeKind::CertificateCategory>()) {
    return ext::Attribute{*type, *category == core::CertificateCategory::Unspecified
                                     ? ext::CertificateCategory::Unspecified
                                     : ext::CertificateCategory::Unknown};
  }
  // Moves the content out, so attribute must not be read from here on; the pointers taken above
  // are no longer in use.
  auto value = std::move(attribute).value();
  if (auto* flag = std::get_if<bool>(&value)) return ext::Attribute{*type, *flag};
  // A fraction of a second is never sent.
  if (auto* date = std::get_if<core::UtcDateTime>(&value)) return ext::Attribute{*type, date->unix_seconds()};
  if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&value)) return ext::Attribute{*type, std::move(*bytes)};
  if (auto* text = std::get_if<std::string>(&value)) return ext::Attribute{*type, std::move(*text)};
  // A kind from the table whose value is none of the four forms above also counts as having no
  // store form.
  return std::nullopt;
}

core::AttributeValue model_attribute_value_to_core_attribute_value(ext::MaybeAttribute attribute) {
  // A bare type in place of a full attribute means the store named it without a value, which
  // becomes NotPresent rather than unreadable.
  if (auto* named = std::get_if<AttributeType>(&attribute)) {
    const AttributeKind kind = core_kind(*named);
    if (kind == AttributeKind::Unknown) return unreadable(std::nullopt);
    return core::AttributeValue(core::AttributeValue::NotPresent{kind});
  }
  return value_of(std::move(std::get<ext::Attribute>(attribute)));
}

}  // namespace quillon::provider::cert_store_marshaling
