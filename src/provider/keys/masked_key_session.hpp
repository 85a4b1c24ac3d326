#pragma once
// The masked-object mechanism offered to users of the session. Extraction
// hands out the masked object of a persistent key, after checking that the
// key is the same on every HSM: an officer compares the key's hash on each
// HSM, a crypto user the key's cluster-wide information and its attributes.
// Insertion puts a masked object into every HSM of the cluster at once.

#include "core/session/provider_records.hpp"
#include "provider/key_attributes.hpp"
#include "provider/keys/hsm_key.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

namespace quillon::provider {

class TavrinSession;

inline constexpr std::string_view kMaskedKeyTarget = "quillon_provider::qv1::session::key_management::masked_key";

// Whether the key the information and attributes describe is the same on
// every HSM; the first attribute that differs is logged.
std::expected<void, core::ExtractMaskedKeyError> check_key_coverage_as_crypto_user(
    const core::ClusterKeyInfo& info, const std::vector<core::ClusterAttribute>& attributes);

// `key` is a copy of the caller's key object, none when it is not ours.
boost::asio::awaitable<std::expected<std::vector<std::uint8_t>, core::ExtractMaskedKeyError>> extract_masked_key(
    std::shared_ptr<TavrinSession> session, std::optional<HsmKey> key, bool skip_coverage_check);

// Tries every HSM even when some refuse; the error counts the refusals.
boost::asio::awaitable<std::expected<void, core::InsertMaskedKeyError>> insert_masked_key(
    std::shared_ptr<TavrinSession> session, std::vector<std::uint8_t> key_reference,
    std::vector<std::uint8_t> masked_object);

}  // namespace quillon::provider
