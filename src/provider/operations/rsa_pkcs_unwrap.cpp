// The RSA PKCS#1 v1.5 unwrap builder and its part of the unwrap procedure.

#include "provider/operations/rsa_pkcs_unwrap.hpp"

#include "provider/operations/rsa_unwrap_errors.hpp"
#include "provider/operations/unwrap_errors.hpp"
#include "provider/operations/unwrap_procedure.hpp"
#include "provider/session.hpp"
#include "wire/crypto/rsa.hpp"

#include <memory>
#include <utility>
#include <vector>

namespace quillon::provider {

namespace operations {

namespace {

constexpr std::string_view kRsaPkcsUnwrapName = "RSA PKCS";

class RsaPkcsUnwrap final : public UnwrapMechanism {
 public:
  std::string_view target() const override { return kRsaPkcsUnwrapContextTarget; }
  std::string_view log_name() const override { return kRsaPkcsUnwrapName; }
  std::string_view retrieved_key_text() const override { return "Successfully retrieved unwrapping HSM key"; }
  std::string_view key_handle_text() const override { return "Unwrapping HSM key handle is "; }

  std::expected<wire::HsmRequest, core::UnwrapKeyError> create_request(UnwrapRequestInputs in) const override {
    auto request = wire::rsa::rsa_pkcs::RsaPkcsUnwrapKey::create_request(
        in.session_handle, std::vector<std::uint8_t>(in.wrapped.begin(), in.wrapped.end()), in.wrapping_handle,
        std::move(in.attributes), std::move(in.sub_templates), std::move(in.share_users));
    if (!request) {
      return std::unexpected(
          map_rsa_pkcs_unwrap_key_request_error_to_rsa_pkcs_unwrap_key_error(std::move(request.error())));
    }
    return std::move(*request);
  }

  std::expected<std::uint64_t, core::UnwrapKeyError> process_response(wire::HsmResponse reply) const override {
    auto handle = wire::rsa::rsa_pkcs::RsaPkcsUnwrapKey::process_response(std::move(reply));
    if (!handle) return std::unexpected(map_firmware_error_to_rsa_pkcs_unwrap_key_error(handle.error()));
    return *handle;
  }
};

class RsaPkcsUnwrapKeyBuilderImpl final : public UnwrapKeyBuilderBase<core::RsaPkcsUnwrapKeyBuilder> {
 public:
  using UnwrapKeyBuilderBase::UnwrapKeyBuilderBase;

  core::AsyncResult<core::BoxedKey, core::UnwrapKeyError> unwrap_key_rsa_pkcs(const core::Key& unwrapping_key,
                                                                              core::Bytes wrapped,
                                                                              core::OptionalApproval approval) &&
      override {
    return run(unwrapping_key, std::move(wrapped), std::make_shared<const RsaPkcsUnwrap>(), std::move(approval));
  }
};

}  // namespace

core::UnwrapKeyError map_rsa_pkcs_unwrap_key_request_error_to_rsa_pkcs_unwrap_key_error(
    wire::unwrap::CreateUnwrapKeyRequestError error) {
  return map_unwrap_key_request_error(std::move(error), kRsaPkcsUnwrapErrorTarget, kRsaPkcsUnwrapName);
}

core::UnwrapKeyError map_firmware_error_to_rsa_pkcs_unwrap_key_error(const wire::FirmwareError& error) {
  return map_rsa_unwrap_firmware_error(error, kRsaPkcsUnwrapErrorTarget);
}

}  // namespace operations

std::expected<std::unique_ptr<core::RsaPkcsUnwrapKeyBuilder>, core::UnwrapKeyBuilderError>
TavrinSession::create_rsa_pkcs_unwrap_key_builder(core::KeyType key_type, core::ObjectClass object_class,
                                                  core::ShareUsers share_with_users) {
  auto builder = operations::create_rsa_unwrap_key_builder(
      shared_from_this(), key_type, object_class, core::ErrorWrapUnwrapMechanism::RsaPkcs, std::move(share_with_users),
      {core::KeyType::Ec, core::KeyType::Rsa});
  if (!builder) return std::unexpected(std::move(builder).error());
  return std::make_unique<operations::RsaPkcsUnwrapKeyBuilderImpl>(std::move(*builder));
}

}  // namespace quillon::provider
