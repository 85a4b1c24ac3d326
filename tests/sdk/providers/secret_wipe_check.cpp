// What a credential process prints, and a web identity token read from its
// file, are secrets: every buffer they pass through is wiped before it is
// freed. Its own program: it replaces the global allocation functions.

#include "sdk/config/env.hpp"
#include "sdk/providers/credential_process.hpp"
#include "sdk/providers/pell_token.hpp"
#include "tests/common/freed_block_scan.hpp"
#include "tests/common/temp_dir.hpp"
#include "tests/sdk/test_loop.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

QUILLON_SCAN_FREED_BLOCKS();

namespace quillon::sdk::providers {
namespace {

constexpr std::string_view kSecret = "process-secret-marker-5b1e77";
constexpr std::string_view kToken = "process-token-marker-90ad3c";

TEST(ProviderSecrets, TheScanSeesAnUnwipedCopy) {
  testing::FreedBlockScan scan(kSecret);
  delete new std::string(kSecret);
  EXPECT_EQ(scan.found(), 1);
}

TEST(ProviderSecrets, ProcessOutputLeavesNoUnwipedBlock) {
  testing::TempDir dir;
  const auto path = dir.path() / "creds.sh";
  // The escaped forms make the reader decode into buffers of its own.
  std::ofstream(path) << "#!/bin/sh\nprintf '%s' '{\"Version\": 1, \"AccessKeyId\": \"AK\", \"SecretAccessKey\": \""
                      << kSecret << "\", \"SessionToken\": \"" << kToken << "\\u0041\"}'\n";
  ::chmod(path.c_str(), 0700);
  fixture::Loop loop;
  for (std::string_view marker : {kSecret, kToken}) {
    testing::FreedBlockScan scan(marker);
    {
      const CredentialProcessProvider provider(path.string());
      auto got = loop.spawn(config::future::ProvideCredentials::wait(provider.provide_credentials())).get();
      ASSERT_TRUE(got) << DisplayErrorContext(got.error()).to_string();
      EXPECT_EQ(got->secret_access_key(), kSecret);
      EXPECT_TRUE(got->session_token()->starts_with(kToken));
    }
    EXPECT_EQ(scan.found(), 0) << marker;
  }
}

TEST(ProviderSecrets, TokenFileReadLeavesNoUnwipedBlock) {
  testing::TempDir dir;
  const auto path = (dir.path() / "token").string();
  {
    std::ofstream out(path);
    // Larger than one read, so the buffer grows while reading.
    for (int i = 0; i < 300; ++i) out << kToken;
  }
  testing::FreedBlockScan scan(kToken);
  {
    auto token = config::Fs::real().read_secret(path);
    ASSERT_TRUE(token);
    EXPECT_EQ(token->size(), 300 * kToken.size());
  }
  EXPECT_EQ(scan.found(), 0);
}

TEST(ProviderSecrets, SignOnTokenServedFromItsCacheFile) {
  testing::TempDir home;
  std::filesystem::create_directories(home.path() / ".ywk/pell/cache");
  const auto env = config::Env::from_map({{"HOME", home.path().string()}});
  const std::string path = pell::cache::cached_token_path("dev", home.path().string());
  std::ofstream(path) << R"({"accessToken":")" << kToken << R"(","expiresAt":"2099-01-01T00:00:00Z"})";
  fixture::Loop loop;
  testing::FreedBlockScan scan(kToken);
  {
    config::SdkConfigBuilder b = config::SdkConfig::builder();
    b.time_source(SharedTimeSource::default_source());
    const auto provider = pell::TokenBuilder()
                              .region(config::Region("eu-west-1"))
                              .session_name("dev")
                              .start_url("https://start.example/")
                              .configure(b.build())
                              .build_with(env, config::Fs::real())
                              .value();
    // From the file, then from memory.
    for (int call = 0; call < 2; ++call) {
      auto token = loop.spawn(config::future::ProvideToken::wait(provider.provide_token())).get();
      ASSERT_TRUE(token.has_value());
      EXPECT_EQ(token->token(), kToken);
    }
  }
  EXPECT_EQ(scan.found(), 0);
}

}  // namespace
}  // namespace quillon::sdk::providers
