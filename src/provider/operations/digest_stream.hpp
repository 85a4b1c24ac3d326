#pragma once
// Software digests (SHA-1 and SHA-2) as a streamed operation, and the
// adapter through which the sign and verify operations with digest feed
// their message to such a stream and take its digest at the end.

#include "core/digest_error.hpp"
#include "core/error_cases.hpp"
#include "core/session/crypto_families.hpp"
#include "core/stream_values.hpp"
#include "support/async/async_rw_lock.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace quillon::provider::operations {

inline constexpr std::string_view kDigestAdapterTarget =
    "quillon_provider::qv1::session::utils::sign_verify_with_digest";

// One running SHA context. Copies continue independently.
class Hash {
 public:
  explicit Hash(core::DigestMechanism mechanism);
  Hash(const Hash& other);
  Hash& operator=(const Hash&) = delete;
  ~Hash();

  core::DigestMechanism mechanism() const { return mechanism_; }
  void update(std::span<const std::uint8_t> data);
  // The digest: 20, 28, 32, 48 or 64 bytes.
  std::vector<std::uint8_t> finish() &&;

 private:
  struct Context;
  core::DigestMechanism mechanism_;
  std::unique_ptr<Context> context_;
};

std::size_t digest_length(core::DigestMechanism mechanism);

// Starts a digest stream's task: n chunks give n items without bytes, then
// one item with the digest.
core::DigestStreams start_digest_stream(const asio::any_io_executor& executor, core::DigestMechanism mechanism);

}  // namespace quillon::provider::operations

#include "provider/operations/digest_stream.gen.hpp"

namespace quillon::provider::operations {

// What a with-digest operation keeps of its digest stream; emptied by the
// final operation.
struct DigestHolder {
  support::AsyncRwLock lock;
  std::optional<core::DigestStreams> streams;
};
using SharedDigestHolder = std::shared_ptr<DigestHolder>;

SharedDigestHolder make_digest_holder(core::DigestStreams streams);

// The sign and verify operations' reading of an adapter failure: the
// digest's own mechanism and login failures keep their meaning, the rest is
// an internal failure carrying the error.
template <class E>
E from_digest_operation_error(const DigestOperationError& error) {
  using D = core::digest::DigestError;
  auto internal = [](auto inner) {
    return E(core::CommonProviderError(core::CommonProviderError::InternalError{core::box_error(std::move(inner))}));
  };
  const auto* wrapped = error.get_if<DigestOperationError::Digest>();
  if (!wrapped) return internal(error);
  const D& digest = wrapped->error;
  if (digest.is<D::InvalidMechanismError>() || digest.is<D::UnsupportedMechanismError>()) {
    return E(core::CommonMechanismError(core::CommonMechanismError::MechanismInvalid));
  }
  if (digest.is<D::UserNotLoggedIn>()) {
    return E(core::CommonAuthenticationError(core::CommonAuthenticationError::UserNotLoggedIn{}));
  }
  return internal(digest);
}

asio::awaitable<std::expected<void, DigestOperationError>> do_digest_update_operation(SharedDigestHolder holder,
                                                                                      std::vector<std::uint8_t> chunk);
asio::awaitable<std::expected<std::vector<std::uint8_t>, DigestOperationError>> do_digest_final_operation(
    SharedDigestHolder holder);

}  // namespace quillon::provider::operations
