// Load and unload of the shared library. The private OpenSSL is set up before
// anything can use it, without reading any configuration file (the host's
// openssl.cnf may name this very engine), and without an exit handler of its
// own: its clean-up runs here, while the library is still mapped.
#include "engine/context.hpp"
#include "engine/fork_handlers.hpp"
#include "engine/runtime/event_loop.hpp"
#include "engine/runtime/logger.hpp"

#include <openssl/crypto.h>

#include <cstdlib>

namespace {

void note_exit() {
  quillon::engine::note_process_exit();
}

__attribute__((constructor)) void bootstrap_logger() {
  OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ATEXIT, nullptr);
  quillon::engine::bootstrap();
  quillon::engine::install_fork_handlers();
  // Registered after the host's OpenSSL registered its own (it loads the
  // engine), so it runs before that finishes its engines at exit. Without
  // it the library's own unload still counts as exit.
  std::atexit(note_exit);
}

__attribute__((destructor)) void unload_library() {
  // The library goes away with its process (it is never unmapped), perhaps
  // on a thread that an exit stopped inside one of its calls: nothing here
  // waits for a lock that thread may hold (event_loop.hpp), and a runtime
  // left running keeps everything it uses.
  quillon::engine::note_process_exit();
  quillon::engine::stop_fork_handlers();
  // Threads first (runtime workers, logging thread), so that nothing runs
  // this library's code once it is unmapped; then the private OpenSSL's
  // thread-local state, which would otherwise be released by code that is
  // gone.
  if (!quillon::engine::tear_down_context_for_unload()) return;
  if (!quillon::engine::tear_down_runtime_for_unload()) return;
  quillon::engine::tear_down_logging_for_unload();
  OPENSSL_cleanup();
}

}  // namespace
