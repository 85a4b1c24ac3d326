#pragma once
// The one road every AES and triple-DES operation takes to its key: the key
// is resolved once (its HSM, handle and cryptographic session), probed when
// the cluster asks for that, and the operation is bound to that HSM for its
// whole life. A multipart cipher contributes only how it probes a key and how
// it sends one request; the stream operations (AES-CTR, AES-GCM) take the
// ready key to their own stream task.

#include "core/session/crypto_families.hpp"
#include "log/log.hpp"
#include "provider/operations/block_cipher_context.hpp"
#include "provider/operations/block_cipher_setup.hpp"
#include "provider/operations/key_lookup.hpp"
#include "provider/session.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>

namespace quillon::provider::operations {

using KeyOperationOptions = SessionHost::KeyOperationOptions;

// Which operation sets up, as its log lines name it.
struct BlockKeyUse {
  std::string_view target = {};
  // "AES CBC", "AES-CTR", "AES", ...
  std::string_view name = {};
  bool decrypt = false;
};

// How a cipher probes a key. Runs only when the cluster wants keys probed at
// set-up; the refusal is already read as the family's error.
template <class OperationE>
using BlockKeyProbe = std::function<asio::awaitable<std::expected<void, OperationE>>(KeyOnHsm, KeyOperationOptions)>;

// The key on the HSM that holds it, with the cluster's settings for key
// operations as they were when it was found.
struct BlockCipherKey {
  KeyOnHsm key;
  KeyOperationOptions options;
};

// The key on its HSM, or why there is none.
template <class OperationE>
asio::awaitable<std::expected<KeyOnHsm, OperationE>> find_block_key(std::shared_ptr<TavrinSession> session,
                                                                    std::unique_ptr<core::Key> key,
                                                                    std::string_view target) {
  const KeyLookupLog texts{.target = target, .handle = "HSM key handle is {}"};
  auto finding = find_key_on_hsm(std::move(session), std::move(key), texts);
  auto found = co_await std::move(finding);
  if (!found) co_return std::unexpected(from_key_lookup_failure<OperationE>(found.error()));
  co_return std::move(*found);
}

// The cluster's settings for key operations; the provider connection is
// held only while they are read.
template <class OperationE>
std::expected<KeyOperationOptions, OperationE> block_key_options(const TavrinSession& session) {
  auto host = session.provider_connection_arc();
  if (!host) {
    return std::unexpected(from_key_lookup_failure<OperationE>({KeyLookupFailure::Kind::Connection, host.error(), 0}));
  }
  return (*host)->key_operation_options();
}

// The cipher's probe of the key, and the line that says it passed.
template <class OperationE>
asio::awaitable<std::expected<void, OperationE>> probe_block_key(KeyOnHsm key, KeyOperationOptions options,
                                                                 BlockKeyUse use, BlockKeyProbe<OperationE> probe) {
  auto probing = probe(std::move(key), options);
  auto valid = co_await std::move(probing);
  if (!valid) co_return std::unexpected(std::move(valid.error()));
  log::trace(use.target, "Successfully validated the key can be used for {} {}.", use.name,
             use.decrypt ? "decryption" : "encryption");
  co_return std::expected<void, OperationE>{};
}

// The key found, the settings read and, when the cluster asks for it, the
// key probed: everything a block operation needs before its first request.
template <class OperationE>
asio::awaitable<std::expected<BlockCipherKey, OperationE>> ready_block_key(std::shared_ptr<TavrinSession> session,
                                                                           std::unique_ptr<core::Key> key,
                                                                           BlockKeyUse use,
                                                                           BlockKeyProbe<OperationE> probe) {
  auto finding = find_block_key<OperationE>(session, std::move(key), use.target);
  auto found = co_await std::move(finding);
  if (!found) co_return std::unexpected(std::move(found.error()));
  auto options = block_key_options<OperationE>(*session);
  if (!options) co_return std::unexpected(std::move(options.error()));
  if (options->validate_key_at_init) {
    auto probing = probe_block_key<OperationE>(*found, *options, use, std::move(probe));
    auto probed = co_await std::move(probing);
    if (!probed) co_return std::unexpected(std::move(probed.error()));
  }
  co_return BlockCipherKey{std::move(*found), *options};
}

// What sets one multipart cipher apart while its context is opened.
template <class StreamE, class OperationE>
struct BlockCipherAlgorithm {
  BlockKeyProbe<OperationE> probe;
  std::function<std::unique_ptr<BlockRequestSender<StreamE>>(KeyOnHsm, KeyOperationOptions)> make_sender;
};

// `iv`: the caller's IV in CBC, empty in ECB.
template <class StreamE, class OperationE>
asio::awaitable<std::expected<core::BoxedMultipartContext<StreamE>, OperationE>> open_block_context(
    std::shared_ptr<TavrinSession> session, std::unique_ptr<core::Key> key, BlockCipherShape shape, Bytes iv,
    BlockCipherAlgorithm<StreamE, OperationE> algorithm) {
  const BlockKeyUse use{.target = shape.target, .name = shape.name, .decrypt = shape.decrypt};
  auto readying = ready_block_key<OperationE>(std::move(session), std::move(key), use, std::move(algorithm.probe));
  auto ready = co_await std::move(readying);
  if (!ready) co_return std::unexpected(std::move(ready.error()));
  auto sender = algorithm.make_sender(std::move(ready->key), ready->options);
  core::BoxedMultipartContext<StreamE> context =
      std::make_unique<BlockCipherContext<StreamE>>(shape, std::move(sender), std::move(iv));
  co_return context;
}

}  // namespace quillon::provider::operations
