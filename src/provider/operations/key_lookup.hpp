#pragma once
// Where a key operation runs: the key must be one of ours, meet the
// availability rule, and have an HSM holding it with a cryptographic session
// open. Each operation family reads a failure in its own error type.

#include "core/common_errors.hpp"
#include "core/key.hpp"
#include "log/log.hpp"
#include "provider/keys/key_host.hpp"
#include "provider/operations/request_support.hpp"
#include "provider/session.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>

namespace quillon::provider::operations {

struct KeyLookupFailure {
  enum class Kind : std::uint8_t { NotOurKey, Connection, Unavailable };
  Kind kind = Kind::NotOurKey;
  std::optional<GetHsmConnectionError> connection;  // Kind::Connection
  std::uint64_t key_reference = 0;                  // Kind::Unavailable
};

// What a lookup logs at TRACE, in the operation's wording; empty texts are
// not logged. The `{}` of the handle and session texts is the number.
struct KeyLookupLog {
  std::string_view target = {};
  std::string_view found_key = {};
  std::string_view handle = {};
  std::string_view connection = {};
  std::string_view session_handle = {};
};

// `key` is a copy the lookup owns.
boost::asio::awaitable<std::expected<KeyOnHsm, KeyLookupFailure>> find_key_on_hsm(
    std::shared_ptr<TavrinSession> session, std::unique_ptr<core::Key> key, KeyLookupLog log_texts);

// The operation errors of the lookup's failures: a lost provider or HSM
// reads as the device lost, no HSM holding the key as an invalid handle.
template <class E>
E from_key_lookup_failure(const KeyLookupFailure& failure) {
  using core::CommonKeyUsageError;
  switch (failure.kind) {
    case KeyLookupFailure::Kind::NotOurKey: return E(CommonKeyUsageError(CommonKeyUsageError::UnsupportedKeyType{}));
    case KeyLookupFailure::Kind::Unavailable:
      return E(CommonKeyUsageError(CommonKeyUsageError::KeyAvailabilityCheckFailed{
          std::to_string(failure.key_reference), kMinimumKeyAvailability}));
    case KeyLookupFailure::Kind::Connection:
      if (failure.connection && failure.connection->kind() == GetHsmConnectionError::NoMatchingHsmFound) {
        return E(CommonKeyUsageError(CommonKeyUsageError::KeyHandleInvalid{}));
      }
      return E(core::CommonDeviceError(core::CommonDeviceError::Disconnected));
  }
  return E(core::CommonDeviceError(core::CommonDeviceError::Disconnected));
}

}  // namespace quillon::provider::operations
