#pragma once
// The engine's dynamic-engine entry points, found the way a host's loader
// finds them: the library opened by path and its exports looked up by name,
// the names of the exports' list (src/engine/export_list.hpp).

#include "engine/export_list.hpp"

#include <dlfcn.h>

#include <string>
#include <string_view>

namespace quillon::testing {

namespace export_name = ::quillon::engine::export_name;

template <class Engine>
struct EngineExports {
  void* library = nullptr;
  unsigned long (*v_check)(unsigned long) = nullptr;
  int (*bind)(Engine*, const char*, const void*) = nullptr;
  int (*destroy)(Engine*) = nullptr;

  // Empty on success, else the loader's reason or the first listed export
  // the library lacks.
  std::string open(const char* path) {
    library = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return ::dlerror();
    for (std::string_view name : export_name::kAll) {
      if (exported(name) == nullptr) return "the entry point " + std::string(name) + " is missing";
    }
    v_check = reinterpret_cast<unsigned long (*)(unsigned long)>(exported(export_name::v_check));
    bind = reinterpret_cast<int (*)(Engine*, const char*, const void*)>(exported(export_name::bind_engine));
    destroy = reinterpret_cast<int (*)(Engine*)>(exported(export_name::destroy_engine));
    return {};
  }
  // The names are the list's constants, each a whole NUL-terminated literal.
  void* exported(std::string_view name) const { return ::dlsym(library, name.data()); }
  void close() {
    if (library) ::dlclose(library);
    library = nullptr;
  }
};

}  // namespace quillon::testing
