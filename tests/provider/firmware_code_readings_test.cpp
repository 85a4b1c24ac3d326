// The HSM codes that a family reads apart from the other codes of their kind,
// each family's rows beside a code of the same kind that it reads by the kind
// alone. The refusals are made from the code as a reply's status makes them.

#include "core/attribute.hpp"
#include "provider/key_attributes.hpp"
#include "provider/keys/key_deletion.hpp"
#include "provider/user_support.hpp"
#include "wire/firmware_error.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quillon::provider::testing {
namespace {

// Each numeric code is turned into a firmware error, passed through one family's mapping function
// and compared as text. A table pairs codes with families, so the same code can be seen to read
// differently from one family to the next. The final check bypasses the numeric conversion and
// builds the error from a kind and a code of 0, to show the reading that the kind alone gives.
TEST(FirmwareCodeReadings, EachSingledOutCodeReadsAsItsFamilysOwnError) {
  using Read = std::function<std::string(const wire::FirmwareError&)>;
  // The mapping functions return different error types; rendering each to a string gives them one
  // signature, so a single table can hold them all.
  const Read get_all = [](const wire::FirmwareError& error) {
    return map_firmware_error_to_get_object_attributes_error(error).to_string();
  };
  // The mapping also takes the attribute being set, and its name reaches the message: Label is why
  // code 289 is expected to read `(Label)`.
  const Read set_label = [](const wire::FirmwareError& error) {
    return map_firmware_error_to_set_attributes_error(error, core::Attribute::Label("k")).to_string();
  };
  const Read key_hash = [](const wire::FirmwareError& error) {
    return map_firmware_error_to_get_single_key_hash_error(error).to_string();
  };
  const Read delete_object = [](const wire::FirmwareError& error) {
    return map_firmware_error_to_delete_object_error(error).to_string();
  };
  // The debug form is used here because it spells out the nested error cases, such as
  // `Provider(InternalError(BadArguments(130)))`, which pins the exact variant and the code it
  // carries.
  const Read modify_user = [](const wire::FirmwareError& error) {
    return map_firmware_error_to_modify_user_error(error).debug_string();
  };
  const std::string no_permission =
      "The current user does not have adequate key permissions to perform the key operation";
  // Code 208 reads as this when getting or setting attributes, but as a key that was not found for
  // key hash and delete object.
  const std::string bad_handle = "The specified key handle is not valid.";
  struct Row {
    const char* family;
    std::uint32_t code;
    Read read;
    std::string text;
  };
  // The texts show some codes in hex: 15 appears as 0x0000000F and 130 as 0x00000082, while the
  // debug form of modify user keeps 130 in decimal.
  const std::vector<Row> rows{
      {"get all attributes", 183, get_all,
       "Unexpected error has caused failure to retrieve all attributes. Reason: Invalid response buffer length"},
      {"get all attributes", 15, get_all,
       "Response buffer size is too small or length argument is too large. Internal error code: 0x0000000F"},
      {"get all attributes", 208, get_all, bad_handle},
      {"get all attributes", 198, get_all, no_permission},
      {"set attribute", 289, set_label, "Attribute Value for (Label) is invalid"},
      {"set attribute", 130, set_label,
       "Invalid arguments were passed to this operation. Internal error code: 0x00000082"},
      {"set attribute", 198, set_label, no_permission},
      {"set attribute", 208, set_label, bad_handle},
      {"key hash", 198, key_hash, no_permission},
      {"key hash", 208, key_hash, "Key with matching criteria not found"},
      {"delete object", 198, delete_object, no_permission},
      {"delete object", 208, delete_object, "Key with matching criteria not found"},
      {"modify user", 200, modify_user, "UserLoggedIn"},
      {"modify user", 255, modify_user, "Credentials(InvalidPasswordLength)"},
      {"modify user", 130, modify_user, "Provider(InternalError(BadArguments(130)))"},
      {"modify user", 206, modify_user, "UserDoesNotExist"},
      {"modify user", 163, modify_user,
       R"(Credentials(ProviderSpecific("Either Username, Password, Public Key, or Signature was invalid")))"},
      {"modify user", 150, modify_user, "Provider(InternalError(LoginFailure(150)))"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.family) + ", code " + std::to_string(row.code));
    auto refusal = wire::from_u32_to_qv1_firmware_error(row.code);
    // The refusal is dereferenced next, so a code that converts to nothing ends the test here,
    // whereas a wrong text lets the remaining rows run.
    ASSERT_TRUE(refusal);
    EXPECT_EQ(row.read(*refusal), row.text);
  }
  // A kind that carries a code the table has no row for reads by its kind.
  EXPECT_EQ(delete_object(wire::FirmwareError(wire::FirmwareErrorKind::KeyNotFound, 0)), bad_handle);
}

}  // namespace
}  // namespace quillon::provider::testing
