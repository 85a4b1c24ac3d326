#include "core/session/connection.hpp"
#include "core/session/get_attributes.hpp"
#include "core/session/session.hpp"

#include <gtest/gtest.h>

#include <type_traits>

namespace quillon::core {
namespace {

// Families reached through more than one path must still be one base, so
// that a session implements each operation once and callers can hold any
// family of a session.
static_assert(std::is_abstract_v<Session>);
static_assert(std::is_convertible_v<Session*, FindKeys*>);
static_assert(std::is_convertible_v<Session*, CertificateOperations*>);
static_assert(std::is_convertible_v<Session*, AesGcm*>);
static_assert(std::is_convertible_v<Session*, ImportKeyBuilder*>);
static_assert(std::is_convertible_v<Session*, AesWrapUnwrap*>);
static_assert(std::is_convertible_v<std::shared_ptr<Session>, std::shared_ptr<CreateGetAttributesBuilder>>);
static_assert(std::is_convertible_v<Connection*, Device*>);
static_assert(std::is_convertible_v<Connection*, DebugForm*>);

TEST(SessionType, WireValues) {
  EXPECT_EQ(static_cast<int>(SessionType::ReadWrite), 0);
  EXPECT_EQ(static_cast<int>(SessionType::ReadOnly), 1);
}

}  // namespace
}  // namespace quillon::core
