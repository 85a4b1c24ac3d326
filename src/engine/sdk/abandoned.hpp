#pragma once
// What a child made by fork inherits from the engine but must neither use nor
// destroy: destroying the runtime would join worker threads that only the
// parent has, and dropping a connection or session would close, or log out
// on, links that the parent goes on using. A fork handler moves such objects
// into static storage, in the child only, where they stay untouched for the
// life of the child (and in sight of leak checkers). Nothing is allocated, so
// this cannot fail in a fork handler.

#include <new>
#include <type_traits>
#include <utility>

namespace quillon::engine {

// One place per type. A grandchild's call puts its own value over the one its
// parent abandoned, which is then left where it is, still not destroyed.
template <class T>
void abandon_in_child(T&& value) noexcept {
  static_assert(!std::is_lvalue_reference_v<T>, "moved in, never copied");
  static_assert(std::is_nothrow_move_constructible_v<T>);
  alignas(T) static unsigned char storage[sizeof(T)];
  new (storage) T(std::move(value));
}

}  // namespace quillon::engine
