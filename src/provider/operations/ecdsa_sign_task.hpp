#pragma once
// The ECDSA sign stream tasks. Without digest the caller's input is the
// digest itself (at most 64 bytes gathered); with digest the input is the
// message, hashed in the client as it arrives. The final step waits for the
// key's prime length (learnt by the sign probe, run once per operation
// while the caller streams), applies the digest-strength rule and has the
// HSM sign. After a signature the session's approved key-use token is
// cleared and the operation's quorum tokens are deleted.

#include "core/ecdsa_errors.hpp"
#include "core/ecdsa_signature.hpp"
#include "core/message_streams.hpp"
#include "core/quorum_approval.hpp"
#include "provider/operations/digest_stream.hpp"
#include "provider/operations/pending_bytes.hpp"
#include "provider/operations/request_support.hpp"
#include "provider/retry_decision.hpp"
#include "support/async/shared_future.hpp"
#include "wire/crypto/ecdsa.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>

namespace quillon::provider {
class TavrinSession;
}

namespace quillon::provider::operations {

inline constexpr std::string_view kEcdsaSignNoDigestTarget =
    "quillon_provider::qv1::session::ecdsa::sign::sign_with_no_digest";
inline constexpr std::string_view kEcdsaSignWithDigestTarget =
    "quillon_provider::qv1::session::ecdsa::sign::sign_with_digest";
inline constexpr std::string_view kEcdsaSignTarget = "quillon_provider::qv1::session::ecdsa::sign";
inline constexpr std::string_view kEcdsaSignErrorTarget = "quillon_provider::qv1::session::ecdsa::sign::error";
inline constexpr std::size_t kEcdsaNoDigestLimit = 64;
// The quorum service whose approved token every key use clears.
inline constexpr std::uint8_t kKeyUseService = 5;

using EcdsaSignStreamError = core::ecdsa::sign_verify::EcdsaSignStreamError;
using EcdsaSignItem = std::expected<core::SignStatus<core::BoxedEcdsaSignature>, EcdsaSignStreamError>;
using EcdsaSignTaskEnds =
    core::MessageStreamsTaskEnds<Bytes, core::SignStatus<core::BoxedEcdsaSignature>, EcdsaSignStreamError>;

}  // namespace quillon::provider::operations

#include "provider/operations/ecdsa_sign_task.gen.hpp"

namespace quillon::provider::operations {

using PrimeLengthResult = std::expected<std::uint16_t, ValidateEcKeyForSignAndGetPrimeLengthError>;
using PrimeLengthFuture = support::SharedFuture<PrimeLengthResult>;

// The sign probe: proves the key can sign and learns its prime length.
asio::awaitable<PrimeLengthResult> validate_ec_key_for_sign_and_get_prime_length(KeyOnHsm key);
// Starts the probe at once in a detached task; every await shares its result.
PrimeLengthFuture start_prime_length_probe(const asio::any_io_executor& executor, KeyOnHsm key);

// Fails when the key has 160 bits or more and half the digest's bits fall
// below the key's security strength.
bool enforce_minimum_digest_strength(std::uint16_t digest_bits, std::uint16_t key_bits);

asio::awaitable<std::expected<wire::ecdsa::sign_verify::Qv1EcdsaSignature, EcdsaSignStreamError>> sign_on_hsm(
    Bytes data, KeyOnHsm key, std::uint16_t prime_length, RequestKind kind);

struct EcdsaSignState {
  EcdsaSignState(KeyOnHsm on_hsm, PrimeLengthFuture prime) : key(std::move(on_hsm)), prime_length(std::move(prime)) {}

  SharedPendingBuffer pending;  // without digest
  SharedDigestHolder digest;    // with digest
  // The input of the one-chunk road, which has no pending buffer: nobody
  // else reads it, so it needs no lock; taken by the final step, and wiped
  // like any gathered input should the state die holding it.
  std::optional<PendingBytes> whole;
  KeyOnHsm key;
  PrimeLengthFuture prime_length;
  bool allow_weak_digest = false;
  std::shared_ptr<TavrinSession> session;
  std::optional<core::QuorumApproval> approval;  // consumed by the final step
};

// The task's update and final step without digest, run in the caller's
// coroutine for an input that comes whole: no task and no channels to hand
// it over. An input beyond the limit ends it before the HSM.
asio::awaitable<std::expected<core::BoxedEcdsaSignature, EcdsaSignStreamError>> sign_ecdsa_one_chunk(
    std::shared_ptr<EcdsaSignState> state, Bytes chunk);

// `state->pending` set: the task without digest; `state->digest` set: with.
void start_ecdsa_sign_task(const asio::any_io_executor& executor, EcdsaSignTaskEnds ends,
                           std::shared_ptr<EcdsaSignState> state);

}  // namespace quillon::provider::operations
