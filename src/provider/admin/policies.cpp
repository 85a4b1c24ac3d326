// The cluster policies: one policy written on every HSM, and one policy's
// state read from every HSM's policy set.

#include "provider/admin/cluster_wide.hpp"
#include "provider/admin/partition_quorum.hpp"
#include "support/async/asio_alias.hpp"
#include "wire/commands/policy.hpp"

#include <array>

namespace quillon::provider {
namespace {

using core::ClusterPolicy;
using core::ClusterPolicyKind;
using core::GetPolicyError;
using core::Policy;
using core::PolicyState;
using core::SetPolicyError;

// Log target for both the policy writes and the policy reads.
constexpr std::string_view kPoliciesTarget = "quillon_provider::qv1::session::policy";

// How far a policy reaches over the cluster when it is not on every HSM.
enum class PolicyCoverageKind : std::uint8_t { PartiallyCoverage, NoCoverage };
// These cases stay inside this file: get_policy_on_hsm_connection wraps them with
// provider_internal, so callers see an internal provider error and not a type of its own.
inline constexpr auto kPolicyCoverageTable = std::to_array<core::ErrorCase>({
    {"PartiallyCoverage", "policy is only partially existing in cluster", true, false},
    {"NoCoverage", "Policy doesn't exist in cluster", true, false},
});
// Inherits the constructors and brings the enumerators into the class, which allows spellings such
// as PolicyCoverageError::NoCoverage.
class PolicyCoverageError : public core::TableError<PolicyCoverageKind, kPolicyCoverageTable> {
 public:
  using enum PolicyCoverageKind;
  using TableError::TableError;
};

// The switch has no default, so that a compiler can warn when a new Policy is left out. The return
// after it covers a value outside the enumerators, which reads as Undefined.
ClusterPolicyKind cluster_kind(Policy policy) {
  switch (policy) {
    case Policy::ManagementLogging: return ClusterPolicyKind::ManagementLogging;
    case Policy::CryptographyLogging: return ClusterPolicyKind::CryptographyLogging;
    case Policy::MtlsEnforce: return ClusterPolicyKind::MtlsEnforce;
    case Policy::Undefined: return ClusterPolicyKind::Undefined;
  }
  return ClusterPolicyKind::Undefined;
}

// A missing login of either kind reads as AdminNotLoggedIn, since setting a policy is an
// administrator's task. SessionNotAllowed is taken to mean that the connection does not use mTLS.
SetPolicyError map_firmware_error_to_set_policy_error(const wire::FirmwareError& error) {
  using K = wire::FirmwareErrorKind;
  log::error(kPoliciesTarget, "Received FirmwareError {}", error.to_string());
  switch (error.kind()) {
    case K::OfficerNotLoggedIn:
    case K::UserNotLoggedIn: return SetPolicyError(SetPolicyError::AdminNotLoggedIn{});
    case K::SessionNotAllowed: return SetPolicyError(SetPolicyError::NoMtlsConnection{});
    default: return admin::common_firmware_error<SetPolicyError>(error);
  }
}

// Differs from the reading for writes: a missing login becomes the common authentication error,
// and SessionNotAllowed has no meaning of its own and falls through to the shared reading.
GetPolicyError map_firmware_error_to_get_policy_error(const wire::FirmwareError& error) {
  using K = wire::FirmwareErrorKind;
  log::error(kPoliciesTarget, "Received FirmwareError {}", error.to_string());
  if (error.kind() == K::OfficerNotLoggedIn || error.kind() == K::UserNotLoggedIn) {
    return GetPolicyError(core::CommonAuthenticationError(core::CommonAuthenticationError::UserNotLoggedIn{}));
  }
  return admin::common_firmware_error<GetPolicyError>(error);
}

// Writes the setting on one HSM. It knows nothing of the others, so an HSM that accepted the
// policy keeps it even when another one refuses.
asio::awaitable<std::expected<void, SetPolicyError>> set_policy_on_hsm(std::shared_ptr<HsmConnection> connection,
                                                                       wire::policy::PolicySetting policy) {
  using E = SetPolicyError;
  auto handle = co_await admin::management_handle<E>(connection);
  if (!handle) co_return std::unexpected(std::move(handle.error()));
  auto request = wire::policy::set_policy::create_request(*handle, policy);
  if (!request) {
    // An undefined policy is caught while the request is being built, before anything is sent, and
    // gets its own error. Other build failures are internal, as the caller cannot correct them.
    if (request.error().is<wire::policy::CreateSetPolicyRequestError::InvalidPolicyError>()) {
      co_return std::unexpected(E(E::PolicyNotDefined{}));
    }
    co_return std::unexpected(provider_internal<E>(request.error()));
  }
  auto response = co_await admin::send_e2e<E>(connection, std::move(*request));
  if (!response) co_return std::unexpected(std::move(response.error()));
  if (auto checked = wire::policy::set_policy::process_response(*response); !checked) {
    // Mapping the firmware error logs it once under its raw name, and awaiting the refusal logs it
    // again together with the connection.
    auto refusal =
        admin::refused_by_hsm(kPoliciesTarget, connection, map_firmware_error_to_set_policy_error(checked.error()));
    co_return std::unexpected(co_await std::move(refusal));
  }
  log::info(kPoliciesTarget, "Successfully set {} policy to {} on connection {}", policy.policy, policy.enabled,
            connection->to_string());
  co_return std::expected<void, E>{};
}

// Fetches one HSM's complete policy set. The set is not filtered here; picking the wanted policy
// is left to get_policy_on_hsm_connection, which needs all the sets together to judge coverage.
asio::awaitable<std::expected<wire::policy::ListPolicyResponse, GetPolicyError>> list_policy_on_single_hsm(
    std::shared_ptr<HsmConnection> connection) {
  using E = GetPolicyError;
  auto handle = co_await admin::management_handle<E>(connection);
  if (!handle) co_return std::unexpected(std::move(handle.error()));
  log::trace(kPoliciesTarget, "Generating a list policy request packet to send over e2e");
  auto request = wire::policy::list_policy::create_request(*handle);
  if (!request) co_return std::unexpected(provider_internal<E>(request.error()));
  log::trace(kPoliciesTarget, "Sending a list policy request over e2e");
  auto response = co_await admin::send_e2e<E>(connection, std::move(*request));
  if (!response) co_return std::unexpected(std::move(response.error()));
  auto policies = wire::policy::list_policy::process_response(*response);
  if (!policies) {
    auto refusal =
        admin::refused_by_hsm(kPoliciesTarget, connection, map_firmware_error_to_get_policy_error(policies.error()));
    co_return std::unexpected(co_await std::move(refusal));
  }
  log::info(kPoliciesTarget, "Successfully listed policies on connection {}", connection->to_string());
  // Moved out of the result, so the list is handed on without copying its entries.
  co_return std::move(*policies);
}

// The entries of the asked kind over every HSM's set; the kind must appear
// exactly once per HSM asked, counted by entries.
std::expected<std::vector<ClusterPolicy>, GetPolicyError> get_policy_on_hsm_connection(
    Policy policy, const std::vector<wire::policy::ListPolicyResponse>& lists) {
  using E = GetPolicyError;
  // This check runs on answers already received, so asking for an undefined policy still reaches
  // the HSMs, and a failure there is reported ahead of this one.
  if (policy == Policy::Undefined) {
    log::error(kPoliciesTarget, "Can not parse undefined policy to get");
    return std::unexpected(E(E::PolicyNotDefined{}));
  }
  std::vector<ClusterPolicy> entries;
  for (const auto& list : lists) {
    for (const auto& entry : list) {
      if (entry.policy != policy) continue;
      // The on/off flag becomes a state, because the folded result needs a third value,
      // Inconsistent, that a bool cannot hold.
      entries.push_back(ClusterPolicy{cluster_kind(entry.policy), entry.enabled ? PolicyState::On : PolicyState::Off});
    }
  }
  // Tested before the count below so that a policy found nowhere is reported as NoCoverage and not
  // as partial. It also guarantees fold_cluster_policy a first entry to read.
  if (entries.empty()) {
    log::error(kPoliciesTarget, "Policy doesn't exists in cluster");
    return std::unexpected(provider_internal<E>(PolicyCoverageError(PolicyCoverageError::NoCoverage)));
  }
  // With three HSMs, two entries are partial coverage and three pass. Whether their states agree
  // is not decided here.
  if (entries.size() != lists.size()) {
    log::error(kPoliciesTarget, "policy is partialy existing in cluster");
    return std::unexpected(provider_internal<E>(PolicyCoverageError(PolicyCoverageError::PartiallyCoverage)));
  }
  return entries;
}

// Needs at least one entry, because front() supplies the starting state.
ClusterPolicy fold_cluster_policy(Policy policy, const std::vector<ClusterPolicy>& entries) {
  ClusterPolicy folded{cluster_kind(policy), entries.front().state};
  for (const auto& entry : entries) {
    // Inconsistent sticks: for On, Off, On the second entry sets it, and the third differs from it
    // and sets it again. Entries that all say Off leave the state at Off.
    if (entry.state != folded.state) folded.state = PolicyState::Inconsistent;
  }
  return folded;
}

}  // namespace

// Writes one policy on the whole cluster. The checks run from login through the quorum gate to the
// session type, and no HSM receives the setting until all of them have passed.
asio::awaitable<std::expected<void, SetPolicyError>> TavrinSession::set_policy(Policy policy, bool value,
                                                                               core::OptionalApproval approval) {
  using E = SetPolicyError;
  auto self = shared_from_this();
  // Any logged-in user type passes here; whether that user may set policies is left to the HSMs,
  // whose refusal comes back as AdminNotLoggedIn.
  auto user_type = co_await self->last_logged_in_user_type();
  if (!user_type) {
    co_return std::unexpected(E(core::CommonAuthenticationError(core::CommonAuthenticationError::UserNotLoggedIn{})));
  }
  // Without an approval this step queries the HSMs for the M value, and a value of 2 or more stops
  // the operation with Required. A value of 0 or 1 lets it continue.
  auto gate = co_await admin::partition_quorum_gate<E>(self, std::move(approval));
  if (!gate) co_return std::unexpected(std::move(gate.error()));
  // Comes after the gate, so a given approval has already been approved when a read-only session
  // is refused.
  if (self->session_type() == core::SessionType::ReadOnly) co_return std::unexpected(admin::read_only_session<E>());
  log::trace(kPoliciesTarget, "Getting a connection to the HSM");
  // Unlike the quorum listings, every connection failure is an internal provider error here,
  // including the empty list that connection_list turns into HsmDisconnected. Callers therefore do
  // not see a lost device at this step.
  auto connections = co_await admin::connection_list<E>(
      self, [](const GetHsmConnectionError& error) { return provider_internal<E>(error); });
  if (!connections) co_return std::unexpected(std::move(connections.error()));
  const wire::policy::PolicySetting setting{policy, value};
  // The setting is small and is copied into each coroutine, so none of them refers to this frame.
  auto set_on = [setting](std::shared_ptr<HsmConnection> connection) { return set_policy_on_hsm(connection, setting); };
  auto results = co_await admin::on_every_hsm<void, E>(*connections, set_on);
  // An error does not mean that the cluster is unchanged: if the second of three HSMs refuses, the
  // first and third may already hold the new setting, and get_policy would then show Inconsistent.
  if (auto folded = admin::first_error(results); !folded) co_return std::unexpected(std::move(folded.error()));
  // Only a write accepted by every HSM makes the session forget its approved token for this
  // service; a failed one leaves it in place.
  self->clear_last_approved_token(admin::kPartitionDataService);
  co_return std::expected<void, E>{};
}

// Reads the policy sets of all HSMs, then reduces them in three steps: any HSM's failure ends the
// read, the policy must be covered by the cluster, and the states are folded into one.
asio::awaitable<std::expected<ClusterPolicy, GetPolicyError>> TavrinSession::get_policy(Policy policy, bool) {
  using E = GetPolicyError;
  auto self = shared_from_this();
  auto user_type = co_await self->last_logged_in_user_type();
  if (!user_type) {
    co_return std::unexpected(E(core::CommonAuthenticationError(core::CommonAuthenticationError::UserNotLoggedIn{})));
  }
  log::trace(kPoliciesTarget, "Getting connections to the HSM");
  auto connections = co_await admin::connection_list<E>(
      self, [](const GetHsmConnectionError& error) { return provider_internal<E>(error); });
  if (!connections) co_return std::unexpected(std::move(connections.error()));
  // The function itself serves as the body, as it needs nothing besides the connection.
  auto results =
      co_await admin::on_every_hsm<wire::policy::ListPolicyResponse, E>(*connections, list_policy_on_single_hsm);
  // Must precede the loop that unwraps the results, which dereferences each one without a check.
  if (auto folded = admin::first_error(results); !folded) co_return std::unexpected(std::move(folded.error()));
  std::vector<wire::policy::ListPolicyResponse> lists;
  // One list per HSM, including empty ones: the coverage check compares the number of entries with
  // the number of lists, so dropping an empty list would hide a missing policy.
  lists.reserve(results.size());
  for (auto& result : results) lists.push_back(std::move(*result));
  auto entries = get_policy_on_hsm_connection(policy, lists);
  if (!entries) co_return std::unexpected(std::move(entries.error()));
  co_return fold_cluster_policy(policy, *entries);
}

}  // namespace quillon::provider
