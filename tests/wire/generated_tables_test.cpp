// The wire errors generated from their tables: each row of a table is the
// case its error holds at that place, with the row's name, text and answers.

#include "tests/core/generated_tables.hpp"

#include "wire/commands/app_init.hpp"
#include "wire/commands/authorize_session.hpp"
#include "wire/commands/cluster_info.hpp"
#include "wire/commands/e2e_framing.hpp"
#include "wire/commands/handshake.hpp"
#include "wire/commands/hsm_info.hpp"
#include "wire/commands/keepalive.hpp"
#include "wire/commands/list_users.hpp"
#include "wire/commands/login.hpp"
#include "wire/commands/m_value.hpp"
#include "wire/commands/mtls.hpp"
#include "wire/commands/partition_info.hpp"
#include "wire/commands/policy.hpp"
#include "wire/commands/quorum_timeout.hpp"
#include "wire/commands/quorum_token.hpp"
#include "wire/commands/users.hpp"
#include "wire/crypto/aes.hpp"
#include "wire/crypto/des3.hpp"
#include "wire/crypto/ecdsa.hpp"
#include "wire/crypto/mac_random.hpp"
#include "wire/crypto/rsa.hpp"
#include "wire/dispatcher_strategy_error.hpp"
#include "wire/encoders/key_object.hpp"
#include "wire/ffi_error.hpp"
#include "wire/key_mgmt/attribute_codec.hpp"
#include "wire/key_mgmt/attribute_commands.hpp"
#include "wire/key_mgmt/find.hpp"
#include "wire/key_mgmt/get_attribute.hpp"
#include "wire/key_mgmt/key_derivation.hpp"
#include "wire/key_mgmt/key_generation.hpp"
#include "wire/key_mgmt/key_import.hpp"
#include "wire/key_mgmt/key_info.hpp"
#include "wire/key_mgmt/key_share.hpp"
#include "wire/key_mgmt/key_template.hpp"
#include "wire/key_mgmt/masked_object.hpp"
#include "wire/key_mgmt/object_lifecycle.hpp"
#include "wire/key_mgmt/private_key_export.hpp"
#include "wire/key_mgmt/wrap_unwrap.hpp"
#include "wire/packet_errors.hpp"
#include "wire/request.hpp"
#include "wire/response_header.hpp"

#include <gtest/gtest.h>

// Every table's errors with their rows (scripts/gen_error_tables.py), after the headers they name.
#include "tests/wire/error_tables.gen.inc"

namespace quillon::testing {
namespace {

TEST(GeneratedErrorTables, EachRowIsTheCaseItsErrorHoldsThere) {
  EXPECT_EQ(registered_tables().size(), 41u);
  EXPECT_GT(check_registered_tables(), 0u);
}

}  // namespace
}  // namespace quillon::testing
