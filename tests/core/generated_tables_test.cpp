// The core errors generated from their tables: each row of a table is the
// case its error holds at that place, with the row's name, text and answers.

#include "tests/core/generated_tables.hpp"

#include "core/add_attribute.hpp"
#include "core/attribute_error.hpp"
#include "core/authentication_errors.hpp"
#include "core/big_uint.hpp"
#include "core/builder_factory_errors.hpp"
#include "core/certificate_errors.hpp"
#include "core/cipher_errors.hpp"
#include "core/common_errors.hpp"
#include "core/device_info.hpp"
#include "core/digest_error.hpp"
#include "core/ec_point_multiplication_error.hpp"
#include "core/ecdsa_errors.hpp"
#include "core/get_attribute_error.hpp"
#include "core/key_derivation_errors.hpp"
#include "core/key_generation_errors.hpp"
#include "core/key_lifecycle_errors.hpp"
#include "core/key_search_errors.hpp"
#include "core/key_share_error.hpp"
#include "core/mac_errors.hpp"
#include "core/mfa_tokens.hpp"
#include "core/mtls_errors.hpp"
#include "core/policy_errors.hpp"
#include "core/quorum_errors.hpp"
#include "core/random_generation_error.hpp"
#include "core/rsa_no_padding_errors.hpp"
#include "core/rsa_pkcs_errors.hpp"
#include "core/session/get_attributes.hpp"
#include "core/session/key_object_families.hpp"
#include "core/session/provider_records.hpp"
#include "core/session/session_info.hpp"
#include "core/session_object_errors.hpp"
#include "core/set_key_attributes_error.hpp"
#include "core/user_credential.hpp"
#include "core/user_management_errors.hpp"
#include "core/wrap_unwrap_errors.hpp"

#include <gtest/gtest.h>

// Every table's errors with their rows (scripts/gen_error_tables.py), after the headers they name.
#include "tests/core/error_tables.gen.inc"

namespace quillon::testing {
namespace {

TEST(GeneratedErrorTables, EachRowIsTheCaseItsErrorHoldsThere) {
  EXPECT_EQ(registered_tables().size(), 35u);
  EXPECT_GT(check_registered_tables(), 0u);
}

}  // namespace
}  // namespace quillon::testing
