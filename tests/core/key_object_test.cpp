/*
 * Tests equality, hashing, cloning and downcasting of keys and certificates through their base
 * interfaces. Three small classes share one kind of 8-byte reference but feed it to the hasher in
 * different ways. Built from the same bytes, they show that the concrete type takes part in
 * equality, and the hash set test relies on hash and equality agreeing.
 */
#include "core/certificate.hpp"
#include "core/key.hpp"

#include <gtest/gtest.h>

#include <array>
#include <unordered_set>

namespace quillon::core {
namespace {

using Ref = std::array<std::uint8_t, 8>;

// Shaped like the provider's HSM key: identity is the 8-byte reference, hashed
// as one big-endian 64-bit value.
class TestKey final : public HashableBy<TestKey, Key> {
 public:
  explicit TestKey(Ref ref) : ref_(ref) {}
  std::string debug_string() const override { return "TestKey"; }
  std::span<const std::uint8_t> key_reference() const override { return ref_; }
  std::unique_ptr<Key> clone_box() const override { return std::make_unique<TestKey>(*this); }
  // Shifts the earlier bytes up and adds the next one at the bottom. For kRef the six zeros leave
  // 0, then 1, then 1 * 256 + 2 = 258.
  void hash_value(DynHasher& h) const {
    std::uint64_t v = 0;
    for (auto b : ref_) v = (v << 8) | b;
    h.write_u64(v);
  }
  friend bool operator==(const TestKey& a, const TestKey& b) { return a.ref_ == b.ref_; }

 private:
  Ref ref_;
};

// Differs from TestKey in its type and in hashing the raw bytes, so the same reference gives a key
// that must not compare equal.
class OtherKey final : public HashableBy<OtherKey, Key> {
 public:
  explicit OtherKey(Ref ref) : ref_(ref) {}
  std::string debug_string() const override { return "OtherKey"; }
  std::span<const std::uint8_t> key_reference() const override { return ref_; }
  std::unique_ptr<Key> clone_box() const override { return std::make_unique<OtherKey>(*this); }
  void hash_value(DynHasher& h) const { h.write(ref_); }
  friend bool operator==(const OtherKey& a, const OtherKey& b) { return a.ref_ == b.ref_; }

 private:
  Ref ref_;
};

class TestCertificate final : public HashableBy<TestCertificate, Certificate> {
 public:
  explicit TestCertificate(Ref ref) : ref_(ref) {}
  std::string debug_string() const override { return "TestCertificate"; }
  std::span<const std::uint8_t> object_reference() const override { return ref_; }
  std::unique_ptr<Certificate> clone_box() const override { return std::make_unique<TestCertificate>(*this); }
  // Writes the length before the bytes, which RecordingHasher shows as two separate entries.
  void hash_value(DynHasher& h) const {
    h.write_usize(ref_.size());
    h.write(ref_);
  }
  friend bool operator==(const TestCertificate& a, const TestCertificate& b) { return a.ref_ == b.ref_; }

 private:
  Ref ref_;
};

// Records what an object feeds to the hasher.
class RecordingHasher final : public DynHasher {
 public:
  // Logs only the number of bytes, not their content.
  void write(std::span<const std::uint8_t> bytes) override { log += "bytes" + std::to_string(bytes.size()) + ";"; }
  void write_u64(std::uint64_t v) override { log += "u64:" + std::to_string(v) + ";"; }
  void write_usize(std::size_t v) override { log += "usize:" + std::to_string(v) + ";"; }
  std::string log;
};

constexpr Ref kRef{0, 0, 0, 0, 0, 0, 1, 2};

// Starts a new hasher for each call, so results of two objects can be compared without one
// affecting the other.
std::uint64_t hash_of(const Hashable& h) {
  Fnv1aHasher hasher;
  h.dyn_hash(hasher);
  return hasher.finish();
}

TEST(KeyObjects, EqualAcrossHandlesOfTheSameKey) {
  // The first two are separate objects with the same bytes; the third has 9 in its first byte and
  // zeros after it.
  TestKey a(kRef), b(kRef), c(Ref{9});
  EXPECT_TRUE(a.dyn_eq(b));
  EXPECT_EQ(hash_of(a), hash_of(b));
  EXPECT_FALSE(a.dyn_eq(c));
  const Key& ka = a;
  // The casts make the comparison go through the base class operator instead of TestKey's own
  // friend.
  EXPECT_TRUE(ka == static_cast<const Key&>(b));
}

// All three objects carry the same bytes, so only the type can make them differ.
TEST(KeyObjects, DifferentConcreteTypesAreNeverEqual) {
  TestKey key(kRef);
  OtherKey other(kRef);
  TestCertificate cert(kRef);
  EXPECT_FALSE(key.dyn_eq(other));
  EXPECT_FALSE(key.as_dyn_hash().dyn_eq(cert.as_dyn_hash()));
  EXPECT_FALSE(cert.dyn_eq(key));
}

TEST(KeyObjects, CloneBoxIsEqualToItsSourceAndDowncasts) {
  TestKey key(kRef);
  BoxedKey copy = key.clone_box();
  EXPECT_TRUE(copy->dyn_eq(key));
  ASSERT_NE(key_as<TestKey>(*copy), nullptr);
  // A downcast to the wrong type yields a null pointer, not an exception.
  EXPECT_EQ(key_as<OtherKey>(*copy), nullptr);
  EXPECT_EQ(copy->as_any().downcast<TestKey>(), key_as<TestKey>(*copy));
  TestCertificate cert(kRef);
  EXPECT_TRUE(cert.clone_box()->dyn_eq(cert));
}

// Fixes exactly what reaches the hasher: one 64-bit value, 258, for the key, but the length 8 and
// then 8 bytes for the certificate.
TEST(KeyObjects, HashInputsAreTheObjectsOwn) {
  RecordingHasher key_hasher, cert_hasher;
  TestKey(kRef).dyn_hash(key_hasher);
  TestCertificate(kRef).dyn_hash(cert_hasher);
  EXPECT_EQ(key_hasher.log, "u64:258;");
  EXPECT_EQ(cert_hasher.log, "usize:8;bytes8;");
}

TEST(KeyObjects, SharedKeysDeduplicateInHashSets) {
  // The set holds shared pointers, whose default hash and equality go by address. KeyHash and
  // KeyEqual make it compare the keys themselves; without them all three entries would stay.
  std::unordered_set<SharedKey, KeyHash, KeyEqual> keys;
  keys.insert(std::make_shared<TestKey>(kRef));
  keys.insert(std::make_shared<TestKey>(kRef));
  keys.insert(std::make_shared<OtherKey>(kRef));
  // The two TestKeys collapse into one entry, and OtherKey remains beside it despite its equal
  // bytes.
  EXPECT_EQ(keys.size(), 2u);
}

}  // namespace
}  // namespace quillon::core
