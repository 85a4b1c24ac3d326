#pragma once
// Mitigating a triple-DES key that reached its usage limit on an HSM. A
// session key is recreated by the client: its masked object is extracted and
// inserted again under the same handle while its tracker keeps every other
// operation on it waiting. A persistent key is mitigated by the HSM itself:
// the client sends it a request and, in the background, waits a bounded time
// for its out-of-band answer.

#include "core/error_cases.hpp"
#include "provider/keys/hsm_key.hpp"
#include "provider/keys/key_host.hpp"
#include "provider/keys/key_operation_tracking.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>

namespace quillon::provider {

inline constexpr std::string_view kMitigationTarget = "quillon_provider::qv1::object::key::mitigation";

// Cases written by hand (their text or answers are computed).
namespace mitigate_persistent_key_error_cases {
template <core::CaseName Name, core::CaseName Text>
struct WithHandle : core::BoxedInner {
  std::uint64_t handle = 0;
  static constexpr core::ErrorCase row{Name.view(), Text.view(), false, false};
  auto fields() const { return std::forward_as_tuple(handle, inner()); }
  std::string text() const { return core::format_error_text(row.text, handle, inner().to_string()); }
};
}  // namespace mitigate_persistent_key_error_cases

// Cases written by hand (their text or answers are computed).
namespace mitigate_key_error_cases {
struct Internal : core::BoxedInner {
  static constexpr core::ErrorCase row{"Internal", "Key mitigation failed. Reason: {}", false, false};
  std::string text() const { return core::format_error_text(row.text, inner().to_string()); }
};
}  // namespace mitigate_key_error_cases

}  // namespace quillon::provider

// The error types, from their table.
#include "provider/keys/key_mitigation.gen.hpp"

namespace quillon::provider {

// Returns once a session key was recreated (or its recreation failed, which
// is logged), or once the HSM was asked to mitigate a persistent key.
boost::asio::awaitable<std::expected<void, MitigateKeyError>> initiate_key_mitigation(
    HsmKey key, std::shared_ptr<KeySession> session, std::shared_ptr<HsmConnection> connection);

}  // namespace quillon::provider
