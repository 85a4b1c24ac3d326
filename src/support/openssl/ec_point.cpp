/*
 * Converts EC points between octets, DER OCTET STRINGs and affine coordinates, leaving the curve
 * arithmetic to OpenSSL. UnCompressedEcPoint and EcPointWrapper each own a curve, its group and a
 * point, while DerEncodedEcPoint owns a parsed octet string. Octets are decoded by
 * EC_POINT_oct2point, whereas coordinates go through point_from_affine, which also runs the
 * public-key check. Methods that give the value out are called on an rvalue and empty the object,
 * so it must not be used afterwards. Operations clear OpenSSL's error queue before using it, so
 * that the errors they return carry their own reasons.
 */
#include "support/openssl/ec_point.hpp"

#include "log/log.hpp"
#include "support/openssl/ec_group.hpp"
#include "support/openssl/ossl_ptr.hpp"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/objects.h>

namespace quillon::support {

namespace detail {
// The curve is kept beside the group because later steps need its NID, to build a key, and its
// prime length, to pad coordinates. Members are destroyed in reverse order, so the point goes
// before its group.
struct EcPointImpl {
  CurveId curve;
  ossl::EcGroup group;
  ossl::EcPoint point;
};
}  // namespace detail

namespace {

constexpr std::string_view kEncoding = "openssl_sys_binding::ec_public_key_encoding";
constexpr std::string_view kCoordinates = "openssl_sys_binding::ec_point_coordinates";

// The caller names the error type and the case type is deduced. The result converts to an
// std::expected of whatever value type the calling function returns.
template <class E, class C>
std::unexpected<E> fail(C c) {
  return std::unexpected(E(std::move(c)));
}

// Reads big-endian bytes without checking their width: 00 05 and 05 give the same number, and
// empty input gives zero. The range is checked later, in point_from_affine.
ossl::Bn bn_from(std::span<const std::uint8_t> bytes) {
  return ossl::Bn(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

// The uncompressed octets of a point, or no value.
std::optional<std::vector<std::uint8_t>> point_octets(const EC_GROUP* group, const EC_POINT* point, BN_CTX* ctx) {
  // With a null buffer the call only reports the size needed, and 0 means failure. The point at
  // infinity has a one-byte encoding, so it is not refused here.
  std::size_t length = EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, nullptr, 0, ctx);
  if (length == 0) return std::nullopt;
  std::vector<std::uint8_t> out(length);
  if (EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(), ctx) != length) {
    return std::nullopt;
  }
  return out;
}

// An EVP public key of the point on its named curve (no check made yet).
ossl::Pkey public_pkey(CurveId curve, const EC_GROUP* group, const EC_POINT* point) {
  // Every failure in this function returns null and leaves the reason in OpenSSL's queue, for the
  // public method to take.
  ossl::BnCtx ctx(BN_CTX_new());
  if (!ctx) return nullptr;
  auto octets = point_octets(group, point, ctx.get());
  if (!octets) return nullptr;
  ossl::ParamBld builder(OSSL_PARAM_BLD_new());
  // The builder keeps pointers to the pushed data until OSSL_PARAM_BLD_to_param, so `octets` must
  // live until then. The length 0 for the group name tells OpenSSL to measure the string.
  if (!builder ||
      !OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, OBJ_nid2sn(curve_nid(curve)), 0) ||
      !OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, octets->data(), octets->size())) {
    return nullptr;
  }
  ossl::Params params(OSSL_PARAM_BLD_to_param(builder.get()));
  ossl::PkeyCtx pctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  // Stays null unless EVP_PKEY_fromdata succeeds, and is owned only once wrapped in the return
  // below.
  EVP_PKEY* raw = nullptr;
  if (!params || !pctx || EVP_PKEY_fromdata_init(pctx.get()) <= 0 ||
      EVP_PKEY_fromdata(pctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0) {
    return nullptr;
  }
  return ossl::Pkey(raw);
}

// The full public-key check: not at infinity, on the curve, of the group's
// order.
bool public_key_valid(EVP_PKEY* key) {
  ossl::PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  // The check can return 0 or a negative value on failure, so only a positive result counts. A
  // context that could not be made counts as an invalid key.
  return ctx && EVP_PKEY_public_check(ctx.get()) > 0;
}

// Affine coordinates into a point, refusing coordinates outside the field,
// off the curve, or not a valid public key: what the EC key constructor of
// the older API did in one call.
ossl::EcPoint point_from_affine(CurveId curve, const EC_GROUP* group, const BIGNUM* x, const BIGNUM* y) {
  ossl::BnCtx ctx(BN_CTX_new());
  ossl::Bn p(BN_new());
  ossl::EcPoint point(EC_POINT_new(group));
  if (!ctx || !p || !point) return nullptr;
  if (EC_GROUP_get_curve(group, p.get(), nullptr, nullptr, ctx.get()) != 1) return nullptr;
  // Setting the point reduces coordinates modulo p, so without this test p + 5 would be taken for
  // 5. Numbers read from bytes are never negative, so the upper bound is enough.
  if (BN_cmp(x, p.get()) >= 0 || BN_cmp(y, p.get()) >= 0) {
    // The comparison leaves nothing in the error queue, so the reason is put there for the caller
    // to take.
    ERR_raise(ERR_LIB_EC, EC_R_COORDINATES_OUT_OF_RANGE);
    return nullptr;
  }
  // Fails for a pair that does not satisfy the curve's equation.
  if (EC_POINT_set_affine_coordinates(group, point.get(), x, y, ctx.get()) != 1) return nullptr;
  // Being on the curve does not prove that the point lies in the subgroup of the group's order.
  // The full check needs an EVP key, so one is built just for it and then dropped.
  auto key = public_pkey(curve, group, point.get());
  if (!key || !public_key_valid(key.get())) return nullptr;
  return point;
}

}  // namespace

// ---------------------------------------------------------------------------

UnCompressedEcPoint::UnCompressedEcPoint(std::unique_ptr<detail::EcPointImpl> impl) : impl_(std::move(impl)) {}
// These are defaulted here, where EcPointImpl is complete, because destroying the unique_ptr needs
// the full type.
UnCompressedEcPoint::UnCompressedEcPoint(UnCompressedEcPoint&&) noexcept = default;
UnCompressedEcPoint& UnCompressedEcPoint::operator=(UnCompressedEcPoint&&) noexcept = default;
UnCompressedEcPoint::~UnCompressedEcPoint() = default;

std::expected<UnCompressedEcPoint, UnCompressedEcPointInitFromCoordinatesError>
UnCompressedEcPoint::try_from_coordinates(CurveId curve, std::span<const std::uint8_t> x,
                                          std::span<const std::uint8_t> y) {
  using E = UnCompressedEcPointInitFromCoordinatesError;
  ERR_clear_error();
  auto group = detail::ec_group_from_curve(curve);
  if (!group) return fail<E>(pc::EcCurveToEcGroupForCoordinates{group.error()});
  auto bx = bn_from(x);
  auto by = bn_from(y);
  if (!bx || !by) return fail<E>(pc::BigNumCreation{OpensslErrorQueue::take()});
  auto point = point_from_affine(curve, group->get(), bx.get(), by.get());
  // Covers every refusal of point_from_affine, from a failed allocation to coordinates out of
  // range; the queue taken tells them apart.
  if (!point) return fail<E>(pc::EcPublicKeyCreation{OpensslErrorQueue::take()});
  return UnCompressedEcPoint(
      std::make_unique<detail::EcPointImpl>(detail::EcPointImpl{curve, std::move(*group), std::move(point)}));
}

// Shared by the compressed and uncompressed entry points, which check the form byte first; this
// function accepts whichever form OpenSSL can decode. Decoding proves the point is on the curve,
// but the full public-key check is left to check_public_key.
std::expected<UnCompressedEcPoint, UnCompressedEcPointInitError> UnCompressedEcPoint::try_from_bytes_inner(
    CurveId curve, std::span<const std::uint8_t> bytes) {
  using E = UnCompressedEcPointInitError;
  ERR_clear_error();
  ossl::BnCtx ctx(BN_CTX_new());
  if (!ctx) return fail<E>(pc::BigNumContextCreation{OpensslErrorQueue::take()});
  auto group = detail::ec_group_from_curve(curve);
  if (!group) return fail<E>(pc::EcCurveToEcGroup{group.error()});
  log::trace(kEncoding, "Successfully converted EC Key Curve to EcGroup.");
  ossl::EcPoint point(EC_POINT_new(group->get()));
  // A failed allocation and undecodable bytes give the same error case.
  if (!point || EC_POINT_oct2point(group->get(), point.get(), bytes.data(), bytes.size(), ctx.get()) != 1) {
    return fail<E>(pc::EcPointCreation{OpensslErrorQueue::take()});
  }
  log::trace(kEncoding, "Successfully created ec point from buffer.");
  return UnCompressedEcPoint(
      std::make_unique<detail::EcPointImpl>(detail::EcPointImpl{curve, std::move(*group), std::move(point)}));
}

std::expected<UnCompressedEcPoint, UnCompressedEcPointInitError>
UnCompressedEcPoint::try_from_compressed_ec_point_bytes(CurveId curve, std::span<const std::uint8_t> bytes) {
  using E = UnCompressedEcPointInitError;
  if (bytes.empty()) return fail<E>(pc::EmptyEcPointValue{});
  // The two values differ in the parity of y, from which decoding recovers the coordinate. The
  // length is left to OpenSSL, which wants 33 bytes for Prime256v1.
  if (bytes[0] != 0x02 && bytes[0] != 0x03) {
    log::trace(kEncoding, "Ec point is not in compressed format.");
    return fail<E>(pc::InputNotCompressed{});
  }
  log::trace(kEncoding, "Creating Ec point from compressed ec point bytes.");
  return try_from_bytes_inner(curve, bytes);
}

std::expected<UnCompressedEcPoint, UnCompressedEcPointInitFromUncompressedBytesError>
UnCompressedEcPoint::try_from_uncompressed_ec_point_bytes(CurveId curve, std::span<const std::uint8_t> bytes) {
  using E = UnCompressedEcPointInitFromUncompressedBytesError;
  if (bytes.empty()) return fail<E>(pc::EmptyEcPointValue{});
  // Only the form byte is tested here. OpenSSL refuses a wrong length, which for Prime256v1 is
  // anything but 65.
  if (bytes[0] != 0x04) {
    log::trace(kEncoding, "Ec point is not in uncompressed format.");
    return fail<E>(pc::InputNotUncompressedEcPoint{});
  }
  log::trace(kEncoding, "Creating Ec point from uncompressed ec point bytes.");
  auto point = try_from_bytes_inner(curve, bytes);
  if (point) return std::move(*point);
  // The inner decoder has a different error type, so its case is unpacked and wrapped again in
  // this one. Each branch must return the same type, hence the explicit result type of the lambda.
  return point.error().visit([](auto&& c) -> std::expected<UnCompressedEcPoint, E> {
    using C = std::remove_cvref_t<decltype(c)>;
    if constexpr (std::is_same_v<C, pc::InputNotCompressed>) {
      return fail<E>(pc::InputNotUncompressedEcPoint{});  // cannot happen: the form byte was checked
    } else {
      return fail<E>(c);
    }
  });
}

bool is_der_encoded_ec_point(CurveId curve, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return false;
  // 0x04 is both the OCTET STRING tag and the first byte of a raw uncompressed point, so the total
  // length has to decide. For Prime256v1, 67 or 35 bytes count as DER, and a raw point of 65 does
  // not. The length byte inside is not read. A curve without a row has both lengths 0, which
  // non-empty input never matches.
  bool ok = bytes[0] == 0x04 && (bytes.size() == curve_der_uncompressed_point_length(curve) ||
                                 bytes.size() == curve_der_compressed_point_length(curve));
  if (!ok) log::trace(kEncoding, "Ec public key point is not DER Encoded.");
  return ok;
}

namespace {

// The content of a parsed OCTET STRING, with the decode errors of the point
// decoders.
std::expected<std::vector<std::uint8_t>, DecodeDerEncodedPoint> octet_content(const Asn1OctetString& string) {
  // The result has two layers: an error if decoding failed, and an empty optional if the string
  // holds no data. Both become errors here, but distinct ones, since the caller treats missing
  // data separately.
  auto content = string.content();
  if (!content) {
    return std::unexpected(DecodeDerEncodedPoint(pc::DecodingDerEncodingAsn1String{core::box_error(content.error())}));
  }
  if (!content->has_value()) return std::unexpected(DecodeDerEncodedPoint(pc::NoDataPresentInEncodedAsn1OctetString{}));
  log::trace(kEncoding, "Successfully retrieved the inner value from DER encoded point.");
  return std::move(**content);
}

}  // namespace

std::expected<UnCompressedEcPoint, UnCompressedEcPointInitFromDerUncompressedBytesError>
UnCompressedEcPoint::try_from_der_encoded_uncompressed_ec_point_bytes(CurveId curve,
                                                                      std::span<const std::uint8_t> bytes) {
  using E = UnCompressedEcPointInitFromDerUncompressedBytesError;
  // Tested before the DER check, which also answers false for empty input and would hide this
  // case.
  if (bytes.empty()) return fail<E>(pc::EmptyEcPointValue{});
  if (!is_der_encoded_ec_point(curve, bytes)) {
    return fail<E>(
        pc::InputNotDerEncodedEcPoint{core::box_error(CheckDerEncodedEcPointError(pc::InputNotDerEncoded{}))});
  }
  auto string = Asn1OctetString::from_bytes(bytes);
  if (!string) {
    return fail<E>(pc::InputNotDerEncodedEcPoint{
        core::box_error(DecodeDerEncodedPoint(pc::Asn1OctetStringCreation{string.error()}))});
  }
  log::trace(kEncoding, "Successfully converted DER Encoded Ec Point to Octet String.");
  auto content = octet_content(*string);
  if (!content) {
    // A well-formed string without data is reported as an empty point, not as bad DER.
    if (content.error().is<pc::NoDataPresentInEncodedAsn1OctetString>()) {
      return fail<E>(pc::DerEncodedEmptyEcPointValue{core::box_error(content.error())});
    }
    return fail<E>(pc::InputNotDerEncodedEcPoint{core::box_error(content.error())});
  }
  // The DER check also lets the compressed length through, so such a point is refused only here:
  // for Prime256v1, 35 bytes starting 04 21 02 unwrap to 33 bytes whose form byte is not 0x04.
  auto point = try_from_uncompressed_ec_point_bytes(curve, *content);
  if (point) return std::move(*point);
  return point.error().visit([](auto&& c) -> std::expected<UnCompressedEcPoint, E> {
    using C = std::remove_cvref_t<decltype(c)>;
    // These two cases mean the DER was readable but its content was not usable as an uncompressed
    // point, and they are also logged at error level. The other cases are only returned.
    if constexpr (std::is_same_v<C, pc::EmptyEcPointValue> || std::is_same_v<C, pc::InputNotUncompressedEcPoint>) {
      log::error(kEncoding, "{}", E(c).to_string());
    }
    return fail<E>(c);
  });
}

std::expected<std::vector<std::uint8_t>, UnCompressedEcPointConversionError> UnCompressedEcPoint::into_bytes() && {
  using E = UnCompressedEcPointConversionError;
  // Taking the state into a local releases it on every return, so the object is empty even when
  // the conversion fails.
  auto impl = std::move(impl_);
  ERR_clear_error();
  ossl::BnCtx ctx(BN_CTX_new());
  if (!ctx) return fail<E>(pc::BigNumContextCreation{OpensslErrorQueue::take()});
  auto octets = point_octets(impl->group.get(), impl->point.get(), ctx.get());
  if (!octets) return fail<E>(pc::Encoding{OpensslErrorQueue::take()});
  log::trace(kEncoding, "Successfully encoded ec point in uncompressed binary representation.");
  return std::move(*octets);
}

std::expected<std::vector<std::uint8_t>, UnCompressedEcPointDerEncodingError>
UnCompressedEcPoint::try_into_der_encoded_ec_point() && {
  using E = UnCompressedEcPointDerEncodingError;
  // Consumes this object; the octets are then wrapped as an OCTET STRING. For Prime256v1, 65 bytes
  // become 67.
  auto bytes = std::move(*this).into_bytes();
  if (!bytes) return fail<E>(pc::EcPointValueRetrieval{core::box_error(bytes.error())});
  auto string = Asn1OctetString::from_non_der_bytes(std::move(*bytes));
  if (!string) return fail<E>(pc::OctetStringCreationFailed{core::box_error(string.error())});
  auto der = string->to_der_encoding();
  if (!der) return fail<E>(pc::DerEncodingFailed{core::box_error(der.error())});
  return std::move(*der);
}

std::expected<void, EcPublicKeyCheckError> UnCompressedEcPoint::check_public_key() const {
  using E = EcPublicKeyCheckError;
  ERR_clear_error();
  // Builds a fresh key from the stored parts and leaves the object unchanged, so it can still be
  // converted afterwards. Failing to build the key and failing the check are separate errors.
  auto key = public_pkey(impl_->curve, impl_->group.get(), impl_->point.get());
  if (!key) return fail<E>(pc::PublicKeyCreation{OpensslErrorQueue::take()});
  log::trace(kEncoding, "Successfully create EC public key object from key components.");
  if (!public_key_valid(key.get())) return fail<E>(pc::PublicKeyVerification{OpensslErrorQueue::take()});
  log::trace(kEncoding, "Successfully verified the EC public key object.");
  return {};
}

// ---------------------------------------------------------------------------

std::expected<DerEncodedEcPoint, DerEncodedEcPointInitError> DerEncodedEcPoint::create(
    CurveId curve, std::span<const std::uint8_t> bytes) {
  using E = DerEncodedEcPointInitError;
  // Kept apart from the DER test because from_ec_public_key_encoded tries the input as a raw point
  // on InputNotDerEncoded alone.
  if (bytes.empty()) return fail<E>(pc::InputDataIsEmptyForInit{});
  if (!is_der_encoded_ec_point(curve, bytes)) return fail<E>(pc::InputNotDerEncoded{});
  ERR_clear_error();
  auto string = Asn1OctetString::from_bytes(bytes);
  if (!string) return fail<E>(pc::Asn1OctetStringCreation{string.error()});
  log::trace(kEncoding, "Successfully converted DER Encoded Ec Point to Octet String.");
  return DerEncodedEcPoint(std::move(*string));
}

std::expected<std::vector<std::uint8_t>, DerEncodedEcPointExtractionError> DerEncodedEcPoint::into_value() && {
  using E = DerEncodedEcPointExtractionError;
  // Moved to a local, so the string is given up whether or not its content can be read.
  Asn1OctetString string = std::move(string_);
  auto content = string.content();
  if (!content) return fail<E>(pc::DecodingDerEncodingAsn1String{core::box_error(content.error())});
  if (!content->has_value()) return fail<E>(pc::NoDataPresentInEncodedAsn1OctetString{});
  log::trace(kEncoding, "Successfully retrieved the inner value from DER encoded point.");
  return std::move(**content);
}

// ---------------------------------------------------------------------------

EcPointWrapper::EcPointWrapper(std::unique_ptr<detail::EcPointImpl> impl) : impl_(std::move(impl)) {}
EcPointWrapper::EcPointWrapper(EcPointWrapper&&) noexcept = default;
EcPointWrapper& EcPointWrapper::operator=(EcPointWrapper&&) noexcept = default;
EcPointWrapper::~EcPointWrapper() = default;

// Makes no form-byte check, so compressed and uncompressed points are both accepted, and empty
// input is left for OpenSSL to refuse. The full public-key check is not run on this path.
std::expected<EcPointWrapper, EcPointWrapperInitError> EcPointWrapper::from_octet_formatted_point(
    std::span<const std::uint8_t> bytes, CurveId curve) {
  using E = EcPointWrapperInitError;
  ERR_clear_error();
  auto group = detail::ec_group_from_curve(curve);
  if (!group) return fail<E>(pc::EcCurveToEcGroup{group.error()});
  ossl::BnCtx ctx(BN_CTX_new());
  if (!ctx) return fail<E>(pc::BigNumContextCreation{OpensslErrorQueue::take()});
  ossl::EcPoint point(EC_POINT_new(group->get()));
  if (!point || EC_POINT_oct2point(group->get(), point.get(), bytes.data(), bytes.size(), ctx.get()) != 1) {
    return fail<E>(pc::EcPointCreation{OpensslErrorQueue::take()});
  }
  log::trace(kCoordinates, "Successfully created EcPoint.");
  return EcPointWrapper(
      std::make_unique<detail::EcPointImpl>(detail::EcPointImpl{curve, std::move(*group), std::move(point)}));
}

std::expected<EcPointWrapper, EcPointWrapperInitError> EcPointWrapper::from_ec_public_key_encoded(
    CurveId curve, std::span<const std::uint8_t> encoded) {
  using E = EcPointWrapperInitError;
  auto der = DerEncodedEcPoint::create(curve, encoded);
  if (!der) {
    // Not having the tag and length of a DER point means the input may be raw octets, so it is
    // decoded as such. For Prime256v1 a raw 65-byte point takes this way. Input that passes the
    // tag and length test but fails to parse is an error and is not tried again as raw.
    if (der.error().is<pc::InputNotDerEncoded>()) return from_octet_formatted_point(encoded, curve);
    return fail<E>(pc::EcPointCreationFrom{core::box_error(der.error())});
  }
  auto content = std::move(*der).into_value();
  if (!content) return fail<E>(pc::EcPointCreationFrom{core::box_error(content.error())});
  return from_octet_formatted_point(*content, curve);
}

std::expected<EcPointWrapper, EcPointWrapperInitError> EcPointWrapper::from_ec_public_key_coordinates(
    CurveId curve, const EcPointCoordinates& coordinates) {
  using E = EcPointWrapperInitError;
  ERR_clear_error();
  auto group = detail::ec_group_from_curve(curve);
  if (!group) return fail<E>(pc::EcCurveToEcGroup{group.error()});
  auto bx = bn_from(coordinates.x);
  auto by = bn_from(coordinates.y);
  ossl::EcPoint point;
  // A number that could not be made leaves the point null, so it shares the error of a refused
  // point below.
  if (bx && by) point = point_from_affine(curve, group->get(), bx.get(), by.get());
  if (!point) return fail<E>(pc::EcPointCreation{OpensslErrorQueue::take()});
  log::trace(kCoordinates, "Successfully created EcPoint.");
  return EcPointWrapper(
      std::make_unique<detail::EcPointImpl>(detail::EcPointImpl{curve, std::move(*group), std::move(point)}));
}

std::expected<EcPointCoordinates, EcPointCoordRetrievalError> EcPointWrapper::into_ec_point() && {
  using E = EcPointCoordRetrievalError;
  auto impl = std::move(impl_);
  ERR_clear_error();
  ossl::Bn x(BN_new()), y(BN_new());
  if (!x || !y) return fail<E>(pc::BigNumCreation{OpensslErrorQueue::take()});
  ossl::BnCtx ctx(BN_CTX_new());
  if (!ctx) return fail<E>(pc::BigNumContextCreation{OpensslErrorQueue::take()});
  // The point at infinity has no affine coordinates, so this call fails for it.
  if (EC_POINT_get_affine_coordinates(impl->group.get(), impl->point.get(), x.get(), y.get(), ctx.get()) != 1) {
    return fail<E>(pc::AffineCoordinatesRetrieval{OpensslErrorQueue::take()});
  }
  // Both coordinates get the full width of the prime, so leading zeros are kept: with Prime256v1,
  // x = 5 becomes 31 zero bytes and then 05.
  const int width = curve_prime_length(impl->curve);
  EcPointCoordinates out{std::vector<std::uint8_t>(static_cast<std::size_t>(width)),
                         std::vector<std::uint8_t>(static_cast<std::size_t>(width))};
  // BN_bn2binpad returns the width on success and -1 if the number does not fit, so any other
  // value is a failure.
  if (BN_bn2binpad(x.get(), out.x.data(), width) != width || BN_bn2binpad(y.get(), out.y.data(), width) != width) {
    return fail<E>(pc::AffineCoordinatesRetrieval{OpensslErrorQueue::take()});
  }
  log::trace(kCoordinates, "Successfully retrieved the ec point coordinates.");
  return out;
}

}  // namespace quillon::support
