/*
 * Signs and verifies with RSA PKCS#1 v1.5 on an HSM, and probes keys for their modulus size. Each
 * start function gives a stream loop an update step, which feeds a digest or gathers bytes under a
 * lock, and a final step, which sends the request. Signing runs from rsa_sign_final through
 * final_signing to do_rsa_pkcs_sign_on_hsm, then settles any key-use approval before the signature
 * is handed out. Verification has the HSM recover the signed data from the signature and compares
 * it in the client. Whether the shared state holds a digest decides which road both operations
 * take.
 */
#include "provider/operations/rsa_tasks.hpp"

#include "error/variant_error_bodies.hpp"
#include "log/log.hpp"
#include "provider/connection_metrics.hpp"
#include "provider/error_wrapping.hpp"
#include "provider/hsm_connection.hpp"
#include "provider/keys/key_host.hpp"
#include "provider/operations/firmware_maps.hpp"
#include "provider/operations/input_limits.hpp"
#include "provider/operations/rsa_support.hpp"
#include "provider/operations/signature_send.hpp"
#include "provider/operations/stream_task.hpp"
#include "provider/session.hpp"
#include "support/openssl/digest_info.hpp"
#include "wire/crypto/rsa.hpp"

#include <utility>

namespace quillon::provider::operations {

namespace {

namespace pkcs = wire::rsa::rsa_pkcs;
using SignItem = std::expected<RsaSignStatus, RsaPkcsSignStreamError>;
using VerifyItem = std::expected<core::VerifyStatus, RsaPkcsVerifyStreamError>;

constexpr std::string_view kVerifyNoDigestTarget =
    "quillon_provider::qv1::session::rsa_pkcs::sign_verify::verify::verify_no_digest";
constexpr std::string_view kVerifyWithDigestTarget =
    "quillon_provider::qv1::session::rsa_pkcs::sign_verify::verify::verify_with_digest";

RsaPkcsSignStreamError rsa_data_length_range() {
  return RsaPkcsSignStreamError(core::CommonDataError(core::CommonDataError::DataLenRange));
}

// A key probe's refusal; its "too short" answer is the expected one and
// never gets here.
ValidateKeyError from_probe_refusal(const wire::FirmwareError& error) {
  using core::CommonKeyUsageError;
  // Kinds without a case, such as BadArguments and InvalidLength, end as internal errors here,
  // although kRsaRows gives those two a reading of their own for real signing and verifying. A
  // probe carries no caller data that such an answer could be about.
  switch (error.kind()) {
    case MapRowKind::FunctionFailed:
      return ValidateKeyError(core::CommonProviderError(core::CommonProviderError::FunctionFailed{}));
    case MapRowKind::KeyNotPermitted:
      return ValidateKeyError(CommonKeyUsageError(CommonKeyUsageError::KeyFunctionNotPermitted{}));
    case MapRowKind::DeviceFailure:
      return ValidateKeyError(core::CommonDeviceError(core::CommonDeviceError::DeviceError));
    case MapRowKind::UserNotLoggedIn:
      return ValidateKeyError(core::CommonAuthenticationError(core::CommonAuthenticationError::UserNotLoggedIn{}));
    case MapRowKind::InvalidObject:
    // Three different refusals share one answer: in each of them the handle does not lead to a
    // usable key.
    case MapRowKind::InvalidKey:
    case MapRowKind::KeyNotFound: return ValidateKeyError(CommonKeyUsageError(CommonKeyUsageError::KeyHandleInvalid{}));
    case MapRowKind::InvalidKeyLength:
    case MapRowKind::KeySize: return ValidateKeyError(CommonKeyUsageError(CommonKeyUsageError::KeySizeRange{}));
    case MapRowKind::KeyTypeInconsistent:
      return ValidateKeyError(CommonKeyUsageError(CommonKeyUsageError::KeyTypeInconsistent{}));
    default: break;
  }
  return ValidateKeyError(core::CommonProviderError(core::CommonProviderError::InternalError{core::box_error(error)}));
}

// The probe's request and reply, by operation; the reply's error in the
// probe's reading.
template <class ParseError>
ValidateKeyError from_probe_reply_error(const ParseError& error) {
  // ParseError must declare a case named FirmwareError, or this does not compile; firmware_of is
  // the variant that copes with either name.
  if (const auto* firmware = error.template get_if<typename ParseError::FirmwareError>()) {
    log::error(kRsaPkcsTarget, "Rsa pkcs operation received firmware error: {}", firmware->error.to_string());
    return from_probe_refusal(firmware->error);
  }
  return ValidateKeyError(core::CommonProviderError(core::CommonProviderError::InternalError{core::box_error(error)}));
}

// The shared round trip of the four key probes. Request is the builder's result, possibly already
// a refusal, and Parse turns the HSM's reply into the modulus size or a parse error. The key is
// held by value, so it lives in this frame until the reply is in.
template <class Request, class Parse>
asio::awaitable<ModulusResult> probe(KeyOnHsm key, Request request, Parse parse) {
  if (!request) {
    co_return std::unexpected(ValidateKeyError(
        core::CommonProviderError(core::CommonProviderError::InternalError{core::box_error(request.error())})));
  }
  log::trace(kRsaPkcsTarget, "Successfully created RSA Pkcs init HSM request.");
  // A probe makes nothing and uses nothing up.
  auto sent = co_await send_signature(key, std::move(*request), RequestKind::Repeatable, RaceWinner::KeyProbe);
  // A reference into sent, which stays in the frame, so the reply can be moved out of it further
  // down.
  auto& response = sent.outcome;
  if (!response) {
    // A lost connection gets its own device error, so a caller can tell it from a fault in the
    // request or the reply; other send errors are boxed as internal.
    if (is_disconnection(response.error())) {
      log::error(kRsaPkcsTarget, "Received hsm connection error for Rsa Pkcs operation. Error: {}",
                 response.error().to_string());
      co_return std::unexpected(ValidateKeyError(core::CommonDeviceError(core::CommonDeviceError::Disconnected)));
    }
    co_return std::unexpected(ValidateKeyError(core::CommonProviderError(
        core::CommonProviderError::InternalError{core::box_error(std::move(response.error()))})));
  }
  log::trace(kRsaPkcsTarget, "Successfully received Rsa Pkcs init response from HSM.");
  auto modulus = parse(std::move(*response));
  if (!modulus) co_return std::unexpected(from_probe_reply_error(modulus.error()));
  log::trace(kRsaPkcsTarget, "Successfully processed Rsa Pkcs init response from HSM.");
  co_return static_cast<std::uint64_t>(*modulus);
}

// --- signing -----------------------------------------------------------------------

asio::awaitable<SignItem> sign_update_no_digest(SharedPendingBuffer pending, std::uint64_t limit, Bytes chunk) {
  // The lock spans the check and the append, and a refused chunk is wiped without touching what
  // was gathered earlier, just as in rsa_recover_update.
  auto guard = co_await pending->lock.write();
  auto checked = ensure_data_size_u64_doesnt_exceed_limit(pending->bytes.size() + chunk.size(), limit);
  if (!checked) {
    wipe_and_release(chunk);
    co_return std::unexpected(RsaPkcsSignStreamError(checked.error()));
  }
  pending->bytes.append_and_wipe(chunk);
  co_return RsaSignStatus::in_progress();
}

// Signing and verification share this step. They differ in error type and in the value that means
// "more input is welcome", so the caller passes that value in. The holder must not be null;
// callers come here only when the state has a digest.
template <class E, class Status>
asio::awaitable<std::expected<Status, E>> rsa_digest_update(SharedDigestHolder holder, Bytes chunk,
                                                            Status in_progress) {
  auto updated = co_await do_digest_update_operation(std::move(holder), std::move(chunk));
  if (!updated) co_return std::unexpected(from_rsa_digest_error<E>(updated.error()));
  co_return in_progress;
}

// The DigestInfo of the digest that the holder's stream computed.
template <class E>
asio::awaitable<std::expected<Bytes, E>> digest_info_of(SharedDigestHolder holder, core::DigestMechanism mechanism) {
  // The digest is finished first and then wrapped in DER together with its algorithm's identifier.
  // The mechanism must be the one the holder's stream was computed with, or the DigestInfo would
  // name the wrong hash. For SHA-256 the result is 51 bytes: a 19-byte prefix and the 32-byte
  // digest.
  auto digest = co_await do_digest_final_operation(std::move(holder));
  if (!digest) co_return std::unexpected(from_rsa_digest_error<E>(digest.error()));
  auto encoded = support::from_digest_data_to_der_encoding(std::move(*digest), core::digest_info_algorithm(mechanism));
  if (!encoded) co_return std::unexpected(own_or_provider_internal<E>(core::box_error(std::move(encoded.error()))));
  co_return std::move(*encoded);
}

// The signature of what the state gathered: its DigestInfo, or the data
// itself. Apart from rsa_sign_final so that each frame stays small enough
// for Asio to recycle.
asio::awaitable<std::expected<Bytes, RsaPkcsSignStreamError>> sign_digest_info(std::shared_ptr<RsaPkcsSignState> state,
                                                                               RequestKind kind) {
  // The state came in by value, so the digest holder, the key and the modulus size stay alive
  // through both awaits of this coroutine.
  auto info = co_await digest_info_of<RsaPkcsSignStreamError>(state->digest, state->mechanism);
  if (!info) co_return std::unexpected(std::move(info.error()));
  if (auto fits = ensure_data_size_u64_doesnt_exceed_limit(info->size(), state->modulus_size); !fits) {
    co_return std::unexpected(RsaPkcsSignStreamError(fits.error()));
  }
  co_return co_await do_rsa_pkcs_sign_on_hsm(std::move(*info), state->key, state->modulus_size, kind);
}

asio::awaitable<std::expected<Bytes, RsaPkcsSignStreamError>> sign_gathered_data(
    std::shared_ptr<RsaPkcsSignState> state, RequestKind kind) {
  // Held across the round trip: a calculator reading the buffer waits.
  auto guard = co_await state->pending->lock.write();
  // The bytes leave the buffer while the guard is held, and send_rsa_sign_request wipes them once
  // the request is built. The awaitable is named first, and the guard is released only after it
  // has finished.
  auto signing = do_rsa_pkcs_sign_on_hsm(state->pending->bytes.take(), state->key, state->modulus_size, kind);
  co_return co_await std::move(signing);
}

// What the final step signs: the DigestInfo, the one-chunk road's input, or
// what the updates gathered.
asio::awaitable<std::expected<Bytes, RsaPkcsSignStreamError>> final_signing(
    const std::shared_ptr<RsaPkcsSignState>& state, RequestKind kind) {
  // A plain function that returns the chosen awaitable, so picking a road adds no coroutine frame.
  // The digest wins over a whole chunk, and a whole chunk over gathered data; with neither of the
  // first two, state->pending must be set.
  if (state->digest) return sign_digest_info(state, kind);
  if (state->whole) {
    // The input is moved out and the slot cleared before the request is made, so the state no
    // longer holds the caller's data during the round trip.
    Bytes whole = state->whole->take();
    state->whole.reset();
    return do_rsa_pkcs_sign_on_hsm(std::move(whole), state->key, state->modulus_size, kind);
  }
  return sign_gathered_data(state, kind);
}

asio::awaitable<SignItem> rsa_sign_final(std::shared_ptr<RsaPkcsSignState> state) {
  // Whatever happens, the approval goes with this step; the HSM that holds
  // its tokens alone may make a signature that uses it up.
  const RequestKind kind = state->approval ? RequestKind::BoundToItsHsm : RequestKind::Repeatable;
  // The exchange empties the state's approval, leaving cleanup as its one owner. It has to come
  // after kind is computed: with the approval already gone, kind would come out as Repeatable and
  // the request would no longer be bound to the HSM that holds the tokens.
  QuorumCleanup cleanup(state->session, kRsaKeyUseService, std::exchange(state->approval, std::nullopt));
  auto signing = final_signing(state, kind);
  auto signature = co_await std::move(signing);
  // Settling runs for success and failure alike and decides the outcome: a signature whose
  // approval tokens could not be deleted comes back as an error. The status is therefore built
  // from settled, never from the signing result directly.
  auto settled =
      co_await settle_key_use_approval(state->session, kRsaKeyUseService, std::move(cleanup), std::move(signature));
  if (!settled) co_return std::unexpected(std::move(settled.error()));
  co_return RsaSignStatus::complete(std::move(*settled));
}

// --- verification --------------------------------------------------------------

RsaPkcsVerifyStreamError pkcs_signature_length_range() {
  return RsaPkcsVerifyStreamError(RsaPkcsVerifyStreamError::SignatureDataLenRange{});
}

asio::awaitable<VerifyItem> verify_update(std::shared_ptr<RsaPkcsVerifyState> state, core::VerifyInputData item) {
  using Kind = core::VerifyInputData::Kind;
  // Message data on the digest road goes straight to the digest and needs neither buffer lock.
  // Past this branch, a Data item means there is no digest, so state->message must be set for the
  // append further down.
  if (item.kind == Kind::Data && state->digest) {
    co_return co_await rsa_digest_update<RsaPkcsVerifyStreamError>(state->digest, std::move(item.bytes),
                                                                   core::VerifyStatus::InProgress);
  }
  // Message before signature, always in this order.
  std::optional<support::AsyncRwLockGuard> message_guard;
  // With a digest there is no message buffer to lock, so the guard is optional and stays empty on
  // that road.
  if (state->message) message_guard.emplace(co_await state->message->lock.write());
  auto signature_guard = co_await state->signature->lock.write();
  const std::string_view target = state->digest ? kVerifyWithDigestTarget : kVerifyNoDigestTarget;
  if (item.kind == Kind::Signature) {
    log::trace(target, "Updating signature used for Rsa Pkcs signature verification.");
    // The signature may arrive in several pieces, and the limit applies to their total. With a
    // limit of 512, two pieces of 256 pass, and one more byte makes 513 and ends in the signature
    // length error instead of the general data length error.
    state->signature->bytes.append_and_wipe(item.bytes);
    if (!ensure_data_size_u64_doesnt_exceed_limit(state->signature->bytes.size(), state->limit)) {
      co_return std::unexpected(pkcs_signature_length_range());
    }
    co_return core::VerifyStatus::InProgress;
  }
  log::trace(target, "Updating the plaintext with additional message data.");
  state->message->bytes.append_and_wipe(item.bytes);
  // Without a digest the message itself is compared with what the signature yields, so it is
  // bounded by the same limit as the signature. Here the limit check's own error is passed on.
  auto checked = ensure_data_size_u64_doesnt_exceed_limit(state->message->bytes.size(), state->limit);
  if (!checked) co_return std::unexpected(RsaPkcsVerifyStreamError(checked.error()));
  co_return core::VerifyStatus::InProgress;
}

// The HSM only applies the public key to the signature; the verdict is reached here by comparing
// the recovered bytes with expected, which is either the DigestInfo or the message itself.
asio::awaitable<std::expected<core::VerifyStatus, RsaPkcsVerifyStreamError>> do_rsa_pkcs_verify_on_hsm(Bytes expected,
                                                                                                       Bytes signature,
                                                                                                       KeyOnHsm key) {
  auto request = pkcs::PublicKeyRsaPkcsVerify::create_request(key.session_handle, key.key_handle, std::move(signature));
  if (!request) {
    using RE = pkcs::CreatePublicKeyRsaPkcsVerifyRequestError;
    // A wrong data length is the signature's fault, since the signature is the data this request
    // carries; the two oversize refusals below are reported as bad arguments.
    if (request.error().is<RE::InvalidDataLength>()) {
      log::error(kRsaPkcsTarget, "Failed to create RSA Pkcs decrypt request: {}", request.error().to_string());
      co_return std::unexpected(pkcs_signature_length_range());
    }
    if (request.error().is<RE::DataBufferTooLarge>() || request.error().is<RE::PlaintextLengthTooLarge>()) {
      log::error(kRsaPkcsTarget, "Failed to create RSA Pkcs decrypt request: {}", request.error().to_string());
      co_return std::unexpected(RsaPkcsVerifyStreamError(RsaPkcsVerifyStreamError::ArgumentsBad{}));
    }
    co_return std::unexpected(own_or_provider_internal<RsaPkcsVerifyStreamError>(core::box_error(request.error())));
  }
  log::trace(kRsaPkcsTarget, "Successfully created RSA Pkcs Verify HSM request.");
  auto response = co_await key.connection->send_to_cryptographic_e2e(std::move(*request));
  if (!response) co_return std::unexpected(map_common_errors<RsaPkcsVerifyStreamError>(std::move(response.error())));
  log::trace(kRsaPkcsTarget, "Successfully received Rsa Pkcs verify response from HSM.");
  auto recovered = pkcs::PublicKeyRsaPkcsVerify::process_response(std::move(*response));
  if (!recovered) {
    const auto* firmware = recovered.error().get_if<pkcs::ProcessPublicKeyRsaPkcsVerifyResponseError::FirmwareError>();
    // The general reading comes first and is replaced when the reply holds a firmware error.
    // recovered.error() is passed as an lvalue, so the firmware pointer taken above still refers
    // to a live object.
    RsaPkcsVerifyStreamError error =
        own_or_provider_internal<RsaPkcsVerifyStreamError>(core::box_error(recovered.error()));
    if (firmware) {
      log::error(kRsaPkcsTarget, "{}", firmware->error.to_string());
      // InvalidInputData is tested before the tables because neither has a row for it, and for a
      // verification it means the signature is invalid. The extra rows read InvalidLength as a
      // signature length error, where kRsaRows alone says DataLenRange.
      error = firmware->error.kind() == wire::FirmwareErrorKind::InvalidInputData
                  ? RsaPkcsVerifyStreamError(RsaPkcsVerifyStreamError::SignatureInvalid{})
                  : map_firmware_error<RsaPkcsVerifyStreamError>(firmware->error, kRsaRows, kRsaVerifyExtraRows);
    }
    // Reached for unreadable replies as well as refusals. A send error has returned earlier and
    // does not pass through here.
    co_await update_connection_metrics_from_quillon_inner_error(error, key.connection);
    co_return std::unexpected(std::move(error));
  }
  log::trace(kRsaPkcsTarget, "Successfully processed Rsa Pkcs verify response from HSM.");
  // A mismatch is an ordinary NotVerified result, not an error, and so is a difference in length.
  // The comparison must come before the two wipes, which destroy its operands.
  const bool same = bytes_equal(*recovered, expected);
  wipe_and_release(*recovered);
  wipe_and_release(expected);
  co_return same ? core::VerifyStatus::Verified : core::VerifyStatus::NotVerified;
}

asio::awaitable<VerifyItem> verify_final(std::shared_ptr<RsaPkcsVerifyState> state) {
  Bytes expected;
  // Both roads leave in expected what a genuine signature must recover to. On the digest road the
  // message was never buffered, so state->message is not read.
  if (state->digest) {
    auto info = co_await digest_info_of<RsaPkcsVerifyStreamError>(state->digest, state->mechanism);
    if (!info) co_return std::unexpected(std::move(info.error()));
    expected = std::move(*info);
  } else {
    expected = co_await take_all(state->message);
  }
  // The signature is collected after expected is ready, so a failed digest returns before the
  // signature buffer is touched.
  Bytes signature = co_await take_all(state->signature);
  if (state->digest) {
    auto fits = ensure_data_size_u64_doesnt_exceed_limit(signature.size(), state->limit);
    if (!fits) {
      log::error(kVerifyWithDigestTarget, "{}", fits.error().to_string());
      co_return std::unexpected(pkcs_signature_length_range());
    }
  }
  co_return co_await do_rsa_pkcs_verify_on_hsm(std::move(expected), std::move(signature), state->key);
}

}  // namespace

// Differences are ORed together and judged once at the end, so the loop's length does not depend
// on where the inputs differ. For 01 02 against 01 03 the XORs are 00 and 01, difference ends as
// 01 and the answer is false. Two empty spans are equal.
bool bytes_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.size() != b.size()) return false;
  std::uint8_t difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<std::uint8_t>(a[i] ^ b[i]);
  return difference == 0;
}

// Each probe's request is built before the await: the compiler we build
// with can destroy a temporary made inside an awaited call's arguments twice.
asio::awaitable<ModulusResult> validate_rsa_key(KeyOnHsm key, RsaProbe kind) {
  // Both handles are copied out up front because each branch moves key into probe.
  const auto session = key.session_handle;
  const auto handle = key.key_handle;
  // Each operation has its own init request and matching reply parser, so the pair must be changed
  // together. The lambdas capture nothing and can be copied into the probe's frame freely.
  switch (kind) {
    case RsaProbe::Sign: {
      auto request = pkcs::PrivateKeyRsaPkcsSignInit::create_request(session, handle);
      co_return co_await probe(std::move(key), std::move(request), [](wire::HsmResponse r) {
        return pkcs::PrivateKeyRsaPkcsSignInit::process_response(std::move(r));
      });
    }
    case RsaProbe::Verify: {
      auto request = pkcs::PublicKeyRsaPkcsVerifyInit::create_request(session, handle);
      co_return co_await probe(std::move(key), std::move(request), [](wire::HsmResponse r) {
        return pkcs::PublicKeyRsaPkcsVerifyInit::process_response(std::move(r));
      });
    }
    case RsaProbe::Encrypt: {
      auto request = pkcs::RsaPkcsEncryptInit::create_encrypt_init_request(session, handle);
      co_return co_await probe(std::move(key), std::move(request), [](wire::HsmResponse r) {
        return pkcs::RsaPkcsEncryptInit::process_encrypt_init_response(std::move(r));
      });
    }
    // Decrypt leaves the switch and is handled after it, which gives the coroutine a co_return on
    // every path.
    case RsaProbe::Decrypt: break;
  }
  auto request = pkcs::RsaPkcsDecryptInit::create_decrypt_init_request(session, handle);
  co_return co_await probe(std::move(key), std::move(request), [](wire::HsmResponse r) {
    return pkcs::RsaPkcsDecryptInit::process_response(std::move(r));
  });
}

namespace {

// The signature's request sent, or why it could not be made. Plain
// functions on either side of the round trip keep their locals out of the
// signing frame, which Asio recycles only while it is small.
std::expected<asio::awaitable<SignatureReply>, RsaPkcsSignStreamError> send_rsa_sign_request(Bytes data,
                                                                                             const KeyOnHsm& key,
                                                                                             std::uint64_t modulus_size,
                                                                                             RequestKind kind) {
  auto request = pkcs::PrivateKeyRsaPkcsSign::create_sign_request(key.session_handle, key.key_handle, data,
                                                                  static_cast<std::size_t>(modulus_size));
  // Wiped before the result is checked, so the plaintext is cleared whether or not the request
  // could be built.
  wipe_and_release(data);
  if (!request) {
    using RE = pkcs::CreatePrivateKeyRsaPkcsSignRequestError;
    // Too much data and too large a modulus are kept apart: the first is a data error, the second
    // says the key's size is out of range.
    if (request.error().is<RE::DataBufferTooLarge>()) {
      log::error(kRsaPkcsTarget, "Failed to create RSA encrypt request: {}", request.error().to_string());
      return std::unexpected(rsa_data_length_range());
    }
    if (request.error().is<RE::ModulusSizeTooLarge>()) {
      log::error(kRsaPkcsTarget, "Failed to create RSA encrypt request: {}", request.error().to_string());
      return std::unexpected(
          RsaPkcsSignStreamError(core::CommonKeyUsageError(core::CommonKeyUsageError::KeySizeRange{})));
    }
    return std::unexpected(own_or_provider_internal<RsaPkcsSignStreamError>(core::box_error(request.error())));
  }
  log::trace(kRsaPkcsTarget, "Successfully created RSA Pkcs sign HSM request.");
  // Returns an awaitable that has not started; the request goes out when the caller awaits it. The
  // key reference points into the caller's frame, which must therefore outlive the send, as
  // do_rsa_pkcs_sign_on_hsm's does.
  return send_signature(key, std::move(*request), kind);
}

// The signature in the HSM's reply; `refused` when the HSM's refusal counts
// against its connection.
struct RsaSignReply {
  std::expected<Bytes, RsaPkcsSignStreamError> signature;
  // Set for a reply that could not be parsed as well as for a firmware refusal; it stays false
  // when the send itself failed.
  bool refused = false;
};

RsaSignReply read_rsa_sign_reply(SendResult response) {
  if (!response) return {std::unexpected(map_common_errors<RsaPkcsSignStreamError>(std::move(response.error())))};
  log::trace(kRsaPkcsTarget, "Successfully received Rsa Pkcs sign response from HSM.");
  auto signature = pkcs::PrivateKeyRsaPkcsSign::process_response(std::move(*response));
  if (!signature) {
    // This pointer looks into signature.error(), so that error is boxed as an lvalue on the next
    // line and must not be moved while firmware is in use.
    const auto* firmware = signature.error().get_if<pkcs::ProcessPrivateKeyRsaPkcsSignResponseError::FirmwareError>();
    RsaPkcsSignStreamError error = own_or_provider_internal<RsaPkcsSignStreamError>(core::box_error(signature.error()));
    if (firmware) {
      log::error(kRsaPkcsTarget, "Rsa pkcs sign operation received firmware error: {}", firmware->error.to_string());
      // No extra rows are passed, so a signing refusal for InvalidLength keeps the DataLenRange
      // reading of kRsaRows.
      error = map_firmware_error<RsaPkcsSignStreamError>(firmware->error, kRsaRows);
    }
    return {std::unexpected(std::move(error)), true};
  }
  log::trace(kRsaPkcsTarget, "Successfully processed Rsa Pkcs sign response from HSM.");
  return {std::move(*signature)};
}

}  // namespace

asio::awaitable<std::expected<Bytes, RsaPkcsSignStreamError>> do_rsa_pkcs_sign_on_hsm(Bytes data, KeyOnHsm key,
                                                                                      std::uint64_t modulus_size,
                                                                                      RequestKind kind) {
  // The data is moved into the plain helper and wiped there, so this frame holds no plaintext
  // while it waits for the HSM.
  auto sending = send_rsa_sign_request(std::move(data), key, modulus_size, kind);
  if (!sending) co_return std::unexpected(std::move(sending.error()));
  SignatureReply sent = co_await std::move(*sending);
  // key_session may be null. The connection recorded is the one in the send's result, not
  // key.connection, and it is noted before the reply is read, so a refusal or a failed send is
  // noted too.
  if (key.key_session) key.key_session->note_signer(key.key_handle, sent.connection);
  RsaSignReply read = read_rsa_sign_reply(std::move(sent.outcome));
  // The metrics are charged to the connection in the send's result, and only for a reply that
  // failed; a send error skips this.
  if (read.refused)
    co_await update_connection_metrics_from_quillon_inner_error(read.signature.error(), sent.connection);
  co_return std::move(read.signature);
}

void start_rsa_pkcs_sign_task(const asio::any_io_executor& executor, RsaPkcsSignTaskEnds ends,
                              std::shared_ptr<RsaPkcsSignState> state) {
  // One final step serves both roads, because final_signing looks at the state again to decide
  // what to sign.
  auto final_step = [state] { return rsa_sign_final(state); };
  // With a digest the message length is not limited by the modulus, since only the DigestInfo is
  // signed; this road therefore passes no limit to its update step.
  if (state->digest) {
    set_up_async_loop_task(
        executor, std::move(ends.input), std::move(ends.output),
        [holder = state->digest](Bytes chunk) {
          return rsa_digest_update<RsaPkcsSignStreamError>(holder, std::move(chunk), RsaSignStatus::in_progress());
        },
        std::move(final_step));
    return;
  }
  // Data signed directly must leave room in the modulus for the padding. The subtraction is
  // unsigned, so modulus_size must be at least kPkcs1PaddingLength.
  const std::uint64_t limit = state->modulus_size - kPkcs1PaddingLength;
  set_up_async_loop_task(
      executor, std::move(ends.input), std::move(ends.output),
      [pending = state->pending, limit](Bytes chunk) {
        return sign_update_no_digest(pending, limit, std::move(chunk));
      },
      std::move(final_step));
}

// Signs a single chunk without the stream loop or the pending buffer, yet ends in the same
// rsa_sign_final, so approvals are settled the same way. The state must have no digest:
// final_signing prefers one and would leave the chunk unsigned.
asio::awaitable<std::expected<Bytes, RsaPkcsSignStreamError>> sign_rsa_pkcs_one_chunk(
    std::shared_ptr<RsaPkcsSignState> state, Bytes chunk) {
  const std::uint64_t limit = state->modulus_size - kPkcs1PaddingLength;
  // The update's check of an empty buffer, with nothing gathered to lock.
  auto checked = ensure_data_size_u64_doesnt_exceed_limit(chunk.size(), limit);
  if (!checked) {
    wipe_and_release(chunk);
    co_return std::unexpected(RsaPkcsSignStreamError(checked.error()));
  }
  // Placing the chunk in state->whole is what steers final_signing to the one-chunk road; the
  // append also wipes the chunk passed in.
  state->whole.emplace().append_and_wipe(chunk);
  auto finished = co_await rsa_sign_final(std::move(state));
  if (!finished) co_return std::unexpected(std::move(finished.error()));
  // signature() may give a null pointer or an empty optional; either yields empty Bytes as a
  // success, so an empty result is not reported as an error.
  std::optional<Bytes>* signature = finished->signature();
  if (signature == nullptr || !*signature) co_return Bytes{};
  co_return std::move(**signature);
}

void start_rsa_pkcs_verify_task(const asio::any_io_executor& executor, RsaPkcsVerifyTaskEnds ends,
                                std::shared_ptr<RsaPkcsVerifyState> state) {
  // Both steps capture the whole state because each may need the digest, the message buffer and
  // the signature buffer.
  set_up_async_loop_task(
      executor, std::move(ends.input), std::move(ends.output),
      [state](core::VerifyInputData item) { return verify_update(state, std::move(item)); },
      [state] { return verify_final(state); });
}

}  // namespace quillon::provider::operations

// The compiled bodies of the error types declared in the header.
#include "provider/operations/rsa_tasks.gen.inc"
