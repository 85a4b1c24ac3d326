// Stacks, extra data and the object table (checked against the oracle's).
#include "crypto/obj/obj.h"
#include "crypto/stack/stack.h"
#include "tests/crypto/oracle.hpp"
#include "tests/crypto/test_util.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace crypto_test;

// Checks how the pointer stack grows, inserts, copies and frees, that fresh extra-data lists give
// null, and that the object table agrees with its lookups. The stack tests store addresses of
// locals, so the stack must not free its elements itself. The table tests walk the numbers 1 to
// 998 through obj_builtin, skip those that give null, and send names and encodings back through
// the lookups. The oracle is consulted by short name, and objects it does not know are skipped.
TEST(Stack, GrowsAndInserts) {
  OPENSSL_STACK* sk = OPENSSL_sk_new_null();
  ASSERT_NE(sk, nullptr);
  EXPECT_EQ(sk->slots, 4u);
  int items[16];
  for (int i = 0; i < 8; i++) {
    EXPECT_EQ(OPENSSL_sk_push(sk, &items[i]), static_cast<size_t>(i + 1));
    // The fourth push already doubles 4 slots to 8, though four elements would fit, and the eighth
    // doubles 8 to 16 in the same way.
    if (i == 3) {
      EXPECT_EQ(sk->slots, 8u);
    }
  }
  EXPECT_EQ(sk->slots, 16u);
  // Index 8 equals the element count, so it gives null even though 16 slots exist.
  EXPECT_EQ(OPENSSL_sk_value(sk, 8), nullptr);
  EXPECT_EQ(OPENSSL_sk_num(nullptr), 0u);
  OPENSSL_sk_free(sk);

  int a = 0, b = 0, c = 0;
  sk = OPENSSL_sk_new_null();
  OPENSSL_sk_push(sk, &a);
  OPENSSL_sk_push(sk, &b);
  EXPECT_EQ(OPENSSL_sk_insert(sk, &c, 0), 3u);
  EXPECT_EQ(OPENSSL_sk_value(sk, 0), &c);
  EXPECT_EQ(OPENSSL_sk_value(sk, 1), &a);
  // A position past the end appends: with three elements, position 7 lands at index 3.
  EXPECT_EQ(OPENSSL_sk_insert(sk, &c, 7), 4u);
  EXPECT_EQ(OPENSSL_sk_value(sk, 3), &c);
  // The order is now c, a, b, c, and the copy keeps it, so b is at index 2. Each stack needs its
  // own free.
  OPENSSL_STACK* copy = OPENSSL_sk_dup(sk);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(OPENSSL_sk_num(copy), 4u);
  EXPECT_EQ(OPENSSL_sk_value(copy, 2), &b);
  OPENSSL_sk_free(copy);
  OPENSSL_sk_free(sk);
}

TEST(Stack, PopFreeSkipsNullElements) {
  // Static storage lets the lambda below use the list without a capture, which it needs to convert
  // to a plain function pointer. The clear keeps a repeated run from seeing old entries.
  static std::vector<int*> freed;
  freed.clear();
  int a = 1, b = 2;
  OPENSSL_STACK* sk = OPENSSL_sk_new_null();
  OPENSSL_sk_push(sk, &a);
  OPENSSL_sk_push(sk, nullptr);
  OPENSSL_sk_push(sk, &b);
  OPENSSL_sk_pop_free_ex(sk, sk_BIGNUM_call_free_func, [](void* e) { freed.push_back(static_cast<int*>(e)); });
  ASSERT_EQ(freed.size(), 2u);
  EXPECT_EQ(freed[0], &a);
  EXPECT_EQ(freed[1], &b);
}

TEST(ExData, FreshListsHoldNothing) {
  CRYPTO_EX_DATA ad;
  CRYPTO_new_ex_data(&ad);
  for (int i : {-1, 0, 5}) EXPECT_EQ(CRYPTO_get_ex_data(&ad, i), nullptr);
  CRYPTO_free_ex_data(nullptr, nullptr, &ad);
}

TEST(Objects, Lookups) {
  const Bytes rsa = from_hex("2a864886f70d010101");
  CBS cbs;
  CBS_init(&cbs, rsa.data(), rsa.size());
  EXPECT_EQ(OBJ_cbs2nid(&cbs), NID_rsaEncryption);
  // One extra byte must defeat the match, so a known encoding that is merely a prefix is not
  // enough.
  Bytes longer = rsa;
  longer.push_back(1);
  CBS_init(&cbs, longer.data(), longer.size());
  EXPECT_EQ(OBJ_cbs2nid(&cbs), NID_undef);
  EXPECT_EQ(OBJ_sn2nid("prime256v1"), 415);
  EXPECT_EQ(OBJ_sn2nid("Prime256v1"), NID_undef);
  EXPECT_EQ(OBJ_ln2nid("sha256"), NID_sha256);
  EXPECT_EQ(OBJ_sn2nid("MLDSA65"), NID_MLDSA65);
  EXPECT_EQ(OBJ_obj2nid(nullptr), NID_undef);
  EXPECT_EQ(OBJ_obj2nid(obj_builtin(NID_sha1)), NID_sha1);
  for (int unassigned : {102, 118, 124, 350, 393, 404, 511, 772, 774, 775, 959}) {
    EXPECT_EQ(obj_builtin(unassigned), nullptr) << unassigned;
  }
}

// Every object the oracle knows carries its names and OID; every lookup finds
// every object back.
TEST(Objects, TableMatchesTheOracleAndItsIndices) {
  int compared = 0;
  std::set<std::string> short_names;
  for (int nid = 1; nid <= 998; nid++) {
    const ASN1_OBJECT* obj = obj_builtin(nid);
    if (obj == nullptr) continue;
    // The insert reports false for a repeated short name, which would leave one of the two objects
    // unreachable by OBJ_sn2nid.
    EXPECT_TRUE(short_names.insert(obj->short_name).second) << obj->short_name;
    EXPECT_EQ(OBJ_sn2nid(obj->short_name), nid) << obj->short_name;
    EXPECT_EQ(OBJ_ln2nid(obj->long_name), nid) << obj->long_name;
    if (obj->length != 0) {
      CBS cbs;
      CBS_init(&cbs, obj->oid_data, static_cast<size_t>(obj->length));
      // A few objects share an encoding (1.3 is both ORG and
      // identified-organization): the lookup finds one of them.
      const ASN1_OBJECT* found = obj_builtin(OBJ_cbs2nid(&cbs));
      ASSERT_NE(found, nullptr) << obj->short_name;
      EXPECT_EQ(OBJ_cmp(found, obj), 0) << obj->short_name;
    }
    const oracle::ObjectInfo info = oracle::object_by_short_name(obj->short_name);
    if (!info.known) continue;
    compared++;
    EXPECT_EQ(info.long_name, obj->long_name) << nid;
    // An object without an encoding has length 0 and becomes an empty string, so the oracle must
    // report an empty OID for it too.
    EXPECT_EQ(to_hex(info.oid), to_hex(obj->oid_data, static_cast<size_t>(obj->length))) << nid;
  }
  // 998 numbers less the 11 unassigned ones listed in the Lookups test leave 987.
  EXPECT_EQ(short_names.size(), 987u);
  // Without this floor the test would still pass if the oracle recognised nothing.
  EXPECT_GT(compared, 950);
}

// The OID index holds each object with an encoding exactly once, in OBJ_cmp
// order; objects that share an encoding sit side by side.
TEST(Objects, OidIndexIsSortedAndComplete) {
  size_t count = 0;
  const uint16_t* index = obj_nids_in_oid_order(&count);
  std::set<int> with_oid;
  for (int nid = 1; nid <= 998; nid++) {
    const ASN1_OBJECT* obj = obj_builtin(nid);
    if (obj != nullptr && obj->length != 0) with_oid.insert(nid);
  }
  EXPECT_EQ(with_oid.size(), 897u);
  ASSERT_EQ(count, with_oid.size());
  std::set<int> seen;
  for (size_t i = 0; i < count; i++) {
    const ASN1_OBJECT* obj = obj_builtin(index[i]);
    ASSERT_NE(obj, nullptr) << index[i];
    EXPECT_NE(obj->length, 0) << obj->short_name;
    EXPECT_TRUE(seen.insert(index[i]).second) << obj->short_name;
    if (i > 0) {
      // Equality is allowed because neighbours may share an encoding.
      EXPECT_LE(OBJ_cmp(obj_builtin(index[i - 1]), obj), 0) << obj->short_name;
    }
  }
  // The key-type arc of the ML-DSA parameter sets, which the oracle does not know.
  const uint8_t arc[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x03};
  CBS cbs;
  CBS_init(&cbs, arc, sizeof(arc));
  EXPECT_EQ(OBJ_cbs2nid(&cbs), NID_PQDSA);
}
