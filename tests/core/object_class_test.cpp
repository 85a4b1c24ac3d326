/*
 * Pins the printed names of key types, object classes, hash algorithms, policies and roles, and
 * the table that says which key types an object class accepts. The tests are independent and share
 * no state.
 */
#include "core/object_class.hpp"

#include "core/hash_algorithm.hpp"
#include "core/policy.hpp"
#include "core/role.hpp"

#include <gtest/gtest.h>

namespace quillon::core {
namespace {

TEST(ObjectClassAndKeyType, DisplayTheirCaseNamesWithPadding) {
  EXPECT_EQ(fmt::format("{}", KeyType::Des3), "Des3");
  EXPECT_EQ(fmt::format("{}", ObjectClass::PrivateKey), "PrivateKey");
  // Width and alignment apply to the whole name: "Ec" right-aligned in 6 gets four leading spaces,
  // "PublicKey" in 11 gets two trailing ones.
  EXPECT_EQ(fmt::format("[{:>6}]", KeyType::Ec), "[    Ec]");
  EXPECT_EQ(fmt::format("[{:<11}]", ObjectClass::PublicKey), "[PublicKey  ]");
  EXPECT_EQ(fmt::format("{}", HashAlgorithm::Sha384), "Sha384");
}

TEST(ObjectClass, KeyTypeValidityFollowsTheTable) {
  // Written out by hand, so a new KeyType is tested only once it is added here.
  const KeyType all[] = {KeyType::Aes, KeyType::Des3, KeyType::Ec, KeyType::GenericSecret, KeyType::Rsa};
  for (KeyType type : all) {
    // Public and private keys accept exactly this group, secret keys exactly the rest, and
    // certificates none of the five.
    bool asymmetric = type == KeyType::Ec || type == KeyType::Rsa;
    EXPECT_EQ(is_valid_key_type(ObjectClass::PublicKey, type), asymmetric) << key_type_name(type);
    EXPECT_EQ(is_valid_key_type(ObjectClass::PrivateKey, type), asymmetric) << key_type_name(type);
    EXPECT_EQ(is_valid_key_type(ObjectClass::SecretKey, type), !asymmetric) << key_type_name(type);
    EXPECT_FALSE(is_valid_key_type(ObjectClass::Certificate, type)) << key_type_name(type);
  }
}

TEST(Policy, DisplaysOperatorTexts) {
  EXPECT_EQ(fmt::format("{}", Policy::ManagementLogging), "Mangement Logging");
  EXPECT_EQ(fmt::format("{}", Policy::CryptographyLogging), "Cryptography Logging");
  EXPECT_EQ(fmt::format("{}", Policy::MtlsEnforce), "mTLS Enforce");
  EXPECT_EQ(fmt::format("{}", Policy::Undefined), "undefined");
}

TEST(Role, TextAndDebugForms) {
  EXPECT_EQ(Role::Admin().to_string(), "Admin");
  EXPECT_EQ(Role::CryptoUser().debug_string(), "CryptoUser");
  EXPECT_EQ(Role::UnactivatedAdmin().to_string(), "UnactivatedAdmin");
  // The text form shows the payload bare and the debug form quotes it; fmt follows the text form.
  // Equality compares the payload too, so Internal("X") and Internal("Y") differ.
  EXPECT_EQ(Role::Internal("X").to_string(), "Internal(X)");
  EXPECT_EQ(Role::Internal("X").debug_string(), "Internal(\"X\")");
  EXPECT_EQ(fmt::format("{}", Role::Internal("X")), "Internal(X)");
  EXPECT_NE(Role::Internal("X"), Role::Internal("Y"));
  EXPECT_EQ(Role::Admin(), Role::Admin());
}

}  // namespace
}  // namespace quillon::core
