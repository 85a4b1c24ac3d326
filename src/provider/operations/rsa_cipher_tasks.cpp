// PKCS#1 v1.5 and OAEP encryption and decryption: the input is gathered up
// to the operation's limit (a chunk that would pass it is refused and
// dropped) and sent in one request when the input ends.

#include "log/log.hpp"
#include "provider/connection_metrics.hpp"
#include "provider/error_wrapping.hpp"
#include "provider/hsm_connection.hpp"
#include "provider/operations/input_limits.hpp"
#include "provider/operations/rsa_support.hpp"
#include "provider/operations/rsa_tasks.hpp"
#include "provider/operations/stream_task.hpp"
#include "wire/crypto/rsa.hpp"

#include <utility>

namespace quillon::provider::operations {

namespace {

namespace pkcs = wire::rsa::rsa_pkcs;
namespace oaep = wire::rsa::rsa_pkcs_oaep;

// Runs RSA encryption and decryption as stream tasks with two steps: one gathers chunks into a
// shared buffer, the other runs once the input has ended. The final step takes the buffer, builds
// the request for its padding and direction, and leaves sending, parsing and error mapping to one
// shared round trip. The state object ties the steps together: it holds the key's place on the
// HSM, the limit, the modulus size and the buffer. OAEP decryption adds a length check on the
// plaintext before it is given out.
constexpr std::string_view kOaepTarget = "quillon_provider::qv1::session::rsa_pkcs_oaep::encrypt_decrypt";

template <class E>
asio::awaitable<std::expected<CipherOutput, E>> gather_cipher_input(SharedPendingBuffer pending, std::uint64_t limit,
                                                                    Bytes chunk) {
  // The lock is held until the coroutine ends, so the size check and the append act as one step on
  // the shared buffer.
  auto guard = co_await pending->lock.write();
  // The limit applies to the total. With a limit of 245 and 240 bytes held, a chunk of 5 is taken
  // and a chunk of 6 is refused, leaving the 240 as they were.
  auto checked = ensure_data_size_u64_doesnt_exceed_limit(pending->bytes.size() + chunk.size(), limit);
  if (!checked) {
    // When encrypting, the refused chunk is plaintext, so it is wiped and not merely dropped.
    wipe_and_release(chunk);
    co_return std::unexpected(E(checked.error()));
  }
  pending->bytes.append_and_wipe(chunk);
  // Gathering yields an empty output; data comes from the final step.
  co_return CipherOutput();
}

// A reply's error: the HSM's refusal by the table (decryption: input it
// cannot decrypt is the caller's data), anything else internal. HSM-caused
// failures count against the connection.
template <class E, class ParseError>
asio::awaitable<E> from_reply_error(ParseError error, bool decrypt, std::shared_ptr<HsmConnection> connection,
                                    std::string_view target) {
  // The internal reading is the default and stays unless the parse error holds a firmware refusal.
  // `error` is not moved here because it is read again just below.
  E mapped = own_or_provider_internal<E>(core::box_error(error));
  if (const auto* firmware = firmware_of(error)) {
    log::error(target, "Operation failed on the HSM. Error: {}", firmware->to_string());
    // The extra rows join the table for decryption alone; encryption passes an empty span.
    mapped = map_firmware_error<E>(
        *firmware, kRsaRows,
        decrypt ? std::span<const FirmwareRow>(kRsaDecryptExtraRows) : std::span<const FirmwareRow>());
  }
  // The metrics judge the mapped error, so the mapping has to be finished first.
  co_await update_connection_metrics_from_quillon_inner_error(mapped, std::move(connection));
  co_return mapped;
}

// Takes the request as an expected that is already built, so all four callers share one place
// where a build failure becomes the stream's error before anything is sent.
template <class E, class Request, class Parse>
asio::awaitable<std::expected<CipherOutput, E>> cipher_round_trip(KeyOnHsm key, Request request, Parse parse,
                                                                  bool decrypt, std::string_view target) {
  if (!request) {
    // A length refusal is put down to the caller's data; any other build failure is internal.
    if (!is_length_refusal(request.error()))
      co_return std::unexpected(own_or_provider_internal<E>(core::box_error(request.error())));
    log::error(target, "Failed to create RSA request: {}", request.error().to_string());
    co_return std::unexpected(E(core::CommonDataError(core::CommonDataError::DataLenRange)));
  }
  log::trace(target, "Successfully created RSA {} HSM request.", decrypt ? "decrypt" : "encrypt");
  auto response = co_await key.connection->send_to_cryptographic_e2e(std::move(*request));
  // No reply exists on this path, so the error goes through the common mapping and not through the
  // firmware table.
  if (!response) co_return std::unexpected(map_common_errors<E>(std::move(response.error())));
  log::trace(target, "Successfully received RSA {} response from HSM.", decrypt ? "decrypt" : "encrypt");
  auto result = parse(std::move(*response));
  if (!result)
    co_return std::unexpected(co_await from_reply_error<E>(std::move(result.error()), decrypt, key.connection, target));
  log::trace(target, "Successfully processed RSA {} response from HSM.", decrypt ? "decrypt" : "encrypt");
  co_return CipherOutput(std::move(*result));
}

using PkcsItem = std::expected<CipherOutput, RsaPkcsCipherStreamError>;
using OaepItem = std::expected<CipherOutput, RsaOaepStreamError>;

// The state is taken by value, so the coroutine frame keeps it alive across each await; `key`
// below is a reference into it.
asio::awaitable<PkcsItem> pkcs_final(std::shared_ptr<RsaCipherState> state) {
  using E = RsaPkcsCipherStreamError;
  Bytes data = co_await take_all(state->pending);
  // There is nothing to decrypt: the HSM is not asked.
  if (!state->encrypt && data.empty())
    co_return std::unexpected(E(core::CommonDataError(core::CommonDataError::DataLenRange)));
  const auto modulus = static_cast<std::size_t>(state->modulus_size);
  const auto& key = state->key;
  if (state->encrypt) {
    // `data` is moved into the request, so no second copy of the plaintext stays in this frame.
    auto request = pkcs::RsaPkcsEncrypt::create_request(key.session_handle, key.key_handle, std::move(data), modulus);
    co_return co_await cipher_round_trip<E>(
        key, std::move(request),
        [](wire::HsmResponse r) { return pkcs::RsaPkcsEncrypt::process_response(std::move(r)); }, false,
        kRsaCipherTarget);
  }
  auto request = pkcs::RsaPkcsDecrypt::create_request(key.session_handle, key.key_handle, std::move(data), modulus);
  co_return co_await cipher_round_trip<E>(
      key, std::move(request), [](wire::HsmResponse r) { return pkcs::RsaPkcsDecrypt::process_response(std::move(r)); },
      true, kRsaCipherTarget);
}

asio::awaitable<OaepItem> oaep_final(std::shared_ptr<RsaCipherState> state) {
  using E = RsaOaepStreamError;
  Bytes data = co_await take_all(state->pending);
  const auto& key = state->key;
  if (state->encrypt) {
    auto request = oaep::create_rsa_pkcs_oaep_encryption_request(key.key_handle, key.session_handle, data, state->hash,
                                                                 static_cast<std::size_t>(state->modulus_size));
    // The OAEP request was built from `data` without taking it over, so this plaintext is wiped
    // before the round trip suspends the coroutine.
    wipe_and_release(data);
    co_return co_await cipher_round_trip<E>(
        key, std::move(request),
        [](wire::HsmResponse r) { return oaep::process_rsa_pkcs_oaep_encryption_response(std::move(r)); }, false,
        kOaepTarget);
  }
  auto request = oaep::create_rsa_pkcs_oaep_decryption_request(key.key_handle, key.session_handle, data, state->hash);
  auto plaintext = co_await cipher_round_trip<E>(
      key, std::move(request),
      [](wire::HsmResponse r) { return oaep::process_rsa_pkcs_oaep_decryption_response(std::move(r)); }, true,
      kOaepTarget);
  // An error or an empty output goes straight back; the code below dereferences both layers.
  if (!plaintext || !*plaintext) co_return plaintext;
  // The HSM's answer is not trusted to respect the padding's room: a longer
  // plaintext than the modulus leaves is never handed back.
  auto refuse = [&plaintext](E error) -> OaepItem {
    wipe_and_release(**plaintext);
    return std::unexpected(std::move(error));
  };
  // With SHA-256 the overhead is 2 * 32 + 2 = 66 bytes, so a 256-byte modulus leaves room for 190.
  const std::uint64_t overhead = 2 * core::sha_digest(state->hash).digest_length + 2;
  // Without this test the unsigned subtraction below would wrap for a short modulus, such as 64 -
  // 66, and allow nearly any length.
  if (state->modulus_size < overhead) {
    log::error(kOaepTarget, "UX000: Could not subtract space for hash from rsa modulus byte size.");
    co_return refuse(E(core::CommonProviderError(core::CommonProviderError::FunctionFailed{})));
  }
  // In the 256-byte SHA-256 case, 190 bytes pass and 191 are wiped and refused.
  auto fits = ensure_data_size_u64_doesnt_exceed_limit((*plaintext)->size(), state->modulus_size - overhead);
  if (!fits) co_return refuse(E(fits.error()));
  co_return plaintext;
}

template <class E, class Ends, class Final>
void start_cipher(const asio::any_io_executor& executor, Ends ends, std::shared_ptr<RsaCipherState> state,
                  Final final_step) {
  // The gathering step captures just the buffer and the limit, while the final step holds the
  // whole state; both share ownership, so the caller may let go of its own pointer.
  set_up_async_loop_task(
      executor, std::move(ends.input), std::move(ends.output),
      [pending = state->pending, limit = state->limit](Bytes chunk) {
        return gather_cipher_input<E>(pending, limit, std::move(chunk));
      },
      [state, final_step] { return final_step(state); });
}

}  // namespace

void start_rsa_pkcs_cipher_task(const asio::any_io_executor& executor, RsaPkcsCipherTaskEnds ends,
                                std::shared_ptr<RsaCipherState> state) {
  start_cipher<RsaPkcsCipherStreamError>(executor, std::move(ends), std::move(state),
                                         [](std::shared_ptr<RsaCipherState> s) { return pkcs_final(s); });
}

void start_rsa_oaep_task(const asio::any_io_executor& executor, RsaOaepTaskEnds ends,
                         std::shared_ptr<RsaCipherState> state) {
  start_cipher<RsaOaepStreamError>(executor, std::move(ends), std::move(state),
                                   [](std::shared_ptr<RsaCipherState> s) { return oaep_final(s); });
}

}  // namespace quillon::provider::operations
