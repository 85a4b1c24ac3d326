// The sign-on token cache file: its name, its lenient reader, its compact
// writer, and the atomic private write on the real file system.

#include "sdk/credential_sources/pell_cache.hpp"

#include "tests/common/temp_dir.hpp"
#include "tests/sdk/test_loop.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace quillon::sdk::pell::cache {
namespace {

using namespace std::chrono;

SystemTime at(std::int64_t secs, std::int64_t nanos = 0) {
  return SystemTime(duration_cast<SystemTime::duration>(seconds(secs) + nanoseconds(nanos)));
}

TEST(PellCacheFile, PathIsTheHashOfTheIdentifierUnderTheCacheDirectory) {
  // SHA-1 of "abc" (FIPS 180-4 example).
  EXPECT_EQ(cached_token_path("abc", "/home/u"),
            "/home/u/.ywk/pell/cache/a9993e364706816aba3e25717850c26c9cd0d89d.json");
  EXPECT_EQ(cached_token_path("abc", "/home/u/"), cached_token_path("abc", "/home/u"));
  EXPECT_NE(cached_token_path("ABC", "/h"), cached_token_path("abc", "/h"));
  EXPECT_NE(cached_token_path("abc/", "/h"), cached_token_path("abc", "/h"));
}

TEST(PellCacheFile, ReaderIsLenientAboutCaseOrderAndUnknownMembers) {
  struct Case {
    std::string body;
    std::string access_token;
    std::int64_t expires;
  } cases[] = {
      {R"({"ACCESSTOKEN":"a","expiresat":"2030-01-01T00:00:00Z"})", "a", 1893456000},
      {R"({"\u0061ccessToken":"b","expiresAt":"2030-01-01T00:00:00Z"})", "b", 1893456000},
      {R"({"expiresAt":"2020-01-01T00:00:00Z","accessToken":"c","expiresAt":"2030-01-01T00:00:00Z"})", "c", 1893456000},
      {R"({"x":{"y":[1,{"z":null}]},"accessToken":"d","accessToken":5,"expiresAt":"2030-01-01t00:00:00Z"} )", "d",
       1893456000},
  };
  for (const auto& c : cases) {
    auto r = parse_cached_token(c.body);
    ASSERT_TRUE(r.has_value()) << c.body << ": " << display_string(r.error());
    EXPECT_EQ(r->access_token.inner_secret(), c.access_token);
    EXPECT_EQ(r->expires_at, at(c.expires));
    EXPECT_FALSE(r->refresh_token.has_value());
  }
}

TEST(PellCacheFile, ReaderFailures) {
  using K = CachedPellTokenError::Kind;
  struct Case {
    std::string body;
    K kind;
    std::string display;
  } cases[] = {
      {"", K::Other, "expected a JSON document starting with `{`"},
      {"[]", K::Other, "expected a JSON document starting with `{`"},
      {R"({"accessToken":"a","expiresAt":"2030-01-01T00:00:00Z"}{})", K::Other,
       "found more JSON tokens after completing parsing"},
      {R"({"accessToken":"a","expiresAt":1893456000})", K::MissingField,
       "missing field `expiresAt` in cached PELL token file"},
      {R"({"expiresAt":"2030-01-01T00:00:00Z"})", K::MissingField,
       "missing field `accessToken` in cached PELL token file"},
      {R"({"accessToken":"a","expiresAt":"2030-01-01T00:00:00+00:00"})", K::InvalidField,
       "invalid value for the `expiresAt` field in the cached PELL token file"},
      {R"({"accessToken":"a","expiresAt":"2030-01-01T00:00:00Z","registrationExpiresAt":"soon"})", K::InvalidField,
       "invalid value for the `registrationExpiresAt` field in the cached PELL token file"},
      {R"({"accessToken":"a")", K::Other, "expected object key, found: None"},
      {R"({"accessToken":"a",1})", K::JsonError, "invalid JSON in cached PELL token file"},
      {R"({"accessToken":"\x"})", K::JsonError, "invalid JSON in cached PELL token file"},
  };
  for (const auto& c : cases) {
    auto r = parse_cached_token(c.body);
    ASSERT_FALSE(r.has_value()) << c.body;
    EXPECT_EQ(r.error().kind(), c.kind) << c.body << ": " << display_string(r.error());
    EXPECT_EQ(display_string(r.error()), c.display) << c.body;
  }
}

CachedPellToken full_token() {
  return CachedPellToken{support::SecretString(std::string("acc\"ess")),
                         "client",
                         support::SecretString(std::string("client-secret")),
                         at(1704164645, 1500),
                         support::SecretString(std::string("refresh")),
                         "us-east-1",
                         at(1704164645, 250'000'000),
                         "https://start/"};
}

TEST(PellCacheFile, WriterIsCompactOrderedAndRoundTrips) {
  auto text = format_cached_token(full_token());
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->inner_secret(),
            R"({"accessToken":"acc\"ess","expiresAt":"2024-01-02T03:04:05.000001Z","refreshToken":"refresh",)"
            R"("clientId":"client","clientSecret":"client-secret","registrationExpiresAt":"2024-01-02T03:04:05.25Z",)"
            R"("region":"us-east-1","startUrl":"https://start/"})");
  auto back = parse_cached_token(text->inner_secret());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->access_token.inner_secret(), "acc\"ess");
  // Below the microsecond is dropped on the way out.
  EXPECT_EQ(back->expires_at, at(1704164645, 1000));
  EXPECT_EQ(back->client_secret->inner_secret(), "client-secret");
  EXPECT_EQ(back->start_url, "https://start/");

  CachedPellToken bare{support::SecretString(std::string("a")), {}, {}, at(0), {}, {}, {}, {}};
  EXPECT_EQ(format_cached_token(bare).value().inner_secret(),
            R"({"accessToken":"a","expiresAt":"1970-01-01T00:00:00Z"})");
}

TEST(PellCacheFile, DebugFormNeverShowsTheSecrets) {
  const std::string shown = debug_string(full_token());
  for (std::string_view secret : {"acc\"ess", "acc\\\"ess", "client-secret", "\"refresh\""}) {
    EXPECT_EQ(shown.find(secret), std::string::npos) << shown;
  }
  EXPECT_NE(shown.find("\"client\""), std::string::npos) << shown;
  EXPECT_NE(shown.find("https://start/"), std::string::npos) << shown;
}

class PellCacheFiles : public ::testing::Test {
 protected:
  config::Env env() const { return config::Env::from_map({{"HOME", home_.string()}}); }

  quillon::testing::TempDir temp_{"pell-cache"};
  std::filesystem::path home_ = temp_.path();
  fixture::Loop loop_;
};

TEST_F(PellCacheFiles, MissingFileHomeAndDirectoryAreReportedWithThePath) {
  auto missing = loop_.spawn(load_cached_token(env(), config::Fs::real(), "session")).get();
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), CachedPellTokenError::Kind::IoError);
  EXPECT_EQ(display_string(missing.error()), "failed to read `" + cached_token_path("session", home_.string()) + "`");
  ASSERT_NE(missing.error().source(), nullptr);

  auto no_dir = loop_.spawn(write_cached_token(env(), config::Fs::real(), "session", full_token())).get();
  ASSERT_FALSE(no_dir.has_value());
  EXPECT_EQ(display_string(no_dir.error()).rfind("failed to write `", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(home_ / ".ywk"));

  auto no_home = loop_.spawn(load_cached_token(config::Env::from_map({}), config::Fs::real(), "s")).get();
  ASSERT_FALSE(no_home.has_value());
  EXPECT_EQ(display_string(no_home.error()), "couldn't resolve a home directory");
}

TEST_F(PellCacheFiles, WriteReplacesTheFileWholeReadableByItsOwnerOnly) {
  const auto dir = home_ / ".ywk/pell/cache";
  std::filesystem::create_directories(dir);
  const std::string path = cached_token_path("session", home_.string());
  {
    std::ofstream old(path);
    old << "an older and much longer text than the new file will be";
  }
  ::chmod(path.c_str(), 0644);
  auto written = loop_.spawn(write_cached_token(env(), config::Fs::real(), "session", full_token())).get();
  ASSERT_TRUE(written.has_value()) << display_string(written.error());

  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Nothing but the file itself is left in the directory.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
  auto back = loop_.spawn(load_cached_token(env(), config::Fs::real(), "session")).get();
  ASSERT_TRUE(back.has_value()) << display_string(back.error());
  EXPECT_EQ(back->refresh_token->inner_secret(), "refresh");
}

}  // namespace
}  // namespace quillon::sdk::pell::cache
