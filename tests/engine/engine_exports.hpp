#pragma once
// The engine's dynamic-engine entry points, found the way a host's loader
// finds them: the library opened by path and its exports looked up by name.

#include <dlfcn.h>

#include <string>

namespace quillon::testing {

template <class Engine>
struct EngineExports {
  void* library = nullptr;
  unsigned long (*v_check)(unsigned long) = nullptr;
  int (*bind)(Engine*, const char*, const void*) = nullptr;
  int (*destroy)(Engine*) = nullptr;

  // Empty on success, else the loader's reason.
  std::string open(const char* path) {
    library = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return ::dlerror();
    v_check = reinterpret_cast<unsigned long (*)(unsigned long)>(::dlsym(library, "v_check"));
    bind = reinterpret_cast<int (*)(Engine*, const char*, const void*)>(::dlsym(library, "bind_engine"));
    destroy = reinterpret_cast<int (*)(Engine*)>(::dlsym(library, "destroy_engine"));
    if (!v_check || !bind || !destroy) return "an entry point is missing";
    return {};
  }
  void* exported(const char* name) const { return ::dlsym(library, name); }
  void close() {
    if (library) ::dlclose(library);
    library = nullptr;
  }
};

}  // namespace quillon::testing
