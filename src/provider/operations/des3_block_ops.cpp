// The session's triple-DES CBC and ECB operations. They share the block
// contexts of AES; what sets triple DES apart is how each request runs:
// under the key's operation tracking (refused while the key is being
// recreated), and, when the cluster re-uses triple-DES keys, with the HSM's
// usage-limit answer met by recreating the key (encryption) or waiting
// (decryption) and sending the same request again, up to 50 times.

#include "log/log.hpp"
#include "provider/connection_metrics.hpp"
#include "provider/hsm_connection.hpp"
#include "provider/keys/hsm_key.hpp"
#include "provider/keys/key_mitigation.hpp"
#include "provider/keys/key_operation_tracking.hpp"
#include "provider/operations/block_cipher_entry.hpp"
#include "provider/operations/symmetric_key_validation.hpp"
#include "provider/session.hpp"
#include "wire/crypto/des3.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <functional>
#include <utility>

namespace quillon::provider {

namespace {

namespace ops = operations;
using ops::Bytes;
namespace des3 = wire::des3_encrypt_decrypt;

// These targets name the log lines of one mode and direction; des3_shape picks among them, and the
// sender, the probe and the error mapping all log under the one it picked.
constexpr std::string_view kDes3CbcEncryptTarget = "quillon_provider::qv1::session::des3_cbc::encryption";
constexpr std::string_view kDes3CbcDecryptTarget = "quillon_provider::qv1::session::des3_cbc::decryption";
constexpr std::string_view kDes3EcbEncryptTarget = "quillon_provider::qv1::session::des3_ecb::encryption";
constexpr std::string_view kDes3EcbDecryptTarget = "quillon_provider::qv1::session::des3_ecb::decryption";

// Attempts of one request, the first included, while the key is at its
// usage limit.
constexpr int kUsageLimitAttempts = 50;

using SendResult = std::expected<wire::HsmResponse, HsmConnectionError>;

// Translates a failure of the key's operation tracking itself, as opposed to an answer of the HSM.
// An unavailable key reads as an invalid handle and a lost provider connection as a disconnected
// device. Whatever else went wrong becomes an internal failure that carries the tracker's error.
template <class E>
E from_tracker_error(const OperationTrackerError& error, std::string_view target) {
  using T = OperationTrackerError;
  if (error.is<T::KeyUnavailable>()) {
    log::error(target, "{}", error.to_string());
    return E(core::CommonKeyUsageError(core::CommonKeyUsageError::KeyHandleInvalid{}));
  }
  if (error.is<T::GetProviderConnection>()) {
    log::error(target, "{}", error.to_string());
    return E(core::CommonDeviceError(core::CommonDeviceError::Disconnected));
  }
  return provider_internal<E>(core::box_error(error));
}

// Takes both arguments by value, so the coroutine's frame owns them. The closure that calls it may
// be gone by the time the send runs, and references into its captures would then dangle.
asio::awaitable<SendResult> send_copy(std::shared_ptr<HsmConnection> connection, wire::HsmRequest request) {
  auto result = co_await connection->send_to_cryptographic_e2e(std::move(request));
  co_return result;
}

// Suspends the coroutine rather than blocking the thread. A cancelled wait surfaces as an
// exception, as use_awaitable does for any error code.
asio::awaitable<void> pause_for(std::chrono::milliseconds pause) {
  asio::steady_timer timer(co_await asio::this_coro::executor, pause);
  co_await timer.async_wait(asio::use_awaitable);
}

// This status reaches execute by two roads: inside a ServerResponseError of the connection, or as
// the error of a decoded response. Both are tested here.
bool is_usage_limit(const wire::FirmwareError& error) {
  return error.kind() == wire::FirmwareErrorKind::TooManyRecords;
}

// What one context fixes for its requests. The target is only a view, so it must refer to storage
// that outlives the sender, as the constants above do.
struct Des3Settings {
  bool ecb = false;
  bool decrypt = false;
  bool key_reuse = false;
  std::chrono::milliseconds pause{50};
  std::string_view target;
};

// One triple-DES request on the context's HSM, with the usage-limit retry.
template <class E>
class Des3BlockSender final : public ops::BlockRequestSender<E> {
 public:
  Des3BlockSender(HsmKey key, std::shared_ptr<KeySession> session, ops::KeyOnHsm on_hsm, Des3Settings settings)
      : key_(std::move(key)), session_(std::move(session)), on_hsm_(std::move(on_hsm)), settings_(settings) {}

  // The request is built once, before the retry loop, so a build error returns without anything
  // having been sent.
  asio::awaitable<std::expected<Bytes, E>> send(Bytes data, Bytes chaining_value) override {
    auto request = build(std::move(data), chaining_value);
    if (!request) co_return std::unexpected(std::move(request.error()));
    log::trace(settings_.target, "Created DES3-{} {} request", settings_.ecb ? "ECB" : "CBC", direction());
    auto output = co_await execute(std::move(*request));
    co_return output;
  }

 private:
  std::string_view direction() const { return settings_.decrypt ? "decryption" : "encryption"; }

  // Turns one piece of data into a request for the key handle and session found on this HSM. ECB
  // ignores the chaining value. The data comes by value because this method disposes of it: it is
  // wiped after a builder that only reads it, or moved into the one that takes it.
  std::expected<wire::HsmRequest, E> build(Bytes data, const Bytes& chaining_value) const {
    // Only a length that does not fit the request is the caller's fault and reads as DataLenRange;
    // other builder errors are internal.
    const auto from_builder = [&](const auto& error) {
      log::error(settings_.target, "Received request builder error. Error: {}", error.debug_string());
      if (error.template is<typename std::remove_cvref_t<decltype(error)>::LengthTypeConversion>()) {
        return E(core::CommonDataError(core::CommonDataError::DataLenRange));
      }
      return provider_internal<E>(core::box_error(error));
    };
    // The same reading for the ECB builders, whose errors call the length failure TypeConversion
    // instead of LengthTypeConversion. A single lambda would not compile for both error types.
    const auto from_ecb_builder = [&](const auto& error) {
      log::error(settings_.target, "Received request builder error. Error: {}", error.debug_string());
      if (error.template is<typename std::remove_cvref_t<decltype(error)>::TypeConversion>()) {
        return E(core::CommonDataError(core::CommonDataError::DataLenRange));
      }
      return provider_internal<E>(core::box_error(error));
    };
    const std::uint64_t handle = on_hsm_.key_handle;
    const std::uint32_t session = on_hsm_.session_handle;
    const bool reuse = settings_.key_reuse;
    // The expected needs some starting value. Both ECB branches overwrite it and the CBC path
    // returns without reading it, so this error never reaches the caller.
    std::expected<wire::HsmRequest, E> result =
        std::unexpected(E(core::CommonDataError(core::CommonDataError::DataLenRange)));
    if (settings_.ecb) {
      if (settings_.decrypt) {
        auto built = des3::des3_ecb::create_decrypt_des3_ecb_request(handle, session, data, reuse);
        result = built ? std::expected<wire::HsmRequest, E>(std::move(*built))
                       : std::unexpected(from_ecb_builder(built.error()));
      } else {
        auto built = des3::des3_ecb::create_encrypt_des3_ecb_request(handle, session, data, reuse);
        result = built ? std::expected<wire::HsmRequest, E>(std::move(*built))
                       : std::unexpected(from_ecb_builder(built.error()));
      }
      // The ECB builders read the data in place, so it is wiped here once for both directions,
      // whether or not the build succeeded.
      ops::wipe_and_release(data);
      return result;
    }
    // The IV starts as zeros and the copy is bounded by the shorter of the two sizes, so neither
    // buffer is overrun and bytes that the chaining value does not cover stay zero.
    des3::Des3Iv iv{};
    std::copy_n(chaining_value.begin(), std::min(iv.size(), chaining_value.size()), iv.begin());
    if (settings_.decrypt) {
      auto built = des3::des3_cbc::create_decrypt_des3_cbc_request(handle, session, iv, data, reuse);
      // Wiped before the result is looked at, so the success and the error return both leave the
      // buffer cleared.
      ops::wipe_and_release(data);
      if (built) return std::move(*built);
      return std::unexpected(from_builder(built.error()));
    }
    // The length is read before the call because the order in which arguments are evaluated is not
    // fixed: data.size() written beside std::move(data) could see a buffer already emptied.
    const std::size_t length = data.size();
    auto built = des3::des3_cbc::create_encrypt_des3_cbc_request(handle, session, iv, std::move(data), length, reuse);
    if (built) return std::move(*built);
    return std::unexpected(from_builder(built.error()));
  }

  // Reads a firmware error through the rows common to block ciphers plus the extra rows of this
  // direction. Both arms of the choice are named as spans because the conditional needs one common
  // type.
  E map(const wire::FirmwareError& error) const {
    return ops::map_firmware_error<E>(error, ops::kBlockCipherRows,
                                      settings_.decrypt ? std::span<const ops::FirmwareRow>(ops::kDecryptExtraRows)
                                                        : std::span<const ops::FirmwareRow>(ops::kDes3EncryptExtraRows),
                                      settings_.target);
  }

  // What follows a usage-limit answer: encryption recreates the key first;
  // both then pause before the next attempt. An error ends the request.
  asio::awaitable<std::optional<E>> before_next_attempt() {
    // An empty result means go on; a value is the error with which execute ends the request. This
    // runs after the tracked send has completed, not inside it.
    if (!settings_.decrypt) {
      auto mitigated = co_await initiate_key_mitigation(key_, session_, on_hsm_.connection);
      if (!mitigated) co_return provider_internal<E>(core::box_error(std::move(mitigated.error())));
    }
    // The last attempt pauses as well. With a pause of 50 ms, 50 usage-limit answers in a row add
    // 50 * 50 ms = 2.5 s of waiting to the round trips.
    co_await pause_for(settings_.pause);
    co_return std::nullopt;
  }

  // Each pass sends the request once. Apart from a usage-limit answer that qualifies for a retry,
  // whatever a pass yields is final: the output, a tracking refusal, a connection error or a
  // firmware error.
  asio::awaitable<std::expected<Bytes, E>> execute(wire::HsmRequest request) {
    for (int attempt = 0; attempt < kUsageLimitAttempts; ++attempt) {
      // The closure holds its own copy of the request, and send_copy receives another that the
      // connection may consume. The original stays whole for the next attempt.
      std::function<asio::awaitable<SendResult>()> operation = [connection = on_hsm_.connection, request]() {
        return send_copy(connection, request);
      };
      auto tracked =
          co_await do_des3_operation_under_crypto_operation_tracking<SendResult>(key_, session_, std::move(operation));
      // A refusal by the tracking ends the request at once; it is not treated as a usage-limit
      // answer and uses up no further attempts.
      if (!tracked) co_return std::unexpected(from_tracker_error<E>(tracked.error(), settings_.target));
      SendResult response = std::move(*tracked);
      log::trace(settings_.target, "Received DES3 {} response from the HSM", direction());
      if (!response) {
        // The pointer looks into response's error, so it must be read before that error is moved
        // into map_common_errors below.
        const auto* refused = response.error().get_if<HsmConnectionError::ServerResponseError>();
        // Without key re-use even a usage-limit answer is an ordinary error and is mapped like the
        // others.
        if (!(settings_.key_reuse && refused && is_usage_limit(refused->error))) {
          co_return std::unexpected(map_common_errors<E>(std::move(response.error())));
        }
        log::trace(settings_.target, "Server responded with TooManyRecords. Retrying with counter at {}", attempt);
        auto stop = co_await before_next_attempt();
        if (stop) co_return std::unexpected(std::move(*stop));
        continue;
      }
      log::trace(settings_.target, "Processing DES3 {} response", direction());
      // The send can succeed while the decoded answer still carries a firmware error, hence this
      // second check after the one on the connection.
      auto output = des3::common::process_des3_response(std::move(*response));
      if (output) {
        log::debug(settings_.target, "DES3 {} output length: {}", direction(), output->size());
        co_return std::move(*output);
      }
      // A usage-limit status in a decryption's answer is not retried: only
      // the encryption side recreates the key.
      if (settings_.key_reuse && !settings_.decrypt && is_usage_limit(output.error())) {
        log::trace(settings_.target, "Encrypt failed with TooManyRecords. Retry count {}", attempt);
        auto stop = co_await before_next_attempt();
        if (stop) co_return std::unexpected(std::move(*stop));
        continue;
      }
      // The metrics are given the mapped error, so the mapping has to come first, and the error is
      // moved out only after that update.
      E error = map(output.error());
      co_await update_connection_metrics_from_quillon_inner_error(error, on_hsm_.connection);
      co_return std::unexpected(std::move(error));
    }
    // Reached only when every attempt met the usage limit, since all other outcomes return from
    // inside the loop.
    log::error(settings_.target, "{} failed with TooManyRecords for key with hsm handle: {}.",
               settings_.decrypt ? "Decryption" : "Encryption", on_hsm_.key_handle);
    // The key is still at its usage limit: say so, rather than blame the
    // data's length.
    co_return std::unexpected(E(core::CommonDataError(core::CommonDataError::KeyExhausted)));
  }

  HsmKey key_;
  std::shared_ptr<KeySession> session_;
  // Never reassigned: each attempt goes to the same connection, session and key handle, also after
  // the key has been recreated.
  ops::KeyOnHsm on_hsm_;
  Des3Settings settings_;
};

// Being a coroutine with a by-value key, it keeps the handle and connection alive in its own frame
// after the closure that started it is gone.
asio::awaitable<ops::KeyProbeResult> probe_des3_key(ops::KeyOnHsm key, bool decrypt, bool key_reuse) {
  if (decrypt) {
    auto result = co_await ops::validate_key_for_des3_decrypt(std::move(key), key_reuse);
    co_return result;
  }
  auto result = co_await ops::validate_key_for_des3_encrypt(std::move(key), key_reuse);
  co_return result;
}

// The probe runs under the key's operation tracking too, so it is refused
// while the key is being recreated.
template <class OperationE>
asio::awaitable<std::expected<void, OperationE>> probe_tracked_des3_key(HsmKey key, std::shared_ptr<KeySession> session,
                                                                        ops::KeyOnHsm on_hsm, bool decrypt,
                                                                        bool key_reuse, std::string_view target) {
  // Captures copies rather than references, which also keeps the closure copyable, as
  // std::function requires.
  std::function<asio::awaitable<ops::KeyProbeResult>()> probe = [on_hsm, decrypt, key_reuse]() {
    return probe_des3_key(on_hsm, decrypt, key_reuse);
  };
  auto tracked =
      co_await do_des3_operation_under_crypto_operation_tracking<ops::KeyProbeResult>(key, session, std::move(probe));
  // Two results are nested here. The outer one fails when the tracking refuses the operation, the
  // inner one when the probe ran and rejected the key, and each has its own translation.
  if (!tracked) co_return std::unexpected(from_tracker_error<OperationE>(tracked.error(), target));
  if (!*tracked) co_return std::unexpected(ops::from_key_probe_error<OperationE>(tracked->error()));
  co_return std::expected<void, OperationE>{};
}

// Triple DES on the shared road: the key is tracked while it is used.
template <class StreamE, class OperationE>
asio::awaitable<std::expected<core::BoxedMultipartContext<StreamE>, OperationE>> make_des3_context(
    std::shared_ptr<TavrinSession> session, std::unique_ptr<core::Key> key, ops::BlockCipherShape shape, Bytes iv) {
  // A key that is not ours never gets past the lookup, so the hooks below
  // always see it.
  const HsmKey* ours = key ? as_hsm_key(*key) : nullptr;
  // A copy of the key rather than the pointer, because key is handed on at the end of this
  // function while the hooks keep using theirs. The hooks dereference the optional without a test,
  // so they rely on the lookup mentioned above.
  std::optional<HsmKey> hsm_key;
  if (ours) hsm_key = *ours;
  // The two hooks receive the key's place on an HSM and the options when they are called; the key,
  // its session and the shape are captured now.
  ops::BlockCipherAlgorithm<StreamE, OperationE> des3;
  des3.probe = [hsm_key, keys = session->key_session(), shape](ops::KeyOnHsm found, ops::KeyOperationOptions options) {
    return probe_tracked_des3_key<OperationE>(*hsm_key, keys, std::move(found), shape.decrypt,
                                              options.triple_des_key_reuse, shape.target);
  };
  des3.make_sender = [hsm_key, keys = session->key_session(), shape](ops::KeyOnHsm found,
                                                                     ops::KeyOperationOptions options) {
    // The shape has no field for the mode, so ECB is read from the absence of chaining: chained =
    // false gives ecb = true.
    Des3Settings settings{.ecb = !shape.chained,
                          .decrypt = shape.decrypt,
                          .key_reuse = options.triple_des_key_reuse,
                          .pause = options.triple_des_retry_pause,
                          .target = shape.target};
    return std::make_unique<Des3BlockSender<StreamE>>(*hsm_key, keys, std::move(found), settings);
  };
  return ops::open_block_context<StreamE, OperationE>(std::move(session), std::move(key), shape, std::move(iv),
                                                      std::move(des3));
}

// Derives everything that differs between the modes from the flags. For example, ecb = true,
// decrypt = false, padding = true gives 8-byte blocks, the ECB request cap, no chaining and the
// ECB encryption target.
ops::BlockCipherShape des3_shape(bool ecb, bool decrypt, bool padding) {
  return {.block_size = 8,
          .request_cap = ecb ? ops::kDes3EcbRequestCap : ops::kDes3CbcRequestCap,
          .decrypt = decrypt,
          .padding = padding,
          .chained = !ecb,
          .target = ecb ? (decrypt ? kDes3EcbDecryptTarget : kDes3EcbEncryptTarget)
                        : (decrypt ? kDes3CbcDecryptTarget : kDes3CbcEncryptTarget),
          .name = ecb ? "DES3 ECB" : "DES3 CBC"};
}

// No coroutine itself: the key is cloned and the IV copied during the call, so the caller's key
// reference need not outlive it.
TavrinSession::Des3CbcResult des3_cbc_context(std::shared_ptr<TavrinSession> session, const core::Key& key,
                                              TavrinSession::Des3Iv iv, bool decrypt, bool padding) {
  return make_des3_context<core::des3_cbc::StreamError, core::des3_cbc::OperationError>(
      std::move(session), key.clone_box(), des3_shape(false, decrypt, padding), Bytes(iv.begin(), iv.end()));
}

TavrinSession::Des3EcbResult des3_ecb_context(std::shared_ptr<TavrinSession> session, const core::Key& key,
                                              bool decrypt, bool padding) {
  // ECB has no IV, so an empty one is passed; with chained = false the sender does not read a
  // chaining value.
  return make_des3_context<core::des3_ecb::StreamError, core::des3_ecb::OperationError>(
      std::move(session), key.clone_box(), des3_shape(true, decrypt, padding), Bytes());
}

}  // namespace

// The two flags are decrypt, then padding, here and in the methods below; exchanged by mistake
// they would still compile. shared_from_this requires that the session is already owned by a
// shared_ptr and throws otherwise.
TavrinSession::Des3CbcResult TavrinSession::des3_cbc_encrypt(const core::Key& key, Des3Iv iv) {
  return des3_cbc_context(shared_from_this(), key, iv, false, false);
}
TavrinSession::Des3CbcResult TavrinSession::des3_cbc_pkcs7_encrypt(const core::Key& key, Des3Iv iv) {
  return des3_cbc_context(shared_from_this(), key, iv, false, true);
}
TavrinSession::Des3CbcResult TavrinSession::des3_cbc_decrypt(const core::Key& key, Des3Iv iv) {
  return des3_cbc_context(shared_from_this(), key, iv, true, false);
}
TavrinSession::Des3CbcResult TavrinSession::des3_cbc_pkcs7_decrypt(const core::Key& key, Des3Iv iv) {
  return des3_cbc_context(shared_from_this(), key, iv, true, true);
}

// The ECB entry points keep the same flag order, decrypt before padding, and differ from the CBC
// ones only in taking no IV.
TavrinSession::Des3EcbResult TavrinSession::des3_ecb_encrypt(const core::Key& key) {
  return des3_ecb_context(shared_from_this(), key, false, false);
}
TavrinSession::Des3EcbResult TavrinSession::des3_ecb_pkcs7_encrypt(const core::Key& key) {
  return des3_ecb_context(shared_from_this(), key, false, true);
}
TavrinSession::Des3EcbResult TavrinSession::des3_ecb_decrypt(const core::Key& key) {
  return des3_ecb_context(shared_from_this(), key, true, false);
}
TavrinSession::Des3EcbResult TavrinSession::des3_ecb_pkcs7_decrypt(const core::Key& key) {
  return des3_ecb_context(shared_from_this(), key, true, true);
}

}  // namespace quillon::provider
