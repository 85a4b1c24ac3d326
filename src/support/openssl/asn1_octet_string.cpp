/*
 * Keeps an OpenSSL octet string behind a private Impl, so the class's header needs no OpenSSL
 * types. Two factories fill it, from DER or from raw content, and the readers return copies that
 * do not depend on the object afterwards. Functions that report an OpensslErrorQueue clear the
 * thread's queue first, so older errors are not blamed on their own calls.
 */
#include "support/openssl/asn1_octet_string.hpp"

#include "support/openssl/ossl_ptr.hpp"
#include "support/slice.hpp"

#include <openssl/err.h>

#include <limits>

namespace quillon::support {

struct Asn1OctetString::Impl {
  ossl::OctetString string;
};

Asn1OctetString::Asn1OctetString(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here because unique_ptr needs a complete Impl to delete it. A moved-from object has a
// null impl_ and may only be assigned to or destroyed.
Asn1OctetString::Asn1OctetString(Asn1OctetString&&) noexcept = default;
Asn1OctetString& Asn1OctetString::operator=(Asn1OctetString&&) noexcept = default;
Asn1OctetString::~Asn1OctetString() = default;

std::expected<Asn1OctetString, Asn1OctetStringFromBytesError> Asn1OctetString::from_bytes(
    std::span<const std::uint8_t> der) {
  namespace c = asn1_cases::octet_from_bytes;
  // The length must fit OpenSSL's `long`.
  if (der.size() > static_cast<std::size_t>(std::numeric_limits<long>::max())) {
    return std::unexpected(Asn1OctetStringFromBytesError(c::BufferTooLarge{der.size()}));
  }
  ERR_clear_error();
  // d2i advances the pointer it is given, hence the copy. For 04 02 AA BB 00 it stops after four
  // bytes; the cursor is not compared with the end, so the fifth is ignored.
  const unsigned char* cursor = der.data();
  ossl::OctetString parsed(d2i_ASN1_OCTET_STRING(nullptr, &cursor, static_cast<long>(der.size())));
  if (!parsed) return std::unexpected(Asn1OctetStringFromBytesError(c::DerToObject{OpensslErrorQueue::take()}));
  return Asn1OctetString(std::make_unique<Impl>(Impl{std::move(parsed)}));
}

std::expected<Asn1OctetString, Asn1OctetStringFromNonDerBytesError> Asn1OctetString::from_non_der_bytes(
    std::vector<std::uint8_t> content) {
  namespace c = asn1_cases::octet_from_non_der;
  ERR_clear_error();
  ossl::OctetString string(ASN1_OCTET_STRING_new());
  if (!string) return std::unexpected(Asn1OctetStringFromNonDerBytesError(c::StringCreate{OpensslErrorQueue::take()}));
  // Must precede the cast to int: 2147483647 still fits, while 4294967295 would become -1, which
  // tells OpenSSL to measure the data with strlen.
  if (content.size() >= 0x80000000u) {
    return std::unexpected(Asn1OctetStringFromNonDerBytesError(c::InputBufferLenInvalid{content.size()}));
  }
  if (ASN1_OCTET_STRING_set(string.get(), content.data(), static_cast<int>(content.size())) <= 0) {
    return std::unexpected(Asn1OctetStringFromNonDerBytesError(c::StringSet{OpensslErrorQueue::take()}));
  }
  return Asn1OctetString(std::make_unique<Impl>(Impl{std::move(string)}));
}

std::expected<std::vector<std::uint8_t>, ToDerEncodingError> Asn1OctetString::to_der_encoding() const {
  namespace c = asn1_cases::to_der;
  ERR_clear_error();
  int length = i2d_ASN1_OCTET_STRING(impl_->string.get(), nullptr);
  if (length < 0) return std::unexpected(ToDerEncodingError(c::RetrieveBuffSize{OpensslErrorQueue::take()}));
  std::vector<std::uint8_t> out(static_cast<std::size_t>(length));
  // i2d moves this cursor past what it writes. Even empty content encodes to two bytes, 04 00, so
  // the cursor is not null, which would make OpenSSL allocate its own buffer.
  unsigned char* cursor = out.data();
  if (i2d_ASN1_OCTET_STRING(impl_->string.get(), &cursor) < 0) {
    return std::unexpected(ToDerEncodingError(c::I2dConversion{OpensslErrorQueue::take()}));
  }
  return out;
}

std::expected<std::optional<std::vector<std::uint8_t>>, Asn1OctetStringReadInnerError> Asn1OctetString::content()
    const {
  namespace c = asn1_cases::octet_read;
  int length = ASN1_STRING_length(impl_->string.get());
  if (length < 0) return std::unexpected(Asn1OctetStringReadInnerError(c::InnerDataBufferTooLarge{length}));
  auto view = get_slice(ASN1_STRING_get0_data(impl_->string.get()), static_cast<std::size_t>(length));
  if (!view) return std::unexpected(Asn1OctetStringReadInnerError(c::SliceExtraction{core::box_error(view.error())}));
  // A missing data pointer gives an empty optional, distinct from a present but zero-length
  // vector.
  if (!view->has_value()) return std::optional<std::vector<std::uint8_t>>();
  return std::optional<std::vector<std::uint8_t>>(std::vector<std::uint8_t>((*view)->begin(), (*view)->end()));
}

}  // namespace quillon::support
