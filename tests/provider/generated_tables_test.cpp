// The provider errors generated from their tables: each row of a table is
// the case its error holds at that place, with the row's name, text and answers.

#include "tests/core/generated_tables.hpp"

#include "provider/cluster_info.hpp"
#include "provider/cluster_message_receiver.hpp"
#include "provider/connection_pool.hpp"
#include "provider/hsm_connection_error.hpp"
#include "provider/key_attribute_validation.hpp"
#include "provider/key_attributes.hpp"
#include "provider/keys/get_attributes_builder.hpp"
#include "provider/keys/hsm_key.hpp"
#include "provider/keys/key_lookup.hpp"
#include "provider/keys/key_mitigation.hpp"
#include "provider/keys/key_operation_tracking.hpp"
#include "provider/keys/key_reference.hpp"
#include "provider/keys/key_share_users.hpp"
#include "provider/keys/masked_object.hpp"
#include "provider/keys/server_key_cache.hpp"
#include "provider/login.hpp"
#include "provider/operations/digest_stream.hpp"
#include "provider/operations/ecdsa_sign_task.hpp"
#include "provider/operations/ecdsa_verify_task.hpp"
#include "provider/operations/key_import_errors.hpp"
#include "provider/operations/rsa_public_modulus.hpp"
#include "provider/operations/rsa_tasks.hpp"
#include "provider/out_of_band.hpp"
#include "provider/password_encryption.hpp"
#include "provider/provider_initialization_error.hpp"
#include "provider/server_handshake_error.hpp"
#include "provider/update_hsm_connection_state.hpp"

#include <gtest/gtest.h>

// Every table's errors with their rows (scripts/gen_error_tables.py), after the headers they name.
#include "tests/provider/error_tables.gen.inc"

namespace quillon::testing {
namespace {

TEST(GeneratedErrorTables, EachRowIsTheCaseItsErrorHoldsThere) {
  EXPECT_EQ(registered_tables().size(), 28u);
  EXPECT_GT(check_registered_tables(), 0u);
}

}  // namespace
}  // namespace quillon::testing
