// What the callbacks hand back to the host through its pointers, and the key
// cache that spares repeated searches on the HSMs.
#include "core/key.hpp"
#include "engine/buffer_utils.hpp"
#include "engine/host_key_record.hpp"
#include "engine/key_cache.hpp"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace quillon::engine {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(OutputBuffer, CopiesAreBoundedByTheHostBufferNotByTheReply) {
  struct Case {
    const char* name;
    Bytes data;
    bool null_destination;
    std::size_t capacity;
    std::optional<OutputBufferError::Kind> error;
    const char* text;
  };
  const Case cases[] = {
      {"fits exactly", {1, 2, 3, 4}, false, 4, std::nullopt, ""},
      {"longer than the buffer",
       {1, 2, 3, 4, 5},
       false,
       4,
       OutputBufferError::Kind::OutputTooLong,
       "Output of 5 bytes does not fit the output buffer of 4 bytes"},
      {"nothing to write, no buffer", {}, true, 0, std::nullopt, ""},
      {"no buffer", {1}, true, 4, OutputBufferError::Kind::NullOutputBuffer, "Output buffer pointer is null."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One guard byte past the capacity shows any write beyond it.
    Bytes host(c.capacity + 1, 0xAB);
    auto written = set_output_buffer(c.data, c.null_destination ? nullptr : host.data(), c.capacity);
    if (c.error) {
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error().kind, *c.error);
      EXPECT_EQ(written.error().to_string(), c.text);
      EXPECT_EQ(host, Bytes(c.capacity + 1, 0xAB));
    } else {
      ASSERT_TRUE(written);
      Bytes expected = c.data;
      expected.resize(c.capacity + 1, 0xAB);
      if (!c.null_destination) {
        EXPECT_EQ(host, expected);
      }
    }
  }
}

TEST(OutputBuffer, LengthIsStoredUnlessThePointerIsNull) {
  unsigned int length = 7;
  ASSERT_TRUE(set_output_length(&length, 256));
  EXPECT_EQ(length, 256U);
  auto refused = set_output_length(nullptr, 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "Output buffer length pointer is null");
}

class TestKey final : public core::HashableBy<TestKey, core::Key> {
 public:
  std::string debug_string() const override { return "TestKey"; }
  std::span<const std::uint8_t> key_reference() const override { return reference_; }
  std::unique_ptr<core::Key> clone_box() const override { return std::make_unique<TestKey>(*this); }
  void hash_value(core::DynHasher& hasher) const { hasher.write(reference_); }
  friend bool operator==(const TestKey& a, const TestKey& b) { return a.reference_ == b.reference_; }

 private:
  std::vector<std::uint8_t> reference_{0, 0, 0, 0, 0, 0, 3, 0};
};

TEST(KeyCache, KeepsTheFirstKeyAndForgetsOnlyTheEntryThatWasInvalidated) {
  KeyCache cache;
  const Bytes reference{0xEA, 0xFC, 0xFC, 0xEE, 1};
  const Bytes other{0xEA, 0xFC, 0xFC, 0xEE, 2};
  auto first = std::make_shared<const TestKey>();
  auto second = std::make_shared<const TestKey>();
  const PublicHalf first_half = RsaPublicHalf{{0xC1}, {3}};
  const PublicHalf second_half = RsaPublicHalf{{0xC2}, {3}};
  auto key_of = [](const SharedCachedKey& entry) { return entry ? entry->key : nullptr; };
  auto entry = cache.insert(reference, first, first_half);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->key, first);
  EXPECT_EQ(entry->public_half, first_half);
  // A racing search that found the same key later gets the stored entry,
  // public half and all.
  auto raced = cache.insert(reference, second, second_half);
  EXPECT_EQ(raced, entry);
  EXPECT_EQ(cache.find(reference), entry);
  EXPECT_EQ(cache.find(other), nullptr);

  // A caller holding a key that is no longer the cached one drops nothing.
  cache.invalidate(reference, second);
  EXPECT_EQ(key_of(cache.find(reference)), first);
  // The key whose operation failed (deleted or changed on the HSMs) goes.
  cache.invalidate(reference, first);
  EXPECT_EQ(cache.find(reference), nullptr);
  EXPECT_EQ(key_of(cache.insert(reference, second, second_half)), second);
  EXPECT_EQ(cache.find(reference)->public_half, second_half);
  EXPECT_EQ(cache.size(), 1U);
}

// A process that makes keys and frees them keeps what the engine holds for
// them flat: an entry stays while a host key object bound to it lives (its
// record holds it), while a call uses it, or while a host that keeps no
// records finds it between sweeps; the entries of the freed objects go, so
// the cache keeps a bounded number of them however many keys were made.
TEST(KeyCache, AnEntryStaysWhileAHostKeyObjectACallOrAUseKeepsItAndGoesAfter) {
  constexpr std::size_t kKeysMade = 300;
  KeyCache cache;
  const PublicHalf half = RsaPublicHalf{{0xC1}, {3}};
  int parts_of[3] = {};
  const HostKeyParts parts{&parts_of[0], &parts_of[1], &parts_of[2]};
  auto number = [](std::size_t n) {
    return Bytes{0xEA, 0xFC, 0xFC, 0xEE, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
  };
  auto key_of = [](const SharedCachedKey& entry) { return entry ? entry->key : nullptr; };

  // A host key object that lives throughout; a call under way with another
  // key; a key a host without records signs with now and then.
  auto kept_key = std::make_shared<const TestKey>();
  auto record = std::make_unique<HostKeyRecord>();
  record->bind(cache.insert(number(kKeysMade + 1), kept_key, half), cache, parts);
  SharedCachedKey in_a_call = cache.insert(number(kKeysMade + 2), std::make_shared<const TestKey>(), half);
  auto used_key = std::make_shared<const TestKey>();
  cache.insert(number(kKeysMade + 3), used_key, half);

  // Keys made, each bound to its host key object, which the host then frees.
  std::size_t most = 0;
  for (std::size_t n = 0; n < kKeysMade; ++n) {
    auto made = std::make_unique<HostKeyRecord>();
    made->bind(cache.insert(number(n), std::make_shared<const TestKey>(), half), cache, parts);
    made.reset();
    if (n % 4 == 0) {
      EXPECT_EQ(key_of(cache.find(number(kKeysMade + 3))), used_key) << n;
    }
    most = std::max(most, cache.size());
  }
  // The three kept, and no more of the others than two sweeps' worth.
  EXPECT_LE(most, 3 + 2 * KeyCache::kSweepSlack);
  EXPECT_EQ(key_of(record->bound_entry(cache, parts)), kept_key);
  EXPECT_EQ(key_of(cache.find(number(kKeysMade + 1))), kept_key);
  EXPECT_EQ(cache.find(number(kKeysMade + 2)), in_a_call);

  // Once the object is freed, the call has ended and nobody finds the third,
  // they go too.
  record.reset();
  in_a_call.reset();
  for (std::size_t n = 0; n < 4 * KeyCache::kSweepSlack; ++n)
    cache.insert(number(n), std::make_shared<const TestKey>(), half);
  for (std::size_t extra : {1, 2, 3}) EXPECT_EQ(cache.find(number(kKeysMade + extra)), nullptr) << extra;
}

}  // namespace
}  // namespace quillon::engine
