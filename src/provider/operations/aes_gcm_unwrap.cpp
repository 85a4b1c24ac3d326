// AES-GCM unwrap: key bytes sealed with AES-GCM under an HSM key, the tag
// after the ciphertext. The HSM opens them and checks the tag against the
// IV and the additional data; the client checks only the parameters' shape.

#include "log/log.hpp"
#include "provider/operations/gcm_tag_length.hpp"
#include "provider/operations/unwrap_builder_setup.hpp"
#include "provider/operations/unwrap_errors.hpp"
#include "provider/operations/unwrap_procedure.hpp"
#include "provider/session.hpp"
#include "wire/key_mgmt/wrap_unwrap.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

namespace quillon::provider {

namespace {

using core::UnwrapKeyError;
using wire::aes_gcm_wrap_unwrap::AesGcmUnwrapRequestError;

constexpr std::string_view kContextTarget = "quillon_provider::qv1::session::aes_gcm::wrap_unwrap::unwrap_key_context";
constexpr std::string_view kErrorTarget = "quillon_provider::qv1::session::aes_gcm::wrap_unwrap::error";
// The only IV length the builder accepts. It also sizes the arrays the IV is copied into, so the
// length check and those copies must keep using this same constant.
constexpr std::size_t kGcmUnwrapIvLength = 12;

// Turns a failure to build the request into the caller's error. The pointers from get_if point
// into `error`, so it may be moved from only in the last return, after every check has missed.
UnwrapKeyError map_aes_gcm_unwrap_request_error_to_aes_gcm_unwrap_error(AesGcmUnwrapRequestError error) {
  using R = AesGcmUnwrapRequestError;
  using A = core::CommonAttributeError;
  // The reason goes to the log alone; the caller sees a plain data length error.
  if (const auto* c = error.get_if<R::InvalidWrappedKeyLength>()) {
    log::error(kErrorTarget, "Length of wrapped key for AES GCM Unwrap is invalid. Reason: {}", c->message);
    return UnwrapKeyError(core::CommonDataError(core::CommonDataError::DataLenRange));
  }
  // Here the reason travels inside the returned error, so nothing is logged.
  if (const auto* c = error.get_if<R::InvalidTagLength>())
    return UnwrapKeyError(UnwrapKeyError::TagLengthInvalid{c->message});
  if (const auto* c = error.get_if<R::InvalidAttribute>()) {
    log::error(kErrorTarget, "{}", error.to_string());
    return UnwrapKeyError(A(A::InvalidAttribute{c->attribute}));
  }
  if (error.is<R::UnsupportedAttribute>()) {
    // The text names the attribute; the error cannot carry it.
    log::error(kErrorTarget, "{}", error.to_string());
    return UnwrapKeyError(A(A::InvalidAttribute{core::ErrorAttribute()}));
  }
  if (const auto* c = error.get_if<R::InvalidSubTemplate>()) {
    log::error(kErrorTarget, "{}", error.to_string());
    return UnwrapKeyError(A(A::InvalidSubTemplate{c->kind}));
  }
  // Any kind not matched above becomes an internal error with the original boxed inside. A kind
  // added later lands here silently unless it gets its own check.
  return UnwrapKeyError(
      core::CommonProviderError(core::CommonProviderError::InternalError{core::box_error(std::move(error))}));
}

class AesGcmUnwrap final : public operations::UnwrapMechanism {
 public:
  // `tag_length` is in bytes: the builder has already converted it from the bits the caller gave.
  AesGcmUnwrap(std::array<std::uint8_t, kGcmUnwrapIvLength> iv, std::optional<core::Bytes> aad, std::size_t tag_length)
      : iv_(iv), aad_(std::move(aad)), tag_length_(tag_length) {}

  std::string_view target() const override { return kContextTarget; }
  std::string_view log_name() const override { return "AES GCM"; }
  bool announces_request_early() const override { return true; }

  std::expected<wire::HsmRequest, UnwrapKeyError> create_request(operations::UnwrapRequestInputs in) const override {
    // Only members of `in` that are not read again may be moved here; the handles and the wrapped
    // bytes are still needed below.
    wire::aes_gcm_wrap_unwrap::AesGcmUnwrapKeySpec spec{tag_length_, std::move(in.attributes),
                                                        std::move(in.sub_templates), std::move(in.share_users)};
    // The IV travels in the same 16-byte field as the wrap's, zero-filled:
    // the HSM tells the IV from the AAD that follows by the field's size.
    std::array<std::uint8_t, wire::aes_gcm_wrap_unwrap::kIvFieldLength> iv_field{};
    // Bytes 0 to 11 take the IV, and bytes 12 to 15 keep the zeros from the initialisation.
    std::copy(iv_.begin(), iv_.end(), iv_field.begin());
    // Ciphertext and tag go out as one buffer. The client does not cut the tag off; its length
    // travels in the spec.
    auto request = wire::aes_gcm_wrap_unwrap::create_aes_gcm_unwrap_key_request(
        in.session_handle, core::Bytes(in.wrapped.begin(), in.wrapped.end()), in.wrapping_handle, iv_field, aad_,
        std::move(spec));
    if (!request)
      return std::unexpected(map_aes_gcm_unwrap_request_error_to_aes_gcm_unwrap_error(std::move(request.error())));
    return std::move(*request);
  }

  std::expected<std::uint64_t, UnwrapKeyError> process_response(wire::HsmResponse reply) const override {
    return operations::unwrapped_key_handle(std::move(reply), kErrorTarget);
  }

 private:
  std::array<std::uint8_t, kGcmUnwrapIvLength> iv_;
  std::optional<core::Bytes> aad_;
  std::size_t tag_length_;
};

class AesGcmBuilder final : public operations::UnwrapKeyBuilderBase<core::AesGcmUnwrapKeyBuilder> {
 public:
  using UnwrapKeyBuilderBase::UnwrapKeyBuilderBase;
  // The tag length is judged before the IV, and neither costs an exchange.
  core::AsyncResult<core::BoxedKey, UnwrapKeyError> unwrap_key_aes_gcm(const core::Key& unwrapping_key,
                                                                       core::Bytes wrapped, core::ByteView iv,
                                                                       core::OptionalByteView aad,
                                                                       std::optional<std::uint64_t> tag_length_bits,
                                                                       core::OptionalApproval approval) &&
      override {
    // There is no default tag length, and a missing one has its own error. Testing it first also
    // means the conversion below is given a value.
    if (!tag_length_bits) return operations::unwrap_refused(UnwrapKeyError(UnwrapKeyError::TagLengthRequired{}));
    auto tag_length = operations::tag_length_in_bits_maybe_to_tag_length_in_bytes(tag_length_bits);
    if (!tag_length) {
      return operations::unwrap_refused(
          UnwrapKeyError(UnwrapKeyError::TagLengthInvalid{std::move(tag_length.error())}));
    }
    // An exact match is required: a 16-byte IV is refused with "Invalid IV length 16, expect 12
    // bytes". The copy into the fixed array below relies on it.
    if (iv.size() != kGcmUnwrapIvLength) {
      return operations::unwrap_refused(UnwrapKeyError(UnwrapKeyError::InvalidParameter{
          fmt::format("Invalid IV length {}, expect {} bytes", iv.size(), kGcmUnwrapIvLength)}));
    }
    // `iv` and `aad` are views into the caller's memory. They are copied before the asynchronous
    // work is set up, since those buffers may be gone while it runs.
    std::array<std::uint8_t, kGcmUnwrapIvLength> iv_bytes{};
    std::copy(iv.begin(), iv.end(), iv_bytes.begin());
    std::optional<core::Bytes> aad_copy;
    // An AAD that is present but empty gives an engaged optional with no bytes, so it stays
    // distinct from no AAD.
    if (aad) aad_copy.emplace(aad->begin(), aad->end());
    // The first dereference opens the expected, the second the optional inside it, which must hold
    // a value because the input did.
    auto mechanism = std::make_shared<const AesGcmUnwrap>(iv_bytes, std::move(aad_copy), **tag_length);
    return run(unwrapping_key, std::move(wrapped), std::move(mechanism), std::move(approval));
  }
};

}  // namespace

// shared_from_this needs the session to be owned by a shared_ptr already; otherwise it throws
// std::bad_weak_ptr.
std::expected<std::unique_ptr<core::AesGcmUnwrapKeyBuilder>, core::UnwrapKeyBuilderError>
TavrinSession::create_aes_gcm_unwrap_key_builder(core::KeyType key_type, core::ObjectClass object_class,
                                                 core::ShareUsers share_with_users) {
  return make_unwrap_key_builder<AesGcmBuilder, core::AesGcmUnwrapKeyBuilder>(
      shared_from_this(), key_type, object_class, core::ErrorWrapUnwrapMechanism::AesGcm, std::move(share_with_users));
}

}  // namespace quillon::provider
