#include "provider/keys/key_creation.hpp"

#include "support/async/asio_alias.hpp"
#include "wire/key_mgmt/object_lifecycle.hpp"

namespace quillon::provider {

asio::awaitable<std::expected<void, KeyAvailabilityShortfall>> check_synchronize_key_result(
    std::shared_ptr<KeySession> session, HsmKey key) {
  if (is_key_availability_met(key)) co_return std::expected<void, KeyAvailabilityShortfall>{};
  const std::string description = key.debug_string();
  log::error(kCreationTarget, "KS000: Unable to synchronize key({}) to cluster during creation, deleting key.",
             description);
  auto deleted = co_await delete_key(session, key);
  if (!deleted) {
    log::error(kCreationTarget, "UX000: Unable to delete key({}) because of {}. Please clean up the key manually.",
               description, deleted.error().to_string());
  }
  co_return std::unexpected(KeyAvailabilityShortfall{description, kMinimumKeyAvailability});
}

asio::awaitable<void> discard_created_key(CreatedKey created) {
  const std::uint64_t handle = created.handle;
  auto fail = [&](const std::string& reason) {
    log::error(kCreationTarget,
               "UX000: Unable to delete key({}) on {} because of {}. Please clean up the key manually.",
               handle_with_hex(handle), created.connection->to_string(), reason);
  };
  auto session_handle = co_await created.connection->get_hsm_cryptographic_session_handle();
  if (!session_handle) co_return fail(session_handle.error().to_string());
  auto request = wire::delete_object::create_delete_object_request(*session_handle, handle);
  if (!request) co_return fail(request.error().to_string());
  auto response = co_await created.connection->send_to_cryptographic_e2e(std::move(*request));
  if (!response) co_return fail(response.error().to_string());
  if (auto deleted = wire::delete_object::get_delete_object_response(*response); !deleted) {
    co_return fail(deleted.error().to_string());
  }
  log::info(kCreationTarget, "Deleted key {} on {}: the creation did not complete", handle_with_hex(handle),
            created.connection->to_string());
}

}  // namespace quillon::provider
