#include "engine/context.hpp"

#include "engine/base/no_destructor.hpp"
#include "engine/base/stderr_message.hpp"
#include "engine/provider_connection.hpp"
#include "engine/runtime/abandoned.hpp"
#include "engine/runtime/event_loop.hpp"
#include "engine/runtime/start_up.hpp"
#include "log/log.hpp"
#include "support/async/process_exit.hpp"

#include <mutex>
#include <new>

namespace quillon::engine {
namespace {

constexpr std::string_view kContextTarget = "quillon_openssl_engine::context";

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
// Clang 16 does not deduce an aggregate's arguments by itself.
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

// Shut-down's hold on a lock: at exit only a free lock is taken.
template <class Mutex>
std::unique_lock<Mutex> lock_for_shut_down(Mutex& mutex) {
  if (process_exiting()) return std::unique_lock<Mutex>(mutex, std::try_to_lock);
  return std::unique_lock<Mutex>(mutex);
}

}  // namespace

unsigned long interface_version(OpenSslVersionType type) {
  switch (type) {
    case OpenSslVersionType::Unsupported: return 0;
    case OpenSslVersionType::V10: return 0x20000;
    case OpenSslVersionType::V11:
    case OpenSslVersionType::V3: return 0x30000;
  }
  return 0;
}

std::string LoadError::to_string() const {
  return std::visit(
      Overloaded{
          [](const AlreadyLoaded&) { return std::string("Engine is already loaded"); },
          [](const AlreadyInitialized&) { return std::string("Engine is already initialized"); },
          [](const FunctionTableInitializationError& e) { return e.to_string(); },
          [](const UnrecognisedVersion&) {
            return std::string(
                "The version of the OpenSSL Engine library used to initialize the function table is unknown.");
          },
      },
      value);
}

std::expected<OpenSslVersionType, LoadOpenSSLVersionError> loaded_openssl_version(
    unsigned long version, const std::function<std::shared_ptr<const SymbolSource>()>& open_symbols) {
  if (version < 0x20000) return OpenSslVersionType::Unsupported;
  if (version < 0x30000) return OpenSslVersionType::V10;
  DynamicSymbolLoader loader(open_symbols());
  auto number = loader.OpenSSL_version_num();
  if (!number) return std::unexpected(LoadOpenSSLVersionError{number.error()});
  if (*number > 0x2FFFFFFF) {
    auto marked = loader.ERR_set_mark();
    if (!marked) return std::unexpected(LoadOpenSSLVersionError{marked.error()});
    return OpenSslVersionType::V3;
  }
  if (*number > 0x10100FFF) return OpenSslVersionType::V11;
  if (*number >= 0x100020B0) return OpenSslVersionType::V10;
  return OpenSslVersionType::Unsupported;
}

std::expected<void, SetDynamicEngineVersionError> OpensslContext::set_version(OpenSslVersionType type) {
  std::unique_lock lock(mutex_);
  if (!std::holds_alternative<NotLoaded>(state_)) return std::unexpected(SetDynamicEngineVersionError{});
  state_ = NotLoaded{type};
  return {};
}

std::expected<void, LoadError> OpensslContext::load() {
  std::unique_lock lock(mutex_);
  if (std::holds_alternative<Loaded>(state_)) return std::unexpected(LoadError{LoadError::AlreadyLoaded{}});
  if (std::holds_alternative<Initialized>(state_)) return std::unexpected(LoadError{LoadError::AlreadyInitialized{}});
  FunctionTableResult table = std::unexpected(FunctionTableInitializationError{});
  switch (std::get<NotLoaded>(state_).version) {
    case OpenSslVersionType::Unsupported: return std::unexpected(LoadError{LoadError::UnrecognisedVersion{}});
    case OpenSslVersionType::V10: table = get_new_function_table_v10(symbols_()); break;
    case OpenSslVersionType::V11: table = get_new_function_table_v11(symbols_()); break;
    case OpenSslVersionType::V3: table = get_new_function_table_v3(symbols_()); break;
  }
  if (!table) return std::unexpected(LoadError{std::move(table.error())});
  state_ = Loaded{std::move(*table)};
  return {};
}

std::expected<void, InitializationError> OpensslContext::initialize() {
  std::lock_guard lifecycle(lifecycle_);
  // The state lock is held to read the state and to store the result, not
  // across the start-up: a fork's prepare handler takes it, and must not wait
  // for the HSMs. The life-cycle mutex keeps start-ups and shut-downs apart,
  // and nothing else changes a loaded state.
  SharedFunctionTable table;
  {
    std::shared_lock lock(mutex_);
    if (std::holds_alternative<NotLoaded>(state_)) {
      return std::unexpected(InitializationError(InitializationError::NotLoaded{}));
    }
    if (std::holds_alternative<Initialized>(state_)) {
      return std::unexpected(InitializationError(InitializationError::AlreadyInitialized{}));
    }
    table = std::get<Loaded>(state_).table;
  }
  // The exit may already have freed what the links' TLS is made from.
  if (process_exiting()) return std::unexpected(InitializationError(InitializationError::Exiting{}));

  auto sdk_config = engine::initialize(default_config_file_path());
  if (!sdk_config) {
    log::error(kContextTarget, "Failed to initialize Quillon OpenSSL Engine. Internal Error: {}",
               sdk_config.error().debug_string());
    return std::unexpected(InitializationError(InitializationError::Configuration{sdk_config.error().reason()}));
  }
  log::debug(kContextTarget, "Initializing Quillon OpenSSL Engine");

  // Before any link: a host without credentials must not connect to every
  // HSM at each attempt only to be told so.
  auto credential = login_credential_from_environment();
  if (!credential) {
    log::error(kContextTarget, "Failed to initialize Quillon OpenSSL Engine. Internal Error: {}",
               credential.error().to_string());
    return std::unexpected(std::move(credential.error()));
  }

  auto provider = create_provider_connection_from_config_inner(*sdk_config);
  if (!provider) return std::unexpected(std::move(provider.error()));

  auto session = initialize_inner(*provider, *credential);
  if (!session && support::caused_by_stop(session.error())) {
    // The exit stopped the session's steps: no fault of the HSMs'.
    log::debug(kContextTarget, "Quillon OpenSSL Engine not started: {}", session.error().to_string());
    return std::unexpected(std::move(session.error()));
  }
  if (!session) {
    log::error(kContextTarget, "Failed to initialize Quillon OpenSSL Engine. Internal Error: {}",
               session.error().to_string());
    return std::unexpected(std::move(session.error()));
  }

  {
    std::unique_lock lock(mutex_);
    state_ = Initialized{std::move(table), std::move(*provider), std::move(*session), std::make_shared<KeyCache>()};
  }
  forget_stderr_lines_written_once();
  log::debug(kContextTarget, "Quillon OpenSSL Engine is initialized");
  return {};
}

FinalizeOutcome OpensslContext::finalize() {
  auto lifecycle = lock_for_shut_down(lifecycle_);
  // Left as it is at exit, which is the end of it for the host.
  if (!lifecycle || (process_exiting() && runtime_in_use_at_exit())) return FinalizeOutcome::Finalized;
  {
    auto lock = lock_for_shut_down(mutex_);
    if (!lock) return FinalizeOutcome::Finalized;
    if (std::holds_alternative<NotLoaded>(state_)) return FinalizeOutcome::NotLoaded;
    if (std::holds_alternative<Loaded>(state_)) return FinalizeOutcome::NothingToFinalize;
    log::debug(kContextTarget, "Finalizing Quillon OpenSSL Engine");
    SharedFunctionTable table = std::get<Initialized>(state_).table;
    state_ = Loaded{std::move(table)};
    log::debug(kContextTarget, "Quillon OpenSSL Engine is finalized");
  }
  engine::finalize();
  return FinalizeOutcome::Finalized;
}

bool OpensslContext::unload() {
  auto lifecycle = lock_for_shut_down(lifecycle_);
  if (!lifecycle || (process_exiting() && runtime_in_use_at_exit())) return false;
  {
    auto lock = lock_for_shut_down(mutex_);
    if (!lock) return false;
    state_ = NotLoaded{};
  }
  engine::finalize();
  return true;
}

bool OpensslContext::try_lock_lifecycle_for_fork() {
  lifecycle_held_for_fork_ = lifecycle_.try_lock();
  return lifecycle_held_for_fork_;
}

void OpensslContext::lock_state_for_fork() {
  mutex_.prepare_spare_for_fork();
  mutex_.lock();
}

void OpensslContext::unlock_in_parent() {
  mutex_.unlock();
  if (lifecycle_held_for_fork_) lifecycle_.unlock();
  lifecycle_held_for_fork_ = false;
}

void OpensslContext::reset_in_child() {
  if (auto* initialized = std::get_if<Initialized>(&state_)) {
    abandon_in_child(std::move(initialized->provider_connection));
    abandon_in_child(std::move(initialized->login_session));
    abandon_in_child(std::move(initialized->key_cache));
    SharedFunctionTable table = std::move(initialized->table);
    state_ = Loaded{std::move(table)};
  }
  // The state lock is held by this thread since the fork's start; its copy
  // cannot be released here (forkable_shared_mutex.hpp).
  mutex_.start_over_in_child();
  if (lifecycle_held_for_fork_) {
    lifecycle_.unlock();
  } else {
    // Held by the start-up or shut-down of a thread the child does not have
    // (what it had made is abandoned, above and with the runtime): made anew,
    // free, as no thread of the child waits on it.
    new (&lifecycle_) std::mutex();
  }
  lifecycle_held_for_fork_ = false;
}

std::expected<SharedFunctionTable, GetFunctionTableError> OpensslContext::function_table() const {
  std::shared_lock lock(mutex_);
  if (const auto* loaded = std::get_if<Loaded>(&state_)) return loaded->table;
  if (const auto* initialized = std::get_if<Initialized>(&state_)) return initialized->table;
  return std::unexpected(GetFunctionTableError{});
}

bool OpensslContext::is_initialized() const {
  std::shared_lock lock(mutex_);
  return std::holds_alternative<Initialized>(state_);
}

core::SharedConnection OpensslContext::provider_connection() const {
  std::shared_lock lock(mutex_);
  if (const auto* initialized = std::get_if<Initialized>(&state_)) return initialized->provider_connection;
  return nullptr;
}

std::shared_ptr<KeyCache> OpensslContext::key_cache() const {
  std::shared_lock lock(mutex_);
  if (const auto* initialized = std::get_if<Initialized>(&state_)) return initialized->key_cache;
  return nullptr;
}

namespace {
NoDestructor<OpensslContext>& context_storage() {
  static NoDestructor<OpensslContext> context;
  return context;
}
}  // namespace

OpensslContext& openssl_context() {
  return *context_storage();
}

bool tear_down_context_for_unload() {
  // A runtime left running at exit may still reach the context.
  if (!openssl_context().unload() || runtime_left_running()) return false;
  context_storage().destroy();
  return true;
}

}  // namespace quillon::engine
