#pragma once
// An owned ASN.1 OCTET STRING, parsed from or encoded to DER.

#include "support/openssl/asn1_errors.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace quillon::support {

class Asn1OctetString {
 public:
  // Parses the DER of an OCTET STRING; bytes after the first complete DER
  // element are ignored.
  static std::expected<Asn1OctetString, Asn1OctetStringFromBytesError> from_bytes(std::span<const std::uint8_t> der);
  // An OCTET STRING whose content is `content`.
  static std::expected<Asn1OctetString, Asn1OctetStringFromNonDerBytesError> from_non_der_bytes(
      std::vector<std::uint8_t> content);

  std::expected<std::vector<std::uint8_t>, ToDerEncodingError> to_der_encoding() const;
  // The content; no value when the string holds no data pointer at all.
  std::expected<std::optional<std::vector<std::uint8_t>>, Asn1OctetStringReadInnerError> content() const;

  Asn1OctetString(Asn1OctetString&&) noexcept;
  Asn1OctetString& operator=(Asn1OctetString&&) noexcept;
  ~Asn1OctetString();

 private:
  struct Impl;
  explicit Asn1OctetString(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillon::support
