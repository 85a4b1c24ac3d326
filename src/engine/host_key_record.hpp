#pragma once
// What the engine remembers of a host key object that uses its methods: the
// cache entry that the object's own public half was seen to match. The
// comparison (a modulus and an exponent read out of the host's numbers, or a
// point encoded afresh) then runs once per host key object instead of once
// per signature.
//
// The record lives in the object's ex_data, under an index the engine takes
// from the host once. It is made when the object takes the engine's method
// (the RSA method's init entry, the EC key method's), so no thread adds it
// while another reads the object's ex_data; the host frees it with the
// object, and a copy of the object gets a record of its own, bound to
// nothing. The record holds the entry it is bound to: while the object
// lives, its cache entry stays (key_cache.hpp), and once the host freed the
// last object bound to it, the cache lets it go. A binding holds only while
// its entry is still cached (the same cache, and the entry not let go of
// since) and while the object keeps the parts it was compared with: the host
// replacing one (RSA_set0_key) gives the object a new number, and setting an
// EC key's group, private value or point forgets the binding. A host of the
// 1.0.2 generation keeps no records: each use is compared afresh there.
//
// A forked child keeps the host's key objects, records and all, while other
// threads of the parent may have been using a record at the fork: its lock
// is a ForkAwareLock, which a child takes over from a holder it does not
// have, and the record then forgets its binding (written halfway, perhaps),
// as it would for a new cache.

#include "engine/base/fork_aware_lock.hpp"
#include "engine/host/function_table.hpp"
#include "engine/key_cache.hpp"

#include <array>
#include <cstdint>
#include <memory>

namespace quillon::engine {

// The host key object's parts a comparison read: RSA modulus, public and
// private exponent; EC group, point and private value.
using HostKeyParts = std::array<const void*, 3>;
HostKeyParts host_key_parts(const FunctionTable& table, const RSA* rsa);
HostKeyParts host_key_parts(const FunctionTable& table, const EC_KEY* key);

class HostKeyRecord {
 public:
  // The entry the object was seen to match in `cache`, while it is still
  // cached there and the object has the parts it was compared with.
  SharedCachedKey bound_entry(const KeyCache& cache, const HostKeyParts& parts) const;
  void bind(const SharedCachedKey& entry, const KeyCache& cache, const HostKeyParts& parts);
  void forget();

 private:
  struct Binding {
    SharedCachedKey entry;
    std::uint64_t cache_id = 0;
    HostKeyParts parts{};
  };
  // Under the lock, taken over from a holder lost at a fork: the binding
  // that holder may have left halfway is made anew over it, never read or
  // destroyed (what it would release stays with the parent's abandoned
  // cache).
  void start_over() const noexcept;

  mutable ForkAwareLock lock_;
  mutable Binding binding_;

  // Tests hold the lock across a fork, as a parent's signing thread may.
  friend struct HostKeyRecordLockProbe;
};

// Takes the host's ex_data indexes for its RSA and EC_KEY objects (once, for
// the first table; later calls change nothing) and keeps `table` for the
// entries the host calls when it makes, copies and frees such objects.
void register_host_key_records(SharedFunctionTable table) noexcept;

// Gives `rsa`, which now uses the engine's RSA method, a record (or forgets
// the binding of the one it has).
void give_host_key_record(RSA* rsa) noexcept;

// The object's record; nullptr when it has none.
HostKeyRecord* host_key_record(const FunctionTable& table, const RSA* rsa) noexcept;
HostKeyRecord* host_key_record(const FunctionTable& table, const EC_KEY* key) noexcept;

// Gives the engine's EC key method the host default's life-cycle entries,
// wrapped: its init also makes the key's record, and setting the key's group,
// private value or point also forgets the record's binding.
void set_ec_key_record_entries(const FunctionTable& table, EC_KEY_METHOD* method, const EC_KEY_METHOD* default_method);

// How many times a host key's public half was compared with an HSM key's,
// over the process; for tests.
std::uint64_t host_key_comparisons() noexcept;
void count_host_key_comparison() noexcept;

}  // namespace quillon::engine
