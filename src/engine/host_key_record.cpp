#include "engine/host_key_record.hpp"

#include "engine/base/no_destructor.hpp"

#include <atomic>
#include <mutex>
#include <new>

namespace quillon::engine {

namespace {

// What the host's entries need; set up once and never freed: the host may
// call them after the engine finished, as it frees its keys. Its lock is
// taken only until both parts are set up (each bind of the engine after that
// sees them done without it), so a child forked later never meets it held.
struct Registration {
  std::mutex mutex;
  SharedFunctionTable table;
  int rsa_index = -1;
  int ec_index = -1;
  EcKeyInitFunction init = nullptr;
  EcKeyFinishFunction finish = nullptr;
  EcKeyCopyFunction copy = nullptr;
  EcKeySetGroupFunction set_group = nullptr;
  EcKeySetPrivateFunction set_private = nullptr;
  EcKeySetPublicFunction set_public = nullptr;
  // Set once the entries above are.
  std::atomic<bool> ec_defaults_taken{false};
};
NoDestructor<Registration> g_registration;
// Set once the table and indexes are in place; read without the lock.
std::atomic<bool> g_registered{false};

std::atomic<std::uint64_t> g_comparisons{0};

// The table and indexes, once registered.
Registration* registration() noexcept {
  return g_registered.load(std::memory_order_acquire) ? &g_registration.get() : nullptr;
}
// The host default's EC entries, set with the engine's EC key method.
Registration& ec_defaults() noexcept {
  return g_registration.get();
}

// The ex_data entries of both indexes.
void free_record(void*, void* record, CRYPTO_EX_DATA*, int, long, void*) {
  delete static_cast<HostKeyRecord*>(record);
}

// The copy keeps the record it may have been given when it took the method,
// or gets a new one; in either case bound to nothing.
int copy_record(CRYPTO_EX_DATA* to, const CRYPTO_EX_DATA*, void** record, int index, long, void*) {
  if (record == nullptr) return 1;
  Registration* r = registration();
  void* own = r != nullptr ? r->table->CRYPTO_get_ex_data(to, index) : nullptr;
  if (own != nullptr) {
    static_cast<HostKeyRecord*>(own)->forget();
    *record = own;
    return 1;
  }
  if (*record != nullptr) *record = new (std::nothrow) HostKeyRecord;
  return 1;
}

HostKeyRecord* ec_record(const EC_KEY* key) noexcept {
  Registration* r = registration();
  if (r == nullptr || r->ec_index < 0 || key == nullptr) return nullptr;
  return static_cast<HostKeyRecord*>(r->table->EC_KEY_get_ex_data(key, r->ec_index));
}

void forget_ec_binding(const EC_KEY* key) noexcept {
  if (HostKeyRecord* record = ec_record(key)) record->forget();
}

int ec_key_init(EC_KEY* key) {
  if (ec_defaults().init != nullptr && ec_defaults().init(key) == 0) return 0;
  Registration* r = registration();
  if (r == nullptr || r->ec_index < 0) return 1;
  if (HostKeyRecord* own = ec_record(key)) {
    own->forget();
    return 1;
  }
  auto* record = new (std::nothrow) HostKeyRecord;
  // Without a record the key is compared at each use.
  if (record != nullptr && r->table->EC_KEY_set_ex_data(key, r->ec_index, record) != 1) delete record;
  return 1;
}

void ec_key_finish(EC_KEY* key) {
  if (ec_defaults().finish != nullptr) ec_defaults().finish(key);
}

int ec_key_copy(EC_KEY* dest, const EC_KEY* src) {
  return ec_defaults().copy != nullptr ? ec_defaults().copy(dest, src) : 1;
}

int ec_key_set_group(EC_KEY* key, const EC_GROUP* group) {
  forget_ec_binding(key);
  return ec_defaults().set_group != nullptr ? ec_defaults().set_group(key, group) : 1;
}

int ec_key_set_private(EC_KEY* key, const BIGNUM* value) {
  forget_ec_binding(key);
  return ec_defaults().set_private != nullptr ? ec_defaults().set_private(key, value) : 1;
}

int ec_key_set_public(EC_KEY* key, const EC_POINT* point) {
  forget_ec_binding(key);
  return ec_defaults().set_public != nullptr ? ec_defaults().set_public(key, point) : 1;
}

}  // namespace

HostKeyParts host_key_parts(const FunctionTable& table, const RSA* rsa) {
  return {table.RSA_get0_n(rsa), table.RSA_get0_e(rsa), table.RSA_get0_d(rsa)};
}

HostKeyParts host_key_parts(const FunctionTable& table, const EC_KEY* key) {
  return {table.EC_KEY_get0_group(key), table.EC_KEY_get0_public_key(key), table.EC_KEY_get0_private_key(key)};
}

SharedCachedKey HostKeyRecord::bound_entry(const KeyCache& cache, const HostKeyParts& parts) const {
  SharedCachedKey entry;
  {
    const ForkAwareGuard guard(lock_);
    if (guard.taken_over()) start_over();
    if (binding_.cache_id != cache.id() || binding_.parts != parts) return nullptr;
    entry = binding_.entry;
  }
  if (!entry || entry->dropped.load(std::memory_order_acquire)) return nullptr;
  return entry;
}

// The entry bound before is let go of once the lock is: it may be its last
// holder.
void HostKeyRecord::bind(const SharedCachedKey& entry, const KeyCache& cache, const HostKeyParts& parts) {
  SharedCachedKey before = entry;
  const ForkAwareGuard guard(lock_);
  if (guard.taken_over()) start_over();
  binding_.entry.swap(before);
  binding_.cache_id = cache.id();
  binding_.parts = parts;
}

void HostKeyRecord::forget() {
  SharedCachedKey before;
  const ForkAwareGuard guard(lock_);
  if (guard.taken_over()) start_over();
  binding_.entry.swap(before);
  binding_.cache_id = 0;
  binding_.parts = {};
}

void HostKeyRecord::start_over() const noexcept {
  new (&binding_) Binding();
}

void register_host_key_records(SharedFunctionTable table) noexcept {
  if (!table || g_registered.load(std::memory_order_acquire)) return;
  Registration& r = g_registration.get();
  std::lock_guard lock(r.mutex);
  if (g_registered.load(std::memory_order_relaxed)) return;
  r.rsa_index = table->CRYPTO_get_ex_new_index(kExIndexClassRsa, 0, nullptr, nullptr, copy_record, free_record);
  r.ec_index = table->CRYPTO_get_ex_new_index(kExIndexClassEcKey, 0, nullptr, nullptr, copy_record, free_record);
  r.table = std::move(table);
  g_registered.store(true, std::memory_order_release);
}

void give_host_key_record(RSA* rsa) noexcept {
  Registration* r = registration();
  if (r == nullptr || r->rsa_index < 0 || rsa == nullptr) return;
  if (auto* own = static_cast<HostKeyRecord*>(r->table->RSA_get_ex_data(rsa, r->rsa_index))) {
    own->forget();
    return;
  }
  auto* record = new (std::nothrow) HostKeyRecord;
  if (record != nullptr && r->table->RSA_set_ex_data(rsa, r->rsa_index, record) != 1) delete record;
}

HostKeyRecord* host_key_record(const FunctionTable& table, const RSA* rsa) noexcept {
  Registration* r = registration();
  if (r == nullptr || r->rsa_index < 0 || rsa == nullptr) return nullptr;
  return static_cast<HostKeyRecord*>(table.RSA_get_ex_data(rsa, r->rsa_index));
}

HostKeyRecord* host_key_record(const FunctionTable& table, const EC_KEY* key) noexcept {
  Registration* r = registration();
  if (r == nullptr || r->ec_index < 0 || key == nullptr) return nullptr;
  return static_cast<HostKeyRecord*>(table.EC_KEY_get_ex_data(key, r->ec_index));
}

void set_ec_key_record_entries(const FunctionTable& table, EC_KEY_METHOD* method, const EC_KEY_METHOD* default_method) {
  Registration& r = ec_defaults();
  // Taken from the first default only: keys made with the engine's method
  // may already call these entries when the host binds the engine again.
  if (!r.ec_defaults_taken.load(std::memory_order_acquire)) {
    std::lock_guard lock(r.mutex);
    if (!r.ec_defaults_taken.load(std::memory_order_relaxed)) {
      table.EC_KEY_METHOD_get_init(default_method, &r.init, &r.finish, &r.copy, &r.set_group, &r.set_private,
                                   &r.set_public);
      r.ec_defaults_taken.store(true, std::memory_order_release);
    }
  }
  const bool default_copies = r.copy != nullptr;
  // A copy entry only where the default has one: the host's key duplication
  // refuses to copy just the parameters of a key whose method has a copy
  // entry, and every TLS 1.2 ECDHE server copies the parameters of its
  // ephemeral key, which takes the default method: ours.
  table.EC_KEY_METHOD_set_init(method, ec_key_init, ec_key_finish, default_copies ? ec_key_copy : nullptr,
                               ec_key_set_group, ec_key_set_private, ec_key_set_public);
}

std::uint64_t host_key_comparisons() noexcept {
  return g_comparisons.load(std::memory_order_relaxed);
}

void count_host_key_comparison() noexcept {
  g_comparisons.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace quillon::engine
