#pragma once
// The key objects of one simulated HSM, kept in memory, and what moves them
// between the HSMs of one cluster: masked objects, sealed under a masking
// key every HSM of the cluster shares, and the HSM's own import key (handle
// 4), derived from that same key so that a key wrapped on one HSM can be
// imported on another.

#include "simulator/objects/attributes.hpp"
#include "simulator/objects/crypto.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace quillon::simulator::objects {

inline constexpr std::uint32_t kPublicKey = 2;
inline constexpr std::uint32_t kPrivateKey = 3;
inline constexpr std::uint32_t kSecretKey = 4;

inline constexpr std::uint32_t kRsa = 0;
inline constexpr std::uint32_t kEc = 3;
inline constexpr std::uint32_t kGenericSecret = 16;
inline constexpr std::uint32_t kDes3 = 21;
inline constexpr std::uint32_t kAes = 31;

// A key that lives only on the HSM that made it carries this handle bit.
inline constexpr std::uint64_t kSessionHandleBit = 0x20000;
inline constexpr std::uint64_t kImportKeyHandle = 4;

using MaskingKey = std::array<std::uint8_t, 32>;

// The HSM numbers its users from 1: no user has id 0.
inline constexpr std::uint16_t kNoOwner = 0;

struct KeyObject {
  std::uint32_t object_class = 0;
  std::uint32_t key_type = 0;
  AttributeMap attributes;
  // The secret value, the PKCS#8 private key or the SubjectPublicKeyInfo.
  Bytes material;
  // A private key's material decoded, set by the store whenever the object
  // enters it (created, imported, unwrapped, unmasked) so that signing never
  // decodes; copies share it. Empty for other objects and for material that
  // does not decode, whose commands then refuse as before.
  crypto::HeldKey decoded;
  std::vector<std::uint16_t> shared_users;
  // The user (the HSM's 16-bit id) logged in on the session that made the
  // key; it travels inside the masked object, so a copy keeps it. kNoOwner
  // for an object made by a session logged in as nobody or put into the
  // store directly (a test's or the simulator's own set-up), for which the
  // HSM's first crypto user stands in (`owner_of` in handlers.hpp).
  std::uint16_t owner = kNoOwner;
  bool tombstoned = false;
  // The key's own M values for managing it (0 to 15) and for using it; the
  // key information reports both.
  std::uint8_t manage_key_quorum = 0;
  std::uint8_t use_key_quorum = 0;

  bool flag(std::uint32_t type, bool otherwise = false) const;
  std::optional<std::uint64_t> number(std::uint32_t type) const;
};

// Where a session's paged search (find objects 205, find all keys 206) left
// off: the next page that follows it on resumes at `next_handle` instead of
// walking past every hit handed out before. Valid only while the store and
// the search's view are as they were.
struct ListingCursor {
  std::uint64_t generation = 0;   // the store's `generation()` then
  std::uint16_t viewer = 0;       // the crypto user whose keys it lists; kNoOwner: every key
  std::uint16_t stand_in = 0;     // the owner that stood in for objects without one
  Bytes search;                   // the template searched for (205)
  std::uint32_t next_index = 0;   // the hits handed out so far
  std::uint64_t next_handle = 0;  // the handle after the last one handed out
  std::uint32_t remaining = 0;    // hits from `next_index` on (205's count)
};

// A message that told this HSM's key cache about a key.
struct KeyCacheEntry {
  std::uint8_t msg_type = 0;
  std::uint16_t opcode = 0;
  std::uint64_t key_handle = 0;
  std::vector<std::uint32_t> nodes;  // node ids whose slot is filled
  std::uint8_t operation = 0;
};

class ObjectStore {
 public:
  ObjectStore();

  void set_masking_key(const MaskingKey& key) { masking_key_ = key; }
  // The AES-256 key behind handle 4.
  Bytes import_key() const;

  // Both store the object with its private key decoded (`decoded`).
  // Stores `object` under a new handle: a persistent one for token keys, one
  // with the session bit otherwise.
  std::uint64_t add(KeyObject object);
  // Stores `object` under `handle` (0: a new persistent handle); an occupied
  // handle is replaced only when `replace`. Nothing when refused.
  std::optional<std::uint64_t> insert(KeyObject object, std::uint64_t handle, bool replace);
  // The mutable lookups hand the object out for a change and count one
  // (`generation`); the const ones only read.
  KeyObject* find(std::uint64_t handle);
  const KeyObject* find(std::uint64_t handle) const;
  // By the low 27 bits the delete, tombstone, share and information
  // commands carry.
  std::pair<std::uint64_t, KeyObject*> find_short(std::uint64_t short_handle);
  std::pair<std::uint64_t, const KeyObject*> find_short(std::uint64_t short_handle) const;
  bool erase(std::uint64_t handle);
  std::vector<std::uint64_t> handles() const;
  std::size_t size() const { return objects_.size(); }

  // Counts the changes to the objects: each one added, replaced or erased
  // and each mutable lookup.
  std::uint64_t generation() const { return generation_; }
  // Visits the objects whose handle is `from` or above, in handle order,
  // until `visit(handle, object)` returns false; counts each visited in
  // `objects_walked`. Changes nothing.
  template <class Visit>
  void walk(std::uint64_t from, Visit&& visit) {
    for (auto at = objects_.lower_bound(from); at != objects_.end(); ++at) {
      ++objects_walked;
      if (!visit(at->first, static_cast<const KeyObject&>(at->second))) return;
    }
  }
  // The objects the searches visited, for tests of what a page costs.
  std::size_t objects_walked = 0;
  // Per session and search opcode.
  std::map<std::pair<std::uint32_t, std::uint16_t>, ListingCursor> listings;

  Bytes mask(const KeyObject& object) const;
  // Nothing when the blob was not sealed under this cluster's key.
  std::optional<KeyObject> unmask(View blob) const;
  // The same for the same key on every HSM of the cluster.
  Bytes key_hash(const KeyObject& object) const;

  std::vector<KeyCacheEntry> key_cache;
  // A test's refusal: the next request of an opcode is refused with the code,
  // as the HSM refuses a command it does not carry out.
  std::map<std::uint16_t, std::uint32_t> refusals;
  // A test's faulty signer: the next this many signatures of an opcode
  // (RSA PKCS#1 0x402, raw RSA 0x804, ECDSA 0x601E) come back with one bit
  // flipped, as if the HSM, or the way back, had got them wrong. Counts down;
  // `wrong_signatures_made` counts those sent.
  std::map<std::uint16_t, std::size_t> wrong_signatures;
  std::size_t wrong_signatures_made = 0;
  std::size_t key_operations_done = 0;

 private:
  std::map<std::uint64_t, KeyObject> objects_;
  std::uint64_t generation_ = 0;
  std::uint64_t next_token_ = 0x100;
  std::uint64_t next_session_ = 0x100;
  MaskingKey masking_key_{};
};

// The object with its owner, as a masked object carries it. `deserialize`
// also reads the form without an owner that masked objects had before
// (kNoOwner then).
Bytes serialize(const KeyObject& object);
std::optional<KeyObject> deserialize(View bytes);

}  // namespace quillon::simulator::objects
