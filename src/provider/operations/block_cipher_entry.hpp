#pragma once
// The one road every AES and triple-DES block operation takes to its
// multipart context: the key is resolved once (its HSM, handle and
// cryptographic session), probed when the cluster asks for that, and the
// context is bound to that HSM for its whole life. A cipher contributes only
// how it probes a key and how it sends one request.

#include "core/session/crypto_families.hpp"
#include "log/log.hpp"
#include "provider/operations/block_cipher_context.hpp"
#include "provider/operations/block_cipher_setup.hpp"
#include "provider/operations/key_lookup.hpp"
#include "provider/session.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <utility>

namespace quillon::provider::operations {

using KeyOperationOptions = SessionHost::KeyOperationOptions;

// What sets one cipher apart while its context is opened.
template <class StreamE, class OperationE>
struct BlockCipherAlgorithm {
  // Runs only when the cluster wants keys probed at set-up; the refusal is
  // already read as the family's error.
  std::function<asio::awaitable<std::expected<void, OperationE>>(KeyOnHsm, KeyOperationOptions)> probe;
  std::function<std::unique_ptr<BlockRequestSender<StreamE>>(KeyOnHsm, KeyOperationOptions)> make_sender;
};

// `iv`: the caller's IV in CBC, empty in ECB.
template <class StreamE, class OperationE>
asio::awaitable<std::expected<core::BoxedMultipartContext<StreamE>, OperationE>> open_block_context(
    std::shared_ptr<TavrinSession> session, std::unique_ptr<core::Key> key, BlockCipherShape shape, Bytes iv,
    BlockCipherAlgorithm<StreamE, OperationE> algorithm) {
  auto found =
      co_await find_key_on_hsm(session, std::move(key), {.target = shape.target, .handle = "HSM key handle is {}"});
  if (!found) co_return std::unexpected(from_key_lookup_failure<OperationE>(found.error()));
  auto host = session->provider_connection_arc();
  if (!host) {
    co_return std::unexpected(
        from_key_lookup_failure<OperationE>({KeyLookupFailure::Kind::Connection, host.error(), 0}));
  }
  const KeyOperationOptions options = (*host)->key_operation_options();
  host->reset();
  if (options.validate_key_at_init) {
    auto probing = algorithm.probe(*found, options);
    auto valid = co_await std::move(probing);
    if (!valid) co_return std::unexpected(std::move(valid.error()));
    log::trace(shape.target, "Successfully validated the key can be used for {} {}.", shape.name,
               shape.decrypt ? "decryption" : "encryption");
  }
  auto sender = algorithm.make_sender(std::move(*found), options);
  core::BoxedMultipartContext<StreamE> context =
      std::make_unique<BlockCipherContext<StreamE>>(shape, std::move(sender), std::move(iv));
  co_return context;
}

}  // namespace quillon::provider::operations
