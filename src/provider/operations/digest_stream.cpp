/*
 * Computes SHA-1 and SHA-2 digests with OpenSSL and serves them as a stream. Chunks travel through
 * an input channel to a task that feeds one shared hash, and every step is answered on an output
 * channel. The adapter operations at the end drive such a stream in lockstep: an update sends one
 * chunk and waits for its empty item, and the final operation closes the input and takes the
 * digest. They hold the holder's write lock throughout, so steps of concurrent callers cannot mix.
 */
#include "provider/operations/digest_stream.hpp"

#include "error/variant_error_bodies.hpp"
#include "log/log.hpp"
#include "provider/operations/pending_bytes.hpp"
#include "provider/operations/stream_task.hpp"
#include "support/async/async_mutex.hpp"

#include <openssl/evp.h>

#include <new>
#include <utility>

namespace quillon::provider::operations {

// Owns the OpenSSL context. The pointer may be null after a failed allocation, which Hash's
// constructors check; freeing null is harmless.
struct Hash::Context {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~Context() { EVP_MD_CTX_free(ctx); }
};

namespace {

// The return after the switch is reached only by a value that none of the cases names.
const EVP_MD* md_of(core::DigestMechanism mechanism) {
  switch (mechanism) {
    case core::DigestMechanism::DigestSha1: return EVP_sha1();
    case core::DigestMechanism::DigestSha224: return EVP_sha224();
    case core::DigestMechanism::DigestSha256: return EVP_sha256();
    case core::DigestMechanism::DigestSha384: return EVP_sha384();
    case core::DigestMechanism::DigestSha512: return EVP_sha512();
  }
  return EVP_sha256();
}

// A context OpenSSL cannot set up is out of memory; nothing here can go on.
void check(bool ok) {
  if (!ok) throw std::bad_alloc();
}

}  // namespace

// If the check throws, context_ is already constructed and releases the OpenSSL context.
Hash::Hash(core::DigestMechanism mechanism) : mechanism_(mechanism), context_(std::make_unique<Context>()) {
  check(context_->ctx != nullptr && EVP_DigestInit_ex(context_->ctx, md_of(mechanism), nullptr) == 1);
}

// Duplicates the running state, not just the mechanism: a copy taken after some chunks has those
// chunks already hashed.
Hash::Hash(const Hash& other) : mechanism_(other.mechanism_), context_(std::make_unique<Context>()) {
  check(context_->ctx != nullptr && EVP_MD_CTX_copy_ex(context_->ctx, other.context_->ctx) == 1);
}

// Defaulted here because unique_ptr needs the complete Context to destroy it, and the header only
// declares that type.
Hash::~Hash() = default;

void Hash::update(std::span<const std::uint8_t> data) {
  check(EVP_DigestUpdate(context_->ctx, data.data(), data.size()) == 1);
}

// Finalizing ends the context's use, hence the call on an rvalue only. The buffer is sized
// beforehand because OpenSSL writes straight into it, then cut to the length reported.
std::vector<std::uint8_t> Hash::finish() && {
  std::vector<std::uint8_t> digest(digest_length(mechanism_));
  unsigned int length = 0;
  check(EVP_DigestFinal_ex(context_->ctx, digest.data(), &length) == 1);
  digest.resize(length);
  return digest;
}

std::size_t digest_length(core::DigestMechanism mechanism) {
  return core::sha_digest(mechanism).digest_length;
}

namespace {

struct HashState {
  explicit HashState(core::DigestMechanism mechanism) : hash(mechanism) {}
  support::AsyncMutex mutex;
  Hash hash;
};

using DigestItem = std::expected<std::optional<Bytes>, core::digest::DigestError>;

// The lock covers only the hashing; the chunk is this coroutine's own and is wiped after the lock
// is released.
asio::awaitable<DigestItem> digest_update(std::shared_ptr<HashState> state, Bytes chunk) {
  {
    auto guard = co_await state->mutex.lock();
    state->hash.update(chunk);
  }
  wipe_and_release(chunk);
  co_return std::optional<Bytes>();
}

// Finishes a copy, so the shared hash is left unfinalized and the lock is held only for the
// copying.
asio::awaitable<DigestItem> digest_final(std::shared_ptr<HashState> state) {
  std::optional<Hash> copy;
  {
    auto guard = co_await state->mutex.lock();
    copy.emplace(state->hash);
  }
  co_return std::optional<Bytes>(std::move(*copy).finish());
}

}  // namespace

core::DigestStreams start_digest_stream(const asio::any_io_executor& executor, core::DigestMechanism mechanism) {
  auto state = std::make_shared<HashState>(mechanism);
  auto [in_tx, in_rx] = core::make_stream_channel<Bytes>();
  auto [out_tx, out_rx] = core::make_stream_channel<DigestItem>();
  // Both closures share the state, which lives as long as either of them does.
  set_up_async_loop_task(
      executor, std::move(in_rx), std::move(out_tx),
      [state](Bytes chunk) { return digest_update(state, std::move(chunk)); }, [state] { return digest_final(state); });
  return core::DigestStreams{std::move(in_tx), std::move(out_rx)};
}

SharedDigestHolder make_digest_holder(core::DigestStreams streams) {
  auto holder = std::make_shared<DigestHolder>();
  holder->streams.emplace(std::move(streams));
  return holder;
}

asio::awaitable<std::expected<void, DigestOperationError>> do_digest_update_operation(SharedDigestHolder holder,
                                                                                      std::vector<std::uint8_t> chunk) {
  using E = DigestOperationError;
  auto guard = co_await holder->lock.write();
  if (!holder->streams) {
    wipe_and_release(chunk);
    co_return std::unexpected(E(E::NotInitialized{}));
  }
  // A refused send hands the chunk back, so it can be wiped before the error is returned.
  if (auto refused = holder->streams->input.send(std::move(chunk))) {
    wipe_and_release(*refused);
    co_return std::unexpected(E(E::OutputStreamDrop{}));
  }
  log::trace(kDigestAdapterTarget, "Sent data to be digested to QV1 digest operation");
  // The answer has three layers: no item means the stream ended, an error item is the digest's own
  // failure, and bytes are out of place before the final step.
  auto item = co_await holder->streams->output.recv();
  if (!item) co_return std::unexpected(E(E::InputStreamDrop{}));
  if (!*item) co_return std::unexpected(E(std::move(item->error())));
  log::trace(kDigestAdapterTarget, "Received digested data from QV1 digest operation");
  if (**item) co_return std::unexpected(E(E::DigestedDataReceivedDuringUpdate{}));
  co_return std::expected<void, E>();
}

asio::awaitable<std::expected<std::vector<std::uint8_t>, DigestOperationError>> do_digest_final_operation(
    SharedDigestHolder holder) {
  using E = DigestOperationError;
  auto guard = co_await holder->lock.write();
  if (!holder->streams) co_return std::unexpected(E(E::NotInitialized{}));
  // The streams leave the holder before anything is awaited, so it ends up empty even if this
  // operation fails, and a later call gets NotInitialized.
  core::DigestStreams streams = std::move(*holder->streams);
  holder->streams.reset();
  // Closing the input tells the task that no more chunks will come; the item awaited next is the
  // one with the digest.
  streams.input.close();
  auto item = co_await streams.output.recv();
  if (!item) co_return std::unexpected(E(E::InputStreamDrop{}));
  if (!*item) co_return std::unexpected(E(std::move(item->error())));
  if (!**item) co_return std::unexpected(E(E::DigestedDataRetrievalFailure{}));
  co_return std::move(***item);
}

}  // namespace quillon::provider::operations

// The compiled bodies of the error types declared in the header.
#include "provider/operations/digest_stream.gen.inc"
