// Lookups are binary searches over index tables generated with the objects.
#include "crypto/obj/obj.h"

#include <string.h>

namespace {

#include "crypto/obj/objects.inc"

// The table is indexed by NID minus one, so this is also the highest NID it can hold.
constexpr int kNumObjects = static_cast<int>(sizeof(kObjects) / sizeof(kObjects[0]));

const ASN1_OBJECT* object_at(uint16_t nid) {
  // An index entry outside the table means broken generated data, not bad caller input, hence an
  // assertion instead of NID_undef.
  if (nid < 1 || nid > kNumObjects) ywk_assert_fail("nid in table", "obj_lookup", __FILE__, __LINE__);
  return &kObjects[nid - 1];
}

// The comparison gives the sign of the wanted key against the candidate, and the index must be
// sorted by that same ordering.
template <typename Compare>
int search(const uint16_t* index, int count, Compare compare) {
  int low = 0;
  int high = count;
  while (low < high) {
    const int mid = low + (high - low) / 2;
    const ASN1_OBJECT* candidate = object_at(index[mid]);
    const int c = compare(candidate);
    if (c == 0) return candidate->nid;
    if (c < 0) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  return NID_undef;
}

}  // namespace

// Unassigned numbers keep a slot whose nid is 0; they yield null, like numbers out of range.
const ASN1_OBJECT* obj_builtin(int nid) {
  if (nid < 1 || nid > kNumObjects || kObjects[nid - 1].nid == 0) return nullptr;
  return &kObjects[nid - 1];
}

const uint16_t* obj_nids_in_oid_order(size_t* out_count) {
  *out_count = sizeof(kNIDsInOIDOrder) / sizeof(kNIDsInOIDOrder[0]);
  return kNIDsInOIDOrder;
}

int OBJ_cmp(const ASN1_OBJECT* a, const ASN1_OBJECT* b) {
  // Length decides before content, so a 3-byte encoding sorts ahead of any 5-byte one. The OID
  // index must follow this order.
  if (a->length != b->length) return a->length < b->length ? -1 : 1;
  if (a->length == 0) return 0;
  return memcmp(a->oid_data, b->oid_data, static_cast<size_t>(a->length));
}

int OBJ_obj2nid(const ASN1_OBJECT* object) {
  if (object == nullptr) return NID_undef;
  // An object that already carries a NID is not searched for.
  if (object->nid != NID_undef) return object->nid;
  constexpr int count = static_cast<int>(sizeof(kNIDsInOIDOrder) / sizeof(kNIDsInOIDOrder[0]));
  return search(kNIDsInOIDOrder, count, [object](const ASN1_OBJECT* candidate) { return OBJ_cmp(object, candidate); });
}

int OBJ_cbs2nid(const CBS* cbs) {
  // Keeps the cast to int below from overflowing.
  if (CBS_len(cbs) > 0x7fffffff) return NID_undef;
  ASN1_OBJECT object;
  // Zeroing leaves nid at NID_undef, which makes OBJ_obj2nid search by the borrowed bytes.
  memset(&object, 0, sizeof(object));
  object.length = static_cast<int>(CBS_len(cbs));
  object.oid_data = CBS_data(cbs);
  return OBJ_obj2nid(&object);
}

int OBJ_sn2nid(const char* short_name) {
  constexpr int count = static_cast<int>(sizeof(kNIDsInShortNameOrder) / sizeof(kNIDsInShortNameOrder[0]));
  return search(kNIDsInShortNameOrder, count,
                [short_name](const ASN1_OBJECT* candidate) { return strcmp(short_name, candidate->short_name); });
}

int OBJ_ln2nid(const char* long_name) {
  constexpr int count = static_cast<int>(sizeof(kNIDsInLongNameOrder) / sizeof(kNIDsInLongNameOrder[0]));
  return search(kNIDsInLongNameOrder, count,
                [long_name](const ASN1_OBJECT* candidate) { return strcmp(long_name, candidate->long_name); });
}
