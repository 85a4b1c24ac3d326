#pragma once
// What the RSA tasks share among themselves: how an HSM's refusal and a
// client-side digest failure read as their errors, and a comparison that
// does not tell where two byte strings differ.

#include "core/common_errors.hpp"
#include "provider/operations/digest_stream.hpp"
#include "provider/operations/firmware_maps.hpp"
#include "provider/operations/pending_bytes.hpp"
#include "provider/operations/quorum_cleanup.hpp"
#include "provider/session.hpp"

#include <cstdint>
#include <span>

namespace quillon::provider::operations {

// The RSA requests' reading of a refusal.
inline constexpr FirmwareRow kRsaRows[] = {
    {MapRowKind::FunctionFailed, Mapped::FunctionFailed},
    {MapRowKind::KeyNotPermitted, Mapped::KeyFunctionNotPermitted},
    {MapRowKind::DeviceFailure, Mapped::DeviceError},
    {MapRowKind::BadArguments, Mapped::ArgumentsBad},
    {MapRowKind::InvalidLength, Mapped::DataLenRange},
    {MapRowKind::UserNotLoggedIn, Mapped::UserNotLoggedIn},
    {MapRowKind::InvalidObject, Mapped::KeyHandleInvalid},
    {MapRowKind::InvalidKey, Mapped::KeyHandleInvalid},
    {MapRowKind::KeyNotFound, Mapped::KeyHandleInvalid},
    {MapRowKind::InvalidKeyLength, Mapped::KeySizeRange},
    {MapRowKind::KeySize, Mapped::KeySizeRange},
    {MapRowKind::KeyTypeInconsistent, Mapped::KeyTypeInconsistent},
};
// Verification: a length refusal is the signature's.
inline constexpr FirmwareRow kRsaVerifyExtraRows[] = {{MapRowKind::InvalidLength, Mapped::SignatureLenRange}};
// Decryption: input the HSM cannot decrypt is the caller's data.
inline constexpr FirmwareRow kRsaDecryptExtraRows[] = {{MapRowKind::InvalidInputData, Mapped::DataInvalid}};
// A digest step's failure: a missing login keeps its meaning, a failure of
// the digest itself is internal, a failure of the stream plumbing is the
// provider's.
template <class E>
E from_rsa_digest_error(const DigestOperationError& error) {
  using D = core::digest::DigestError;
  const auto* wrapped = error.get_if<DigestOperationError::Digest>();
  if (!wrapped) {
    return E(core::CommonProviderError(core::CommonProviderError::InternalError{core::box_error(error)}));
  }
  if (wrapped->error.is<D::UserNotLoggedIn>()) {
    return E(core::CommonAuthenticationError(core::CommonAuthenticationError::UserNotLoggedIn{}));
  }
  if constexpr (requires { typename E::InternalError; }) {
    return E(typename E::InternalError{{core::box_error(wrapped->error)}});
  } else {
    return E(core::CommonProviderError(core::CommonProviderError::InternalError{core::box_error(wrapped->error)}));
  }
}

// The HSM's refusal inside a reply parser's error, whichever name its case
// has; none when the reply itself was unreadable.
template <class ParseError>
const wire::FirmwareError* firmware_of(const ParseError& error) {
  if constexpr (requires { typename ParseError::FirmwareError; }) {
    if (const auto* c = error.template get_if<typename ParseError::FirmwareError>()) return &c->error;
  }
  if constexpr (requires { typename ParseError::Firmware; }) {
    if (const auto* c = error.template get_if<typename ParseError::Firmware>()) return &c->error;
  }
  return nullptr;
}

// A request builder's refusal of the data's length.
template <class RequestError>
bool is_length_refusal(const RequestError& error) {
  if constexpr (requires { typename RequestError::DataBufferTooLarge; }) {
    if (error.template is<typename RequestError::DataBufferTooLarge>()) return true;
  }
  if constexpr (requires { typename RequestError::InvalidPlainTextLength; }) {
    if (error.template is<typename RequestError::InvalidPlainTextLength>()) return true;
  }
  return false;
}

// A signing operation's end with an approval for its key use: after a
// signature the session's approved key-use token is cleared and the
// approval's tokens are deleted (a failed deletion withholds the
// signature); after a failure the approval is revoked.
template <class E>
asio::awaitable<std::expected<Bytes, E>> settle_key_use_approval(std::shared_ptr<TavrinSession> session,
                                                                 std::uint8_t service, QuorumCleanup cleanup,
                                                                 std::expected<Bytes, E> signature) {
  if (!signature) {
    co_await cleanup.revoke();
    co_return signature;
  }
  if (!session) co_return signature;
  session->clear_last_approved_token(service);
  if (auto approval = cleanup.release()) {
    std::vector<Bytes> tokens{std::move(approval->token_data)};
    auto deleted = co_await session->delete_tokens(service, std::move(tokens));
    if (!deleted) {
      wipe_and_release(*signature);
      co_return std::unexpected(E(core::CommonProviderError(
          core::CommonProviderError::InternalError{core::box_error(std::move(deleted.error()))})));
    }
  }
  co_return signature;
}

// Equal length and bytes, looking at every byte whatever differs.
bool bytes_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

}  // namespace quillon::provider::operations
