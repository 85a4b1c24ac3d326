// Resolving the selected profile into a base source and role steps.

#include "sdk/providers/profile_chain.hpp"

#include "sdk/config/provider_config.hpp"
#include "tests/common/log_capture.hpp"

#include <gtest/gtest.h>

namespace quillon::sdk::providers {
namespace {

using config::ProviderConfig;
using Vars = std::map<std::string, std::string, std::less<>>;

constexpr char kChainConfigFile[] = "/home/u/.ywk/config";

std::shared_ptr<const config::EnvConfigSections> parse(std::string text, std::string profile = "default") {
  auto ctx = ProviderConfig()
                 .with_env(config::Env::from_map({{"HOME", "/home/u"}, {"YWK_PROFILE", profile}}))
                 .with_fs(config::Fs::from_map({{kChainConfigFile, std::move(text)}}));
  return ctx.profile();
}

std::string roles(const ProfileChain& c) {
  std::string out;
  for (const auto& r : c.chain) out += (out.empty() ? "" : ",") + r.role_arn;
  return out;
}

TEST(ProfileResolution, BasesAndRoleChains) {
  struct Case {
    std::string name;
    std::string files;
    std::string selected;
    std::string base_debug_prefix;
    std::string roles;
  };
  const std::vector<Case> cases = {
      {"source chain ends in static keys",
       "[profile A]\nrole_arn = R1\nsource_profile = B\n[profile B]\nrole_arn = R2\nsource_profile = C\n"
       "[profile C]\nywk_access_key_id = AK\nywk_secret_access_key = SK\n",
       "A", "AccessKey(Credentials { provider_name: \"ProfileFile\", access_key_id: \"AK\"", "R2,R1"},
      {"self-sourcing role uses its own keys",
       "[profile A]\nrole_arn = R1\nsource_profile = A\nywk_access_key_id = AK\nywk_secret_access_key = SK\n", "A",
       "AccessKey(", "R1"},
      {"named source", "[profile A]\nrole_arn = R1\ncredential_source = Environment\n", "A",
       "NamedSource(\"Environment\")", "R1"},
      {"source profile prefers its static keys over its own role",
       "[profile A]\nrole_arn = R1\nsource_profile = B\n[profile B]\nrole_arn = R2\nsource_profile = X\n"
       "ywk_access_key_id = AK\nywk_secret_access_key = SK\n",
       "A", "AccessKey(", "R1"},
      {"web identity is a base even with a source profile",
       "[profile A]\nrole_arn = R\nweb_identity_token_file = /t\nsource_profile = B\n", "A",
       "WebIdentityTokenRole { role_arn: \"R\", web_identity_token_file: \"/t\", session_name: None }", ""},
      {"credential source beats web identity",
       "[profile A]\ncredential_source = Environment\nweb_identity_token_file = /t\n", "A", "NamedSource(", ""},
      {"credential process hides its arguments", "[profile A]\ncredential_process = /bin/tool --secret s3cr3t\n", "A",
       "CredentialProcess(\"/bin/tool ** arguments redacted **\")", ""},
      {"sign-on through a session section",
       "[profile A]\npell_session = s\npell_account_id = 1\npell_role_name = r\n"
       "[pell-session s]\npell_region = eu\npell_start_url = https://start\n",
       "A",
       "Pell { pell_session_name: Some(\"s\"), pell_region: \"eu\", pell_start_url: \"https://start\", "
       "pell_account_id: Some(\"1\"), pell_role_name: Some(\"r\") }",
       ""},
  };
  for (const Case& c : cases) {
    auto files = parse(c.files, c.selected);
    ASSERT_NE(files, nullptr) << c.name;
    auto chain = repr::resolve_chain(*files);
    ASSERT_TRUE(chain) << c.name << ": " << display_string(chain.error());
    EXPECT_TRUE(debug_string(chain->base).starts_with(c.base_debug_prefix))
        << c.name << ": " << debug_string(chain->base);
    EXPECT_EQ(roles(*chain), c.roles) << c.name;
    EXPECT_EQ(debug_string(*chain).find("s3cr3t"), std::string::npos);
    EXPECT_EQ(debug_string(*chain).find("SK"), std::string::npos);
  }
}

TEST(ProfileResolution, Failures) {
  struct Case {
    std::string files;
    std::string selected;
    ProfileFileError::Kind kind;
    std::string display;
  };
  const std::vector<Case> cases = {
      {"", "default", ProfileFileError::Kind::NoProfilesDefined, "No profiles were defined"},
      {"[profile other]\nregion = x\n", "default", ProfileFileError::Kind::NoProfilesDefined,
       "No profiles were defined"},
      {"[profile other]\nregion = x\n", "dev", ProfileFileError::Kind::MissingProfile,
       "profile `dev` was not defined: could not find source profile dev referenced from the root profile"},
      {"[profile A]\nrole_arn = R1\nsource_profile = B\n[profile B]\nrole_arn = R2\nsource_profile = A\n", "A",
       ProfileFileError::Kind::CredentialLoop,
       "profile formed an infinite loop. first we loaded [\"A\", \"B\"], then attempted to reload A"},
      {"[profile A]\nrole_arn = R1\nsource_profile = B\n[profile B]\nywk_access_key_id = AK\n", "A",
       ProfileFileError::Kind::InvalidCredentialSource,
       "invalid credential source in `B`: could not load source profile: invalid credential source in `B`: profile "
       "missing ywk_secret_access_key"},
      {"[profile B]\nywk_access_key_id = AK\n", "B", ProfileFileError::Kind::InvalidCredentialSource,
       "invalid credential source in `B`: profile missing ywk_secret_access_key"},
      {"[profile A]\nywk_session_token = T\n", "A", ProfileFileError::Kind::InvalidCredentialSource,
       "invalid credential source in `A`: profile missing ywk_access_key_id"},
      {"[profile A]\nregion = x\n", "A", ProfileFileError::Kind::ProfileDidNotContainCredentials,
       "profile `A` did not contain credential information"},
      {"[profile A]\nrole_arn = R\nsource_profile = B\ncredential_source = Environment\n", "A",
       ProfileFileError::Kind::InvalidCredentialSource,
       "invalid credential source in `A`: profile contained both source_profile and credential_source. Only one or "
       "the other can be defined"},
      {"[profile A]\nrole_arn = R\n", "A", ProfileFileError::Kind::InvalidCredentialSource,
       "invalid credential source in `A`: profile must contain `source_profile` or `credential_source` but neither "
       "were defined"},
      {"[profile A]\nweb_identity_token_file = /t\n", "A", ProfileFileError::Kind::InvalidCredentialSource,
       "invalid credential source in `A`: `web_identity_token_file` was specified but `role_arn` was missing"},
      {"[profile A]\npell_session = s\npell_region = eu\n", "A", ProfileFileError::Kind::InvalidPellConfig,
       "profile `A` has invalid PELL config: `pell_region` can only be specified in the [pell-session] config when a "
       "session name is given"},
      {"[profile A]\npell_session = s\npell_region = eu\npell_start_url = u\n", "A",
       ProfileFileError::Kind::InvalidPellConfig,
       "profile `A` has invalid PELL config: `pell_start_url` can only be specified in the [pell-session] config when "
       "a session name is given"},
      {"[profile A]\npell_session = missing\n", "A", ProfileFileError::Kind::MissingPellSession,
       "pell-session named `missing` (referenced by profile `A`) was not found"},
      {"[profile A]\npell_account_id = 1\n", "A", ProfileFileError::Kind::InvalidPellConfig,
       "profile `A` has invalid PELL config: if `pell_account_id` is set, then `pell_role_name` must also be set"},
      {"[profile A]\npell_role_name = r\n", "A", ProfileFileError::Kind::InvalidPellConfig,
       "profile `A` has invalid PELL config: if `pell_role_name` is set, then `pell_account_id` must also be set"},
      {"[profile A]\npell_account_id = 1\npell_role_name = r\n", "A", ProfileFileError::Kind::MissingProfile,
       "profile `A` was not defined: `pell_region` was missing"},
      {"[profile A]\npell_region = eu\n", "A", ProfileFileError::Kind::MissingProfile,
       "profile `A` was not defined: `pell_start_url` was missing"},
  };
  for (const Case& c : cases) {
    auto files = parse(c.files, c.selected);
    ASSERT_NE(files, nullptr) << c.files;
    auto chain = repr::resolve_chain(*files);
    ASSERT_FALSE(chain) << c.files;
    EXPECT_EQ(chain.error().kind(), c.kind) << c.files;
    EXPECT_EQ(display_string(chain.error()), c.display);
  }
}

TEST(ProfileResolution, MissingDefaultIsLoggedOnce) {
  testing::LogCapture logs(log::Level::Debug);
  auto files = parse("[profile other]\nregion = x\n");
  ASSERT_NE(files, nullptr);
  EXPECT_FALSE(repr::resolve_chain(*files));
  EXPECT_EQ(logs.count("No default profile defined"), 1u);
}

}  // namespace
}  // namespace quillon::sdk::providers
