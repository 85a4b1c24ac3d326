#pragma once
// The quorum gate of the cluster-level writes (policies, trust anchors): a
// given approval is approved on every HSM; without one, the cluster's M
// value of the partition-data service must be 0 or 1.

#include "provider/admin/cluster_wide.hpp"
#include "provider/user_admin_steps.hpp"
#include "wire/encoders/quorum.hpp"

namespace quillon::provider::admin {

inline constexpr auto kPartitionDataService = static_cast<std::uint8_t>(wire::Service::SERVICE_SET_PARTITION_DATA);

template <class E>
boost::asio::awaitable<std::expected<void, E>> partition_quorum_gate(std::shared_ptr<TavrinSession> session,
                                                                     core::OptionalApproval approval) {
  using A = core::ApproveQuorumTokenError;
  if (approval) {
    auto approved = co_await session->approve_quorum_token(std::move(*approval));
    if (!approved) co_return std::unexpected(E(std::move(approved.error())));
    co_return std::expected<void, E>{};
  }
  auto m_value = co_await session->get_quorum_m_value(kPartitionDataService);
  if (!m_value) co_return std::unexpected(user_admin::from_quorum_value_error<E>(m_value.error()));
  if (*m_value >= 2) co_return std::unexpected(E(A(A::Required{})));
  co_return std::expected<void, E>{};
}

}  // namespace quillon::provider::admin
