#pragma once
// The process-wide engine context: which OpenSSL generation the host is, the
// host function table once the engine is bound, and, while initialised, the
// cluster connection, the logged-in session and the key cache that the crypto
// callbacks use. One read-write lock guards it; callbacks copy the members
// they need under the read lock and release it before using them.

#include "core/session/connection.hpp"
#include "engine/host/function_table.hpp"
#include "engine/initialization_error.hpp"
#include "engine/key_cache.hpp"
#include "engine/runtime/forkable_shared_mutex.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <variant>

namespace quillon::engine {

enum class OpenSslVersionType : std::uint8_t { Unsupported = 0, V10 = 1, V11 = 2, V3 = 3 };

// The dynamic-engine interface version v_check answers for a generation.
unsigned long interface_version(OpenSslVersionType type);

struct SetDynamicEngineVersionError {
  std::string to_string() const {
    return "Engine is already loaded. Must be unloaded in order to set OpenSSL version.";
  }
};

struct LoadOpenSSLVersionError {
  DynamicSymbolLoadingError error;
  std::string to_string() const { return "Failed to load symbol: " + error.to_string(); }
};

struct GetFunctionTableError {
  std::string to_string() const { return "Engine is not loaded, unable to get function table"; }
};

struct LoadError {
  struct AlreadyLoaded {};
  struct AlreadyInitialized {};
  struct UnrecognisedVersion {};
  std::variant<AlreadyLoaded, AlreadyInitialized, FunctionTableInitializationError, UnrecognisedVersion> value;
  std::string to_string() const;
};

enum class FinalizeOutcome { Finalized, NothingToFinalize, NotLoaded };

// Tells the host generation from the interface version the host passes and,
// for newer hosts, from the process's own OpenSSL_version_num. On a 3.x host
// it leaves one mark on the host's error queue, which bind_engine pops.
// The process's symbols are opened only when they are needed, and closed again.
std::expected<OpenSslVersionType, LoadOpenSSLVersionError> loaded_openssl_version(
    unsigned long version, const std::function<std::shared_ptr<const SymbolSource>()>& open_symbols);

namespace context_state {
struct NotLoaded {
  OpenSslVersionType version = OpenSslVersionType::Unsupported;
};
struct Loaded {
  SharedFunctionTable table;
};
struct Initialized {
  SharedFunctionTable table;
  core::SharedConnection provider_connection;
  // Kept, never read, for as long as the context stays initialised.
  core::SharedSession login_session;
  std::shared_ptr<KeyCache> key_cache;
};
}  // namespace context_state

class OpensslContext {
 public:
  using SymbolSourceFactory = std::function<std::shared_ptr<const SymbolSource>()>;

  explicit OpensslContext(SymbolSourceFactory symbols = open_process_symbols) : symbols_(std::move(symbols)) {}
  OpensslContext(const OpensslContext&) = delete;
  OpensslContext& operator=(const OpensslContext&) = delete;

  // v_check's update: records the generation unless the engine is loaded.
  std::expected<void, SetDynamicEngineVersionError> set_version(OpenSslVersionType type);
  std::expected<void, LoadError> load();
  std::expected<void, InitializationError> initialize();
  // At exit (process_exiting) neither waits for its locks: the exiting
  // thread may hold them, stopped inside a start-up or a callback by the
  // signal whose handler exits. Busy, they leave the engine as it is.
  FinalizeOutcome finalize();
  // False: left as it was, at exit.
  bool unload();

  std::expected<SharedFunctionTable, GetFunctionTableError> function_table() const;
  bool is_initialized() const;
  // Present only while initialised.
  core::SharedConnection provider_connection() const;
  std::shared_ptr<KeyCache> key_cache() const;

  const SymbolSourceFactory& symbol_source_factory() const { return symbols_; }

  // Around a fork (engine/fork_handlers.hpp), one at a time. The forking
  // thread holds off start-ups and shut-downs when none is in progress; one
  // in progress it does not wait for (a start-up waits on the HSMs), and the
  // child then has none of it. Later it holds the state lock too, which a
  // start-up takes only to store its result; the parent then releases both.
  // False: a start-up or shut-down is in progress.
  bool try_lock_lifecycle_for_fork();
  void lock_state_for_fork();
  void unlock_in_parent();
  // In the child: an initialised context drops its connection, login session
  // and key cache without destroying them (they are the parent's: their
  // links run on the parent's runtime) and is loaded again, so that the
  // child's first callback brings the engine up afresh and logs in; a loaded
  // one, whose start-up the parent was still running, stays loaded and comes
  // up so too. The locks start over, free: the life-cycle mutex is released
  // or, held by a thread the child lacks, made anew; the state lock switches
  // to a spare made before the fork.
  void reset_in_child();

 private:
  SymbolSourceFactory symbols_;
  // Serialises start-up and shut-down. Finalisation stops the runtime with
  // only this held, not the state lock, so a callback still inside the
  // runtime can read the state and finish instead of waiting forever; the
  // start-up waits on the HSMs with only this held.
  std::mutex lifecycle_;
  // Whether the forking thread holds `lifecycle_` (forks are one at a time).
  bool lifecycle_held_for_fork_ = false;
  mutable ForkableSharedMutex mutex_;
  using NotLoaded = context_state::NotLoaded;
  using Loaded = context_state::Loaded;
  using Initialized = context_state::Initialized;
  std::variant<NotLoaded, Loaded, Initialized> state_;
};

// OPENSSL_CONTEXT.
OpensslContext& openssl_context();
// Unloads and frees the context: the library itself is going away. False
// when the engine was left running at exit, and the context with it.
bool tear_down_context_for_unload();

}  // namespace quillon::engine
