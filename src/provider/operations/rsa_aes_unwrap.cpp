// The RSA-AES unwrap builder and its part of the unwrap procedure.

#include "provider/operations/rsa_aes_unwrap.hpp"

#include "log/log.hpp"
#include "provider/operations/rsa_unwrap_errors.hpp"
#include "provider/operations/unwrap_errors.hpp"
#include "provider/operations/unwrap_procedure.hpp"
#include "provider/session.hpp"
#include "wire/crypto/rsa.hpp"

#include <memory>
#include <utility>

namespace quillon::provider {

namespace operations {

namespace {

// Turns an RSA-AES wrapped blob into a key on the HSM. The session hands out a builder; its unwrap
// call checks the parameters, then gives a small mechanism object to the procedure shared through
// the base class. That procedure relies on the object to build the request and read the reply, so
// the object carries just the hash that the check settled. Failures to build the request and
// refusals by the firmware take separate mappers, each bound to this mechanism's log target.
constexpr std::string_view kName = "RSA AES";

class RsaAesUnwrap final : public UnwrapMechanism {
 public:
  explicit RsaAesUnwrap(core::HashAlgorithm hash) : hash_(hash) {}

  std::string_view target() const override { return kRsaAesUnwrapContextTarget; }
  std::string_view log_name() const override { return kName; }
  std::string_view retrieved_key_text() const override { return "Successfully retrieved wrapping HSM key"; }
  std::string_view key_handle_text() const override { return "Unwrapping HSM key handle is "; }

  std::expected<wire::HsmRequest, core::UnwrapKeyError> create_request(UnwrapRequestInputs in) const override {
    // The wrapped bytes are copied into a new vector, while the attributes, sub-templates and
    // share users are moved out of `in`, which is spent after this call.
    auto request = wire::rsa::rsa_aes::RsaAesUnwrapKey::create_request(
        in.session_handle, std::vector<std::uint8_t>(in.wrapped.begin(), in.wrapped.end()), in.wrapping_handle, hash_,
        std::move(in.attributes), std::move(in.sub_templates), std::move(in.share_users));
    if (!request) {
      // The request could not be built, so nothing has been sent to the HSM yet.
      return std::unexpected(
          map_rsa_aes_unwrap_key_request_error_to_rsa_aes_unwrap_key_error(std::move(request.error())));
    }
    // The move is needed because `*request` is an lvalue: without it the request would be copied
    // into the returned expected.
    return std::move(*request);
  }

  std::expected<std::uint64_t, core::UnwrapKeyError> process_response(wire::HsmResponse reply) const override {
    auto handle = wire::rsa::rsa_aes::RsaAesUnwrapKey::process_response(std::move(reply));
    // An error at this point comes from the firmware, so it takes the firmware mapper and not the
    // request mapper used above.
    if (!handle) return std::unexpected(map_firmware_error_to_rsa_aes_unwrap_key_error(handle.error()));
    return *handle;
  }

 private:
  core::HashAlgorithm hash_;
};

class RsaAesUnwrapKeyBuilderImpl final : public UnwrapKeyBuilderBase<core::RsaAesUnwrapKeyBuilder> {
 public:
  using UnwrapKeyBuilderBase::UnwrapKeyBuilderBase;

  core::AsyncResult<core::BoxedKey, core::UnwrapKeyError> unwrap_key_rsa_aes(const core::Key& unwrapping_key,
                                                                             core::Bytes wrapped,
                                                                             core::RsaAesParams params,
                                                                             core::OptionalApproval approval) &&
      override {
    // A wrong size or hash ends the call here, before `run` sees the key, the wrapped bytes or the
    // approval.
    auto hash = check_rsa_aes_unwrap_params(params);
    if (!hash) return refused_unwrap(std::move(hash).error());
    // Shared ownership lets the asynchronous run keep the mechanism after this function has
    // returned.
    return run(unwrapping_key, std::move(wrapped), std::make_shared<const RsaAesUnwrap>(*hash), std::move(approval));
  }
};

}  // namespace

std::expected<core::HashAlgorithm, core::UnwrapKeyError> check_rsa_aes_unwrap_params(const core::RsaAesParams& params) {
  // A size of 128 is refused with both 256 and 128 in the error. A request that is wrong in size
  // and hash reports the size.
  if (params.aes_key_bits != kRsaAesKeySizeBits) {
    return std::unexpected(core::UnwrapKeyError(core::UnwrapKeyErrorCases::InvalidAesKeySize{
        kRsaAesKeySizeBits, static_cast<std::size_t>(params.aes_key_bits)}));
  }
  log::trace(kRsaAesUnwrapBuilderTarget, "AES key size in bits is {}", kRsaAesKeySizeBits);
  // The result passes through unchanged, whether it is the hash or the refusal; success alone is
  // traced.
  auto hash = unwrap_oaep_hash(params.hash, params.mgf_hash, kName);
  if (hash) log::trace(kRsaAesUnwrapBuilderTarget, "Successfully validated RSA PKCS OAEP parameters");
  return hash;
}

core::UnwrapKeyError map_rsa_aes_unwrap_key_request_error_to_rsa_aes_unwrap_key_error(
    wire::unwrap::CreateUnwrapKeyRequestError error) {
  return map_unwrap_key_request_error(std::move(error), kRsaAesUnwrapErrorTarget, kName);
}

core::UnwrapKeyError map_firmware_error_to_rsa_aes_unwrap_key_error(const wire::FirmwareError& error) {
  return map_rsa_unwrap_firmware_error(error, kRsaAesUnwrapErrorTarget);
}

}  // namespace operations

std::expected<std::unique_ptr<core::RsaAesUnwrapKeyBuilder>, core::UnwrapKeyBuilderError>
TavrinSession::create_rsa_aes_unwrap_key_builder(core::KeyType key_type, core::ObjectClass object_class,
                                                 core::ShareUsers share_with_users) {
  // The empty list at the end names no refused key type. The target key travels under AES here, so
  // one OAEP block does not bound its size, unlike in the plain OAEP unwrap, which lists RSA.
  auto builder = operations::create_rsa_unwrap_key_builder(shared_from_this(), key_type, object_class,
                                                           core::ErrorWrapUnwrapMechanism::RsaAes,
                                                           std::move(share_with_users), {});
  if (!builder) return std::unexpected(std::move(builder).error());
  return std::make_unique<operations::RsaAesUnwrapKeyBuilderImpl>(std::move(*builder));
}

}  // namespace quillon::provider
