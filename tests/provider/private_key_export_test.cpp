// Keys exported in the clear from three simulated HSMs, where the cluster
// allows it: the bytes must be the very material the HSM holds, and the
// trial must name the kind of key without unwrapping anything.

#include "provider/operations/private_key_export.hpp"

#include "provider/hsm_connection_error.hpp"
#include "tests/provider/wrap_key_fixture.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

namespace quillon::provider::testing {
namespace {

using core::RawKeyFormat;

// Wraps and unwraps are told apart by their opcodes: the tests count the requests that carry each
// one, over the simulated HSMs together.
constexpr std::uint16_t kPrivateKeyExportWrapOpcode = 225;
constexpr std::uint16_t kPrivateKeyExportAesBuffer = 227;
// First handle used here. The table test counts up from it, so its six keys get 0x1101 to 0x1106.
constexpr std::uint64_t kPrivateKeyExportSecret = 0x1101;

// Copies the secret into ordinary Bytes so that EXPECT_EQ can compare it, length included, with
// the material that was placed.
Bytes bytes_of(const support::SecretVec& secret) {
  const auto view = secret.inner_secret();
  return Bytes(view.begin(), view.end());
}

// Leaves clear_key_extraction as the base fixture has it; the test below relies on that being off.
class ExportDisallowed : public WrapKeyTest {};

class KeyExport : public WrapKeyTest {
 protected:
  // Set in the constructor because gtest builds the fixture before it calls SetUp, so the flag is
  // in place before any set-up step or test body runs.
  KeyExport() { clear_key_extraction = true; }

  // Has three outcomes: an error, success without a value where the cluster does not allow the
  // export, and success with the secret. Callers must look at both layers before they dereference.
  std::expected<std::optional<support::SecretVec>, core::PrivateKeyExportError> export_of(const core::Key& key) {
    return runtime.run(user_session->extract_private_key_bytes(key));
  }
  // The trial gives no key bytes, just a format that may be empty. An empty format is a success
  // too, so it needs a check of its own.
  std::expected<core::RawPrivateKey, core::RawKeyExportFormatError> trial_of(const core::Key& key) {
    return runtime.run(user_session->extract_private_key_bytes_format(key));
  }
};

TEST_F(ExportDisallowed, NothingReachesAnHsmButTheKeyIsStillChecked) {
  auto key = place_secret(kPrivateKeyExportSecret, objects::kGenericSecret, random_bytes(16));
  auto exported = runtime.run(user_session->extract_private_key_bytes(key));
  ASSERT_TRUE(exported) << exported.error().to_string();
  // A cluster that forbids the export is no error: the call succeeds and the optional inside is
  // empty.
  EXPECT_FALSE(exported->has_value());
  auto format = runtime.run(user_session->extract_private_key_bytes_format(key));
  ASSERT_TRUE(format) << format.error().to_string();
  EXPECT_EQ(format->format, std::nullopt);
  // Both counts must be zero, which shows that the setting is applied on the client before a wrap
  // is sent.
  EXPECT_EQ(total_requests(kPrivateKeyExportWrapOpcode) + total_requests(kPrivateKeyExportAesBuffer), 0u);

  // A foreign or unavailable key fails before the setting is looked at.
  ForeignKey foreign;
  // The last argument puts the key on one HSM, below the minimum of two that the error text names.
  // The text shows the handle in decimal: 0x1102 is 4354.
  auto one_hsm = place(0x1102, stored_object(objects::kSecretKey, objects::kAes, random_bytes(32), true, false), 1);
  struct Case {
    std::string name;
    // A reference lets keys of different classes share the table; the keys must outlive it, as the
    // locals above do.
    const core::Key& key;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"foreign key", foreign, "Key type is not supported by this provider"},
      {"key on one HSM", one_hsm,
       "Key 4354 does not meet the availability requirements - The key must be available on at least 2 HSMs before "
       "being used."},
  };
  // Export and trial have different error types but must refuse such a key with the same text.
  for (const auto& c : cases) {
    auto refused = runtime.run(user_session->extract_private_key_bytes(c.key));
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error().to_string(), c.text) << c.name;
    auto refused_trial = runtime.run(user_session->extract_private_key_bytes_format(c.key));
    ASSERT_FALSE(refused_trial) << c.name;
    EXPECT_EQ(refused_trial.error().to_string(), c.text) << c.name;
  }
}

TEST_F(KeyExport, TheHsmsMaterialArrivesAndTheTrialNamesItsKind) {
  Pkey ec(EVP_EC_gen("P-256"));
  Pkey rsa(EVP_RSA_gen(2048));
  // Checked before the table is built, since its last two rows already read the private keys out
  // of these handles.
  ASSERT_TRUE(ec && rsa);
  struct Case {
    std::string name;
    std::uint32_t object_class;
    std::uint32_t key_type;
    Bytes material;
    RawKeyFormat format;
  };
  // 16 bytes gain a whole block of padding on the HSM, which must go again.
  const std::vector<Case> cases = {
      {"generic secret", objects::kSecretKey, objects::kGenericSecret, random_bytes(16), RawKeyFormat::Symmetric},
      {"odd-length secret", objects::kSecretKey, objects::kGenericSecret, random_bytes(21), RawKeyFormat::Symmetric},
      {"AES", objects::kSecretKey, objects::kAes, random_bytes(32), RawKeyFormat::Symmetric},
      {"triple DES", objects::kSecretKey, objects::kDes3, random_bytes(24), RawKeyFormat::Symmetric},
      {"EC private key", objects::kPrivateKey, objects::kEc, private_der(ec.get()), RawKeyFormat::Asymmetric},
      {"RSA private key", objects::kPrivateKey, objects::kRsa, private_der(rsa.get()), RawKeyFormat::Asymmetric},
  };
  std::uint64_t handle = kPrivateKeyExportSecret;
  for (const auto& c : cases) {
    // A new handle for each row keeps an earlier row's object from answering for this one.
    auto key = place(handle++, stored_object(c.object_class, c.key_type, c.material, true, false));
    auto exported = export_of(key);
    ASSERT_TRUE(exported) << c.name << ": " << exported.error().to_string();
    ASSERT_TRUE(exported->has_value()) << c.name;
    // The first dereference opens the expected, the second the optional. As lengths are compared
    // too, the 21-byte secret must come back as 21 bytes, with no padding left on it.
    EXPECT_EQ(bytes_of(**exported), c.material) << c.name;
    auto format = trial_of(key);
    ASSERT_TRUE(format) << c.name << ": " << format.error().to_string();
    EXPECT_EQ(format->format, c.format) << c.name;
  }
  // Each export is one wrap and one unwrap; each trial one wrap alone.
  EXPECT_EQ(total_requests(kPrivateKeyExportWrapOpcode), 2 * cases.size());
  EXPECT_EQ(total_requests(kPrivateKeyExportAesBuffer), cases.size());
}

TEST_F(KeyExport, TheHsmsRefusalOfTheWrapEndsTheExportAndEmptiesTheTrial) {
  // The final false stores the key without the extractable attribute, so the HSM itself refuses to
  // wrap it.
  auto locked = place_secret(kPrivateKeyExportSecret, objects::kAes, random_bytes(32), false);
  auto exported = export_of(locked);
  ASSERT_FALSE(exported);
  EXPECT_EQ(exported.error().debug_string(), "KeyNotExtractable");
  EXPECT_TRUE(capture.contains(log::Level::Info, "Key does not have the extractable attribute set to true"));
  // The export has just logged this message. Without the clear, the zero count below would see
  // that entry and not the trial's silence.
  capture.clear();
  auto format = trial_of(locked);
  ASSERT_TRUE(format) << format.error().to_string();
  // The caller cannot tell this from a cluster that forbids the export: both give an empty format
  // and no error.
  EXPECT_EQ(format->format, std::nullopt);
  EXPECT_EQ(capture.count("Key does not have the extractable attribute set to true"), 0u);

  // Any other refusal is internal for the export, and empties the trial:
  // here the key is gone from the HSMs once the client knows where it was.
  auto gone = place_secret(kPrivateKeyExportSecret + 1, objects::kAes, random_bytes(32));
  // Has to run while the key still exists. Without it the export below would have to look the key
  // up first, and could fail there instead of at the wrap.
  ASSERT_TRUE(trial_of(gone));
  for (std::size_t i = 0; i < 3; ++i) {
    // Erased straight from the store of all three simulated devices, so nothing tells the client
    // that the key is gone.
    hsm(i).with_state(
        [&](simulator::DeviceState& state) { objects::store_of(state).erase(kPrivateKeyExportSecret + 1); });
  }
  auto refused = export_of(gone);
  ASSERT_FALSE(refused);
  // Only the start is compared, because the rest carries the detail of the internal error.
  EXPECT_TRUE(refused.error().debug_string().starts_with("Provider(InternalError(")) << refused.error().debug_string();
  auto refused_trial = trial_of(gone);
  ASSERT_TRUE(refused_trial) << refused_trial.error().to_string();
  EXPECT_EQ(refused_trial->format, std::nullopt);
  // No unwrap follows a refused wrap.
  EXPECT_EQ(total_requests(kPrivateKeyExportAesBuffer), 0u);
}

// Needs no HSM or fixture: it calls the two functions that turn a connection error into an export
// error and a trial error.
TEST(KeyExportErrors, ALostConnectionIsTheDeviceLostAndAnyOtherFailureInternal) {
  LogCapture capture;
  using E = HsmConnectionError;
  struct Case {
    E error;
    std::string export_text;  // empty: internal, with the connection error's text
  };
  const std::vector<Case> cases = {
      {E(E::Disconnected{}), "Failed to send wrap request to HSM. HSM is disconnected"},
      {E(E::ConnectingInProgress{}), "Failed to send wrap request to HSM. HSM is in the middle of connecting"},
      {E(E::ResponseProcessingError{}), ""},
  };
  for (const auto& c : cases) {
    // Each row must see its own log entries alone; otherwise the last row's check for an empty log
    // would find the errors of the two before it.
    capture.clear();
    const auto exported = operations::hsm_connection_error_to_raw_key_export_error(c.error, "wrap");
    const auto trial = operations::hsm_connection_error_to_raw_key_format_export_error(c.error);
    // An internal failure keeps the connection error's text and logs nothing. The two
    // lost-connection errors both become Device(Disconnected), and just the log still tells them
    // apart.
    if (c.export_text.empty()) {
      EXPECT_EQ(exported.to_string(), c.error.to_string());
      EXPECT_EQ(trial.to_string(), c.error.to_string());
      EXPECT_TRUE(capture.events().empty());
    } else {
      EXPECT_EQ(exported.debug_string(), "Device(Disconnected)");
      EXPECT_EQ(trial.debug_string(), "Device(Disconnected)");
      EXPECT_TRUE(capture.contains(log::Level::Error, c.export_text)) << c.export_text;
      EXPECT_TRUE(capture.contains(log::Level::Error,
                                   "Failed to send unwrap request to HSM for key format. " + c.error.to_string()));
    }
  }
}

}  // namespace
}  // namespace quillon::provider::testing
