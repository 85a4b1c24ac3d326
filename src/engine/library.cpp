// Load and unload of the shared library. The private OpenSSL is set up before
// anything can use it, without reading any configuration file (the host's
// openssl.cnf may name this very engine), and without an exit handler of its
// own: its clean-up runs here, while the library is still mapped.
#include "engine/context.hpp"
#include "engine/fork_handlers.hpp"
#include "engine/sdk/event_loop.hpp"
#include "engine/sdk/logger.hpp"

#include <openssl/crypto.h>

namespace {

__attribute__((constructor)) void bootstrap_logger() {
  OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ATEXIT, nullptr);
  quillon::engine::bootstrap();
  quillon::engine::install_fork_handlers();
}

__attribute__((destructor)) void unload_library() {
  // Threads first (runtime workers, logging thread), so that nothing runs
  // this library's code once it is unmapped; then the private OpenSSL's
  // thread-local state, which would otherwise be released by code that is
  // gone.
  quillon::engine::tear_down_context_for_unload();
  quillon::engine::tear_down_runtime_for_unload();
  quillon::engine::tear_down_logging_for_unload();
  OPENSSL_cleanup();
}

}  // namespace
