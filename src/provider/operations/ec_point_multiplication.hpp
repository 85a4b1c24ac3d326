#pragma once
// A peer's EC point multiplied by the private scalar of an EC key on the
// HSMs: ECDH without a KDF. Allowed only when the configuration enables
// ECDH without key derivation; the ECDH derivation uses the same exchange.

#include "core/ec_point_multiplication_error.hpp"
#include "core/key.hpp"
#include "core/key_derivation_params.hpp"
#include "support/openssl/ec_curve.hpp"
#include "support/openssl/ec_point.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <string_view>

namespace quillon::provider {
class TavrinSession;
}

namespace quillon::provider::operations {

inline constexpr std::string_view kEcPointMultiplicationTarget =
    "quillon_provider::qv1::session::key_management::derive::ec_point_multiplication";

using core::ec_point_multiplication::EcPointMultiplicationError;

// A peer's point decoded on `curve` (checked to lie on it), as coordinates
// each as long as the curve's prime. `on_curve` false: the point decoded but
// its coordinates could not be read.
struct PeerPointError {
  core::BoxedError error;
  bool on_curve = false;
};
std::expected<support::EcPointCoordinates, PeerPointError> decode_peer_point(support::CurveId curve,
                                                                             const core::EcdhPublicKey& point);

// Fails unless the cluster's configuration allows ECDH without a KDF.
std::expected<void, EcPointMultiplicationError> validate_ecdh_kdf_flag(const TavrinSession& session);

// The exchange with one HSM that holds `key`: the point is decoded on the
// curve, multiplied, and the result's coordinates returned, each as long as
// the curve's coordinate length.
boost::asio::awaitable<std::expected<core::EcPoint, EcPointMultiplicationError>> call_ec_point_multiplication(
    std::shared_ptr<TavrinSession> session, std::unique_ptr<core::Key> key, support::CurveId curve,
    core::EcdhPublicKey point);

// The reply's halves must each fill the curve's slot (its coordinate length
// rounded up to 8); the padding after the coordinate is dropped.
std::expected<core::EcPoint, EcPointMultiplicationError> fit_point_to_prime(core::EcPoint point,
                                                                            support::CurveId curve);

}  // namespace quillon::provider::operations
