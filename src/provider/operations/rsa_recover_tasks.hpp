#pragma once
// PKCS#1 v1.5 signing with message recovery and its inverse. The caller's
// data (or signature) is gathered in the client up to the limit; the final
// step sends one request on the key's HSM and answers with what the HSM
// returned: the signature, or the data the public key recovers from the
// signature, which the client does not judge. No quorum approval is taken.

#include "core/message_streams.hpp"
#include "core/rsa_pkcs_errors.hpp"
#include "core/stream_values.hpp"
#include "provider/operations/pending_bytes.hpp"
#include "provider/operations/request_support.hpp"
#include "support/async/asio_alias.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>

namespace quillon::provider::operations {

inline constexpr std::string_view kRsaSignRecoverTarget =
    "quillon_provider::qv1::session::rsa_pkcs::sign_recover_verify_recover::sign_recover::sign_recover";
inline constexpr std::string_view kRsaVerifyRecoverTarget =
    "quillon_provider::qv1::session::rsa_pkcs::sign_recover_verify_recover::verify_recover::verify_recover";

using RecoverStreamError = core::rsa_pkcs::sign_recover_verify_recover::StreamError;
using SignRecoverTaskEnds = core::MessageStreamsTaskEnds<Bytes, core::SignRecoverStatus, RecoverStreamError>;
using VerifyRecoverTaskEnds = core::MessageStreamsTaskEnds<Bytes, core::VerifyRecoverStatus, RecoverStreamError>;

struct RsaRecoverState {
  KeyOnHsm key;
  std::uint64_t modulus_size = 0;
  std::uint64_t limit = 0;  // of the gathered input
  SharedPendingBuffer pending;
};

// The update step both share: a chunk that would take the gathered input
// past `limit` is refused and not kept.
asio::awaitable<std::expected<void, RecoverStreamError>> rsa_recover_update(SharedPendingBuffer pending,
                                                                            std::uint64_t limit, Bytes chunk);

void start_rsa_pkcs_sign_recover_task(const boost::asio::any_io_executor& executor, SignRecoverTaskEnds ends,
                                      std::shared_ptr<RsaRecoverState> state);
void start_rsa_pkcs_verify_recover_task(const boost::asio::any_io_executor& executor, VerifyRecoverTaskEnds ends,
                                        std::shared_ptr<RsaRecoverState> state);

}  // namespace quillon::provider::operations
