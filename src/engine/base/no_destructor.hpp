#pragma once
// Process-wide state of the engine lives in static storage that the C++
// runtime never destroys. A host may call into the engine from its own exit
// handlers (OpenSSL frees leftover engines at exit, after the library's static
// destructors would already have run), so only the library's own unload hook,
// which runs after every such handler, tears the state down with `destroy`.

#include <new>
#include <utility>

namespace quillon::engine {

template <class T>
class NoDestructor {
 public:
  template <class... Args>
  explicit NoDestructor(Args&&... args) {
    new (storage_) T(std::forward<Args>(args)...);
  }
  NoDestructor(const NoDestructor&) = delete;
  NoDestructor& operator=(const NoDestructor&) = delete;

  // Only for the library's unload: nothing may use the object afterwards.
  void destroy() noexcept { get().~T(); }

  T& get() noexcept { return *std::launder(reinterpret_cast<T*>(storage_)); }
  T* operator->() noexcept { return &get(); }
  T& operator*() noexcept { return get(); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace quillon::engine
