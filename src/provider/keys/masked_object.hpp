#pragma once
// Masked objects: a key leaves an HSM only in the cluster-wrapped form that
// the other HSMs of its cluster accept back under the same handle. This is
// how a new key reaches the rest of the cluster and how a session key is
// recreated on its HSM. The bytes are kept in wiped memory throughout.

#include "core/common_errors.hpp"
#include "core/error_cases.hpp"
#include "core/error_vocabulary.hpp"
#include "provider/keys/carried_error.hpp"
#include "support/secret_vec.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <span>

namespace quillon::provider {

class HsmConnection;

inline constexpr std::string_view kMaskedObjectTarget = "quillon_provider::qv1::session::key_management::masked_object";

// Carries the request builder's, the connection's or the HSM's error.
using InsertMaskedObjectError = CarriedError<"InsertMaskedObjectError">;

}  // namespace quillon::provider

// The error types, from their table.
#include "provider/keys/masked_object.gen.hpp"

namespace quillon::provider {

struct MaskedObjectExtractor {
  // `refused`, when given, is set when the HSM answered and refused (a
  // failure it tells apart from no answer).
  static boost::asio::awaitable<std::expected<support::SecretVec, ExtractMaskedObjectError>> extract_masked_key_object(
      std::shared_ptr<HsmConnection> connection, std::uint32_t session_handle, std::uint64_t key_handle,
      bool* refused = nullptr);
};

struct MaskedObjectInserter {
  // The ordinary insertion: the HSM refuses a handle that is taken.
  static boost::asio::awaitable<std::expected<void, InsertMaskedObjectError>> insert_masked_object(
      std::shared_ptr<HsmConnection> connection, std::uint32_t session_handle, std::uint64_t key_handle,
      std::shared_ptr<const support::SecretVec> masked_object);
};

}  // namespace quillon::provider
