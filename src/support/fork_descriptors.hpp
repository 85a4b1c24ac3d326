#pragma once
// The descriptors of the process's own network connections, kept so that a
// child made by fork can close its copies of them. The parent goes on using
// those connections: the child must never write on them (a TLS alert or a
// shutdown there would end the parent's session), but closing the child's
// copy of a descriptor leaves the parent's connection as it is, and lets the
// peer see the connection end when the parent ends it, however long the child
// lives.

namespace quillon::support::fork_descriptors {

// After the descriptor is open, and before it is closed: a descriptor the set
// names is always one of ours, never a number the host has reused.
void add(int fd);
void remove(int fd);

// For fork handlers: the forking thread holds the set across the fork; the
// parent then releases it, the child closes every descriptor in it (its own
// copies) and empties it.
void lock_for_fork();
void unlock_in_parent();
void close_all_in_child();

}  // namespace quillon::support::fork_descriptors
