// The session's AES-CBC and AES-ECB operations: how AES probes a key and
// sends one request on the shared block-cipher road.

#include "log/log.hpp"
#include "provider/connection_metrics.hpp"
#include "provider/hsm_connection.hpp"
#include "provider/operations/aes_key_probe.hpp"
#include "provider/operations/block_cipher_entry.hpp"
#include "provider/session.hpp"
#include "wire/crypto/aes.hpp"

#include <algorithm>
#include <utility>

namespace quillon::provider {

namespace {

namespace ops = operations;
using ops::Bytes;
namespace cbc = wire::aes_encrypt_decrypt::aes_cbc;
namespace ecb = wire::aes_encrypt_decrypt::aes_ecb;

// Each public method turns into a pair of flags, decrypt and padding, from which a shape is made
// that describes the cipher to the shared code. `make_aes_context` joins that shape with a key
// probe and a factory for `AesBlockSender`, and hands all of it to `open_block_context`. The
// sender then does one round trip per call: build the request, send it, read the reply and map a
// refusal. The ECB or CBC choice is made once, from the shape's `chained` flag, and steers each of
// those steps.
constexpr std::string_view kCbcEncryptTarget = "quillon_provider::qv1::session::aes_cbc::encryption";
constexpr std::string_view kCbcDecryptTarget = "quillon_provider::qv1::session::aes_cbc::decryption";
constexpr std::string_view kEcbEncryptTarget = "quillon_provider::qv1::session::aes_ecb::encryption";
constexpr std::string_view kEcbDecryptTarget = "quillon_provider::qv1::session::aes_ecb::decryption";

// One AES-CBC or AES-ECB request on the context's HSM.
template <class E>
class AesBlockSender final : public ops::BlockRequestSender<E> {
 public:
  AesBlockSender(ops::KeyOnHsm key, bool ecb_mode, bool decrypt, std::string_view target)
      : key_(std::move(key)), ecb_(ecb_mode), decrypt_(decrypt), target_(target) {}

  // Takes both buffers by value, so they live in the coroutine's frame while the request is under
  // way. The chaining value is used for CBC only; the ECB branch of `build` never reads it.
  asio::awaitable<std::expected<Bytes, E>> send(Bytes data, Bytes chaining_value) override {
    auto request = build(std::move(data), chaining_value);
    if (!request) co_return std::unexpected(std::move(request.error()));
    log::trace(target_, "Created AES {} {} request", ecb_ ? "ECB" : "CBC", decrypt_ ? "decryption" : "encryption");
    auto response = co_await key_.connection->send_to_cryptographic_e2e(std::move(*request));
    // A failed exchange returns here without the metrics update below, which is made only when a
    // reply arrived and was read as an error.
    if (!response) co_return std::unexpected(map_common_errors<E>(std::move(response.error())));
    log::trace(target_, "Received AES {} {} response from the HSM", ecb_ ? "ECB" : "CBC",
               decrypt_ ? "decryption" : "encryption");
    auto output = read(std::move(*response));
    if (!output) {
      // Mapped once and kept in a local, because the metrics update needs the error before it is
      // moved into the result.
      E error = map(output.error());
      co_await update_connection_metrics_from_quillon_inner_error(error, key_.connection);
      co_return std::unexpected(std::move(error));
    }
    log::debug(target_, "AES {} {} output length: {}", ecb_ ? "ECB" : "CBC", decrypt_ ? "decryption" : "encryption",
               output->size());
    co_return std::move(*output);
  }

 private:
  // Returns the error already in the caller's type. Every path uses up `data`: the ECB branch
  // wipes it, and the CBC branch moves it into the request builder.
  std::expected<wire::HsmRequest, E> build(Bytes data, const Bytes& chaining_value) const {
    // Read before any move: in the CBC calls `std::move(data)` and the length are arguments of the
    // same call, and their order of evaluation is not fixed.
    const std::size_t length = data.size();
    if (ecb_) {
      if (decrypt_) {
        // This builder takes the session handle before the key handle, the other way round from
        // the other three; swapping them would address the wrong objects.
        auto built = ecb::Qv1AesEcbDecryption::create_request(key_.session_handle, key_.key_handle, data);
        // The builder was given `data` without a move, so the bytes are still here. They are wiped
        // before the result is looked at, which covers the failure returns too.
        ops::wipe_and_release(data);
        if (built) return std::move(*built);
        // A length that the request cannot express is the caller's mistake and becomes
        // `ArgumentsBad`; other builder errors are internal. CBC reports its conversion failure as
        // `DataLenRange` instead, so the branches cannot share one mapping.
        if (built.error().template is<ecb::CreateDecryptAesEcbRequestError::CiphertextLengthToU16>()) {
          return std::unexpected(E(typename E::ArgumentsBad{}));
        }
        return std::unexpected(provider_internal<E>(core::box_error(built.error())));
      }
      auto built = ecb::create_encrypt_aes_ecb_request(key_.key_handle, key_.session_handle, data);
      ops::wipe_and_release(data);
      if (built) return std::move(*built);
      if (built.error().template is<ecb::CreateEncryptAesEcbRequestError::TypeConversion>()) {
        return std::unexpected(E(typename E::ArgumentsBad{}));
      }
      return std::unexpected(provider_internal<E>(core::box_error(built.error())));
    }
    // Starts zeroed, and the smaller of the two sizes bounds the copy, so neither buffer is
    // overrun; positions the chaining value does not reach stay zero.
    wire::aes_encrypt_decrypt::Iv iv{};
    std::copy_n(chaining_value.begin(), std::min(iv.size(), chaining_value.size()), iv.begin());
    // Generic over the error so that one body serves both CBC builders; `decrypt_` chooses only
    // the name that is logged.
    const auto from_builder = [&](const auto& error) {
      log::error(target_, "Received {} error. Error: {}",
                 decrypt_ ? "CreateDecryptAesCbcRequestError" : "CreateEncryptAesCbcRequestError",
                 error.debug_string());
      if (error.template is<cbc::TypeConversion>()) {
        return E(core::CommonDataError(core::CommonDataError::DataLenRange));
      }
      return provider_internal<E>(core::box_error(error));
    };
    if (decrypt_) {
      auto built =
          cbc::create_decrypt_aes_cbc_request(key_.key_handle, key_.session_handle, iv, std::move(data), length);
      if (built) return std::move(*built);
      return std::unexpected(from_builder(built.error()));
    }
    auto built = cbc::create_encrypt_aes_cbc_request(key_.key_handle, key_.session_handle, iv, std::move(data), length);
    if (built) return std::move(*built);
    return std::unexpected(from_builder(built.error()));
  }

  // Consumes the response with the reader that matches the request `build` made; both test the
  // same two flags and must stay in step.
  std::expected<Bytes, wire::FirmwareError> read(wire::HsmResponse response) const {
    if (ecb_) {
      return decrypt_ ? ecb::Qv1AesEcbDecryption::process_response(std::move(response))
                      : ecb::process_ecb_encrypt_response(std::move(response));
    }
    return decrypt_ ? cbc::process_cbc_decrypt_response(std::move(response))
                    : cbc::process_cbc_encrypt_response(std::move(response));
  }

  // ECB and CBC have their own base rows, and decryption adds further rows to either. For
  // encryption the extra span is empty, so only the base rows apply.
  E map(const wire::FirmwareError& error) const {
    if (ecb_) {
      return ops::map_firmware_error<E>(error, ops::kAesEcbRows,
                                        decrypt_ ? std::span<const ops::FirmwareRow>(ops::kAesEcbDecryptExtraRows)
                                                 : std::span<const ops::FirmwareRow>(),
                                        target_);
    }
    return ops::map_firmware_error<E>(
        error, ops::kBlockCipherRows,
        decrypt_ ? std::span<const ops::FirmwareRow>(ops::kDecryptExtraRows) : std::span<const ops::FirmwareRow>(),
        target_);
  }

  // Names the connection, session and key handles together; they must stay together, since every
  // request is built from these handles and sent on this connection.
  ops::KeyOnHsm key_;
  bool ecb_;
  bool decrypt_;
  // A view, not a copy, so the text must outlive the sender. The targets passed in this file are
  // constants that last for the whole program.
  std::string_view target_;
};

// AES on the shared road: a plain probe, and every request sent once.
template <class StreamE, class OperationE>
asio::awaitable<std::expected<core::BoxedMultipartContext<StreamE>, OperationE>> make_aes_context(
    std::shared_ptr<TavrinSession> session, std::unique_ptr<core::Key> key, ops::BlockCipherShape shape, Bytes iv) {
  // This function is not a coroutine: it fills in the two AES-specific parts and returns the
  // awaitable of the shared code.
  ops::BlockCipherAlgorithm<StreamE, OperationE> aes;
  aes.probe = ops::aes_key_probe<OperationE>(shape.decrypt);
  // The shape is captured by value because the factory is called after this function has returned.
  // The key options are left unnamed, as AES does not use them here, and `chained` is inverted to
  // give the sender's ECB flag.
  aes.make_sender = [shape](ops::KeyOnHsm found, ops::KeyOperationOptions) {
    return std::make_unique<AesBlockSender<StreamE>>(std::move(found), !shape.chained, shape.decrypt, shape.target);
  };
  return ops::open_block_context<StreamE, OperationE>(std::move(session), std::move(key), shape, std::move(iv),
                                                      std::move(aes));
}

// `chained` is what sets CBC apart: it makes the sender pass a chaining value. Padding does not
// change the request cap or the target; only the direction changes the target.
ops::BlockCipherShape cbc_shape(bool decrypt, bool padding) {
  return {.block_size = 16,
          .request_cap = ops::kAesCbcRequestCap,
          .decrypt = decrypt,
          .padding = padding,
          .chained = true,
          .target = decrypt ? kCbcDecryptTarget : kCbcEncryptTarget,
          .name = "AES CBC"};
}

// With `chained` false the sender works in ECB mode, so no IV is carried from one request to the
// next.
ops::BlockCipherShape ecb_shape(bool decrypt, bool padding) {
  return {.block_size = 16,
          .request_cap = ops::kAesEcbRequestCap,
          .decrypt = decrypt,
          .padding = padding,
          .chained = false,
          .target = decrypt ? kEcbDecryptTarget : kEcbEncryptTarget,
          .name = "AES ECB"};
}

using CbcResult = TavrinSession::AesCbcResult;
using EcbResult = TavrinSession::AesEcbResult;

// The key is cloned and the IV copied while the caller is still in the call, so the returned
// awaitable does not refer to the caller's arguments.
CbcResult cbc_context(std::shared_ptr<TavrinSession> session, const core::Key& key, TavrinSession::AesIv iv,
                      bool decrypt, bool padding) {
  return make_aes_context<core::aes_cbc::StreamError, core::aes_cbc::OperationError>(
      std::move(session), key.clone_box(), cbc_shape(decrypt, padding), Bytes(iv.begin(), iv.end()));
}

// Passes an empty IV, since an unchained shape has none; the key is cloned for the same reason as
// for CBC.
EcbResult ecb_context(std::shared_ptr<TavrinSession> session, const core::Key& key, bool decrypt, bool padding) {
  return make_aes_context<core::aes_ecb::StreamError, core::aes_ecb::OperationError>(
      std::move(session), key.clone_box(), ecb_shape(decrypt, padding), Bytes());
}

}  // namespace

// The two flags are decrypt and padding, in that order, here and in the seven methods below.
// `shared_from_this` requires that a `std::shared_ptr` already owns the session, and throws
// otherwise.
CbcResult TavrinSession::aes_cbc_encrypt(const core::Key& key, AesIv iv) {
  return cbc_context(shared_from_this(), key, iv, false, false);
}
CbcResult TavrinSession::aes_cbc_pkcs7_encrypt(const core::Key& key, AesIv iv) {
  return cbc_context(shared_from_this(), key, iv, false, true);
}
CbcResult TavrinSession::aes_cbc_decrypt(const core::Key& key, AesIv iv) {
  return cbc_context(shared_from_this(), key, iv, true, false);
}
CbcResult TavrinSession::aes_cbc_pkcs7_decrypt(const core::Key& key, AesIv iv) {
  return cbc_context(shared_from_this(), key, iv, true, true);
}

EcbResult TavrinSession::aes_ecb_encrypt(const core::Key& key) {
  return ecb_context(shared_from_this(), key, false, false);
}
EcbResult TavrinSession::aes_ecb_pkcs7_encrypt(const core::Key& key) {
  return ecb_context(shared_from_this(), key, false, true);
}
EcbResult TavrinSession::aes_ecb_decrypt(const core::Key& key) {
  return ecb_context(shared_from_this(), key, true, false);
}
EcbResult TavrinSession::aes_ecb_pkcs7_decrypt(const core::Key& key) {
  // Both flags set: decryption with padding, logged under the ECB decryption target.
  return ecb_context(shared_from_this(), key, true, true);
}

}  // namespace quillon::provider
