// The three AES key-wrap unwraps (RFC 3394 without padding, with PKCS#5
// padding, with zero padding). They differ in the mechanism the HSM is told,
// in their IV rule and in their wording; the HSM removes any padding, the
// client never sees the plain key.

#include "log/log.hpp"
#include "provider/operations/unwrap_builder_setup.hpp"
#include "provider/operations/unwrap_errors.hpp"
#include "provider/operations/unwrap_procedure.hpp"
#include "provider/session.hpp"
#include "wire/key_mgmt/aes_key_unwrap.hpp"

#include <array>
#include <utility>

namespace quillon::provider {

namespace {

using core::UnwrapKeyError;
using operations::UnwrapRequestInputs;
namespace akw = wire::aes_key_wrap_unwrap;

// RFC 3394's default initial value; its bytes are all alike, so the value
// reads the same in any byte order.
constexpr std::uint64_t kDefaultIv = 0xA6A6A6A6A6A6A6A6;
// The bytes of kDefaultIv in decimal (0xA6 is 166), spelled out for messages. Change the two
// together.
constexpr std::string_view kDefaultIvText = "[166, 166, 166, 166, 166, 166, 166, 166]";

// The values are indexes into kPaddings: None is 0, Pkcs5 is 1 and Zero is 2. A new or moved
// enumerator needs its row at the same position.
enum class Padding : std::uint8_t { None, Pkcs5, Zero };

// The wording that sets one padding apart: the target the mechanism reports, the target its errors
// are mapped with, and the name used for it in messages.
struct PaddingRow {
  std::string_view context_target;
  std::string_view error_target;
  std::string_view log_name;
};

// Static storage, so the reference from row() and the views handed out by target() and log_name()
// stay valid after the mechanism is gone.
constexpr auto kPaddings = std::to_array<PaddingRow>({
    {"quillon_provider::qv1::session::aes_wrap_unwrap::no_padding::unwrap_key_context",
     "quillon_provider::qv1::session::aes_wrap_unwrap::no_padding::error", "AES No Padding"},
    {"quillon_provider::qv1::session::aes_wrap_unwrap::pkcs5_padding::unwrap_key_context",
     "quillon_provider::qv1::session::aes_wrap_unwrap::pkcs5_padding::error", "AES PKCS5 Padding"},
    {"quillon_provider::qv1::session::aes_wrap_unwrap::zero_padding::unwrap_key_context",
     "quillon_provider::qv1::session::aes_wrap_unwrap::zero_padding::error", "AES Zero Padding"},
});

// Kept outside the table because the PKCS#5 builder logs with it before any mechanism object
// exists.
constexpr std::string_view kPkcs5BuilderTarget =
    "quillon_provider::qv1::session::aes_wrap_unwrap::pkcs5_padding::builder";

// One class serves all three paddings: padding_ selects both the row of texts and the wire
// request, while the response is handled alike for all. Which IV values are allowed is decided by
// the builders below, not here.
class AesKeyWrapUnwrap final : public operations::UnwrapMechanism {
 public:
  // `iv`: the eight IV bytes in memory order.
  AesKeyWrapUnwrap(Padding padding, std::uint64_t iv) : padding_(padding), iv_(iv) {}

  std::string_view target() const override { return row().context_target; }
  std::string_view log_name() const override { return row().log_name; }

  std::expected<wire::HsmRequest, UnwrapKeyError> create_request(UnwrapRequestInputs in) const override {
    // build takes `in` by reference and moves the attributes, sub-templates and share users out of
    // it, so `in` must not be used again after this call.
    auto request = build(in);
    if (!request) {
      return std::unexpected(
          operations::map_unwrap_key_request_error(std::move(request.error()), row().error_target, row().log_name));
    }
    return std::move(*request);
  }

  std::expected<std::uint64_t, UnwrapKeyError> process_response(wire::HsmResponse reply) const override {
    // Two steps: the common parser yields either the new key's handle or a firmware error, and
    // only the error is then mapped, with this padding's own error target.
    auto handle = wire::unwrap::process_unwrap_key_response_common(std::move(reply));
    if (!handle)
      return std::unexpected(operations::map_firmware_error_to_unwrap_key_error(handle.error(), row().error_target));
    return *handle;
  }

 private:
  // The index is not checked at run time. It holds as long as padding_ is one of the three
  // enumerators and the table has a row for each.
  const PaddingRow& row() const { return kPaddings[static_cast<std::size_t>(padding_)]; }

  // Good for one call per set of inputs, since it empties the parts it moves. The session handle,
  // wrapped bytes and wrapping handle are passed without a move.
  std::expected<wire::HsmRequest, wire::unwrap::CreateUnwrapKeyRequestError> build(UnwrapRequestInputs& in) const {
    switch (padding_) {
      case Padding::None:
        return akw::AesNoPaddingUnwrapKey::create_request(in.session_handle, in.wrapped, in.wrapping_handle, iv_,
                                                          std::move(in.attributes), std::move(in.sub_templates),
                                                          std::move(in.share_users));
      case Padding::Pkcs5:
        return akw::AesPkcs5PaddingUnwrapKey::create_request(in.session_handle, in.wrapped, in.wrapping_handle, iv_,
                                                             std::move(in.attributes), std::move(in.sub_templates),
                                                             std::move(in.share_users));
      // Zero leaves the switch for the return after it, so every path returns a request. An
      // enumerator added without a case would also end there and be sent as zero padding.
      case Padding::Zero: break;
    }
    return akw::AesZeroPaddingUnwrapKey::create_request(in.session_handle, in.wrapped, in.wrapping_handle, iv_,
                                                        std::move(in.attributes), std::move(in.sub_templates),
                                                        std::move(in.share_users));
  }

  Padding padding_;
  // kDefaultIv for no padding, the caller's value or kDefaultIv for PKCS#5, and 0 for zero
  // padding.
  std::uint64_t iv_;
};

// Accepts an absent IV or exactly kDefaultIv; any other value is refused before run is called.
class AesNoPaddingBuilder final : public operations::UnwrapKeyBuilderBase<core::AesNoPaddingUnwrapKeyBuilder> {
 public:
  using UnwrapKeyBuilderBase::UnwrapKeyBuilderBase;
  core::AsyncResult<core::BoxedKey, UnwrapKeyError> unwrap_key_aes_no_padding(const core::Key& unwrapping_key,
                                                                              core::Bytes wrapped,
                                                                              std::optional<std::uint64_t> iv,
                                                                              core::OptionalApproval approval) &&
      override {
    // Only the default IV unwraps without padding; saying so beats an
    // integrity failure from the HSM.
    if (iv && *iv != kDefaultIv) {
      return operations::unwrap_refused(UnwrapKeyError(UnwrapKeyError::InvalidParameter{
          fmt::format("IV should only be NULL or {} for AES No Padding", kDefaultIvText)}));
    }
    // The constant can stand in for `iv` because the check above leaves only an absent or an equal
    // value.
    return run(unwrapping_key, std::move(wrapped), std::make_shared<const AesKeyWrapUnwrap>(Padding::None, kDefaultIv),
               std::move(approval));
  }
};

// Unlike the builder without padding, this one does not compare the caller's IV with the default:
// whatever value is given goes into the request unchanged.
class AesPkcs5PaddingBuilder final : public operations::UnwrapKeyBuilderBase<core::AesPkcs5PaddingUnwrapKeyBuilder> {
 public:
  using UnwrapKeyBuilderBase::UnwrapKeyBuilderBase;
  core::AsyncResult<core::BoxedKey, UnwrapKeyError> unwrap_key_aes_pkcs5_padding(const core::Key& unwrapping_key,
                                                                                 core::Bytes wrapped,
                                                                                 std::optional<std::uint64_t> iv,
                                                                                 core::OptionalApproval approval) &&
      override {
    // A missing IV is no error. It is only traced, and value_or below puts kDefaultIv in its
    // place.
    if (!iv) log::trace(kPkcs5BuilderTarget, "No IV is provided, using default IV {}", kDefaultIvText);
    return run(unwrapping_key, std::move(wrapped),
               std::make_shared<const AesKeyWrapUnwrap>(Padding::Pkcs5, iv.value_or(kDefaultIv)), std::move(approval));
  }
};

// The method has no IV parameter, so there is no IV to check or refuse, and it goes straight to
// run.
class AesZeroPaddingBuilder final : public operations::UnwrapKeyBuilderBase<core::AesZeroPaddingUnwrapKeyBuilder> {
 public:
  using UnwrapKeyBuilderBase::UnwrapKeyBuilderBase;
  // The IV field stays zero: the HSM applies the padded wrap's own initial
  // value.
  core::AsyncResult<core::BoxedKey, UnwrapKeyError> unwrap_key_aes_zero_padding(const core::Key& unwrapping_key,
                                                                                core::Bytes wrapped,
                                                                                core::OptionalApproval approval) &&
      override {
    return run(unwrapping_key, std::move(wrapped), std::make_shared<const AesKeyWrapUnwrap>(Padding::Zero, 0),
               std::move(approval));
  }
};

}  // namespace

// The first template argument is the class that is built, the second the interface the caller
// receives. The mechanism value names this padding in errors, so it must match the builder class.
// As with the two factories below, the session must already be owned by a shared_ptr.
std::expected<std::unique_ptr<core::AesNoPaddingUnwrapKeyBuilder>, core::UnwrapKeyBuilderError>
TavrinSession::create_aes_no_padding_unwrap_key_builder(core::KeyType key_type, core::ObjectClass object_class,
                                                        core::ShareUsers share_with_users) {
  return make_unwrap_key_builder<AesNoPaddingBuilder, core::AesNoPaddingUnwrapKeyBuilder>(
      shared_from_this(), key_type, object_class, core::ErrorWrapUnwrapMechanism::AesNoPad,
      std::move(share_with_users));
}

// Creating the builder involves no IV; it is given later, with the wrapped key, to
// unwrap_key_aes_pkcs5_padding.
std::expected<std::unique_ptr<core::AesPkcs5PaddingUnwrapKeyBuilder>, core::UnwrapKeyBuilderError>
TavrinSession::create_aes_pkcs5_padding_unwrap_key_builder(core::KeyType key_type, core::ObjectClass object_class,
                                                           core::ShareUsers share_with_users) {
  return make_unwrap_key_builder<AesPkcs5PaddingBuilder, core::AesPkcs5PaddingUnwrapKeyBuilder>(
      shared_from_this(), key_type, object_class, core::ErrorWrapUnwrapMechanism::AesPkcsPad,
      std::move(share_with_users));
}

// AesZeroPad has to stay paired with AesZeroPaddingBuilder, as nothing in this call ties the two
// together.
std::expected<std::unique_ptr<core::AesZeroPaddingUnwrapKeyBuilder>, core::UnwrapKeyBuilderError>
TavrinSession::create_aes_zero_padding_unwrap_key_builder(core::KeyType key_type, core::ObjectClass object_class,
                                                          core::ShareUsers share_with_users) {
  return make_unwrap_key_builder<AesZeroPaddingBuilder, core::AesZeroPaddingUnwrapKeyBuilder>(
      shared_from_this(), key_type, object_class, core::ErrorWrapUnwrapMechanism::AesZeroPad,
      std::move(share_with_users));
}

}  // namespace quillon::provider
