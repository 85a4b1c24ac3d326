// AES-CBC unwrap: key bytes encrypted with AES-CBC, without padding, under
// an HSM key. The caller's 16-byte IV goes to the HSM as given. This unwrap
// takes no quorum approval. The new key is shared with the users named when
// the builder was made, as with every other unwrap: a builder that took the
// names and then dropped them would leave those users without the key and
// the caller none the wiser.

#include "log/log.hpp"
#include "provider/operations/unwrap_builder_setup.hpp"
#include "provider/operations/unwrap_errors.hpp"
#include "provider/operations/unwrap_procedure.hpp"
#include "provider/session.hpp"
#include "wire/key_mgmt/wrap_unwrap.hpp"

#include <utility>

namespace quillon::provider {

namespace {

using core::UnwrapKeyError;

constexpr std::string_view kContextTarget = "quillon_provider::qv1::session::aes_cbc::wrap_unwrap::unwrap_key_context";
constexpr std::string_view kAesCbcUnwrapErrorTarget = "quillon_provider::qv1::session::aes_cbc::wrap_unwrap::error";

class AesCbcUnwrap final : public operations::UnwrapMechanism {
 public:
  explicit AesCbcUnwrap(std::array<std::uint8_t, 16> iv) : iv_(iv) {}

  std::string_view target() const override { return kContextTarget; }
  std::string_view log_name() const override { return "AES CBC"; }
  bool announces_request() const override { return false; }

  std::expected<wire::HsmRequest, UnwrapKeyError> create_request(operations::UnwrapRequestInputs in) const override {
    auto request = wire::unwrap::create_request_inner(
        in.session_handle, in.wrapped, in.wrapping_handle, wire::unwrap::kNoHash,
        wire::aes_cbc_wrap_unwrap::kAesCbcMechanism, std::span<const std::uint8_t>(iv_), std::move(in.attributes),
        std::move(in.sub_templates), std::move(in.share_users));
    if (!request) {
      return std::unexpected(
          operations::map_unwrap_key_request_error(std::move(request.error()), kAesCbcUnwrapErrorTarget, "AES CBC"));
    }
    return std::move(*request);
  }

  std::expected<std::uint64_t, UnwrapKeyError> process_response(wire::HsmResponse reply) const override {
    return operations::unwrapped_key_handle(std::move(reply), kAesCbcUnwrapErrorTarget);
  }

 private:
  std::array<std::uint8_t, 16> iv_;
};

class AesCbcBuilder final : public operations::UnwrapKeyBuilderBase<core::AesCbcUnwrapKeyBuilder> {
 public:
  using UnwrapKeyBuilderBase::UnwrapKeyBuilderBase;
  core::AsyncResult<core::BoxedKey, UnwrapKeyError> unwrap_key_aes_cbc_no_padding(const core::Key& unwrapping_key,
                                                                                  core::Bytes wrapped,
                                                                                  std::array<std::uint8_t, 16> iv) &&
      override {
    return run(unwrapping_key, std::move(wrapped), std::make_shared<const AesCbcUnwrap>(iv), std::nullopt);
  }
};

}  // namespace

std::expected<std::unique_ptr<core::AesCbcUnwrapKeyBuilder>, core::UnwrapKeyBuilderError>
TavrinSession::create_aes_cbc_no_padding_unwrap_key_builder(core::KeyType key_type, core::ObjectClass object_class,
                                                            core::ShareUsers share_with_users) {
  return make_unwrap_key_builder<AesCbcBuilder, core::AesCbcUnwrapKeyBuilder>(
      shared_from_this(), key_type, object_class, core::ErrorWrapUnwrapMechanism::AesCbc, std::move(share_with_users));
}

}  // namespace quillon::provider
