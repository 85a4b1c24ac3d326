#pragma once
// The table whose every entry is the host function of the same name; the
// generation tables derive from it and replace the entries their generation
// lacks. Private to the table implementation.

#include "engine/host/function_table.hpp"

#include <array>
#include <cstring>
#include <expected>
#include <memory>

namespace quillon::engine::detail {

inline constexpr int kHostFunctionCount = 77;
// Indexed by the operation's number; slot 0 is unused.
using HostEntries = std::array<void*, kHostFunctionCount + 1>;

// The loader hands out object pointers; function pointers have the same size
// and representation on every platform this library is built for.
template <class F>
F as_function(void* address) {
  static_assert(sizeof(F) == sizeof(void*));
  F function;
  std::memcpy(&function, &address, sizeof function);
  return function;
}

enum class V10 { Host, Engine };

struct HostFunctionName {
  int number;
  const char* name;
  V10 v10;
};

extern const std::array<HostFunctionName, kHostFunctionCount> kHostFunctionNames;

// Looks up, in table order, every name that `wanted` selects. The first name
// that is missing ends the look-up; no later name is tried.
template <class Wanted>
std::expected<HostEntries, FunctionTableInitializationError> resolve_host_entries(const SymbolSource& symbols,
                                                                                  Wanted wanted) {
  HostEntries entries{};
  for (const auto& function : kHostFunctionNames) {
    if (!wanted(function)) continue;
    auto address = symbols.find(function.name);
    if (!address) return std::unexpected(FunctionTableInitializationError{function.name, address.error()});
    entries[function.number] = *address;
  }
  return entries;
}

class HostTable : public FunctionTable {
 public:
  HostTable(std::shared_ptr<const SymbolSource> symbols, HostEntries entries)
      : symbols_(std::move(symbols)), entries_(entries) {}

#define QUILLON_HOST_ENTRY(number, v10, ret, name, params, args) \
  ret name params const override {                               \
    return as_function<ret(*) params>(entries_[number]) args;    \
  }
  QUILLON_HOST_FUNCTIONS(QUILLON_HOST_ENTRY)
#undef QUILLON_HOST_ENTRY

  void add_error_text(const char* text) const override {
    // Variadic in every generation; the host copies the text.
    if (auto address = symbols_->find("ERR_add_error_data")) as_function<void (*)(int, ...)> (*address)(1, text);
  }

 protected:
  const SymbolSource& symbols() const {
    return *symbols_;
  }
  void* entry(int number) const {
    return entries_[number];
  }

 private:
  std::shared_ptr<const SymbolSource> symbols_;
  HostEntries entries_;
};

}  // namespace quillon::engine::detail
