// Key objects and key references on their own: how a handle becomes a key
// object, how keys compare, and the byte format that names a key inside a
// host key.

#include "provider/keys/hsm_key.hpp"
#include "provider/keys/key_reference.hpp"
#include "support/gcc_access_warnings.hpp"
#include "tests/provider/provider_fixture.hpp"

#include <gtest/gtest.h>

namespace quillon::provider::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// GCC 12 misreads growing the vector here as an access past its old block (a false positive).
QUILLON_GCC_ACCESS_WARNINGS_OFF
Bytes pattern_times(std::size_t n) {
  // The pattern is four bytes long, so n copies give 4 * n bytes; the layouts expected below count
  // on that.
  Bytes out;
  for (std::size_t i = 0; i < n; ++i) out.insert(out.end(), kKeyReferencePattern.begin(), kKeyReferencePattern.end());
  return out;
}
// Closes the OFF above, so that the warnings are silenced for pattern_times alone.
QUILLON_GCC_ACCESS_WARNINGS_ON

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The outer optional keeps two cases apart: no link given to the builder at all, and a link given
// whose connection no longer exists. The builder treats them differently for an ephemeral key.
std::expected<HsmKey, HsmKeyBuilderError> build(TestRuntime& runtime, std::optional<std::uint64_t> handle,
                                                std::optional<std::weak_ptr<HsmConnection>> link) {
  HsmKeyBuilder builder;
  builder.key_handle = handle;
  if (link) builder.hsm_connection(*link);
  return runtime.run(HsmKeyBuilder::build(std::move(builder)));
}

// Another provider's key with the same reference bytes.
class SameReferenceForeignKey final : public core::HashableBy<SameReferenceForeignKey, core::Key> {
 public:
  std::string debug_string() const override { return "ForeignKey"; }
  std::span<const std::uint8_t> key_reference() const override { return bytes_; }
  std::unique_ptr<core::Key> clone_box() const override { return std::make_unique<SameReferenceForeignKey>(*this); }
  // Equal to every object of its own type, so when a comparison with an HsmKey fails, the reason
  // is the differing type and not this operator.
  friend bool operator==(const SameReferenceForeignKey&, const SameReferenceForeignKey&) { return true; }
  void hash_value(core::DynHasher& hasher) const { hasher.write(bytes_); }

 private:
  Bytes bytes_ = Bytes(8, 0);
};

TEST(KeyReference, RsaReferenceLayoutAndRoundTrip) {
  auto reference = construct_key_reference(256, 4660, core::KeyType::Rsa);
  ASSERT_TRUE(reference) << reference.error().to_string();
  // Two markers (8 bytes), the handle (8 bytes) and 60 markers (240 bytes) make up the 256. The
  // handle is stored lowest byte first: 4660 is 0x1234 and becomes 34 12 followed by zeros.
  EXPECT_EQ(*reference, concat({pattern_times(2), Bytes{0x34, 0x12, 0, 0, 0, 0, 0, 0}, pattern_times(60)}));
  EXPECT_EQ(extract_key_handle_from_key_reference(*reference, core::KeyType::Rsa), 4660u);

  // Twelve bytes is the least an EC reference can have: one leading marker and the handle, with no
  // trailing marker. RSA leads with two markers, so its least is 16.
  auto ec = construct_key_reference(12, 7, core::KeyType::Ec);
  ASSERT_TRUE(ec);
  EXPECT_EQ(*ec, concat({pattern_times(1), Bytes{7, 0, 0, 0, 0, 0, 0, 0}}));
}

TEST(KeyReference, LengthsThatMarkersCannotFillAreRefusedNotShortened) {
  // After the 16 bytes of leading markers and handle, 241 to 243 bytes remain. Only 60 whole
  // markers fit, which gives the 256 named in the error.
  for (std::size_t length : {257u, 258u, 259u}) {
    auto reference = construct_key_reference(length, 4660, core::KeyType::Rsa);
    ASSERT_FALSE(reference) << length;
    EXPECT_EQ(reference.error().to_string(),
              fmt::format("Expect KeyReference to be {} bytes, but found 256 bytes", length));
  }
  // Reading stays lenient: the filler before the trailing markers is not checked.
  auto bytes = concat({pattern_times(2), Bytes{0x34, 0x12, 0, 0, 0, 0, 0, 0}, Bytes{0x99}, pattern_times(60)});
  // These 257 bytes have a length that construct_key_reference refuses to make, yet the handle is
  // still read from its fixed place after the two leading markers.
  EXPECT_EQ(extract_key_handle_from_key_reference(bytes, core::KeyType::Rsa), 4660u);
}

TEST(KeyReference, RefusalsNameTheirCause) {
  struct Case {
    const char* name;
    std::expected<std::uint64_t, KeyReferenceError> result;
    std::string text;
  };
  // An EC reference of 32 bytes has one marker, the handle and five trailing markers, so it does
  // have an end that can be damaged.
  auto good = construct_key_reference(32, 9, core::KeyType::Ec).value();
  auto bad_suffix = good;
  // Flips one bit in the last byte; the start and the handle stay intact, so only the check of the
  // end can refuse it.
  bad_suffix.back() ^= 1;
  // The short buffers are one byte below the least length of their type. The 32 bytes of 0x5A are
  // long enough, so they get as far as the check of the leading marker.
  const Case cases[] = {
      {"ec too short", extract_key_handle_from_key_reference(Bytes(11, 0xEA), core::KeyType::Ec),
       "Input buffer length 11 is too small for the KeyReference. Must be at least 12"},
      {"rsa too short", extract_key_handle_from_key_reference(Bytes(15, 0xEA), core::KeyType::Rsa),
       "Input buffer length 15 is too small for the KeyReference. Must be at least 16"},
      {"aes before any length check", extract_key_handle_from_key_reference(Bytes{}, core::KeyType::Aes),
       "KeyType Aes is not supported for KeyReference"},
      {"random bytes", extract_key_handle_from_key_reference(Bytes(32, 0x5A), core::KeyType::Ec),
       "Key reference does not begin with expected pattern. This key is not created in HSM"},
      {"damaged last marker", extract_key_handle_from_key_reference(bad_suffix, core::KeyType::Ec),
       "Key reference does not end with expected pattern. This key is not created in HSM"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result) << c.name;
    EXPECT_EQ(c.result.error().to_string(), c.text) << c.name;
    EXPECT_FALSE(c.result.error().error_cause()) << c.name;
  }
  auto short_buffer = construct_key_reference(11, 1, core::KeyType::Ec);
  ASSERT_FALSE(short_buffer.has_value());
  EXPECT_EQ(short_buffer.error().to_string(),
            "Input buffer length 11 is too small for the KeyReference. Must be at least 12");
  // Length 0 would also be too small, but the unsupported type is reported, so the type is checked
  // first here as well.
  auto generic_secret = construct_key_reference(0, 1, core::KeyType::GenericSecret);
  ASSERT_FALSE(generic_secret.has_value());
  EXPECT_EQ(generic_secret.error().to_string(), "KeyType GenericSecret is not supported for KeyReference");
}

TEST(HsmKeyBuilding, TheHandleDecidesTheKindAndWhatIsRequired) {
  TestRuntime runtime;
  auto none = build(runtime, std::nullopt, std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(), "KeyHandle is needed to build the key");

  auto unlinked = build(runtime, 0x20005, std::nullopt);
  ASSERT_FALSE(unlinked);
  EXPECT_EQ(unlinked.error().to_string(), "HsmConnection is needed to build the key");

  // A link whose connection is gone still makes an ephemeral key.
  auto ephemeral = build(runtime, 0x20005, std::weak_ptr<HsmConnection>());
  ASSERT_TRUE(ephemeral);
  EXPECT_TRUE(ephemeral->is_ephemeral());
  const auto reference = ephemeral->key_reference();
  // A key object's own reference is the bare handle with the highest byte first: 0x20005 ends in
  // 2, 0, 5. That is the reverse of the byte order inside a host key's reference.
  EXPECT_EQ(Bytes(reference.begin(), reference.end()), (Bytes{0, 0, 0, 0, 0, 2, 0, 5}));

  // Created only now, so that it holds nothing from the builds above and the loop below judges the
  // persistent build alone.
  LogCapture capture;
  // The low handle 0x105 makes a persistent key, which needs no link and then starts with no known
  // nodes.
  auto persistent = build(runtime, 0x105, std::nullopt);
  ASSERT_TRUE(persistent);
  ASSERT_TRUE(persistent->is_persistent());
  EXPECT_EQ((*persistent->persistent())->node_count(), 0u);
  for (const auto& event : capture.events()) EXPECT_FALSE(event.message.starts_with("KS001")) << event.message;
  EXPECT_EQ(persistent->debug_string(),
            "Persistent(PersistentHsmKey { hsm_handle: [0, 0, 0, 0, 0, 0, 1, 5], available_nodes: {} })");
}

TEST(HsmKeyIdentity, KeysCompareAndHashByHandleAlone) {
  // Built directly, not through the builder, so a persistent and an ephemeral key can have the
  // same handle. They differ in kind and nodes, which leaves the handle as the only thing that can
  // make them equal.
  auto persistent = HsmKey(std::make_shared<PersistentHsmKey>(0x20005, std::set<std::uint32_t>{1, 2}, std::nullopt));
  auto ephemeral = HsmKey(create_ephemeral_hsm_key(0x20005, {}, std::nullopt));
  auto other = HsmKey(std::make_shared<PersistentHsmKey>(0x20006, std::set<std::uint32_t>{1, 2}, std::nullopt));
  // Through base references, the comparison goes by way of core::Key, as it does for callers that
  // do not know the concrete type.
  const core::Key& a = persistent;
  const core::Key& b = ephemeral;
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a == static_cast<const core::Key&>(other));
  // Equal keys must hash equally, or a hash container would fail to find one by the other.
  EXPECT_EQ(core::KeyHash{}(&a), core::KeyHash{}(&b));
  SameReferenceForeignKey foreign;
  EXPECT_FALSE(a.dyn_eq(foreign));
  EXPECT_EQ(as_hsm_key(foreign), nullptr);
  EXPECT_NE(as_hsm_key(a), nullptr);

  // Copies share the key object: a node added through one shows in the other.
  auto copy = persistent.clone_box();
  (*persistent.persistent())->update_available_nodes({3, 3, 1});
  // Nodes 1 and 2 were there from the start; adding 3, 3, 1 brings in only 3. Duplicates collapse
  // and the list comes out in ascending order.
  EXPECT_EQ((*as_hsm_key(*copy)->persistent())->available_nodes(), (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ((*persistent.persistent())->available_nodes_debug(), "{1: (), 2: (), 3: ()}");
}

}  // namespace
}  // namespace quillon::provider::testing
