/*
 * Converts ECDSA signatures between bytes and a pair r, s padded to the curve's width. Reading
 * tries DER first and falls back to splitting the bytes in half; both ways end in the same width
 * and then pass through check_against_order, so a value read here satisfies 0 < r, s < n. Writing
 * DER makes no range check of its own, which matters for pairs that came in through
 * from_components. Both directions clear the thread's OpenSSL error queue on entry, so that the
 * errors they report don't carry entries left by earlier calls.
 */
#include "support/openssl/ecdsa_signature.hpp"

#include "error/variant_error_bodies.hpp"
#include "log/log.hpp"
#include "support/openssl/ec_group.hpp"
#include "support/openssl/ossl_ptr.hpp"

#include <openssl/err.h>

namespace quillon::support {

namespace {

// Used by the DER branch alone; the raw branch returns its errors without logging.
constexpr std::string_view kEcdsaSignatureTarget = "openssl_sys_binding::ec::ecdsa_signature_decoding";
namespace ecdsa_case = ecdsa_cases;
using CreationError = EcdsaDecodedSignatureCreationError;
using ValidationError = EcdsaSignatureValidationError;

// BN_num_bytes counts no leading zeros, so the number comes out at its shortest and is then filled
// up to width. With width 32, a 31-byte number gets one zero byte in front and a 33-byte one is an
// error. Zero has no bytes at all and becomes 32 zero bytes, which check_against_order refuses
// later.
std::expected<std::vector<std::uint8_t>, CreationError> padded(const BIGNUM* number, std::size_t width) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(BN_num_bytes(number)));
  BN_bn2bin(number, bytes.data());
  // Must come before the subtraction below: the sizes are unsigned, so a longer number would wrap
  // to a huge pad.
  if (bytes.size() > width) {
    return std::unexpected(CreationError(ecdsa_case::InvalidSignatureLength{
        fmt::format("The length of `r` or `s` {} is larger than the prime length {}", bytes.size(), width)}));
  }
  return to_vector_with_zero_padding_at_left(bytes, width - bytes.size());
}

// Judges r completely before it converts s, so when both are out of range the error names r.
std::expected<void, ValidationError> check_against_order(CurveId curve, const std::vector<std::uint8_t>& r,
                                                         const std::vector<std::uint8_t>& s) {
  auto group = detail::ec_group_from_curve(curve);
  if (!group) return std::unexpected(ValidationError(ecdsa_case::EcKeyCurveToEcGroup{group.error()}));
  ossl::Bn order(BN_new());
  if (!order) return std::unexpected(ValidationError(ecdsa_case::BigNumberInitialization{OpensslErrorQueue::take()}));
  ossl::BnCtx ctx(BN_CTX_new());
  if (!ctx)
    return std::unexpected(ValidationError(ecdsa_case::BigNumberContextInitialization{OpensslErrorQueue::take()}));
  if (EC_GROUP_get_order(group->get(), order.get(), ctx.get()) != 1) {
    return std::unexpected(ValidationError(ecdsa_case::GetOrderFromEcGroup{OpensslErrorQueue::take()}));
  }
  ossl::Bn zero(BN_new());
  if (!zero) return std::unexpected(ValidationError(ecdsa_case::BigNumberInitialization{OpensslErrorQueue::take()}));
  BN_zero(zero.get());
  ossl::Bn br(BN_bin2bn(r.data(), static_cast<int>(r.size()), nullptr));
  if (!br) return std::unexpected(ValidationError(ecdsa_case::RToBigNumber{OpensslErrorQueue::take()}));
  // BN_bin2bn reads the bytes as an unsigned number, so zero is the one value that can fail here.
  if (BN_cmp(br.get(), zero.get()) <= 0) return std::unexpected(ValidationError(ecdsa_case::RIsNotPositive{}));
  // Equality is refused too, as the largest valid value is n - 1. Fitting the width is not enough:
  // 32 bytes of 0xff exceed the order of P-256.
  if (BN_cmp(br.get(), order.get()) >= 0)
    return std::unexpected(ValidationError(ecdsa_case::InvalidRComparingToOrder{}));
  ossl::Bn bs(BN_bin2bn(s.data(), static_cast<int>(s.size()), nullptr));
  if (!bs) return std::unexpected(ValidationError(ecdsa_case::SToBigNumber{OpensslErrorQueue::take()}));
  if (BN_cmp(bs.get(), zero.get()) <= 0) return std::unexpected(ValidationError(ecdsa_case::SIsNotPositive{}));
  if (BN_cmp(bs.get(), order.get()) >= 0)
    return std::unexpected(ValidationError(ecdsa_case::InvalidSComparingToOrder{}));
  return {};
}

}  // namespace

// A pad of 0 gives a plain copy. Callers must make sure that their subtraction can't go below zero
// before they pass its result as pad.
std::vector<std::uint8_t> to_vector_with_zero_padding_at_left(std::span<const std::uint8_t> bytes, std::size_t pad) {
  std::vector<std::uint8_t> out(pad, 0);
  out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

std::expected<EcdsaDecodedSignature, EcdsaDecodedSignatureCreationError>
EcdsaDecodedSignature::from_signature_and_curve_id(std::vector<std::uint8_t> signature, CurveId curve) {
  const std::size_t width = curve_prime_length(curve);
  std::vector<std::uint8_t> r, s;
  ERR_clear_error();
  const unsigned char* cursor = signature.data();
  // A null first argument makes OpenSSL allocate the structure, which der then owns. The call
  // advances cursor, so signature itself stays usable for the raw reading.
  ossl::EcdsaSig der(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(signature.size())));
  if (der) {
    const BIGNUM* der_r = nullptr;
    const BIGNUM* der_s = nullptr;
    // The two pointers still belong to der and must be neither freed nor used after it is gone.
    ECDSA_SIG_get0(der.get(), &der_r, &der_s);
    auto pr = padded(der_r, width);
    if (!pr) {
      log::error(kEcdsaSignatureTarget, "Failed to convert `r` from big number to padded vector");
      return std::unexpected(pr.error());
    }
    auto ps = padded(der_s, width);
    if (!ps) {
      log::error(kEcdsaSignatureTarget, "Failed to convert `s` from big number to padded vector");
      return std::unexpected(ps.error());
    }
    r = std::move(*pr);
    s = std::move(*ps);
  } else {
    // Entries left in the queue would otherwise turn up in an error taken by check_against_order.
    ERR_clear_error();  // the failed DER reading is expected for raw signatures
    const std::size_t length = signature.size();
    if (length % 2 != 0) {
      return std::unexpected(CreationError(ecdsa_case::InvalidSignatureLength{"Signature length must be even"}));
    }
    // Keeps half at or below width, so the pads below can't wrap. With width 32, 64 bytes split
    // into 32 and 32 without padding, 60 bytes into two halves of 30 with two zero bytes each, and
    // 66 bytes are refused. Empty input passes both length checks, becomes two zero numbers and
    // fails the order check.
    if (length > 2 * width) {
      return std::unexpected(CreationError(ecdsa_case::InvalidSignatureLength{
          fmt::format("The total signature length {} is larger than double of prime length {}", length, 2 * width)}));
    }
    const std::size_t half = length / 2;
    std::span<const std::uint8_t> all(signature);
    r = to_vector_with_zero_padding_at_left(all.first(half), width - half);
    s = to_vector_with_zero_padding_at_left(all.subspan(half), width - half);
  }
  if (auto checked = check_against_order(curve, r, s); !checked) {
    return std::unexpected(CreationError(ecdsa_case::SignatureValidation{core::box_error(checked.error())}));
  }
  return EcdsaDecodedSignature(std::move(r), std::move(s));
}

std::expected<std::vector<std::uint8_t>, EcdsaEncodedSignatureCreationError>
EcdsaDecodedSignature::into_der_encoded_signature() && {
  using E = EcdsaEncodedSignatureCreationError;
  ERR_clear_error();
  ossl::Bn r(BN_bin2bn(r_.data(), static_cast<int>(r_.size()), nullptr));
  if (!r) return std::unexpected(E(ecdsa_case::RToBigNumber{OpensslErrorQueue::take()}));
  ossl::Bn s(BN_bin2bn(s_.data(), static_cast<int>(s_.size()), nullptr));
  if (!s) return std::unexpected(E(ecdsa_case::SToBigNumber{OpensslErrorQueue::take()}));
  ossl::EcdsaSig sig(ECDSA_SIG_new());
  // ECDSA_SIG_set0 takes over both numbers only when it succeeds. Until then the smart pointers
  // must keep them, or the error path would leak; afterwards they must let go, or the numbers
  // would be freed twice.
  if (!sig || ECDSA_SIG_set0(sig.get(), r.get(), s.get()) != 1) {
    return std::unexpected(E(ecdsa_case::EcdsaSigCreation{OpensslErrorQueue::take()}));
  }
  (void)r.release();  // owned by the signature now
  (void)s.release();
  // With a null output the call only measures, which gives the size for the buffer.
  int length = i2d_ECDSA_SIG(sig.get(), nullptr);
  if (length <= 0) return std::unexpected(E(ecdsa_case::DerEncoding{OpensslErrorQueue::take()}));
  std::vector<std::uint8_t> out(static_cast<std::size_t>(length));
  // The encoder moves this pointer past what it wrote, so it needs a copy of the buffer's start.
  unsigned char* cursor = out.data();
  if (i2d_ECDSA_SIG(sig.get(), &cursor) != length)
    return std::unexpected(E(ecdsa_case::DerEncoding{OpensslErrorQueue::take()}));
  return out;
}

}  // namespace quillon::support

// The compiled bodies of the error types declared in the header.
#include "support/openssl/ecdsa_signature.gen.inc"
