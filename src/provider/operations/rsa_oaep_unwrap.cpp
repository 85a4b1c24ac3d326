// The RSA-OAEP unwrap builder and its part of the unwrap procedure.

#include "provider/operations/rsa_oaep_unwrap.hpp"

#include "log/log.hpp"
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

// Turns an RSA-OAEP wrapped blob into a key on the HSM. The session creates the builder, the
// builder checks the two hash selectors, and the hash they yield goes into a mechanism object that
// the shared unwrap procedure uses for this padding's request and reply. Nothing is sent before
// the check passes. Errors leave through two mappers, one for requests that cannot be built and
// one for refusals by the firmware, both logging under this mechanism's target.
constexpr std::string_view kRsaOaepUnwrapName = "RSA PKCS OAEP";

class RsaPkcsOaepUnwrap final : public UnwrapMechanism {
 public:
  explicit RsaPkcsOaepUnwrap(core::HashAlgorithm hash) : hash_(hash) {}

  std::string_view target() const override { return kRsaOaepUnwrapContextTarget; }
  std::string_view log_name() const override { return kRsaOaepUnwrapName; }
  std::string_view retrieved_key_text() const override { return "Successfully retrieved wrapping HSM key"; }
  std::string_view key_handle_text() const override { return "Unwrapping HSM key handle is "; }

  std::expected<wire::HsmRequest, core::UnwrapKeyError> create_request(UnwrapRequestInputs in) const override {
    // `in` is taken by value so that its attributes, sub-templates and share users can be moved
    // on; the wrapped bytes are copied into a vector of their own.
    auto request = wire::rsa::rsa_pkcs_oaep::RsaPkcsOaepUnwrapKey::create_request(
        in.session_handle, std::vector<std::uint8_t>(in.wrapped.begin(), in.wrapped.end()), in.wrapping_handle, hash_,
        std::move(in.attributes), std::move(in.sub_templates), std::move(in.share_users));
    if (!request) {
      // This failure arises before sending, so it has its own mapper, apart from the one for
      // firmware refusals.
      return std::unexpected(
          map_rsa_pkcs_oaep_unwrap_key_request_error_to_rsa_pkcs_oaep_unwrap_key_error(std::move(request.error())));
    }
    // Moving avoids a copy of the whole request, since `*request` is an lvalue of another type
    // than the one returned.
    return std::move(*request);
  }

  std::expected<std::uint64_t, core::UnwrapKeyError> process_response(wire::HsmResponse reply) const override {
    auto handle = wire::rsa::rsa_pkcs_oaep::RsaPkcsOaepUnwrapKey::process_response(std::move(reply));
    // The reply was received but reports a refusal, which the firmware mapper turns into the
    // unwrap error.
    if (!handle) return std::unexpected(map_firmware_error_to_rsa_pkcs_oaep_unwrap_key_error(handle.error()));
    return *handle;
  }

 private:
  core::HashAlgorithm hash_;
};

class RsaPkcsOaepUnwrapKeyBuilderImpl final : public UnwrapKeyBuilderBase<core::RsaPkcsOaepUnwrapKeyBuilder> {
 public:
  using UnwrapKeyBuilderBase::UnwrapKeyBuilderBase;

  core::AsyncResult<core::BoxedKey, core::UnwrapKeyError> unwrap_key_rsa_pkcs_oaep(const core::Key& unwrapping_key,
                                                                                   core::Bytes wrapped,
                                                                                   std::uint8_t hash,
                                                                                   std::uint8_t mgf_hash,
                                                                                   core::OptionalApproval approval) &&
      override {
    // Both selectors are judged together, before the key, the wrapped bytes or the approval is
    // passed on.
    auto checked = check_rsa_pkcs_oaep_unwrap_params(hash, mgf_hash);
    if (!checked) return refused_unwrap(std::move(checked).error());
    // The mechanism is shared and const: the asynchronous run may outlive this call, and nothing
    // changes the hash once it has been checked.
    return run(unwrapping_key, std::move(wrapped), std::make_shared<const RsaPkcsOaepUnwrap>(*checked),
               std::move(approval));
  }
};

}  // namespace

std::expected<core::HashAlgorithm, core::UnwrapKeyError> check_rsa_pkcs_oaep_unwrap_params(std::uint8_t hash,
                                                                                           std::uint8_t mgf_hash) {
  // A refusal is returned as it came and is not traced here; the name passed in tells the shared
  // check which mechanism is asking.
  auto checked = unwrap_oaep_hash(hash, mgf_hash, kRsaOaepUnwrapName);
  if (checked) log::trace(kRsaOaepUnwrapBuilderTarget, "Successfully validated RSA PKCS OAEP parameters");
  return checked;
}

core::UnwrapKeyError map_rsa_pkcs_oaep_unwrap_key_request_error_to_rsa_pkcs_oaep_unwrap_key_error(
    wire::unwrap::CreateUnwrapKeyRequestError error) {
  // Passing the name and target lets the shared mapper report for this mechanism; the firmware
  // mapper below needs the target alone.
  return map_unwrap_key_request_error(std::move(error), kRsaOaepUnwrapErrorTarget, kRsaOaepUnwrapName);
}

core::UnwrapKeyError map_firmware_error_to_rsa_pkcs_oaep_unwrap_key_error(const wire::FirmwareError& error) {
  return map_rsa_unwrap_firmware_error(error, kRsaOaepUnwrapErrorTarget);
}

}  // namespace operations

std::expected<std::unique_ptr<core::RsaPkcsOaepUnwrapKeyBuilder>, core::UnwrapKeyBuilderError>
TavrinSession::create_rsa_pkcs_oaep_unwrap_key_builder(core::KeyType key_type, core::ObjectClass object_class,
                                                       core::ShareUsers share_with_users) {
  // RSA is listed as a refused key type because of the block size. With SHA-256 and a 256-byte
  // modulus one block holds 256 - 66 = 190 bytes: enough for a 32-byte AES key, too little for an
  // RSA private key of common size.
  auto builder = operations::create_rsa_unwrap_key_builder(shared_from_this(), key_type, object_class,
                                                           core::ErrorWrapUnwrapMechanism::RsaOaep,
                                                           std::move(share_with_users), {core::KeyType::Rsa});
  if (!builder) return std::unexpected(std::move(builder).error());
  // The builder state that was just made is moved into the implementation, which adds no fields of
  // its own.
  return std::make_unique<operations::RsaPkcsOaepUnwrapKeyBuilderImpl>(std::move(*builder));
}

}  // namespace quillon::provider
