// OpenSSL's declarations are included only to check that every row of the
// host function list has the signature the host declares, and that the digest
// NIDs the host passes to the sign callback are the digests' rows'; nothing
// here calls them (a build check on this library's objects keeps it so).
#define OPENSSL_SUPPRESS_DEPRECATED 1
#include "engine/host/function_table.hpp"

#include "engine/base/fork_aware_lock.hpp"
#include "engine/host/host_table.hpp"
#include "log/log.hpp"
#include "support/openssl/sha_digests.hpp"

#include <dlfcn.h>
#include <fmt/format.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>
#include <openssl/rsa.h>

#include <array>
#include <atomic>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <type_traits>

// OpenSSL 3 keeps ERR_put_error only as a macro over its newer functions; the
// table's operation of that name is checked against the older declaration by
// hand below.
#undef ERR_put_error

namespace quillon::engine {

#define QUILLON_CHECK_HOST_SIGNATURE(number, v10, ret, name, params, args) \
  static_assert(std::is_same_v<decltype(&name), ret(*) params>, #name " does not match the host's declaration");
namespace signature_check {
// ERR_put_error has no declaration in OpenSSL 3: the check finds this one.
void ERR_put_error(int, int, int, const char*, int);
QUILLON_HOST_FUNCTIONS(QUILLON_CHECK_HOST_SIGNATURE)
}  // namespace signature_check
#undef QUILLON_CHECK_HOST_SIGNATURE

static_assert(kExIndexClassRsa == CRYPTO_EX_INDEX_RSA && kExIndexClassEcKey == CRYPTO_EX_INDEX_EC_KEY,
              "an ex_data class is not the host's");

// The RSA sign callback finds the host's digest by its NID among the rows.
static_assert(support::kSha1.nid == NID_sha1 && support::kSha224.nid == NID_sha224 &&
                  support::kSha256.nid == NID_sha256 && support::kSha384.nid == NID_sha384 &&
                  support::kSha512.nid == NID_sha512,
              "a digest row's NID is not the host's");

namespace detail {

#define QUILLON_HOST_NAME(number, v10, ret, name, params, args) HostFunctionName{number, #name, V10::v10},
const std::array<HostFunctionName, kHostFunctionCount> kHostFunctionNames{{QUILLON_HOST_FUNCTIONS(QUILLON_HOST_NAME)}};
#undef QUILLON_HOST_NAME

}  // namespace detail

namespace {

constexpr std::string_view kV3CompatTarget = "quillon_openssl_function_table::table::v3::compat";

// The base address of the object holding the host's version function
// (OpenSSL_version_num from 1.1 on, SSLeay before) as `handle` finds it, when
// that object is not this library: its private OpenSSL must never serve as
// the host's.
const void* host_libcrypto_base(void* handle, const void* own_base) {
  for (const char* probe : {"OpenSSL_version_num", "SSLeay"}) {
    void* found = ::dlsym(handle, probe);
    Dl_info owner{};
    if (found != nullptr && ::dladdr(found, &owner) != 0 && owner.dli_fbase != own_base) return owner.dli_fbase;
  }
  return nullptr;
}

// The handle the host's functions are looked up through: that of the shared
// object holding `caller` (the libcrypto whose loader called the engine), or
// the running program's global namespace when that object is the global
// one's libcrypto anyway, when it is the main program or this library, or
// when it holds no libcrypto. Opening again an object that came in as a
// dependency has the loader build it a search list that stays allocated
// (a leak checker reports it): the global handle is taken whenever it finds
// the same library.
void* open_host_libcrypto(const void* caller) {
  void* global = ::dlopen(nullptr, RTLD_LAZY);
  Dl_info found{};
  Dl_info own{};
  const void* own_address = reinterpret_cast<const void*>(&open_host_libcrypto);
  // The main program has no file name here; its symbols are the global ones.
  if (caller == nullptr || ::dladdr(caller, &found) == 0 || found.dli_fname == nullptr || found.dli_fname[0] == '\0' ||
      ::dladdr(own_address, &own) == 0 || found.dli_fbase == own.dli_fbase) {
    return global;
  }
  if (global != nullptr && host_libcrypto_base(global, own.dli_fbase) == found.dli_fbase) return global;
  void* handle = ::dlopen(found.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) return global;
  if (host_libcrypto_base(handle, own.dli_fbase) == nullptr) {
    ::dlclose(handle);
    return global;
  }
  if (global != nullptr) ::dlclose(global);
  return handle;
}

std::atomic<const void*> g_host_caller{nullptr};

// The host's functions, found through the libcrypto whose dynamic-engine
// loader called the engine, else in the running program's global namespace.
// A host that loads its libcrypto privately (RTLD_LOCAL, as a scripting
// language's extension module does) has none of them there.
class HostSymbols final : public SymbolSource {
 public:
  HostSymbols() : handle_(open_host_libcrypto(g_host_caller.load(std::memory_order_acquire))) {
    // Opening the running program itself cannot fail short of a broken loader.
    if (handle_ == nullptr) throw std::runtime_error("the dynamic loader refused the running program's own handle");
  }
  ~HostSymbols() override { ::dlclose(handle_); }
  HostSymbols(const HostSymbols&) = delete;
  HostSymbols& operator=(const HostSymbols&) = delete;

  std::expected<void*, std::string> find(const char* name) const override {
    // dlerror's state is per thread; clear it so an old failure is not taken
    // for this one.
    ::dlerror();
    void* address = ::dlsym(handle_, name);
    if (address != nullptr) return address;
    const char* reason = ::dlerror();
    return std::unexpected(std::string(reason ? reason : "dlsym failed, but system did not report the error"));
  }

 private:
  void* handle_;
};

// OpenSSL 3 keeps the function text of an error entry by pointer, so each
// text must outlive the entry. The few function codes the engine uses get a
// slot of static storage each; anything past them shares one generic text.
const char* error_function_text(int func) {
  struct Slot {
    int func;
    char text[64];
  };
  static constexpr std::size_t kSlots = 16;
  constinit static std::array<Slot, kSlots> slots{};
  // A slot counts once it is written: one that a holder lost at a fork left
  // halfway is past the count, and written again.
  constinit static std::atomic<std::size_t> used{0};
  // Taken on a failure's report, also in a child forked while another thread
  // reported one (base/fork_aware_lock.hpp).
  constinit static ForkAwareLock lock;
  const ForkAwareGuard guard(lock);
  const std::size_t count = used.load(std::memory_order_relaxed);
  for (std::size_t i = 0; i < count; ++i) {
    if (slots[i].func == func) return slots[i].text;
  }
  if (count == kSlots) return "(quillon_openssl_dynamic_engine)";
  Slot& slot = slots[count];
  slot.func = func;
  fmt::format_to_n(slot.text, sizeof slot.text - 1, "(quillon_openssl_dynamic_engine:{})", func);
  used.store(count + 1, std::memory_order_release);
  return slot.text;
}

class TableV11 : public detail::HostTable {
 public:
  using HostTable::HostTable;
};

class TableV3 final : public detail::HostTable {
 public:
  using HostTable::HostTable;

  // Rebuilt from OpenSSL 3's three error functions, looked up at each call.
  void ERR_put_error(int lib, int func, int reason, const char* file, int line) const override {
    const char* function_text = error_function_text(func);
    auto err_new = lookup("ERR_new");
    if (!err_new) return;
    detail::as_function<void (*)()> (*err_new)();
    auto set_debug = lookup("ERR_set_debug");
    if (!set_debug) return;
    detail::as_function<void (*)(const char*, int, const char*)> (*set_debug)(file, line, function_text);
    auto set_error = lookup("ERR_set_error");
    if (!set_error) return;
    detail::as_function<void (*)(int, int, const char*, ...)> (*set_error)(lib, reason, nullptr);
  }

 private:
  std::optional<void*> lookup(const char* name) const {
    auto address = symbols().find(name);
    if (address) return *address;
    log::error(kV3CompatTarget, "{}", FunctionTableInitializationError{name, address.error()}.to_string());
    return std::nullopt;
  }
};

}  // namespace

void note_host_caller(const void* address) noexcept {
  g_host_caller.store(address, std::memory_order_release);
}

std::shared_ptr<const SymbolSource> open_process_symbols() {
  return std::make_shared<const HostSymbols>();
}

std::string FunctionTableInitializationError::to_string() const {
  return fmt::format("Failed to initialize function table for {}. Internal Error: {}", name, loader_error);
}

std::string DynamicSymbolLoadingError::to_string() const {
  return fmt::format("Failed to load symbol \"{}\" with error: {}", name, loader_error);
}

FunctionTableResult get_new_function_table_v11(std::shared_ptr<const SymbolSource> symbols) {
  auto entries = detail::resolve_host_entries(*symbols, [](const detail::HostFunctionName&) { return true; });
  if (!entries) return std::unexpected(entries.error());
  return std::make_shared<const TableV11>(std::move(symbols), *entries);
}

FunctionTableResult get_new_function_table_v3(std::shared_ptr<const SymbolSource> symbols) {
  auto entries =
      detail::resolve_host_entries(*symbols, [](const detail::HostFunctionName& f) { return f.number != 9; });
  if (!entries) return std::unexpected(entries.error());
  return std::make_shared<const TableV3>(std::move(symbols), *entries);
}

std::expected<unsigned long, DynamicSymbolLoadingError> DynamicSymbolLoader::OpenSSL_version_num() const {
  auto address = symbols_->find("OpenSSL_version_num");
  if (!address) return std::unexpected(DynamicSymbolLoadingError{"OpenSSL_version_num", address.error()});
  return detail::as_function<unsigned long (*)()>(*address)();
}

std::expected<int, DynamicSymbolLoadingError> DynamicSymbolLoader::ERR_set_mark() const {
  auto address = symbols_->find("ERR_set_mark");
  if (!address) return std::unexpected(DynamicSymbolLoadingError{"ERR_set_mark", address.error()});
  return detail::as_function<int (*)()>(*address)();
}

}  // namespace quillon::engine
