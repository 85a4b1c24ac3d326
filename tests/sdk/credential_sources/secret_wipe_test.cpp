// Secrets read from credentials documents and sign-on cache files, and the
// cache file's text on its way out, are wiped before their memory is given
// back. Every freed heap block is searched for the secret; the test itself
// builds secret texts only in wiped buffers.

#include "sdk/credential_sources/json_credentials.hpp"
#include "sdk/credential_sources/pell_cache.hpp"
#include "sdk/credential_sources/quet.hpp"
#include "tests/common/freed_block_scan.hpp"
#include "tests/common/temp_dir.hpp"
#include "tests/sdk/test_loop.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

QUILLON_SCAN_FREED_BLOCKS();

namespace quillon::sdk {
namespace {

using testing::FreedBlockScan;

constexpr std::string_view kSecret = "WIPE-MARKER-2c81d0e9a4f7";

// The parts joined into one wiped buffer, the marker between each two.
support::SecretString joined(std::initializer_list<std::string_view> parts) {
  support::SecretVec bytes = support::SecretVec::with_capacity(1024);
  bool first = true;
  for (std::string_view part : parts) {
    if (!first) bytes.extend_from_slice({reinterpret_cast<const std::uint8_t*>(kSecret.data()), kSecret.size()});
    first = false;
    bytes.extend_from_slice({reinterpret_cast<const std::uint8_t*>(part.data()), part.size()});
  }
  return support::SecretString(std::move(bytes));
}

TEST(CredentialSourceWipe, CredentialsDocumentsWithPlainAndEscapedSecrets) {
  FreedBlockScan scan(kSecret);
  {
    auto body = joined({R"({"AccessKeyId":"A","SecretAccessKey":")", R"(","Token":"t\"\u0041)",
                        R"(","Expiration":"2030-01-01T00:00:00Z"})"});
    auto doc = json_credentials::parse_json_credentials(body.inner_secret());
    ASSERT_TRUE(doc.has_value());
    auto& creds = std::get<json_credentials::RefreshableCredentials>(*doc);
    EXPECT_EQ(creds.secret_access_key.inner_secret(), kSecret);
    EXPECT_EQ(creds.session_token.inner_secret().substr(3), kSecret);
  }
  EXPECT_EQ(scan.found(), 0);
}

TEST(CredentialSourceWipe, CacheFileReadAndWritten) {
  const quillon::testing::TempDir temp("pell-wipe");
  const std::filesystem::path& home = temp.path();
  std::filesystem::create_directories(home / ".ywk/pell/cache");
  const std::string path = pell::cache::cached_token_path("s", home.string());
  FreedBlockScan scan(kSecret);
  {
    auto text = joined({R"({"accessToken":")", R"(\n","refreshToken":"r","expiresAt":"2030-01-01T00:00:00Z"})"});
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text.inner_secret().data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);

    fixture::Loop loop;
    auto env = config::Env::from_map({{"HOME", home.string()}});
    auto token = loop.spawn(pell::cache::load_cached_token(env, config::Fs::real(), "s")).get();
    ASSERT_TRUE(token.has_value());
    EXPECT_EQ(token->access_token.inner_secret().substr(0, kSecret.size()), kSecret);
    pell::cache::CachedPellToken copy = *token;
    copy.refresh_token = joined({"\t", ""});
    auto written = loop.spawn(pell::cache::write_cached_token(env, config::Fs::real(), "s", std::move(copy))).get();
    ASSERT_TRUE(written.has_value());
  }
  EXPECT_EQ(scan.found(), 0);
}

TEST(CredentialSourceWipe, ContainerAuthorizationTokens) {
  const quillon::testing::TempDir temp("quet-wipe");
  const std::filesystem::path& dir = temp.path();
  const auto write = [&](const std::string& name, const support::SecretString& text) {
    const std::string path = (dir / name).string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, text.inner_secret().data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
    return path;
  };
  const std::string good = write("good", joined({"Bearer ", ""}));
  const std::string bad = write("bad", joined({"Bearer ", "\n"}));
  const std::string not_utf8 = write("not-utf8", joined({"Bearer ", "\xff"}));
  // Made before the scan: the map keeps its copy for the test's life.
  std::string variable(joined({"Basic ", ""}).inner_secret());
  const auto from_variable = config::Env::from_map({{"YWK_CONTAINER_AUTHORIZATION_TOKEN", variable}});
  std::fill(variable.begin(), variable.end(), '\0');
  fixture::Loop loop;
  {
    FreedBlockScan scan(kSecret);
    {
      // No endpoint is set up, so each call ends after the token was read,
      // checked and made into a header value.
      const config::Env envs[] = {config::Env::from_map({{"YWK_CONTAINER_AUTHORIZATION_TOKEN_FILE", good}}),
                                  config::Env::from_map({{"YWK_CONTAINER_AUTHORIZATION_TOKEN_FILE", bad}}),
                                  config::Env::from_map({{"YWK_CONTAINER_AUTHORIZATION_TOKEN_FILE", not_utf8}}),
                                  from_variable};
      for (const auto& env : envs) {
        auto ctx = config::ProviderConfig().with_env(env).with_fs(config::Fs::real());
        const auto p = quet::Builder().configure(ctx).build();
        auto got = loop.spawn(p.credentials()).get();
        ASSERT_FALSE(got.has_value());
      }
    }
    EXPECT_EQ(scan.found(), 0);
  }
}

}  // namespace
}  // namespace quillon::sdk
