// Signing keeps the secret access key, the keys derived from it and the
// session token only in buffers that are wiped before they are freed. The
// program replaces the global allocation functions and scans every block
// freed while a check runs.

#include "sdk/config/credentials.hpp"
#include "sdk/signing/canonical_request.hpp"
#include "sdk/signing/core.hpp"
#include "sdk/signing/sign.hpp"
#include "tests/common/freed_block_scan.hpp"

#include <gtest/gtest.h>

// Replacement allocation functions have to be defined in the global namespace, so this stands
// before any namespace opens.
QUILLON_SCAN_FREED_BLOCKS();

namespace quillon::sdk::signing {
namespace {

using testing::FreedBlockScan;

// Neither marker contains the other, so a scan for one does not count the other. At 45 and 48
// characters both are too long for the inline buffer of the common std::string implementations, so
// a copy lands in a heap block.
constexpr std::string_view kSigningWipeSecret = "wipe-marker-secret-key-0123456789abcdefABCDEF";
constexpr std::string_view kToken = "wipe-marker-session-token-0123456789abcdefABCDEF";
// 2024-01-02T03:04:05Z. The derived key depends on the date, so the key test and sign_once must
// share this value.
const SystemTime kSigningWipeTime = SystemTime(std::chrono::seconds(1'704'164'645));

// The credentials, the request and the signed result are locals, so their blocks are freed by the
// time this returns and the caller reads its count. A failed ASSERT here leaves only this helper;
// the caller goes on.
void sign_once(std::optional<std::string_view> token, SignatureLocation location) {
  const Identity id(config::Credentials("AKID", kSigningWipeSecret, token, std::nullopt, "test"), std::nullopt);
  auto settings = SigningSettings::defaults();
  settings.signature_location = location;
  settings.expires_in = std::chrono::seconds(60);
  const SigningParams params{&id, "xx-region-1", "quillon", kSigningWipeTime, settings};
  auto request = SignableRequest::create("GET", "https://h.test/p?a=1", {{"x-k", "v"}},
                                         SignableBody::bytes(std::string_view("body")));
  ASSERT_TRUE(request.has_value());
  auto out = sign(std::move(*request), params);
  ASSERT_TRUE(out.has_value());
}

// The control for the zero counts below: a plain string is freed with its text intact and must be
// counted once.
TEST(SigningSecrets, TheScanSeesAnUnwipedCopy) {
  FreedBlockScan scan(kSigningWipeSecret);
  delete new std::string(kSigningWipeSecret);
  EXPECT_EQ(scan.found(), 1);
}

TEST(SigningSecrets, SecretKeyAndSessionTokenLeaveNoUnwipedBlock) {
  for (auto location : {SignatureLocation::Headers, SignatureLocation::QueryParams}) {
    {
      FreedBlockScan scan(kSigningWipeSecret);
      sign_once(kToken, location);
      EXPECT_EQ(scan.found(), 0);
    }
    {
      FreedBlockScan scan(kToken);
      sign_once(kToken, location);
      EXPECT_EQ(scan.found(), 0);
    }
  }
}

// Secret, time, region and service must equal those in sign_once. If one differed, the scan would
// look for bytes that signing never produces and pass without testing anything.
TEST(SigningSecrets, DerivedKeysLeaveNoUnwipedBlock) {
  // The signing key's own bytes serve as the marker.
  const SigningKey key = generate_signing_key(kSigningWipeSecret, kSigningWipeTime, "xx-region-1", "quillon");
  const std::string marker(reinterpret_cast<const char*>(key.data()), key.size());
  // Starts after the key and marker are made and, as the last local, ends before they are freed,
  // so their own blocks do not count.
  FreedBlockScan scan(marker);
  sign_once(std::nullopt, SignatureLocation::Headers);
  EXPECT_EQ(scan.found(), 0);
}

// The map holds plain copies of both secrets, so env has to outlive the scans. The token is padded
// with spaces: reading it back equal to kToken shows it was trimmed, and a copy made for that must
// be wiped too.
TEST(SigningSecrets, EnvironmentCredentialsLeaveNoUnwipedBlock) {
  const auto env = config::Env::from_map({{"YWK_ACCESS_KEY_ID", "AKID"},
                                          {"YWK_SECRET_ACCESS_KEY", std::string(kSigningWipeSecret)},
                                          {"YWK_SESSION_TOKEN", "  " + std::string(kToken) + "  "}});
  for (std::string_view marker : {kSigningWipeSecret, kToken}) {
    FreedBlockScan scan(marker);
    {
      auto creds = config::EnvironmentVariableCredentialsProvider(env).load();
      ASSERT_TRUE(creds.has_value());
      EXPECT_EQ(creds->session_token(), kToken);
    }
    EXPECT_EQ(scan.found(), 0);
  }
}

}  // namespace
}  // namespace quillon::sdk::signing
