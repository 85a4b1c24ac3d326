#include "engine/library_lifetime.hpp"

#include "engine/context.hpp"
#include "engine/fork_handlers.hpp"
#include "engine/runtime/event_loop.hpp"
#include "engine/runtime/logger.hpp"
#include "link/server_connection.hpp"

#include <cstdlib>

namespace quillon::engine {
namespace {

void note_exit_from_handler() {
  note_process_exit();
}

}  // namespace

void on_library_load() {
  bootstrap();
  install_fork_handlers();
  link::hold_tls_set_up_for_process();
  // Without it the library's own unload still counts as exit.
  std::atexit(note_exit_from_handler);
}

bool on_library_unload() {
  // Perhaps on a thread that an exit stopped inside one of the library's
  // calls: nothing here waits for a lock that thread may hold
  // (event_loop.hpp), and a runtime left running keeps everything it uses.
  note_process_exit();
  stop_fork_handlers();
  // Threads first (runtime workers, logging thread), so that nothing runs
  // this library's code once it is unmapped.
  return tear_down_context_for_unload() && tear_down_runtime_for_unload() && tear_down_logging_for_unload();
}

}  // namespace quillon::engine
