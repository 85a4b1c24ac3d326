/*
 * Moves one key between HSMs as a masked object, with one coroutine to read it out and one to put
 * it in. Both build a wire request for a session and key handle, send it over the connection's
 * cryptographic channel and parse the reply, turning a failure at each step into the method's own
 * error type. Neither retries nor keeps state between calls, so session handles and repeat
 * attempts are the caller's business, as in copy_owed.
 */
#include "provider/keys/masked_object.hpp"

#include "error/variant_error_bodies.hpp"
#include "log/log.hpp"
#include "provider/hsm_connection.hpp"
#include "provider/key_attributes.hpp"
#include "support/async/asio_alias.hpp"
#include "wire/key_mgmt/masked_object.hpp"

namespace quillon::provider {

asio::awaitable<std::expected<support::SecretVec, ExtractMaskedObjectError>>
MaskedObjectExtractor::extract_masked_key_object(std::shared_ptr<HsmConnection> connection,
                                                 std::uint32_t session_handle, std::uint64_t key_handle,
                                                 bool* refused) {
  using E = ExtractMaskedObjectError;
  log::trace(kMaskedObjectTarget, "Extracting masked object for key {} on {} with session handle {}", key_handle,
             connection->hsm_info().debug_string(), session_handle);
  auto request = wire::object_extraction::create_extract_masked_object_request(session_handle, key_handle, false);
  // Nothing has been sent yet, so `refused` keeps the value the caller gave it, as it also does on
  // success. Callers must initialise it.
  if (!request) co_return std::unexpected(E(E::Other{core::box_error(request.error())}));
  log::trace(kMaskedObjectTarget, "Generated extract masked key object request for key handle {}", key_handle);
  log::trace(kMaskedObjectTarget, "Extracting masked key");
  auto response = co_await connection->send_to_cryptographic_e2e(std::move(*request));
  if (!response) {
    // Read the error before the next statement moves it out. The flag becomes false here when the
    // failure carries no HSM refusal. It is written after a suspension, so the caller's bool must
    // outlive the await.
    if (refused != nullptr) *refused = hsm_refusal(response.error()).has_value();
    co_return std::unexpected(map_common_errors<E>(std::move(response.error())));
  }
  log::trace(kMaskedObjectTarget, "Processing extract masked key response");
  auto masked = wire::object_extraction::process_hsm_response_to_extract_masked_object(std::move(*response));
  if (!masked) {
    // A reply did arrive, so an unusable one counts as a refusal, not as silence.
    if (refused != nullptr) *refused = true;
    using Wire = wire::object_extraction::ProcessExtractMaskedObjectResponseError;
    if (masked.error().is<Wire::InvalidObjectLen>()) co_return std::unexpected(E(E::InvalidObjectLen{}));
    co_return std::unexpected(E(E::Other{core::box_error(masked.error())}));
  }
  log::trace(kMaskedObjectTarget, "Mask object extraction successful for key_handle {}", key_handle);
  co_return support::SecretVec(std::move(*masked));
}

asio::awaitable<std::expected<void, InsertMaskedObjectError>> MaskedObjectInserter::insert_masked_object(
    std::shared_ptr<HsmConnection> connection, std::uint32_t session_handle, std::uint64_t key_handle,
    std::shared_ptr<const support::SecretVec> masked_object) {
  using E = InsertMaskedObjectError;
  log::trace(kMaskedObjectTarget, "Preparing insert masked object {} request", key_handle);
  // `masked_object` is dereferenced unchecked and must not be null; copy_owed tests it first.
  auto request = wire::insert_masked_object::create_insert_masked_object_request(session_handle, key_handle,
                                                                                 masked_object->inner_secret(), false);
  if (!request) co_return std::unexpected(E::of(request.error()));
  log::trace(kMaskedObjectTarget, "Dispatching insert masked object request to {}",
             connection->hsm_info().debug_string());
  auto response = co_await connection->send_to_cryptographic_e2e(std::move(*request));
  // An error here does not prove the handle is still empty, so copy_owed looks at what the HSM
  // holds before it decides to try again.
  if (!response) co_return std::unexpected(E::of(std::move(response.error())));
  log::trace(kMaskedObjectTarget, "Processing Insert Masked Object Response");
  auto inserted = wire::insert_masked_object::process_hsm_response_to_insert_masked_object(*response);
  if (!inserted) co_return std::unexpected(E::of(inserted.error()));
  co_return std::expected<void, E>{};
}

}  // namespace quillon::provider

// The compiled bodies of the error types declared in the header.
#include "provider/keys/masked_object.gen.inc"
