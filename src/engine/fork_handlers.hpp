#pragma once
// A host may fork after the engine has started: a server signs while it
// reads its configuration, then forks its workers. The child gets a copy of
// the engine's memory but none of its threads (the runtime's workers, the
// logging thread), and the links' sockets are the parent's connections,
// which the parent goes on using. So the child drops everything of the
// engine it inherited, without destroying it (a destructor would wait for
// those threads, or shut down or log out on those connections), closes its
// copies of the links' sockets, and brings the engine up afresh on its first
// call, logging in again, as a first call after loading does. ENGINE_finish
// in a child that has not signed finds nothing to finish.
//
// Around the fork the forking thread parks the runtime's workers between two
// tasks and holds the engine's locks, so that the child's copy of what they
// guard is whole. It does not wait for a start-up or shut-down in progress on
// another thread, which may be waiting on the HSMs: the child has none of it
// and starts the engine anew at its first call.

namespace quillon::engine {

// Once per process (from the library's load); later calls do nothing.
void install_fork_handlers();
// From the library's unload on, the handlers do nothing: the engine's state
// is torn down, or was left running at exit by a thread that may hold its
// locks.
void stop_fork_handlers() noexcept;

}  // namespace quillon::engine
