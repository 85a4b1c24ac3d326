#pragma once
// The checked raw RSA forms release a result only for an input that, read
// as an unsigned big-endian number, is below the key's public modulus. The
// modulus is the caller's when it gives one, else the key's Modulus
// attribute read from the HSM that holds the key.

#include "core/common_errors.hpp"
#include "core/error_cases.hpp"
#include "log/log.hpp"
#include "provider/operations/pending_bytes.hpp"
#include "provider/operations/request_support.hpp"
#include "support/async/asio_alias.hpp"
#include "support/async/shared_future.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace quillon::provider::operations {

inline constexpr std::string_view kPublicModulusTarget = "quillon_provider::qv1::session::rsa_no_padding";
inline constexpr std::string_view kFunctionFailedText = "The requested function could not be performed.";

// Why no modulus could be had, or why the input does not pass it.
}  // namespace quillon::provider::operations

#include "provider/operations/rsa_public_modulus.gen.hpp"

namespace quillon::provider::operations {

using PublicModulusResult = std::expected<Bytes, ModulusValidationError>;
using PublicModulusFuture = support::SharedFuture<PublicModulusResult>;

// `supplied`: the caller's modulus (unsigned big-endian), empty for none.
asio::awaitable<PublicModulusResult> get_public_modulus(KeyOnHsm key, Bytes supplied);

// Starts the lookup at once, in a task of its own that runs to its end even
// when the operation is abandoned; the returned future collects its result.
PublicModulusFuture start_public_modulus_lookup(const asio::any_io_executor& executor, KeyOnHsm key, Bytes supplied);

// Success only when `modulus` is strictly greater than `input`; leading
// zero bytes of either do not count.
std::expected<void, ModulusValidationError> validate_input_data(std::span<const std::uint8_t> modulus,
                                                                std::span<const std::uint8_t> input);

// The lookup's or the check's failure in a raw stream's error: a failed
// function is the provider's, every other kind keeps its meaning.
template <class E>
E from_modulus_validation_error(const ModulusValidationError& error) {
  using M = ModulusValidationError;
  if (const auto* failed = error.get_if<M::FunctionFailed>()) {
    log::error(kPublicModulusTarget, "{}", failed->message);
    return E(core::CommonProviderError(core::CommonProviderError::FunctionFailed{}));
  }
  if (const auto* c = error.get_if<M::Data>()) return E(c->error);
  if (const auto* c = error.get_if<M::KeyUsage>()) return E(c->error);
  if (const auto* c = error.get_if<M::Authentication>()) return E(c->error);
  if (const auto* c = error.get_if<M::Device>()) return E(c->error);
  return E(error.get_if<M::Session>()->error);
}

}  // namespace quillon::provider::operations
