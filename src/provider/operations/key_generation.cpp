#include "provider/operations/key_generation.hpp"

#include "log/log.hpp"
#include "provider/connection_metrics.hpp"
#include "provider/dispatch_retry.hpp"
#include "provider/hsm_connection.hpp"
#include "provider/join_all.hpp"
#include "provider/keys/hsm_key.hpp"
#include "provider/keys/key_availability.hpp"
#include "provider/keys/key_creation.hpp"
#include "provider/keys/key_deletion.hpp"
#include "provider/keys/key_replication.hpp"
#include "provider/keys/key_share_users.hpp"
#include "provider/keys/left_keys.hpp"
#include "provider/keys/masked_object.hpp"
#include "provider/operations/key_generation_errors.hpp"
#include "provider/session.hpp"
#include "provider/user_support.hpp"
#include "support/async/process_exit.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace quillon::provider {

namespace {

using core::GenerateKeyPairError;
using wire::key_pair_generation::CreateGenerateKeyPairRequestError;

// Creations of a call's pair, the first included: one whose handle another
// key held on some HSM is removed and made again, at most this often, since
// an HSM that was away numbers on from where it left. A clash that moves the
// creating HSM (one found behind, the others rejoined at a second clash in a
// row) needs the attempt after it on the HSM it gave, and the cluster's
// processes move at their own moments as an HSM becomes whole: the attempt
// made where the other keys are after clashes in a row can meet the keys of
// those that have come back meanwhile, so one more follows it: five.
constexpr int kKeyPairAttempts = 5;
static_assert(kClashesBeforeTheAttemptWhereTheyAre == kKeyPairAttempts - 2,
              "an attempt follows the one made where the other keys are");

// What every attempt builds its request from; copied per attempt.
struct KeyPairRequestParts {
  core::KeyType key_type = core::KeyType::Rsa;
  TemplateLists public_template;
  TemplateLists private_template;
};

std::expected<wire::HsmRequest, CreateGenerateKeyPairRequestError> create_generate_key_pair_request_from_builder(
    KeyPairRequestParts parts, std::uint32_t session_handle, wire::ShareUserIds share_users) {
  return wire::key_pair_generation::create_generate_key_pair_request(
      session_handle, parts.key_type, std::move(parts.public_template.attributes),
      std::move(parts.public_template.sub_templates), std::move(parts.private_template.attributes),
      std::move(parts.private_template.sub_templates), std::move(share_users));
}

// Whether the pair's private key is made a token key, and carries no `Id` of
// the caller's: it is then marked with its call's attempt (creation_attempts.hpp).
bool marks_private_key(const KeyPairRequestParts& parts) {
  bool token = false;
  for (const auto& attribute : parts.private_template.attributes) {
    if (attribute.kind() == core::AttributeKind::Id) return false;
    if (const auto* value = attribute.get<core::AttributeKind::Token>()) token = *value;
  }
  return token;
}

asio::awaitable<std::expected<wire::HsmRequest, GenerateKeyPairError>> create_generate_key_pair_request_for_connection(
    std::weak_ptr<TavrinSession> session, std::shared_ptr<HsmConnection> connection, KeyPairRequestParts parts,
    core::ShareUsers share_users) {
  auto ids = co_await share_user_ids_for_connection(std::move(session), connection, std::move(share_users));
  if (!ids) co_return std::unexpected(std::move(ids.error()).to<GenerateKeyPairError>());
  auto session_handle = co_await connection->get_hsm_cryptographic_session_handle();
  if (!session_handle) co_return std::unexpected(map_common_errors<GenerateKeyPairError>(session_handle.error()));
  auto request = create_generate_key_pair_request_from_builder(std::move(parts), *session_handle, std::move(*ids));
  if (!request) {
    co_return std::unexpected(
        map_create_generate_key_pair_request_error_to_generate_key_pair_error(std::move(request.error())));
  }
  co_return std::move(*request);
}

// A new key's object, with its masked copy unless it is a session key; the
// HSM's answer told to `pace`.
asio::awaitable<std::expected<HsmKey, HsmKeyBuilderError>> create_hsm_key(std::shared_ptr<HsmConnection> connection,
                                                                          std::uint32_t session_handle,
                                                                          std::uint64_t handle,
                                                                          std::shared_ptr<KeyHost> host) {
  HsmKeyBuilder builder;
  builder.key_handle = handle;
  builder.hsm_connection(connection);
  if (!is_ephemeral_handle(handle)) {
    const PaceTimer timer;
    auto masked = co_await MaskedObjectExtractor::extract_masked_key_object(connection, session_handle, handle);
    if (masked) {
      if (host) timer.answered(host->key_registry().creation_pace, connection->hsm_info());
      builder.cloning_object = std::move(*masked);
    } else {
      // A read the stop cut off is no fault of the HSM's: told at DEBUG.
      const asio::any_io_executor executor = co_await asio::this_coro::executor;
      const bool stopped = support::caused_by_stop(masked.error(), executor);
      log::log(stopped ? log::Level::Debug : log::Level::Warn, kKeyPairGenerationTarget,
               "CC000: Cannot retrieve cloning object for new key {} due to: {}", handle, masked.error().to_string());
    }
  }
  co_return co_await HsmKeyBuilder::build(std::move(builder));
}

asio::awaitable<void> discard_pair(std::shared_ptr<HsmConnection> connection, std::uint64_t private_handle,
                                   std::uint64_t public_handle, std::weak_ptr<KeyHost> host) {
  std::vector<asio::awaitable<Discarded>> deletions;
  deletions.push_back(discard_created_key(CreatedKey{private_handle, connection}, host));
  deletions.push_back(discard_created_key(CreatedKey{public_handle, connection}, host));
  co_await join_all(std::move(deletions));
}

// The deletion reaches the holders it can; the others, and those it lost on
// its way, are named and the key removed there once they can be reached
// again. A failure on holders it still reaches names them.
asio::awaitable<void> clean_up_key(std::shared_ptr<KeySession> session, HsmKey key,
                                   std::vector<std::shared_ptr<HsmConnection>> holders) {
  const std::string description = key.debug_string();
  const std::size_t held = holders.size();
  auto unreached = co_await unreached_holders(session, holders);
  if (unreached.size() < held || held == 0) {
    auto deleted = co_await remove_unclaimed_key(session, key);
    if (!deleted && key.ephemeral() != nullptr) {
      // A session key goes with its session: nobody is to delete it by hand.
      log::debug(kKeyPairGenerationTarget, "Session key {} was not deleted ({}): it goes with its session",
                 handle_with_hex(key.handle()), deleted.error().to_string());
    } else if (!deleted) {
      std::erase_if(holders,
                    [&](const auto& holder) { return std::ranges::find(unreached, holder) != unreached.end(); });
      auto lost = co_await unreached_holders(session, holders);
      // None recorded: the deletion asked every usable HSM.
      std::string named = held == 0 ? "the usable HSMs" : "";
      for (const auto& holder : holders) {
        if (std::ranges::find(lost, holder) != lost.end()) continue;
        named += (named.empty() ? "" : ", ") + holder->to_string();
      }
      if (!named.empty()) {
        // A deletion the stop made fail is no fault of an HSM's: told at DEBUG.
        const asio::any_io_executor executor = co_await asio::this_coro::executor;
        const bool stopped = support::caused_by_stop(deleted.error(), executor);
        log::log(stopped ? log::Level::Debug : log::Level::Error, kKeyPairGenerationTarget,
                 "UX000: Unable to delete key({}) held on {} because of {}. Please delete it by hand on those HSMs "
                 "alone (on the others its handle may name a live key).",
                 description, named, deleted.error().to_string());
      }
      unreached.insert(unreached.end(), lost.begin(), lost.end());
    }
  }
  co_await leave_for_later(std::move(session), std::move(key), std::move(unreached));
}

// Both keys on two HSMs or more (a session key always is); otherwise both
// are deleted and the creation fails.
asio::awaitable<std::expected<void, GenerateKeyPairError>> check_synchronize_key_pair_result(
    std::shared_ptr<KeySession> session, HsmKey private_key, HsmKey public_key,
    std::vector<std::shared_ptr<HsmConnection>> private_holders,
    std::vector<std::shared_ptr<HsmConnection>> public_holders) {
  if (is_key_availability_met(private_key) && is_key_availability_met(public_key))
    co_return std::expected<void, GenerateKeyPairError>{};
  std::string description = fmt::format("PrivateKey: {}, PublicKey: {}", private_key.handle(), public_key.handle());
  // Copies the stop cut off are no fault of the HSMs': told at DEBUG.
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  const bool stopped =
      support::caused_by_stop(KeyAvailabilityShortfall{description, kMinimumKeyAvailability}, executor);
  log::log(stopped ? log::Level::Debug : log::Level::Error, kKeyPairGenerationTarget,
           "KS000: Unable to synchronize key pair to cluster during creation, deleting key pair.");
  std::vector<asio::awaitable<void>> deletions;
  deletions.push_back(clean_up_key(session, std::move(private_key), std::move(private_holders)));
  deletions.push_back(clean_up_key(session, std::move(public_key), std::move(public_holders)));
  co_await join_all(std::move(deletions));
  co_return std::unexpected(GenerateKeyPairError(core::KeyCreationError(
      core::KeyCreationError::KeyAvailabilityNotMet{std::move(description), kMinimumKeyAvailability})));
}

asio::awaitable<std::expected<core::KeyPair, GenerateKeyPairError>> refused_pair(GenerateKeyPairError error) {
  co_return std::unexpected(std::move(error));
}

GenerateKeyPairError incomplete_key_pair_template(const AttributeSetValidationError& error) {
  log::error(kKeyPairBuilderTarget, "{}", error.to_string());
  return GenerateKeyPairError(core::CommonAttributeError(core::CommonAttributeError::IncompleteTemplate{}));
}

// The builder's state, owned by the generating operation.
struct KeyPairGeneration {
  std::weak_ptr<TavrinSession> session;
  core::KeyType key_type;
  KeyTemplate private_template;
  KeyTemplate public_template;
  core::ShareUsers share_users;
};

// Whether the link the pair was made over was lost before the pair reached
// the cluster (its masked copy or its copies cut off), the stop aside: the
// pair is then made again elsewhere.
asio::awaitable<bool> lost_on_its_way(std::shared_ptr<HsmConnection> connection, std::uint64_t made_over) {
  if (connection->healthy_now() && connection->live_serial() == made_over) co_return false;
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  co_return !support::caused_by_stop(KeyNotDeleted{"the HSM's link was lost"}, executor);
}

// A pair whose HSM's link was lost before it reached the cluster: each token
// key of it is deleted where its copies landed and left, on its own HSM, to
// be removed once that can be reached again; a session key went with its
// link's session. The HSM is left out of the call's later attempts.
using CutOffKeys = std::vector<std::pair<std::uint64_t, const ReplicationOutcome*>>;
asio::awaitable<void> leave_cut_off_pair(std::weak_ptr<KeyHost> host, std::shared_ptr<HsmConnection> origin,
                                         CutOffKeys keys, CreationAttempts& attempts) {
  attempts.cut_off_made(origin);
  const auto marker = attempts.current_marker();
  std::vector<asio::awaitable<Discarded>> leaving;
  for (const auto& [handle, outcome] : keys) {
    if (is_ephemeral_handle(handle)) continue;
    log::warn(kKeyPairGenerationTarget,
              "Key {} made on HSM {} did not reach the other HSMs: the link to it was lost. The key pair is made on "
              "another HSM, and the key is removed from {} once it can be reached",
              handle_with_hex(handle), origin->to_string(), origin->to_string());
    if (outcome != nullptr) {
      for (const auto& holder : outcome->holders) {
        if (holder->hsm_info() != origin->hsm_info()) {
          leaving.push_back(discard_created_key(CreatedKey{handle, holder}, host, outcome->hash));
        }
      }
    }
    std::optional<KeyHash> hash;
    if (outcome != nullptr) hash = outcome->hash;
    LeftKey left{handle, origin, std::move(hash), marker};
    co_await remove_when_reached(host, std::move(left));
  }
  co_await join_all(std::move(leaving));
}

asio::awaitable<std::expected<core::KeyPair, GenerateKeyPairError>> make_key_pair(
    KeyPairGeneration generation, std::shared_ptr<CreationAttempts> attempts) {
  auto session = generation.session.lock();
  if (!session) {
    co_return std::unexpected(
        GenerateKeyPairError(core::CommonSessionError(core::CommonSessionError::SessionHandleInvalid)));
  }
  if (session->session_type() == core::SessionType::ReadOnly) {
    co_return std::unexpected(
        GenerateKeyPairError(core::CommonSessionError(core::CommonSessionError::SessionReadOnly)));
  }
  auto key_session = session->key_session();
  auto host = key_session->provider_connection_arc();
  if (!host)
    co_return std::unexpected(GenerateKeyPairError(core::CommonDeviceError(core::CommonDeviceError::Disconnected)));
  const KeySettings settings = (*host)->key_registry().settings;
  auto turn = co_await take_creation_turn((*host)->key_registry());
  const std::weak_ptr<KeyHost> weak_host = *host;
  host->reset();

  KeyPairRequestParts parts{generation.key_type, to_lists(std::move(generation.public_template)),
                            to_lists(std::move(generation.private_template))};
  const bool marked = marks_private_key(parts);
  auto build = [weak = generation.session, parts = std::move(parts), users = std::move(generation.share_users),
                attempts, marked](std::shared_ptr<HsmConnection> connection) {
    KeyPairRequestParts attempt_parts = parts;
    if (marked) {
      attempt_parts.private_template.attributes.push_back(core::Attribute::Id(attempts->next_marker().bytes()));
    }
    return create_generate_key_pair_request_for_connection(weak, std::move(connection), std::move(attempt_parts),
                                                           users);
  };
  // Pairs made again after a clash count as attempts; those made again
  // after a cut-off do not, each leaving an HSM out.
  for (int attempt = 1;;) {
    auto choose = [key_session, attempts] { return creating_connection(key_session, attempts); };
    auto sent = co_await send_to_any_connection<GenerateKeyPairError>(
        RequestKind::CreatesObject, dispatch::retry_strategy_of(session), std::move(choose), build,
        std::chrono::nanoseconds(kKeyPairGenerationTimeout), attempts);
    if (!sent) co_return std::unexpected(std::move(sent.error()));
    auto [reply, connection] = std::move(*sent);
    auto handles = wire::key_pair_generation::process_generate_key_pair_response(std::move(reply));
    if (!handles) {
      auto mapped = map_firmware_error_to_generate_key_pair_error(handles.error());
      co_await update_connection_metrics_from_quillon_inner_error(mapped, connection);
      co_return std::unexpected(std::move(mapped));
    }
    const auto [private_handle, public_handle] = *handles;
    log::info(kKeyPairGenerationTarget, "Keypair created on the HSM. with handle: {}, and {}",
              handle_with_hex(public_handle), handle_with_hex(private_handle));
    const std::uint64_t made_over = connection->live_serial();

    auto session_handle = co_await connection->get_hsm_cryptographic_session_handle();
    if (!session_handle) {
      const bool lost = co_await lost_on_its_way(connection, made_over);
      if (lost) {
        CutOffKeys keys;
        keys.emplace_back(private_handle, nullptr);
        keys.emplace_back(public_handle, nullptr);
        co_await leave_cut_off_pair(weak_host, connection, std::move(keys), *attempts);
        continue;
      }
      co_await discard_pair(connection, private_handle, public_handle, weak_host);
      co_return std::unexpected(map_common_errors<GenerateKeyPairError>(session_handle.error()));
    }
    std::vector<asio::awaitable<std::expected<HsmKey, HsmKeyBuilderError>>> builds;
    builds.push_back(create_hsm_key(connection, *session_handle, private_handle, weak_host.lock()));
    builds.push_back(create_hsm_key(connection, *session_handle, public_handle, weak_host.lock()));
    auto built = co_await join_all(std::move(builds));
    auto& private_key = built[0];
    auto& public_key = built[1];
    if (!public_key || !private_key) {
      const bool lost = co_await lost_on_its_way(connection, made_over);
      if (lost) {
        CutOffKeys keys;
        keys.emplace_back(private_handle, nullptr);
        keys.emplace_back(public_handle, nullptr);
        co_await leave_cut_off_pair(weak_host, connection, std::move(keys), *attempts);
        continue;
      }
      auto error = !public_key ? std::move(public_key.error()) : std::move(private_key.error());
      co_await discard_pair(connection, private_handle, public_handle, weak_host);
      co_return std::unexpected(
          GenerateKeyPairError(GenerateKeyPairError::Internal{core::box_error(std::move(error))}));
    }

    ProviderKeySynchronizer synchronizer(key_session);
    auto [public_outcome, private_outcome] =
        co_await synchronizer.try_synchronize_key_pair_to_cluster(*public_key, *private_key, connection);
    std::vector<const ReplicationOutcome*> outcomes{&private_outcome, &public_outcome};
    co_await note_creation_outcome(key_session, connection->hsm_info(), private_handle, std::move(outcomes));
    if (private_outcome.handle_taken() || public_outcome.handle_taken()) {
      std::vector<link::HsmInfo> others;
      for (const auto* outcome : {&private_outcome, &public_outcome}) {
        for (const auto& other : outcome->other_keys) {
          if (std::find(others.begin(), others.end(), other->hsm_info()) == others.end())
            others.push_back(other->hsm_info());
        }
      }
      attempts->clashed(connection->hsm_info(), std::move(others));
      // The pair goes as a whole: each key from the HSMs that hold it.
      std::vector<asio::awaitable<Discarded>> deletions;
      deletions.push_back(discard_replicated_key(private_handle, connection, private_outcome, weak_host));
      deletions.push_back(discard_replicated_key(public_handle, connection, public_outcome, weak_host));
      auto removed = co_await join_all(std::move(deletions));
      // A session key that stays goes with its session and holds no number
      // a pair made again needs: the token keys' fate decides.
      Discarded pair_discarded = Discarded::Removed;
      if (!is_ephemeral_handle(private_handle)) pair_discarded = std::max(pair_discarded, removed[0]);
      if (!is_ephemeral_handle(public_handle)) pair_discarded = std::max(pair_discarded, removed[1]);
      if (auto keeper = weak_host.lock()) co_await mend_after_clash(std::move(keeper));
      const bool private_taken = private_outcome.handle_taken();
      auto taken = handle_taken_error(private_taken ? private_handle : public_handle, *connection,
                                      private_taken ? private_outcome : public_outcome);
      // A pair whose own HSM went as it was being removed is, for the call,
      // a creation that HSM's going cut off: what stays of it there is
      // removed once it is back, and the pair is made on another HSM.
      bool lost = false;
      if (pair_discarded == Discarded::LeftUntilReached) lost = co_await lost_on_its_way(connection, made_over);
      if (lost) {
        attempts->cut_off_made(connection);
        log::info(kKeyPairGenerationTarget,
                  "{}; the link to HSM {} was lost as the pair was removed: making a new "
                  "key pair on another HSM",
                  taken.to_string(), connection->to_string());
        continue;
      }
      // Removed everywhere it was, the pair is no more: another is made in
      // its place, a creation of its own, on the creating choice as the clash
      // left it (the HSM ahead in numbering, or the same one, whose
      // numbering has gone past the handle).
      if (pair_discarded == Discarded::Removed && attempt < kKeyPairAttempts) {
        log::info(kKeyPairGenerationTarget, "{}; making a new key pair in its place (attempt {} of {})",
                  taken.to_string(), attempt + 1, kKeyPairAttempts);
        ++attempt;
        continue;
      }
      turn.unlock();
      co_return std::unexpected(GenerateKeyPairError(std::move(taken)));
    }
    if (!is_key_availability_met(*private_key)) {
      const bool lost = co_await lost_on_its_way(connection, made_over);
      if (lost) {
        CutOffKeys keys;
        keys.emplace_back(private_handle, &private_outcome);
        keys.emplace_back(public_handle, &public_outcome);
        co_await leave_cut_off_pair(weak_host, connection, std::move(keys), *attempts);
        continue;
      }
    }
    turn.unlock();
    if (must_reach_two_hsms(settings, private_outcome) || must_reach_two_hsms(settings, public_outcome)) {
      auto checked = co_await check_synchronize_key_pair_result(key_session, *private_key, *public_key,
                                                                made_key_holders(connection, private_outcome),
                                                                made_key_holders(connection, public_outcome));
      if (!checked) co_return std::unexpected(std::move(checked.error()));
    }
    co_await start_copies_beside(key_session, private_outcome);
    co_await start_copies_beside(key_session, public_outcome);
    co_return core::KeyPair{std::make_unique<HsmKey>(std::move(*public_key)),
                            std::make_unique<HsmKey>(std::move(*private_key))};
  }
}

// Every attempt of the call, those its link cut off included: whatever the
// call comes to, what its cut-off attempts may have made is removed once
// their HSMs can be reached again.
asio::awaitable<std::expected<core::KeyPair, GenerateKeyPairError>> generate_key_pair_inner(
    KeyPairGeneration generation) {
  std::weak_ptr<KeyHost> host;
  if (auto session = generation.session.lock()) {
    if (auto arc = session->key_session()->provider_connection_arc()) host = *arc;
  }
  auto attempts = std::make_shared<CreationAttempts>();
  auto pair = co_await make_key_pair(std::move(generation), attempts);
  co_await leave_cut_off_attempts(std::move(host), *attempts);
  co_return pair;
}

asio::awaitable<std::expected<wire::ShareUserIds, ShareUsersFailure>> user_ids_on(
    std::shared_ptr<TavrinSession> session, std::shared_ptr<HsmConnection> connection, std::vector<std::string> names) {
  using Failure = ShareUsersFailure;
  auto from_listing = [](const core::ListUsersError& error) -> Failure {
    if (const auto* device = error.get_if<core::ListUsersError::Device>()) return device->error;
    return error.get_if<core::ListUsersError::Provider>()->error;
  };
  auto internal = [](GenerateKeyShareUsersError error) -> Failure {
    return core::CommonProviderError(core::CommonProviderError::InternalError{core::box_error(std::move(error))});
  };
  auto cluster_users = co_await session->list_users();
  if (!cluster_users) co_return std::unexpected(from_listing(cluster_users.error()));
  if (auto checked = check_crypto_users_exist_on_all_connections(std::move(*cluster_users), names); !checked) {
    co_return std::unexpected(internal(std::move(checked.error())));
  }
  auto management = co_await connection->get_hsm_management_session_handle();
  if (!management) co_return std::unexpected(map_common_errors<Failure>(management.error()));
  auto records = co_await list_users_builder::list_users(connection, *management);
  if (!records) co_return std::unexpected(from_listing(records.error()));
  auto ids = get_user_ids_for_crypto_users(std::move(*records), std::move(names));
  if (!ids) co_return std::unexpected(internal(std::move(ids.error())));
  co_return std::move(*ids);
}

}  // namespace

TemplateLists to_lists(KeyTemplate key_template) {
  TemplateLists lists;
  for (const auto& [kind, attribute] : key_template.attributes) lists.attributes.push_back(attribute);
  for (const auto& [kind, store] : key_template.sub_templates) {
    auto& entries = lists.sub_templates[kind];
    for (const auto& [inner_kind, attribute] : store) entries.push_back(attribute);
  }
  return lists;
}

asio::awaitable<std::expected<wire::ShareUserIds, ShareUsersFailure>> share_user_ids_for_connection(
    std::weak_ptr<TavrinSession> session, std::shared_ptr<HsmConnection> connection, core::ShareUsers share_users) {
  if (!share_users) co_return wire::ShareUserIds{};
  auto live = session.lock();
  if (!live)
    co_return std::unexpected(
        ShareUsersFailure(core::CommonSessionError(core::CommonSessionError::SessionHandleInvalid)));
  co_return co_await user_ids_on(std::move(live), std::move(connection), std::move(*share_users));
}

// ---------------------------------------------------------------------------

std::unique_ptr<ProviderKeyPairBuilder> ProviderKeyPairBuilder::new_rsa(std::weak_ptr<TavrinSession> session,
                                                                        core::ShareUsers share_users) {
  return std::unique_ptr<ProviderKeyPairBuilder>(
      new ProviderKeyPairBuilder(std::move(session), core::KeyType::Rsa, OperationMode::GenerateRsaPrivateKey,
                                 OperationMode::GenerateRsaPublicKey, std::move(share_users)));
}

std::unique_ptr<ProviderKeyPairBuilder> ProviderKeyPairBuilder::new_ec(std::weak_ptr<TavrinSession> session,
                                                                       core::ShareUsers share_users) {
  return std::unique_ptr<ProviderKeyPairBuilder>(
      new ProviderKeyPairBuilder(std::move(session), core::KeyType::Ec, OperationMode::GenerateEcPrivateKey,
                                 OperationMode::GenerateEcPublicKey, std::move(share_users)));
}

std::string ProviderKeyPairBuilder::debug_string() const {
  std::string users = "None";
  if (share_users_) users = "Some(" + core::debug_value(*share_users_) + ")";
  return fmt::format(
      "ProviderKeyPairBuilder {{ provider_session: (Weak), key_type: {}, private_attributes_template: {}, "
      "public_attributes_template: {}, share_users: {} }}",
      key_type_, private_attributes_template_.builder().debug_string(),
      public_attributes_template_.builder().debug_string(), users);
}

std::expected<void, core::AddAttributeError> ProviderKeyPairBuilder::ensure_attribute_defaults_for_key_pair_gen() {
  using core::Attribute;
  auto& priv = private_attributes_template_;
  auto& pub = public_attributes_template_;
  const std::pair<KeyPairTemplate*, Attribute> defaults[] = {
      {&priv, Attribute::KeyType(key_type_)}, {&priv, Attribute::ObjectClass(core::ObjectClass::PrivateKey)},
      {&pub, Attribute::KeyType(key_type_)},  {&pub, Attribute::ObjectClass(core::ObjectClass::PublicKey)},
      {&priv, Attribute::Token(false)},       {&pub, Attribute::Token(false)},
      {&priv, Attribute::Derive(false)},      {&pub, Attribute::Derive(false)},
  };
  for (const auto& [target, attribute] : defaults) {
    if (auto added = target->add_attribute_if_not_set(attribute); !added) return added;
  }
  return {};
}

core::AsyncResult<core::KeyPair, GenerateKeyPairError> ProviderKeyPairBuilder::generate() && {
  // Checked before anything is taken from the builder, so a refusal sends
  // nothing.
  std::optional<GenerateKeyPairError> refused;
  if (auto valid = private_attributes_template_.builder().validate_attribute_set(); !valid) {
    refused = incomplete_key_pair_template(valid.error());
  } else if (auto valid_public = public_attributes_template_.builder().validate_attribute_set(); !valid_public) {
    refused = incomplete_key_pair_template(valid_public.error());
  } else if (auto defaults = ensure_attribute_defaults_for_key_pair_gen(); !defaults) {
    refused = GenerateKeyPairError(GenerateKeyPairError::Internal{core::box_error(std::move(defaults.error()))});
  }
  KeyPairGeneration generation{std::move(provider_session_), key_type_,
                               private_attributes_template_.builder().take_template(),
                               public_attributes_template_.builder().take_template(), std::move(share_users_)};
  return refused ? refused_pair(std::move(*refused)) : generate_key_pair_inner(std::move(generation));
}

// ---------------------------------------------------------------------------

GenerateKeyPairError map_create_generate_key_pair_request_error_to_generate_key_pair_error(
    CreateGenerateKeyPairRequestError error) {
  using R = CreateGenerateKeyPairRequestError;
  using A = core::CommonAttributeError;
  if (auto* c = error.get_if<R::InvalidAttribute>()) {
    log::error(kKeyPairGenerationTarget, "{}", c->inner().debug_string());
    return GenerateKeyPairError(A(A::InvalidAttribute{c->attribute}));
  }
  if (auto* c = error.get_if<R::InvalidSubTemplate>()) {
    log::error(kKeyPairGenerationTarget, "{}", c->inner().debug_string());
    return GenerateKeyPairError(A(A::InvalidSubTemplate{c->kind}));
  }
  return GenerateKeyPairError(GenerateKeyPairError::Internal{core::box_error(std::move(error))});
}

GenerateKeyPairError map_firmware_error_to_generate_key_pair_error(const wire::FirmwareError& error) {
  log::error(kKeyPairGenerationTarget, "{}", error.to_string());
  if (error.kind() == wire::FirmwareErrorKind::FunctionFailed) {
    return GenerateKeyPairError(core::CommonProviderError(core::CommonProviderError::FunctionFailed{}));
  }
  if (auto mapped = operations::key_creation_firmware_error<GenerateKeyPairError>(error)) return std::move(*mapped);
  return GenerateKeyPairError(
      core::CommonProviderError(core::CommonProviderError::InternalError{core::box_error(error)}));
}

// --- the session's entry points ---------------------------------------------

std::expected<core::Boxed<core::KeyPairBuilder>, core::GenerateKeyPairBuilderError>
TavrinSession::generate_rsa_key_pair_builder(core::ShareUsers share_with_users) {
  return ProviderKeyPairBuilder::new_rsa(shared_from_this(), std::move(share_with_users));
}

std::expected<core::Boxed<core::KeyPairBuilder>, core::GenerateKeyPairBuilderError>
TavrinSession::generate_ec_key_pair_builder(core::ShareUsers share_with_users) {
  return ProviderKeyPairBuilder::new_ec(shared_from_this(), std::move(share_with_users));
}

}  // namespace quillon::provider
