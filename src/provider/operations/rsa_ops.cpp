// The RSA operations of the session: each finds the key's HSM and settles
// the modulus length (rsa_setup.hpp), then hands the stream to its task
// (rsa_tasks.cpp, rsa_raw_tasks.cpp, rsa_cipher_tasks.cpp).

#include "core/digest_error.hpp"
#include "error/variant_error_bodies.hpp"
#include "log/log.hpp"
#include "provider/hsm_connection.hpp"
#include "provider/operations/quorum_cleanup.hpp"
#include "provider/operations/rsa_recover_tasks.hpp"
#include "provider/operations/rsa_setup.hpp"
#include "provider/operations/rsa_tasks.hpp"
#include "provider/session.hpp"

#include <type_traits>
#include <utility>

namespace quillon::provider {

namespace {

namespace ops = operations;
namespace rsa_sv = core::rsa_pkcs::sign_verify;

// What the modulus leaves for PKCS#1 v1.5 input after its padding.
struct CalculateInputLengthErrorCases {
  // Raised before the padding length is subtracted from a modulus that is shorter than it. The
  // subtraction is unsigned, so going on would wrap to a huge input limit.
  struct DataBufferTooLarge {
    std::uint64_t modulus_size = 0;
    // The text has one `{}` and `fields` ties one value; the two have to change together.
    static constexpr core::ErrorCase row{"DataBufferTooLarge",
                                         "Modulus length too small for the Rsa pkcs operation: {}.", false, false};
    auto fields() const { return std::tie(modulus_size); }
  };
  using List = core::CaseList<DataBufferTooLarge>;
};
class CalculateInputLengthError : public core::CaseError<CalculateInputLengthError, CalculateInputLengthErrorCases> {
 public:
  using CaseError::CaseError;
};

// A client-side digest that cannot be started, in the operation's error.
template <class E>
E from_create_digest_error(const core::digest::DigestError& error) {
  using D = core::digest::DigestError;
  // Two digest errors become one for the caller, so the log line is what still tells them apart.
  if (error.is<D::InvalidMechanismError>() || error.is<D::UnsupportedMechanismError>()) {
    log::error(ops::kRsaSetUpTarget, "{}", error.to_string());
    return E(core::CommonMechanismError(core::CommonMechanismError::MechanismInvalid));
  }
  if (error.is<D::InvalidSessionError>()) {
    log::error(ops::kRsaSetUpTarget, "{}", error.to_string());
    return E(core::CommonSessionError(core::CommonSessionError::SessionHandleInvalid));
  }
  // The mapped error already states the cause in full, so nothing is logged here.
  if (error.is<D::UserNotLoggedIn>()) {
    return E(core::CommonAuthenticationError(core::CommonAuthenticationError::UserNotLoggedIn{}));
  }
  if (error.is<D::GenericError>()) {
    // Decided at compile time: an error type with its own InternalError takes the digest error
    // there, and one without it falls through to the common provider error at the end.
    if constexpr (requires { typename E::InternalError; })
      return E(typename E::InternalError{{core::box_error(error)}});
  }
  return E(core::CommonProviderError(core::CommonProviderError::InternalError{core::box_error(error)}));
}

// Serves the PKCS#1 paths alone, since the error type is fixed; PSS creates its digest itself and
// maps the failure to its own type.
asio::awaitable<std::expected<ops::SharedDigestHolder, rsa_sv::OperationError>> start_digest(
    std::shared_ptr<TavrinSession> session, core::DigestMechanism mechanism) {
  auto digest = co_await session->create_digest(mechanism);
  if (!digest) co_return std::unexpected(from_create_digest_error<rsa_sv::OperationError>(digest.error()));
  co_return ops::make_digest_holder(std::move(*digest));
}

// --- PKCS#1 v1.5 signing and verification -----------------------------------------

using RsaSignStreams = core::RsaPkcsSignVerify::SignStreams;
using RsaVerifyStreams = core::RsaPkcsSignVerify::VerifyStreams;

// The order matters: the approval is settled first, then the key is set up, then the digest or
// buffer is made, and the task starts last. Until the approval is handed to the state, each
// failure after it was approved has to revoke it.
asio::awaitable<std::expected<RsaSignStreams, rsa_sv::OperationError>> pkcs_sign(
    std::shared_ptr<TavrinSession> session, std::unique_ptr<core::Key> key,
    std::optional<core::DigestMechanism> mechanism, core::OptionalApproval approval) {
  if (approval) {
    auto approved = co_await session->approve_quorum_token(*approval);
    if (!approved) {
      // `cleanup` does not exist yet, so a refused approval returns without a revoke.
      co_return std::unexpected(
          rsa_sv::OperationError(rsa_sv::OperationError::InternalError{{core::box_error(approved.error())}}));
    }
  }
  // From here on an approval obtained for this operation does not outlive
  // its failure.
  ops::QuorumCleanup cleanup(session, ops::kRsaKeyUseService, approval);
  // `key` is this coroutine's own clone and is given up here; from now on the key is known by its
  // place in `context`.
  auto context = co_await ops::set_up_rsa_key<rsa_sv::OperationError>(session, std::move(key), ops::RsaProbe::Sign);
  if (!context) {
    // The revoke is awaited by hand because QuorumCleanup has no destructor that does it, and a
    // destructor could not await. A new failing exit between here and `release` needs the same
    // call.
    co_await cleanup.revoke();
    co_return std::unexpected(std::move(context.error()));
  }
  auto state = std::make_shared<ops::RsaPkcsSignState>();
  state->key = context->key;
  state->modulus_size = context->modulus_size;
  state->session = session;
  std::unique_ptr<core::GetExpectedOutputLength<ops::RsaPkcsSignStreamError>> calculator;
  // With a digest the message is hashed as it streams, so its length is not bounded by the
  // modulus: the calculator gets no buffer and a limit of 0, and the signature is as long as the
  // modulus.
  if (mechanism) {
    auto digest = co_await start_digest(session, *mechanism);
    if (!digest) {
      co_await cleanup.revoke();
      co_return std::unexpected(std::move(digest.error()));
    }
    state->digest = std::move(*digest);
    state->mechanism = *mechanism;
    calculator = std::make_unique<ops::RsaLengthCalculator<ops::RsaPkcsSignStreamError>>(
        "RsaPkcsSignExpectedLengthCalculator", nullptr, 0, context->modulus_size);
  } else {
    // Without a digest the message itself has to fit beside the padding. A 256-byte modulus leaves
    // 256 - 11 = 245 bytes; one shorter than 11 leaves nothing to subtract from.
    if (context->modulus_size < ops::kPkcs1PaddingLength) {
      co_await cleanup.revoke();
      co_return std::unexpected(rsa_sv::OperationError(rsa_sv::OperationError::InternalError{{core::box_error(
          CalculateInputLengthError(CalculateInputLengthError::DataBufferTooLarge{context->modulus_size}))}}));
    }
    // The state and the calculator share this buffer, so a length query can take account of what
    // the stream has gathered so far.
    state->pending = ops::make_pending_buffer();
    auto no_digest = std::make_unique<ops::RsaLengthCalculator<ops::RsaPkcsSignStreamError>>(
        "RsaPkcsSignExpectedLengthCalculator", state->pending, context->modulus_size - ops::kPkcs1PaddingLength,
        context->modulus_size);
    // `probe_with` is called while the concrete type is still at hand, because `calculator` is a
    // pointer to the interface. The digest branch sets no probe.
    no_digest->probe_with(context->key, ops::RsaProbe::Sign);
    calculator = std::move(no_digest);
  }
  // From here the state owns the approval and `cleanup` is empty, so a later revoke would do
  // nothing.
  state->approval = cleanup.release();
  // One call makes both sides: `streams` goes back to the caller and `ends` to the task.
  auto [streams, ends] =
      core::make_message_streams<core::Bytes, ops::RsaSignStatus, ops::RsaPkcsSignStreamError>(std::move(calculator));
  // The task takes over the state, so nothing below may touch it. It runs on the executor of the
  // coroutine that is being awaited.
  ops::start_rsa_pkcs_sign_task(co_await asio::this_coro::executor, std::move(ends), std::move(state));
  co_return std::move(streams);
}

using OneChunkSignFailure = TavrinSession::OneChunkSignFailure;

// Signs one message without streams, a digest or an approval. The failure type wraps either a
// set-up error or a signing error, so the caller can tell which stage failed.
asio::awaitable<std::expected<core::Bytes, OneChunkSignFailure>> pkcs_sign_one_chunk(
    std::shared_ptr<TavrinSession> session, std::unique_ptr<core::Key> key, core::Bytes data) {
  auto context = co_await ops::set_up_rsa_key<rsa_sv::OperationError>(session, std::move(key), ops::RsaProbe::Sign);
  if (!context) co_return std::unexpected(OneChunkSignFailure(std::move(context.error())));
  // The same guard as in the stream without a digest, for a modulus that is shorter than the
  // padding.
  if (context->modulus_size < ops::kPkcs1PaddingLength) {
    co_return std::unexpected(
        OneChunkSignFailure(rsa_sv::OperationError(rsa_sv::OperationError::InternalError{{core::box_error(
            CalculateInputLengthError(CalculateInputLengthError::DataBufferTooLarge{context->modulus_size}))}})));
  }
  // Digest, pending buffer and approval stay unset; the data travels as an argument to the signing
  // step.
  auto state = std::make_shared<ops::RsaPkcsSignState>();
  state->key = context->key;
  state->modulus_size = context->modulus_size;
  state->session = session;
  auto signature = co_await ops::sign_rsa_pkcs_one_chunk(std::move(state), std::move(data));
  if (!signature) co_return std::unexpected(OneChunkSignFailure(std::move(signature.error())));
  co_return std::move(*signature);
}

// Takes no approval, so a failure can return at once with nothing to revoke.
asio::awaitable<std::expected<RsaVerifyStreams, rsa_sv::OperationError>> pkcs_verify(
    std::shared_ptr<TavrinSession> session, std::unique_ptr<core::Key> key,
    std::optional<core::DigestMechanism> mechanism) {
  auto context = co_await ops::set_up_rsa_key<rsa_sv::OperationError>(session, std::move(key), ops::RsaProbe::Verify);
  if (!context) co_return std::unexpected(std::move(context.error()));
  auto state = std::make_shared<ops::RsaPkcsVerifyState>();
  state->key = context->key;
  // The limit is the full modulus length, with no padding taken off, unlike the signing path
  // without a digest.
  state->limit = context->modulus_size;
  // The signature is gathered in either mode; the message gets a buffer of its own only when no
  // digest is asked for.
  state->signature = ops::make_pending_buffer();
  // Exactly one of `digest` and `message` is set on the state.
  if (mechanism) {
    auto digest = co_await start_digest(session, *mechanism);
    if (!digest) co_return std::unexpected(std::move(digest.error()));
    state->digest = std::move(*digest);
    state->mechanism = *mechanism;
  } else {
    state->message = ops::make_pending_buffer();
  }
  // `state->message` is null when a digest is used. The output length is 0 because verification
  // gives a verdict and no bytes.
  auto calculator = std::make_unique<ops::RsaLengthCalculator<ops::RsaPkcsVerifyStreamError>>(
      "RsaPkcsVerifyExpectedLengthCalculator", state->message, context->modulus_size, 0);
  auto [streams, ends] =
      core::make_message_streams<core::VerifyInputData, core::VerifyStatus, ops::RsaPkcsVerifyStreamError>(
          std::move(calculator));
  ops::start_rsa_pkcs_verify_task(co_await asio::this_coro::executor, std::move(ends), std::move(state));
  co_return std::move(streams);
}

// A run-once probe, already answered when the set-up validated the key.
ops::ModulusFuture validation_of(const ops::RsaKeyContext& context, ops::RsaProbe probe) {
  // The set-up has already probed the key, so its modulus length is the answer and the HSM is not
  // asked again.
  if (context.validated) return ops::ModulusFuture::ready(context.modulus_size);
  return ops::ModulusFuture(ops::validate_rsa_key(context.key, probe));
}

// --- raw RSA ---------------------------------------------------------------------

namespace core_raw = core::rsa_no_padding;

// Raw RSA checks its key in the set-up or, when keys are not validated
// there, in the final step before the request.
template <class E>
asio::awaitable<std::expected<std::shared_ptr<ops::RsaNoPaddingState>, E>> raw_state(
    std::shared_ptr<TavrinSession> session, std::unique_ptr<core::Key> key, ops::RsaProbe probe,
    std::optional<core::Bytes> modulus_check) {
  auto context = co_await ops::set_up_rsa_key<E>(session, std::move(key), probe);
  if (!context) co_return std::unexpected(std::move(context.error()));
  auto state = std::make_shared<ops::RsaNoPaddingState>(context->key, validation_of(*context, probe));
  // No padding is added, so the input may fill the whole modulus: 256 bytes for a 2048-bit key.
  state->limit = context->modulus_size;
  state->pending = ops::make_pending_buffer();
  // Only verification receives a signature as input.
  if (probe == ops::RsaProbe::Verify) state->signature = ops::make_pending_buffer();
  // Only the entry points ending in `_checked` pass a value. The lookup is started now and its
  // result is kept in the state, so the stream can be set up without waiting for it.
  if (modulus_check) {
    const auto executor = co_await asio::this_coro::executor;
    state->public_modulus = ops::start_public_modulus_lookup(executor, context->key, std::move(*modulus_check));
  }
  co_return state;
}

// The common path of the raw RSA streams. The caller names the stream and error types, while
// `Start` is deduced from a lambda, since each operation has its own start function.
template <class In, class Out, class SE, class OpError, class Start>
asio::awaitable<std::expected<core::Streams<In, Out, SE>, OpError>> raw_operation(
    std::shared_ptr<TavrinSession> session, std::unique_ptr<core::Key> key, ops::RsaProbe probe,
    std::optional<core::Bytes> modulus_check, std::string name, Start start) {
  auto state = co_await raw_state<OpError>(session, std::move(key), probe, std::move(modulus_check));
  if (!state) co_return std::unexpected(std::move(state.error()));
  // The buffer and the limit are read from the state here, before the state is moved into the
  // task. Verification reports 0 bytes of output, the others a block as long as the modulus.
  auto calculator = std::make_unique<ops::RsaLengthCalculator<SE>>(
      std::move(name), (*state)->pending, (*state)->limit, probe == ops::RsaProbe::Verify ? 0 : (*state)->limit);
  auto [streams, ends] = core::make_message_streams<In, Out, SE>(std::move(calculator));
  start(co_await asio::this_coro::executor, std::move(ends), std::move(*state));
  co_return std::move(streams);
}

using RawSign = core::RsaNoPaddingSignVerify;
using RawCipher = core::RsaNoPaddingEncryptDecrypt;

// Not a coroutine itself: it returns the awaitable of `raw_operation`, whose parameters are taken
// by value and so own the session, key and check after this call has returned.
asio::awaitable<std::expected<RawSign::SignStreams, RawSign::Error>> raw_sign(std::shared_ptr<TavrinSession> session,
                                                                              std::unique_ptr<core::Key> key,
                                                                              std::optional<core::Bytes> check) {
  return raw_operation<core::Bytes, ops::RsaSignStatus, ops::RsaNoPaddingSignStreamError, RawSign::Error>(
      std::move(session), std::move(key), ops::RsaProbe::Sign, std::move(check),
      "RsaNoPaddingSignExpectedLengthCalculator", [](const asio::any_io_executor& ex, auto ends, auto state) {
        ops::start_rsa_no_padding_sign_task(ex, std::move(ends), std::move(state));
      });
}

using OneChunkRawSignFailure = TavrinSession::OneChunkRawSignFailure;

// The stream's state without its probe's future: a probe not run at set-up
// is run by the one-chunk step itself, in this coroutine.
asio::awaitable<std::expected<core::Bytes, OneChunkRawSignFailure>> raw_sign_one_chunk(
    std::shared_ptr<TavrinSession> session, std::unique_ptr<core::Key> key, core::Bytes data) {
  auto context = co_await ops::set_up_rsa_key<RawSign::Error>(session, std::move(key), ops::RsaProbe::Sign);
  if (!context) co_return std::unexpected(OneChunkRawSignFailure(std::move(context.error())));
  // The future counts as answered even when no probe was run, so it cannot tell the final step
  // whether the key was checked; `validated` is passed beside it for that.
  auto state = std::make_shared<ops::RsaNoPaddingState>(context->key, ops::ModulusFuture::ready(context->modulus_size));
  state->limit = context->modulus_size;
  state->pending = ops::make_pending_buffer();
  auto signature = co_await ops::sign_rsa_no_padding_one_chunk(std::move(state), context->validated, std::move(data));
  if (!signature) co_return std::unexpected(OneChunkRawSignFailure(std::move(signature.error())));
  co_return std::move(*signature);
}

// Follows the same route as raw signing, with the encryption probe and the cipher's stream types.
asio::awaitable<std::expected<RawCipher::EncryptStreams, RawCipher::Error>> raw_encrypt(
    std::shared_ptr<TavrinSession> session, std::unique_ptr<core::Key> key, std::optional<core::Bytes> check) {
  return raw_operation<core::Bytes, ops::CipherOutput, ops::RsaNoPaddingEncryptStreamError, RawCipher::Error>(
      std::move(session), std::move(key), ops::RsaProbe::Encrypt, std::move(check),
      "RsaNoPaddingEncryptExpectedLengthCalculator", [](const asio::any_io_executor& ex, auto ends, auto state) {
        ops::start_rsa_no_padding_encrypt_task(ex, std::move(ends), std::move(state));
      });
}

// --- PKCS#1 v1.5 and OAEP encryption ------------------------------------------------

namespace ed = core::rsa_pkcs::encrypt_decrypt;
namespace core_oaep = core::rsa_pkcs_oaep::encrypt_decrypt;
using PkcsCipher = core::RsaPkcsEncryptDecrypt;
using OaepCipher = core::RsaPkcsOaepEncryptDecrypt;

// Two lengths in bytes: the most input the stream gathers, and the output size the calculator
// reports.
struct CipherLengths {
  std::uint64_t limit;
  std::uint64_t output;
};

// OAEP takes two hash lengths and two bytes of the modulus.
std::optional<std::uint64_t> oaep_overhead_fits(std::uint64_t modulus, core::HashAlgorithm hash) {
  // With SHA-256 this is 66, so a 256-byte modulus leaves 190 and a 66-byte one leaves 0, while 65
  // yields no value. No value and 0 differ: with 0, an empty plaintext still fits.
  const std::uint64_t overhead = 2 * core::sha_digest(hash).digest_length + 2;
  if (modulus < overhead) return std::nullopt;
  return modulus - overhead;
}

// One body for both directions: `encrypt` selects the probe, the lengths, the calculator's name
// and, through the state, the request that is sent.
asio::awaitable<std::expected<PkcsCipher::CipherStreams, ed::OperationError>> pkcs_cipher(
    std::shared_ptr<TavrinSession> session, std::unique_ptr<core::Key> key, bool encrypt) {
  using E = ed::OperationError;
  auto context = co_await ops::set_up_rsa_key<E>(session, std::move(key),
                                                 encrypt ? ops::RsaProbe::Encrypt : ops::RsaProbe::Decrypt);
  if (!context) co_return std::unexpected(std::move(context.error()));
  const std::uint64_t modulus = context->modulus_size;
  // Only encryption is refused for a short modulus, since only there is the padding taken off the
  // input limit.
  if (encrypt && modulus < ops::kPkcs1PaddingLength) {
    co_return std::unexpected(E(core::CommonKeyUsageError(core::CommonKeyUsageError::KeySizeRange{})));
  }
  // With a 256-byte modulus, encryption takes up to 245 bytes and yields 256, and decryption takes
  // up to 256 and reports 245. The test against 11 keeps the decryption figure from wrapping; it
  // becomes 0.
  const CipherLengths lengths = encrypt ? CipherLengths{modulus - ops::kPkcs1PaddingLength, modulus}
                                        : CipherLengths{modulus, modulus < 11 ? 0 : modulus - ops::kPkcs1PaddingLength};
  auto state = std::make_shared<ops::RsaCipherState>();
  state->key = context->key;
  state->encrypt = encrypt;
  state->modulus_size = modulus;
  state->limit = lengths.limit;
  state->pending = ops::make_pending_buffer();
  // The calculator shares the pending buffer with the task but keeps its own copies of the
  // lengths.
  auto calculator = std::make_unique<ops::RsaLengthCalculator<ops::RsaPkcsCipherStreamError>>(
      encrypt ? "RsaPkcsEncryptExpectedLengthCalculator" : "RsaPkcsDecryptExpectedLengthCalculator", state->pending,
      lengths.limit, lengths.output);
  auto [streams, ends] =
      core::make_message_streams<core::Bytes, ops::CipherOutput, ops::RsaPkcsCipherStreamError>(std::move(calculator));
  ops::start_rsa_pkcs_cipher_task(co_await asio::this_coro::executor, std::move(ends), std::move(state));
  co_return std::move(streams);
}

asio::awaitable<std::expected<OaepCipher::CipherStreams, core_oaep::RsaPkcsOaepOperationError>> oaep_cipher(
    std::shared_ptr<TavrinSession> session, std::unique_ptr<core::Key> key, std::uint8_t hash, std::uint8_t mgf_hash,
    bool encrypt) {
  using E = core_oaep::RsaPkcsOaepOperationError;
  // The parameters are checked before the key is set up, so a bad pair ends here without any key
  // work. Equal selectors also mean that one algorithm stands for both below.
  if (hash != mgf_hash) {
    log::error(ops::kRsaSetUpTarget,
               "BP000: Hash algorithm and mask generation function are not allowed to use different algorithms with "
               "QV1.");
    co_return std::unexpected(E(E::ArgumentsBad{}));
  }
  const auto selected = core::hash_algorithm_from_selector(hash);
  // The selectors agree but name no known hash, which is reported as a bad mechanism parameter and
  // not as bad arguments.
  if (!selected) {
    co_return std::unexpected(E(core::CommonMechanismError(core::CommonMechanismError::MechanismParamInvalid)));
  }
  const core::HashAlgorithm algorithm = *selected;
  auto context = co_await ops::set_up_rsa_key<E>(session, std::move(key),
                                                 encrypt ? ops::RsaProbe::Encrypt : ops::RsaProbe::Decrypt);
  if (!context) co_return std::unexpected(std::move(context.error()));
  const std::uint64_t modulus = context->modulus_size;
  const auto plaintext = oaep_overhead_fits(modulus, algorithm);
  // A missing value stops encryption alone; decryption goes on and reports an output length of 0.
  if (encrypt && !plaintext) {
    co_return std::unexpected(E(core::CommonKeyUsageError(core::CommonKeyUsageError::KeySizeRange{})));
  }
  // `*plaintext` is read for encryption only, where the check above has made sure of a value. With
  // SHA-256 and a 256-byte modulus the pairs are 190 in and 256 out, or 256 in and 190 out.
  const CipherLengths lengths =
      encrypt ? CipherLengths{*plaintext, modulus} : CipherLengths{modulus, plaintext.value_or(0)};
  auto state = std::make_shared<ops::RsaCipherState>();
  state->key = context->key;
  state->encrypt = encrypt;
  state->modulus_size = modulus;
  state->limit = lengths.limit;
  // The final step needs the hash again, both to name it in the request and to check the length of
  // a decrypted plaintext.
  state->hash = algorithm;
  state->pending = ops::make_pending_buffer();
  auto calculator = std::make_unique<ops::RsaLengthCalculator<ops::RsaOaepStreamError>>(
      encrypt ? "RsaPkcsOaepEncryptExpectedLength" : "RsaPkcsOaepDecryptExpectedLength", state->pending, lengths.limit,
      lengths.output);
  auto [streams, ends] =
      core::make_message_streams<core::Bytes, ops::CipherOutput, ops::RsaOaepStreamError>(std::move(calculator));
  ops::start_rsa_oaep_task(co_await asio::this_coro::executor, std::move(ends), std::move(state));
  co_return std::move(streams);
}

// --- PSS -------------------------------------------------------------------------

namespace core_pss = core::rsa_pkcs_pss;
using Pss = core::RsaPkcsPssSignVerify;

// Builds the state that PSS signing and verification share. The caller adds what is special to
// signing, such as the approval, and makes the streams.
asio::awaitable<std::expected<std::shared_ptr<ops::RsaPssState>, core_pss::OperationError>> pss_state(
    std::shared_ptr<TavrinSession> session, std::unique_ptr<core::Key> key, std::uint64_t salt_length,
    std::uint8_t hash, bool with_digest, ops::RsaProbe probe) {
  using E = core_pss::OperationError;
  // An unknown hash is refused before the key is set up.
  const auto selected = core::hash_algorithm_from_selector(hash);
  if (!selected) {
    co_return std::unexpected(E(core::CommonMechanismError(core::CommonMechanismError::MechanismParamInvalid)));
  }
  const core::HashAlgorithm algorithm = *selected;
  auto context = co_await ops::set_up_rsa_key<E>(session, std::move(key), probe);
  if (!context) co_return std::unexpected(std::move(context.error()));
  // The probe's future is fixed at construction: ready when the set-up validated the key,
  // otherwise still to be run.
  auto state = std::make_shared<ops::RsaPssState>(context->key, validation_of(*context, probe));
  state->modulus_size = context->modulus_size;
  state->salt_length = salt_length;
  state->hash = algorithm;
  // The digest is derived from the same algorithm that is stored in the state, so the message is
  // hashed with the hash that PSS names.
  if (with_digest) {
    auto digest = co_await session->create_digest(core::digest_mechanism(algorithm));
    if (!digest) co_return std::unexpected(from_create_digest_error<E>(digest.error()));
    state->digest = ops::make_digest_holder(std::move(*digest));
  } else {
    // Without a digest the caller hashes the message, and the ready hash value is gathered here.
    state->pending = ops::make_pending_buffer();
  }
  if (probe == ops::RsaProbe::Verify) state->signature = ops::make_pending_buffer();
  co_return state;
}

// Handles the approval as PKCS#1 signing does, but has a single revoke, because set-up and digest
// creation both fail inside `pss_state`.
asio::awaitable<std::expected<Pss::SignStreams, core_pss::OperationError>> pss_sign(
    std::shared_ptr<TavrinSession> session, std::unique_ptr<core::Key> key, std::uint64_t salt_length,
    std::uint8_t hash, bool with_digest, core::OptionalApproval approval) {
  if (approval) {
    auto approved = co_await session->approve_quorum_token(*approval);
    if (!approved) {
      co_return std::unexpected(core_pss::OperationError(
          core::CommonProviderError(core::CommonProviderError::InternalError{core::box_error(approved.error())})));
    }
  }
  // Made only after the approval was accepted, so the failing exit above has nothing to revoke.
  ops::QuorumCleanup cleanup(session, ops::kRsaKeyUseService, approval);
  auto state = co_await pss_state(session, std::move(key), salt_length, hash, with_digest, ops::RsaProbe::Sign);
  if (!state) {
    // The token has to be deleted before the error goes back, or it would outlive the failed
    // operation.
    co_await cleanup.revoke();
    co_return std::unexpected(std::move(state.error()));
  }
  (*state)->session = session;
  (*state)->approval = cleanup.release();
  // The length of the hash bounds the input when the caller supplies the hash value: 32 bytes for
  // SHA-256, 48 for SHA-384.
  const std::uint64_t digest_length = core::sha_digest((*state)->hash).digest_length;
  auto calculator = std::make_unique<ops::RsaLengthCalculator<ops::RsaPssSignStreamError>>(
      "RsaPkcsPssSignExpectedLengthCalculator", (*state)->pending, digest_length, (*state)->modulus_size);
  // With a digest `pending` is null and no probe is set on the calculator.
  if (!with_digest) calculator->probe_with((*state)->key, ops::RsaProbe::Sign);
  auto [streams, ends] =
      core::make_message_streams<core::Bytes, ops::RsaSignStatus, ops::RsaPssSignStreamError>(std::move(calculator));
  // The shared pointer is moved out, so `state` is spent; the calculator took its lengths and
  // buffer before this.
  ops::start_rsa_pss_sign_task(co_await asio::this_coro::executor, std::move(ends), std::move(*state));
  co_return std::move(streams);
}

asio::awaitable<std::expected<Pss::VerifyStreams, core_pss::OperationError>> pss_verify(
    std::shared_ptr<TavrinSession> session, std::unique_ptr<core::Key> key, std::uint64_t salt_length,
    std::uint8_t hash, bool with_digest) {
  auto state = co_await pss_state(session, std::move(key), salt_length, hash, with_digest, ops::RsaProbe::Verify);
  if (!state) co_return std::unexpected(std::move(state.error()));
  const std::uint64_t digest_length = core::sha_digest((*state)->hash).digest_length;
  // The digest length again bounds the message input; the output is 0 because the result is a
  // verdict. The signature has its own buffer in the state and is not given to the calculator.
  auto calculator = std::make_unique<ops::RsaLengthCalculator<ops::RsaPssVerifyStreamError>>(
      "RsaPkcsPssVerifyExpectedLengthCalculator", (*state)->pending, digest_length, 0);
  auto [streams, ends] =
      core::make_message_streams<core::VerifyInputData, core::VerifyStatus, ops::RsaPssVerifyStreamError>(
          std::move(calculator));
  ops::start_rsa_pss_verify_task(co_await asio::this_coro::executor, std::move(ends), std::move(*state));
  co_return std::move(streams);
}

}  // namespace

core::AsyncResult<RsaSignStreams, rsa_sv::OperationError> TavrinSession::rsa_pkcs_sign(
    const core::Key& key, std::optional<core::DigestMechanism> digest, core::OptionalApproval approval) {
  // The coroutine may still run after the caller's key reference has gone, so it receives a clone,
  // and `shared_from_this` keeps the session alive. The entry points below do the same.
  return pkcs_sign(shared_from_this(), key.clone_box(), digest, std::move(approval));
}

core::AsyncResult<core::Bytes, OneChunkSignFailure> TavrinSession::rsa_pkcs_sign_one_chunk(const core::Key& key,
                                                                                           core::Bytes data) {
  return pkcs_sign_one_chunk(shared_from_this(), key.clone_box(), std::move(data));
}

core::AsyncResult<RsaVerifyStreams, rsa_sv::OperationError> TavrinSession::rsa_pkcs_verify(
    const core::Key& key, std::optional<core::DigestMechanism> digest) {
  return pkcs_verify(shared_from_this(), key.clone_box(), digest);
}

}  // namespace quillon::provider

namespace quillon::provider {

namespace {
using RawSign = core::RsaNoPaddingSignVerify;
using RawCipher = core::RsaNoPaddingEncryptDecrypt;
using PkcsCipher = core::RsaPkcsEncryptDecrypt;
using OaepCipher = core::RsaPkcsOaepEncryptDecrypt;
}  // namespace

core::AsyncResult<RawSign::SignStreams, RawSign::Error> TavrinSession::rsa_no_padding_sign(const core::Key& key) {
  // With no check value, no public modulus lookup is started.
  return raw_sign(shared_from_this(), key.clone_box(), std::nullopt);
}

core::AsyncResult<RawSign::SignStreams, RawSign::Error> TavrinSession::rsa_no_padding_sign_checked(const core::Key& key,
                                                                                                   core::Bytes check) {
  // `check` is passed on for the lookup that `raw_state` starts for this stream.
  return raw_sign(shared_from_this(), key.clone_box(), std::move(check));
}

core::AsyncResult<core::Bytes, TavrinSession::OneChunkRawSignFailure> TavrinSession::rsa_no_padding_sign_one_chunk(
    const core::Key& key, core::Bytes data) {
  return raw_sign_one_chunk(shared_from_this(), key.clone_box(), std::move(data));
}

core::AsyncResult<RawSign::VerifyStreams, RawSign::Error> TavrinSession::rsa_no_padding_verify(const core::Key& key) {
  // Goes straight to the common path, as verification has no checked form. The types named here
  // decide that the input carries both message and signature and that the output is a verdict.
  return raw_operation<core::VerifyInputData, core::VerifyStatus, operations::RsaNoPaddingVerifyStreamError,
                       RawSign::Error>(
      shared_from_this(), key.clone_box(), operations::RsaProbe::Verify, std::nullopt,
      "RsaNoPaddingVerifyExpectedLengthCalculator", [](const asio::any_io_executor& ex, auto ends, auto state) {
        operations::start_rsa_no_padding_verify_task(ex, std::move(ends), std::move(state));
      });
}

core::AsyncResult<RawCipher::EncryptStreams, RawCipher::Error> TavrinSession::rsa_no_padding_public_key_encrypt(
    const core::Key& key) {
  return raw_encrypt(shared_from_this(), key.clone_box(), std::nullopt);
}

core::AsyncResult<RawCipher::EncryptStreams, RawCipher::Error> TavrinSession::rsa_no_padding_public_key_encrypt_checked(
    const core::Key& key, core::Bytes check) {
  return raw_encrypt(shared_from_this(), key.clone_box(), std::move(check));
}

core::AsyncResult<RawCipher::DecryptStreams, RawCipher::Error> TavrinSession::rsa_no_padding_private_key_decrypt(
    const core::Key& key) {
  // Decryption also has no checked form, so it passes no value for the modulus lookup.
  return raw_operation<core::Bytes, operations::CipherOutput, operations::RsaNoPaddingDecryptStreamError,
                       RawCipher::Error>(
      shared_from_this(), key.clone_box(), operations::RsaProbe::Decrypt, std::nullopt,
      "RsaNoPaddingDecryptExpectedLengthCalculator", [](const asio::any_io_executor& ex, auto ends, auto state) {
        operations::start_rsa_no_padding_decrypt_task(ex, std::move(ends), std::move(state));
      });
}

core::AsyncResult<PkcsCipher::CipherStreams, PkcsCipher::Error> TavrinSession::rsa_pkcs_encrypt(const core::Key& key) {
  return pkcs_cipher(shared_from_this(), key.clone_box(), true);
}

core::AsyncResult<PkcsCipher::CipherStreams, PkcsCipher::Error> TavrinSession::rsa_pkcs_decrypt(const core::Key& key) {
  return pkcs_cipher(shared_from_this(), key.clone_box(), false);
}

core::AsyncResult<OaepCipher::CipherStreams, OaepCipher::Error> TavrinSession::rsa_pkcs_oaep_encrypt(
    const core::Key& key, std::uint8_t hash, std::uint8_t mgf_hash) {
  return oaep_cipher(shared_from_this(), key.clone_box(), hash, mgf_hash, true);
}

core::AsyncResult<OaepCipher::CipherStreams, OaepCipher::Error> TavrinSession::rsa_pkcs_oaep_decrypt(
    const core::Key& key, std::uint8_t hash, std::uint8_t mgf_hash) {
  return oaep_cipher(shared_from_this(), key.clone_box(), hash, mgf_hash, false);
}

}  // namespace quillon::provider

namespace quillon::provider {

core::AsyncResult<core::RsaPkcsPssSignVerify::SignStreams, core::RsaPkcsPssSignVerify::Error>
TavrinSession::rsa_pkcs_pss_sign_with_no_digest(const core::Key& key, std::uint64_t salt_length, std::uint8_t hash,
                                                core::OptionalApproval approval) {
  // `false` means that the input is already the hash value, so at most one digest length is
  // expected.
  return pss_sign(shared_from_this(), key.clone_box(), salt_length, hash, false, std::move(approval));
}

core::AsyncResult<core::RsaPkcsPssSignVerify::SignStreams, core::RsaPkcsPssSignVerify::Error>
TavrinSession::rsa_pkcs_pss_sign_with_digest(const core::Key& key, std::uint64_t salt_length, std::uint8_t hash,
                                             core::OptionalApproval approval) {
  // `true` makes the session hash the message while it streams, so the message may be of any
  // length.
  return pss_sign(shared_from_this(), key.clone_box(), salt_length, hash, true, std::move(approval));
}

core::AsyncResult<core::RsaPkcsPssSignVerify::VerifyStreams, core::RsaPkcsPssSignVerify::Error>
TavrinSession::rsa_pkcs_pss_verify_with_no_digest(const core::Key& key, std::uint64_t salt_length, std::uint8_t hash) {
  return pss_verify(shared_from_this(), key.clone_box(), salt_length, hash, false);
}

core::AsyncResult<core::RsaPkcsPssSignVerify::VerifyStreams, core::RsaPkcsPssSignVerify::Error>
TavrinSession::rsa_pkcs_pss_verify_with_digest(const core::Key& key, std::uint64_t salt_length, std::uint8_t hash) {
  return pss_verify(shared_from_this(), key.clone_box(), salt_length, hash, true);
}

}  // namespace quillon::provider

// --- PKCS#1 v1.5 sign-recover and verify-recover -----------------------------------

namespace quillon::provider {

namespace {

namespace recover = core::rsa_pkcs::sign_recover_verify_recover;
using Recover = core::RsaPkcsSignRecoverVerifyRecover;

// `Status` alone picks the direction: SignRecoverStatus signs, and the other status used here,
// VerifyRecoverStatus, recovers the data from a signature.
template <class Status>
asio::awaitable<std::expected<core::Streams<core::Bytes, Status, Recover::StreamError>, recover::OperationError>>
pkcs_recover(std::shared_ptr<TavrinSession> session, std::unique_ptr<core::Key> key) {
  using E = recover::OperationError;
  constexpr bool signing = std::is_same_v<Status, core::SignRecoverStatus>;
  auto context =
      co_await ops::set_up_rsa_key<E>(session, std::move(key), signing ? ops::RsaProbe::Sign : ops::RsaProbe::Verify);
  if (!context) co_return std::unexpected(std::move(context.error()));
  const std::uint64_t modulus = context->modulus_size;
  // Both directions need `padded` below, so both refuse a short modulus, though with different
  // errors: signing reports an internal error that holds the size, verification a data length
  // error.
  if (modulus < ops::kPkcs1PaddingLength) {
    if constexpr (signing) {
      co_return std::unexpected(E(core::CommonProviderError(core::CommonProviderError::InternalError{
          core::box_error(CalculateInputLengthError(CalculateInputLengthError::DataBufferTooLarge{modulus}))})));
    } else {
      co_return std::unexpected(E(core::CommonDataError(core::CommonDataError::DataLenRange)));
    }
  }
  const std::uint64_t padded = modulus - ops::kPkcs1PaddingLength;
  auto state = std::make_shared<ops::RsaRecoverState>();
  state->key = context->key;
  state->modulus_size = modulus;
  // Input and output limits mirror each other. With a 256-byte modulus, signing takes up to 245
  // bytes and yields 256, and verification takes up to 256 and yields up to 245.
  state->limit = signing ? padded : modulus;
  state->pending = ops::make_pending_buffer();
  auto calculator = std::make_unique<ops::RsaLengthCalculator<Recover::StreamError>>(
      signing ? "RsaPkcsSignRecoverExpectedLengthCalculator" : "RsaPkcsVerifyRecoverExpectedLengthCalculator",
      state->pending, state->limit, signing ? modulus : padded);
  auto [streams, ends] = core::make_message_streams<core::Bytes, Status, Recover::StreamError>(std::move(calculator));
  // The choice has to be made at compile time: the type of `ends` follows `Status`, so only the
  // start function for that direction is compiled against it.
  if constexpr (signing) {
    ops::start_rsa_pkcs_sign_recover_task(co_await asio::this_coro::executor, std::move(ends), std::move(state));
  } else {
    ops::start_rsa_pkcs_verify_recover_task(co_await asio::this_coro::executor, std::move(ends), std::move(state));
  }
  co_return std::move(streams);
}

}  // namespace

core::AsyncResult<core::Streams<core::Bytes, core::SignRecoverStatus, Recover::StreamError>, Recover::Error>
TavrinSession::rsa_pkcs_sign_recover(const core::Key& key) {
  // The status type has to be spelled out because no argument carries it.
  return pkcs_recover<core::SignRecoverStatus>(shared_from_this(), key.clone_box());
}

core::AsyncResult<core::Streams<core::Bytes, core::VerifyRecoverStatus, Recover::StreamError>, Recover::Error>
TavrinSession::rsa_pkcs_verify_recover(const core::Key& key) {
  return pkcs_recover<core::VerifyRecoverStatus>(shared_from_this(), key.clone_box());
}

}  // namespace quillon::provider
