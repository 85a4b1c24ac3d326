#pragma once
// The single-call key wrap of a session: quorum approvals, the two keys'
// handles under the availability rule, one HSM holding both, one wrap
// request. What the AES-GCM wrap shares with it lives here too.

#include "core/quorum_approval.hpp"
#include "core/wrap_unwrap_errors.hpp"
#include "provider/keys/hsm_key.hpp"
#include "provider/operations/quorum_cleanup.hpp"
#include "wire/key_mgmt/wrap_unwrap.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

namespace quillon::provider {

class GetHsmConnectionError;
class TavrinSession;

inline constexpr std::string_view kSessionWrapTarget = "quillon_provider::qv1::session::wrap_key::wrap_key";
// The quorum service that guards key management.
inline constexpr std::uint8_t kServiceManageKey = 6;
// The room a wrap asks the HSM to leave for the wrapped key.
inline constexpr std::uint32_t kWrapOutputCapacity = 0x2000;

namespace operations {

// The approvals of one wrap. An approval given for a wrap never outlives a
// failed wrap: `revoke` deletes what was approved.
class WrapApprovals {
 public:
  WrapApprovals(std::shared_ptr<TavrinSession> session, std::optional<core::QuorumApproval> first,
                std::optional<core::QuorumApproval> second)
      : first_(session, kServiceManageKey, std::move(first)), second_(session, kServiceManageKey, std::move(second)) {}

  boost::asio::awaitable<void> revoke();
  // The wrap succeeded: the session's approved key-management token is used
  // up and each approval's token is deleted, the first before the second.
  boost::asio::awaitable<std::expected<void, core::WrapKeyError>> complete();

 private:
  QuorumCleanup first_;
  QuorumCleanup second_;
};

// Approves each given approval on every HSM, the first before the second; a
// refusal gives `Approval` and revokes what was approved before it.
boost::asio::awaitable<std::expected<WrapApprovals, core::WrapKeyError>> approve_wrap(
    std::shared_ptr<TavrinSession> session, std::optional<core::QuorumApproval> first,
    std::optional<core::QuorumApproval> second);

struct WrapKeys {
  HsmKey wrapping;
  HsmKey key;
};
// Both keys must be this provider's keys, the wrapping key checked first.
std::expected<WrapKeys, core::WrapKeyError> provider_keys(const core::Key& wrapping_key, const core::Key& key);

// The key's handle under the availability rule.
boost::asio::awaitable<std::expected<std::uint64_t, core::WrapKeyError>> wrap_handle(
    std::shared_ptr<TavrinSession> session, HsmKey key);

// A lost provider or HSM reads as the device lost; no HSM holding the keys
// as an invalid handle.
core::WrapKeyError from_connection_choice(const GetHsmConnectionError& error);

}  // namespace operations
}  // namespace quillon::provider
