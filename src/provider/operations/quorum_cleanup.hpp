#pragma once
// An approval obtained for one key use must not outlive that use: when the
// operation fails after the approval, the token is cleared from the session
// and deleted on every HSM, so it cannot authorise a later operation.

#include "core/quorum_approval.hpp"
#include "log/log.hpp"
#include "provider/session.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace quillon::provider::operations {

class QuorumCleanup {
 public:
  QuorumCleanup(std::shared_ptr<TavrinSession> session, std::uint8_t service,
                std::optional<core::QuorumApproval> approval)
      : session_(std::move(session)), service_(service), approval_(std::move(approval)) {}

  // The operation failed: forgets and deletes the token. A deletion that
  // fails is logged; the operation's own failure stays its answer.
  boost::asio::awaitable<void> revoke() {
    if (!approval_) co_return;
    std::vector<core::Bytes> tokens{std::move(approval_->token_data)};
    approval_.reset();
    session_->clear_last_approved_token(service_);
    auto deleted = co_await session_->delete_tokens(service_, std::move(tokens));
    if (!deleted) {
      log::error(kSessionTarget, "Failed to delete the quorum token of a failed operation: {}",
                 deleted.error().to_string());
    }
  }

  // The operation succeeded: the session's approved key-use token is used
  // up, and the operation's own token is deleted on every HSM.
  boost::asio::awaitable<std::expected<void, core::DeleteTokensError>> complete() {
    session_->clear_last_approved_token(service_);
    if (!approval_) co_return std::expected<void, core::DeleteTokensError>{};
    std::vector<core::Bytes> tokens{std::move(approval_->token_data)};
    approval_.reset();
    co_return co_await session_->delete_tokens(service_, std::move(tokens));
  }

  // The operation goes on and owns the approval.
  std::optional<core::QuorumApproval> release() { return std::exchange(approval_, std::nullopt); }

 private:
  std::shared_ptr<TavrinSession> session_;
  std::uint8_t service_;
  std::optional<core::QuorumApproval> approval_;
};

}  // namespace quillon::provider::operations
