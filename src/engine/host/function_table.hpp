#pragma once
// The host's libcrypto, reached only through this table. The engine carries a
// private OpenSSL of its own, so calling an OpenSSL function directly would
// run the private copy on the host's objects; every host call therefore goes
// through an entry looked up by name in the running process. One table per
// host generation fills in what that generation lacks.

#include "engine/host/host_function_list.hpp"
#include "engine/host/host_types.hpp"

#include <expected>
#include <memory>
#include <string>

namespace quillon::engine {

// Finds functions by name in the host process. The production source is the
// host's libcrypto (open_process_symbols); tests give their own.
class SymbolSource {
 public:
  virtual ~SymbolSource() = default;
  // The address, or the loader's description of why there is none.
  virtual std::expected<void*, std::string> find(const char* name) const = 0;
};

// Records where the host's dynamic-engine loader called the engine from (a
// code address inside the host's libcrypto), for the symbol sources opened
// after it.
void note_host_caller(const void* address) noexcept;

// The host's symbols: those of the libcrypto holding the address last noted,
// else the running program's global namespace. Closed when the last
// reference goes.
std::shared_ptr<const SymbolSource> open_process_symbols();

struct FunctionTableInitializationError {
  std::string name;
  std::string loader_error;
  std::string to_string() const;
};

struct DynamicSymbolLoadingError {
  std::string name;
  std::string loader_error;
  std::string to_string() const;
};

class FunctionTable {
 public:
  virtual ~FunctionTable() = default;

#define QUILLON_DECLARE_HOST_FUNCTION(number, v10, ret, name, params, args) virtual ret name params const = 0;
  QUILLON_HOST_FUNCTIONS(QUILLON_DECLARE_HOST_FUNCTION)
#undef QUILLON_DECLARE_HOST_FUNCTION

  // True where EC_KEY_get_default_method builds a new object for its caller,
  // which the caller gives back with EC_KEY_METHOD_free (1.0.2 hosts).
  virtual bool default_ec_key_method_is_owned() const {
    return false;
  }

  // Attaches `text` to the latest entry of the host's error queue with the
  // host's ERR_add_error_data, which every generation has but which is looked
  // up only when a failure is told: a host without it keeps the bare entry.
  virtual void add_error_text(const char* text) const {
    (void)text;
  }
};

using SharedFunctionTable = std::shared_ptr<const FunctionTable>;
using FunctionTableResult = std::expected<SharedFunctionTable, FunctionTableInitializationError>;

FunctionTableResult get_new_function_table_v10(std::shared_ptr<const SymbolSource> symbols);
FunctionTableResult get_new_function_table_v11(std::shared_ptr<const SymbolSource> symbols);
FunctionTableResult get_new_function_table_v3(std::shared_ptr<const SymbolSource> symbols);

// The two calls made before any table exists, to tell the host generation.
class DynamicSymbolLoader {
 public:
  explicit DynamicSymbolLoader(std::shared_ptr<const SymbolSource> symbols) : symbols_(std::move(symbols)) {}
  std::expected<unsigned long, DynamicSymbolLoadingError> OpenSSL_version_num() const;
  std::expected<int, DynamicSymbolLoadingError> ERR_set_mark() const;

 private:
  std::shared_ptr<const SymbolSource> symbols_;
};

}  // namespace quillon::engine
