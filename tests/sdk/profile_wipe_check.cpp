// Profile files hold secret keys and tokens: from the read of the file
// through parsing and merging, every buffer that held one is wiped before
// it is freed. The program replaces the global allocation functions and
// scans every block freed while a check runs.

#include "sdk/config/env.hpp"
#include "sdk/config/profile_sections.hpp"
#include "sdk/config/profile_source.hpp"
#include "tests/common/freed_block_scan.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

QUILLON_SCAN_FREED_BLOCKS();

namespace quillon::sdk::config {
namespace {

using testing::FreedBlockScan;

constexpr std::string_view kSecretKey = "profile-wipe-marker-secret-0123456789abcdefABCDEF";
// Short enough to be kept inside a string object (and so inside a map node).
constexpr std::string_view kShortToken = "tok-wipe-42";
constexpr std::string_view kContinued = "continued-wipe-marker-0123456789";
constexpr std::string_view kServiceValue = "service-wipe-marker-0123456789abc";

std::string profile_text() {
  return "[default]\nregion = eu-west-1\nywk_secret_access_key = " + std::string(kSecretKey) +
         "\nywk_session_token = " + std::string(kShortToken) + "\nlong_value = first\n  " + std::string(kContinued) +
         "\n[services s]\nquillonv2 =\n  endpoint_url = " + std::string(kServiceValue) + "\n";
}

// A real file, written before any scan starts.
class ProfileFileOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/quillon-profile-XXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ::close(fd);
    path_ = name;
    std::ofstream(path_, std::ios::binary) << profile_text();
  }
  void TearDown() override { ::unlink(path_.c_str()); }

  // Loads one source, parses it and reads the values back.
  static void load_parse_and_read(const Env& env, const Fs& fs, EnvConfigFile source) {
    auto sources = load_sources(env, fs, EnvConfigFiles{{std::move(source)}});
    ASSERT_TRUE(sources.has_value());
    auto sections = EnvConfigSections::parse(*sources);
    ASSERT_TRUE(sections.has_value());
    EXPECT_EQ(sections->get("ywk_secret_access_key"), kSecretKey);
    EXPECT_EQ(sections->get("ywk_session_token"), kShortToken);
    // Compared in place: a joined copy here would be an unwiped copy itself.
    const auto continued = sections->get("long_value");
    ASSERT_TRUE(continued.has_value());
    EXPECT_TRUE(continued->starts_with("first\n") && continued->ends_with(kContinued));
    EXPECT_EQ(sections->other_sections().get(PropertiesKey{"services", "s", "quillonv2", "endpoint_url"}),
              kServiceValue);
  }

  std::string path_;
};

TEST_F(ProfileFileOnDisk, TheScanSeesWhatAPlainReadLeavesBehind) {
  // The stream's buffer and the string's outgrown copies keep the file.
  FreedBlockScan scan(kSecretKey);
  { EXPECT_TRUE(Fs::real().read_to_end(path_).has_value()); }
  EXPECT_GT(scan.found(), 0);
}

TEST_F(ProfileFileOnDisk, NoSecretOutlivesItsBufferFromReadThroughParsing) {
  const Fs in_memory = Fs::from_map({{"/mem/config", profile_text()}});
  const Env names_the_file = Env::from_map({{"YWK_CONFIG_FILE", path_}});
  for (std::string_view marker : {kSecretKey, kShortToken, kContinued, kServiceValue}) {
    std::string given = profile_text();
    FreedBlockScan scan(marker);
    load_parse_and_read(Env::from_map({}), Fs::real(), EnvConfigFile::file_path(EnvConfigFileKind::Config, path_));
    load_parse_and_read(names_the_file, Fs::real(), EnvConfigFile::default_of(EnvConfigFileKind::Config));
    load_parse_and_read(Env::from_map({}), in_memory,
                        EnvConfigFile::file_path(EnvConfigFileKind::Config, "/mem/config"));
    load_parse_and_read(Env::from_map({}), in_memory,
                        EnvConfigFile::file_contents(EnvConfigFileKind::Config, std::move(given)));
    EXPECT_EQ(scan.found(), 0) << marker;
  }
}

// A secret variable that is not UTF-8 is refused; the refusal keeps no copy
// of it.
TEST(EnvironmentValue, ASecretThatIsNotUtf8IsRefusedWithoutAnUnwipedCopy) {
  const std::string value = std::string(kSecretKey) + "\xff";
  ASSERT_EQ(::setenv("QUILLON_WIPE_CHECK_SECRET", value.c_str(), 1), 0);
  {
    FreedBlockScan scan(kSecretKey);
    EXPECT_EQ(Env::real().get("QUILLON_WIPE_CHECK_SECRET"), std::unexpected(EnvError::NotUnicode));
    EXPECT_EQ(scan.found(), 0);
  }
  ::unsetenv("QUILLON_WIPE_CHECK_SECRET");
}

}  // namespace
}  // namespace quillon::sdk::config
