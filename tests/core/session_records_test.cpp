/*
 * Checks two small value types: that ECDH shared data keeps "none given" distinct from "given but
 * empty", and that the object iterator hands out move-only items first in, first out.
 */
#include "core/key_derivation_params.hpp"
#include "core/object_iterator.hpp"
#include "core/wrap_params.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace quillon::core {
namespace {

TEST(EcdhParams, SharedDataDerefKeepsAbsentAndEmptyApart) {
  EcdhParams absent{{EcdhPublicKey::DerEncodedPoint{{4, 1, 2}}}, std::nullopt, {EcdhKdf::Kind::X963Kdf, 2}};
  EXPECT_EQ(std::move(absent).shared_data_deref(), std::nullopt);
  EcdhParams empty{{EcdhPublicKey::Coordinates{{1}, {2}}}, std::vector<std::uint8_t>{}, {EcdhKdf::Kind::NoKdf, 0}};
  // The accessor is called on an rvalue, so the record gives up its data.
  auto data = std::move(empty).shared_data_deref();
  ASSERT_TRUE(data.has_value());
  EXPECT_TRUE(data->empty());
}

TEST(ObjectIterator, YieldsInDeliveryOrderAndMovesOwnership) {
  // unique_ptr cannot be copied, so this compiles only if items are moved through.
  ObjectIterator<std::unique_ptr<int>> objects;
  EXPECT_TRUE(objects.empty());
  objects.push(std::make_unique<int>(1));
  objects.push(std::make_unique<int>(2));
  // The first star opens the optional, the second the pointer.
  EXPECT_EQ(**objects.next(), 1);
  EXPECT_EQ(**objects.next(), 2);
  EXPECT_FALSE(objects.next().has_value());
}

}  // namespace
}  // namespace quillon::core
