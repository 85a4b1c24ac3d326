/*
 * Answers who owns and shares keys, which quorums they need and whether the HSMs agree on it. The
 * work has two stages: get_keys_info_for_connection turns one HSM's replies into one optional view
 * per requested key, and fold_keys_info merges those views key by key across HSMs. Views are
 * matched by position, so the order of the requested keys must be the same for every HSM. Each
 * view starts its counts at 1, merging adds them up, and to_cluster_key_info compares the sums
 * with the number of HSMs asked.
 */
#include "provider/key_information.hpp"

#include "log/log.hpp"
#include "provider/connection_metrics.hpp"
#include "provider/hsm_connection.hpp"
#include "provider/hsm_connection_error.hpp"
#include "provider/join_all.hpp"
#include "provider/key_attributes.hpp"
#include "provider/user_support.hpp"
#include "support/async/asio_alias.hpp"

#include <algorithm>
#include <utility>

namespace quillon::provider {

using core::GetKeyInfoError;
using core::GetKeyInfoErrorCases;
using FirmwareKind = wire::FirmwareErrorKind;

// InvalidObject and KeyNotFound both become NoKeyFound, the one error that
// get_keys_info_for_connection reads as "not on this HSM" instead of failing. Kinds without a case
// of their own keep the firmware error boxed inside an InternalError.
GetKeyInfoError map_firmware_error_to_get_key_info_error(const wire::FirmwareError& error) {
  switch (error.kind()) {
    case FirmwareKind::FunctionFailed:
      return GetKeyInfoError(core::CommonProviderError(core::CommonProviderError::FunctionFailed{}));
    case FirmwareKind::DeviceFailure:
      return GetKeyInfoError(core::CommonDeviceError(core::CommonDeviceError::DeviceError));
    case FirmwareKind::InvalidObject:
    case FirmwareKind::KeyNotFound: return GetKeyInfoError(GetKeyInfoErrorCases::NoKeyFound{});
    default:
      return GetKeyInfoError(
          core::CommonProviderError(core::CommonProviderError::InternalError{core::box_error(error)}));
  }
}

// One id missing from `users` fails the whole conversion with the error the caller passed in, so
// the caller decides whether that means a missing owner or an unknown shared user.
std::expected<std::vector<KeyUserOnCluster>, GetKeyInfoError> convert_user_ids_to_key_user_on_cluster(
    const std::vector<std::uint16_t>& ids, const std::map<std::uint32_t, std::string>& users,
    const GetKeyInfoError& unknown) {
  std::vector<KeyUserOnCluster> converted;
  converted.reserve(ids.size());
  for (auto id : ids) {
    auto it = users.find(id);
    if (it == users.end()) return std::unexpected(unknown);
    converted.push_back(KeyUserOnCluster{it->second, 1});
  }
  return converted;
}

asio::awaitable<std::expected<wire::key_info::GetKeyInfoResponse, GetKeyInfoError>> get_key_info_inner(
    std::shared_ptr<HsmConnection> connection, std::uint32_t session_handle, std::uint64_t key_handle) {
  log::debug(kKeyInfoTarget, "Get Key Info on connection: {}", connection->debug_string());
  log::trace(kKeyInfoTarget, "Generating a get key info request packet to send over e2e");
  auto request = wire::key_info::create_request(session_handle, key_handle);
  if (!request) {
    co_return std::unexpected(GetKeyInfoError(core::CommonProviderError(
        core::CommonProviderError::InternalError{core::box_error(std::move(request).error())})));
  }
  log::trace(kKeyInfoTarget, "Sending get key info request over e2e");
  auto reply = co_await connection->send_to_management_e2e(std::move(*request));
  // A refusal can arrive as a failed send or inside a parsed reply; both end up here so that they
  // are mapped, logged and counted alike. A send error that holds no refusal returns early,
  // without the logging and metrics below.
  std::optional<wire::FirmwareError> refusal;
  if (!reply) {
    refusal = hsm_refusal(reply.error());
    if (!refusal) co_return std::unexpected(map_common_errors<GetKeyInfoError>(std::move(reply).error()));
  } else {
    log::trace(kKeyInfoTarget, "Processing get key info response");
    auto parsed = wire::key_info::process_response(std::move(*reply));
    if (parsed) {
      log::debug(kKeyInfoTarget, "Successfully got get key info response on connection {}", connection->debug_string());
      co_return std::move(*parsed);
    }
    refusal = parsed.error();
  }
  auto mapped = map_firmware_error_to_get_key_info_error(*refusal);
  log::error(kKeyInfoTarget, "Received error on connection {}:{}", connection->debug_string(), mapped.to_string());
  // `mapped` is moved out only after the metrics update has finished with it.
  co_await update_connection_metrics_from_quillon_inner_error(mapped, connection);
  co_return std::unexpected(std::move(mapped));
}

namespace {

using KeyInfoResult = std::expected<wire::key_info::GetKeyInfoResponse, GetKeyInfoError>;
using UsersResult = std::expected<std::vector<wire::user::UserInfo>, core::ListUsersError>;

// The user listing and every key request of one HSM, all in flight together.
asio::awaitable<std::pair<UsersResult, std::vector<KeyInfoResult>>> ask_hsm(std::shared_ptr<HsmConnection> connection,
                                                                            std::uint32_t session_handle,
                                                                            std::vector<KeyInfoRequest> keys) {
  std::vector<asio::awaitable<KeyInfoResult>> asks;
  asks.reserve(keys.size());
  for (const auto& key : keys) {
    log::trace(kKeyInfoTarget, "Get key info for key handle {}", key.handle);
    // Calling the coroutine only creates it; the requests start running when join_all awaits them.
    asks.push_back(get_key_info_inner(connection, session_handle, key.handle));
  }
  // The lambda captures nothing and takes its arguments by value, so the coroutine frame owns them
  // and doesn't depend on the lambda object staying alive.
  auto listing = [](std::shared_ptr<HsmConnection> c, std::uint32_t handle) -> asio::awaitable<UsersResult> {
    co_return co_await list_users_builder::list_users(std::move(c), handle);
  };
  auto executor = co_await asio::this_coro::executor;
  // Started before join_all is awaited, otherwise the listing would wait for all key answers.
  auto users_task = support::create_child_task_on_cluster(executor, listing(connection, session_handle));
  auto answers = co_await join_all(std::move(asks));
  auto users = co_await users_task.join();
  // This is a failure of the task itself, which is thrown. A listing the HSM answered with an
  // error is still a value here and goes back inside the pair.
  if (!users) {
    if (users.error().exception) std::rethrow_exception(users.error().exception);
    throw std::runtime_error("the user listing was stopped");
  }
  co_return std::pair{std::move(*users), std::move(answers)};
}

// Keeps the larger value and, once two HSMs differ, stays inconsistent: 2 and 3 give {3, false},
// and a further 3 gives {3, false} again because the flags are and-ed. A value present on only one
// side also counts as inconsistent.
std::optional<QuorumOnCluster> merge_quorum(std::optional<QuorumOnCluster> a, std::optional<QuorumOnCluster> b) {
  if (!a && !b) return std::nullopt;
  if (!a || !b) return QuorumOnCluster{a ? a->value : b->value, false};
  if (a->value == b->value) return QuorumOnCluster{a->value, a->consistent && b->consistent};
  return QuorumOnCluster{std::max(a->value, b->value), false};
}

// Users are matched by name, since each HSM's ids were resolved through that HSM's own listing.
void merge_users(std::vector<KeyUserOnCluster>& into, std::vector<KeyUserOnCluster> next) {
  for (auto& user : next) {
    auto it = std::ranges::find(into, user.username, &KeyUserOnCluster::username);
    if (it != into.end()) {
      it->count += user.count;
    } else {
      // A newcomer enters with 1 whatever count it carries, so `next` has to be the view of a
      // single HSM, as fold_keys_info passes it.
      into.push_back(KeyUserOnCluster{std::move(user.username), 1});
    }
  }
}

std::optional<core::KeyQuorumValue> to_quorum_value(const std::optional<QuorumOnCluster>& quorum,
                                                    std::string_view which) {
  if (!quorum) return std::nullopt;
  if (!quorum->consistent) {
    log::warn(kKeyInfoTarget, "{} key quorum value is inconsistent. Maximum value found: {}", which, quorum->value);
  }
  return core::KeyQuorumValue{quorum->value, quorum->consistent};
}

}  // namespace

asio::awaitable<std::expected<std::vector<std::optional<KeyOnCluster>>, GetKeyInfoError>> get_keys_info_for_connection(
    std::shared_ptr<HsmConnection> connection, std::vector<KeyInfoRequest> keys) {
  auto session = co_await connection->get_hsm_management_session_handle();
  if (!session) co_return std::unexpected(map_common_errors<GetKeyInfoError>(std::move(session).error()));
  // `keys` is copied into the call because the loop below still needs it; answers[i] must belong
  // to keys[i].
  auto [users, answers] = co_await ask_hsm(connection, *session, keys);
  if (!users) {
    co_return std::unexpected(users.error().visit([](auto& c) { return GetKeyInfoError(c.error); }));
  }
  std::map<std::uint32_t, std::string> names;
  for (const auto& user : *users) names.insert_or_assign(user.user_id, user.username.to_string());

  std::vector<std::optional<KeyOnCluster>> views;
  views.reserve(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    auto& answer = answers[i];
    if (!answer) {
      // An absent key keeps its slot as an empty view so later positions don't shift. Any other
      // error gives up this HSM's whole result.
      if (answer.error().is<GetKeyInfoErrorCases::NoKeyFound>()) {
        views.emplace_back(std::nullopt);
        continue;
      }
      co_return std::unexpected(std::move(answer).error());
    }
    auto owners = convert_user_ids_to_key_user_on_cluster({answer->first_user_id}, names,
                                                          GetKeyInfoError(GetKeyInfoErrorCases::NoKeyOwnerFound{}));
    if (!owners) co_return std::unexpected(std::move(owners).error());
    auto shared = convert_user_ids_to_key_user_on_cluster(answer->other_user_ids, names,
                                                          GetKeyInfoError(GetKeyInfoErrorCases::SharedUserUnknown{}));
    if (!shared) co_return std::unexpected(std::move(shared).error());
    KeyOnCluster view;
    view.owners = std::move(*owners);
    view.shared_users = std::move(*shared);
    // A value repeated within one reply is still recorded once with 1, so counts mean HSMs, not
    // occurrences.
    for (auto value : answer->u32_values) view.values.insert_or_assign(value, 1);
    view.manage_key_quorum = QuorumOnCluster{answer->low_nibble, true};
    view.use_key_quorum = QuorumOnCluster{answer->last_byte, true};
    // Persistence is taken from the request, not from the HSM's reply.
    view.persistent = keys[i].persistent;
    views.emplace_back(std::move(view));
  }
  co_return views;
}

std::optional<KeyOnCluster> merge_keys(std::optional<KeyOnCluster> accumulated, std::optional<KeyOnCluster> next) {
  // An HSM without the key adds nothing to the counts; its absence shows later, when they fall
  // short of the number asked.
  if (!accumulated) return next;
  if (!next) return accumulated;
  // A value not seen before starts from zero, so it ends up with just the count from `next`.
  for (auto [value, count] : next->values) accumulated->values[value] += count;
  merge_users(accumulated->owners, std::move(next->owners));
  merge_users(accumulated->shared_users, std::move(next->shared_users));
  accumulated->hsm_count += next->hsm_count;
  accumulated->manage_key_quorum = merge_quorum(accumulated->manage_key_quorum, next->manage_key_quorum);
  accumulated->use_key_quorum = merge_quorum(accumulated->use_key_quorum, next->use_key_quorum);
  return accumulated;
}

std::expected<core::ClusterKeyInfo, GetKeyInfoError> to_cluster_key_info(std::optional<KeyOnCluster> folded,
                                                                         std::uint64_t hsms_asked) {
  if (!folded) return std::unexpected(GetKeyInfoError(GetKeyInfoErrorCases::NoKeyFound{}));
  const bool persistent = folded->persistent;
  // With 3 HSMs asked, a persistent key's user counted on 2 is marked partial, and one counted on
  // 3 is not. For a key that isn't persistent nothing is marked, however few HSMs hold it.
  auto partial = [&](std::uint64_t count) { return persistent && count != hsms_asked; };
  core::ClusterKeyInfo info;
  for (auto [value, count] : folded->values) info.entries.emplace_back(value, partial(count));
  for (auto& user : folded->owners) info.owners.push_back(core::KeyUser{std::move(user.username), partial(user.count)});
  for (auto& user : folded->shared_users) {
    info.shared_users.push_back(core::KeyUser{std::move(user.username), partial(user.count)});
  }
  info.manage_key_quorum_value = to_quorum_value(folded->manage_key_quorum, "Manage");
  info.use_key_quorum_value = to_quorum_value(folded->use_key_quorum, "Use");
  // Left at its default for a key that isn't persistent.
  if (persistent) info.on_every_hsm = folded->hsm_count == hsms_asked;
  return info;
}

// Every inner vector needs at least `key_count` entries, as they are indexed unchecked. A key that
// no HSM holds, or an empty `per_hsm`, yields NoKeyFound and fails the whole batch, dropping
// records already built.
std::expected<std::vector<core::ClusterKeyInfo>, GetKeyInfoError> fold_keys_info(
    std::vector<std::vector<std::optional<KeyOnCluster>>> per_hsm, std::size_t key_count) {
  std::vector<core::ClusterKeyInfo> records;
  records.reserve(key_count);
  for (std::size_t key = 0; key < key_count; ++key) {
    std::optional<KeyOnCluster> folded;
    for (auto& views : per_hsm) folded = merge_keys(std::move(folded), std::move(views[key]));
    auto record = to_cluster_key_info(std::move(folded), per_hsm.size());
    if (!record) return std::unexpected(std::move(record).error());
    records.push_back(std::move(*record));
  }
  return records;
}

}  // namespace quillon::provider
