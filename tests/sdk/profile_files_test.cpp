// The shared profile files: which files are read and from where, the line
// grammar with its exact error texts, and the merge into profiles, sign-on
// sessions and services sections. Files live in memory (`Fs::from_map`).

#include "sdk/config/profile_sections.hpp"
#include "sdk/config/profile_source.hpp"
#include "tests/common/log_capture.hpp"

#include <gtest/gtest.h>

namespace quillon::sdk::config {
namespace {

using testing::LogCapture;

// Follows profile files through three stages: load_sources picks and reads them,
// parse_profile_file turns one file's text into sections of properties, and
// EnvConfigSections::parse merges the files into typed sections. Environment and file system are
// in-memory maps, so results don't depend on the machine. Problems that stop a stage come back as
// error values, while ignored input is reported as log events. A LogCapture therefore has to exist
// before the call whose warnings a test checks.
File config_file(std::string text, std::optional<std::string> path = "P") {
  return File{EnvConfigFileKind::Config, std::move(path), wiped_from(std::move(text))};
}

// Accepted text yields "<ok>", so a case that was meant to fail shows up as a plain text mismatch
// instead of reading an absent error.
std::string parse_error(std::string text, std::optional<std::string> path = "P") {
  auto r = parse_profile_file(config_file(std::move(text), std::move(path)));
  return r ? std::string("<ok>") : display_string(r.error());
}

TEST(ProfileGrammar, ErrorsCarryPathLineAndExactMessage) {
  // Line numbers start at 1 and count blank and comment lines, and a CRLF ends one line. In
  // "[profile a#1]" the '#' starts a comment, which cuts off the closing bracket. Comment marks on
  // an indented line give no comment: right after a header the line is a stray continuation, and
  // after "k =" it is read as a sub-property without '='.
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"key = v\n", "error parsing P on line 1:\n  Expected a profile definition"},
      {" indented\n", "error parsing P on line 1:\n  Expected a profile definition"},
      {"# c\n\n[profile a#1]\n", "error parsing P on line 3:\n  Profile definition must end with ']'"},
      {"[a] trailing\n", "error parsing P on line 1:\n  Profile definition must end with ']'"},
      {"[a]\n ; indented comment\n",
       "error parsing P on line 2:\n  Expected a property definition, found continuation"},
      {"[a]\nnoequals\n", "error parsing P on line 2:\n  Expected an '=' sign defining a property"},
      {"[a]\n= v\n", "error parsing P on line 2:\n  Property did not have a name"},
      {"[a]\nk =\n  no-eq\n", "error parsing P on line 3:\n  Expected an '=' sign defining a sub-property"},
      {"[a]\nk =\n  = v\n", "error parsing P on line 3:\n  Sub-property did not have a name"},
      {"[a]\r\n\r\nk =\r\n # c\r\n", "error parsing P on line 4:\n  Expected an '=' sign defining a sub-property"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.error) << c.text;
  // A file without a path leaves its place in the message empty, hence the two spaces in a row.
  EXPECT_EQ(parse_error("x\n", std::nullopt), "error parsing  on line 1:\n  Expected a profile definition");
}

TEST(ProfileGrammar, PropertiesContinuationsAndComments) {
  // The input puts near-identical forms side by side: a comment mark after a blank against one
  // inside a word, an indented line after a value against one after an empty value, and a section
  // that is opened twice.
  auto r =
      parse_profile_file(config_file("# only comments and blanks first\n\n"
                                     "[profile a] # note\n"
                                     "key = a = b\n"
                                     "Region=us\n"
                                     "c1 = value ;note\n"
                                     "c2 = value;note\n"
                                     "c3 = x#y\n"
                                     "long = first\n"
                                     "  second # kept\n"
                                     "sub =\n"
                                     "  inner = 1\n"
                                     "[]\n"
                                     "[ spaced ]\n"
                                     "[profile a]\n"
                                     "key = later\n"));
  ASSERT_TRUE(r.has_value()) << display_string(r.error());
  const auto& a = r->at("profile a");
  // Reopening a section adds to it, and the later value of a repeated key wins; "region" and the
  // rest from the first block are still there.
  EXPECT_EQ(a.at("key"), "later");
  // Property names are stored in lower case: the file says "Region".
  EXPECT_EQ(a.at("region"), "us");
  EXPECT_EQ(a.at("c1"), "value");
  // A ';' or '#' ends a value on the property line only when a blank precedes it, so "value ;note"
  // is cut and "value;note" is kept whole.
  EXPECT_EQ(a.at("c2"), "value;note");
  EXPECT_EQ(a.at("c3"), "x#y");
  // A continuation is trimmed and joined with a newline, but its comment text stays part of the
  // value.
  EXPECT_EQ(a.at("long"), "first\nsecond # kept");
  // The value on the "sub =" line is empty, so the joined text begins with the newline. This
  // leading newline comes from joining "" and "inner = 1".
  EXPECT_EQ(a.at("sub"), "\ninner = 1");
  // The parser keeps header names as written, even empty or padded with blanks. Judging them is
  // left to the merge.
  EXPECT_TRUE(r->contains(""));
  EXPECT_TRUE(r->contains(" spaced "));
  EXPECT_TRUE(parse_profile_file(config_file("")).value().empty());
  EXPECT_TRUE(parse_profile_file(config_file("# a\n; b\n  \n")).value().empty());
}

TEST(ProfileGrammar, ALeadingByteOrderMarkIsSkipped) {
  // The three bytes EF BB BF are the UTF-8 byte order mark. If they were kept, the first line
  // would not start with '[' and would fail as a missing profile definition.
  auto r = parse_profile_file(config_file("\xEF\xBB\xBF[default]\nregion = r\n"));
  ASSERT_TRUE(r.has_value()) << display_string(r.error());
  EXPECT_EQ(r->at("default").at("region"), "r");
}

// Parses a config text and a credentials text together, in that order, with the given profile
// selected. A failed parse is recorded by EXPECT, since ASSERT cannot be used in a function that
// returns a value, and empty sections are returned so that the caller can go on to its own checks.
EnvConfigSections merged(std::string config, std::string credentials, std::string profile = "default") {
  ProfileFileSources sources{{File{EnvConfigFileKind::Config, "c", wiped_from(std::move(config))},
                              File{EnvConfigFileKind::Credentials, "k", wiped_from(std::move(credentials))}},
                             std::move(profile)};
  auto s = EnvConfigSections::parse(sources);
  EXPECT_TRUE(s.has_value());
  return s ? std::move(*s) : EnvConfigSections();
}

TEST(ProfileSections, HeadersByFileKind) {
  LogCapture logs(log::Level::Warn);
  // The same names appear in both files because the header rules differ by kind: config wants the
  // "profile" prefix on names other than default, and credentials refuse it.
  const auto s = merged(
      "[foo]\na = 1\n[profile   my-app]\nx = 1\n[ profile other ]\ny = 2\n[profile my app]\nz = 3\n"
      "[Profile cap]\nq = 1\n[Default]\nd = 1\n",
      "[foo]\na = 2\n[profile bar]\nb = 1\n[plugins p]\nc = 1\n[Default]\nd = 2\n");
  // Extra blanks after the prefix and inside the brackets do not matter, but a blank within the
  // name makes it invalid.
  EXPECT_NE(s.get_profile("my-app"), nullptr);
  EXPECT_NE(s.get_profile("other"), nullptr);
  EXPECT_EQ(s.get_profile("my app"), nullptr);
  EXPECT_EQ(s.get_profile("bar"), nullptr);
  // The prefix is matched by case, so "[Profile cap]" does not define "cap".
  EXPECT_EQ(s.get_profile("cap"), nullptr);
  ASSERT_NE(s.get_profile("foo"), nullptr);
  // The "2" comes from the credentials file alone, as the unprefixed [foo] in config was dropped.
  EXPECT_EQ(s.get_profile("foo")->get("a"), "2");
  ASSERT_NE(s.get_profile("Default"), nullptr);
  EXPECT_EQ(s.get_profile("Default")->get("d"), "2");
  // Profile names keep their case, so "Default" neither counts as the default profile nor escapes
  // the prefix rule in config.
  EXPECT_EQ(s.get_profile("default"), nullptr);
  for (const char* warning :
       {"profile [foo] ignored; sections in the YWK config file (other than [default]) must have a prefix i.e. "
        "[profile my-profile]",
        "section [profile my app] ignored; `my app` is not a valid identifier",
        "profile [Default] ignored; sections in the YWK config file (other than [default]) must have a prefix i.e. "
        "[profile my-profile]",
        "profile `bar` ignored because credential profiles must NOT begin with `profile`",
        "section [plugins p] ignored; config must be in the YWK config file rather than the credentials file"}) {
    EXPECT_TRUE(logs.contains(log::Level::Warn, warning)) << warning;
  }
}

TEST(ProfileSections, MergingAndPrecedence) {
  LogCapture logs(log::Level::Warn);
  // Both spellings of the default profile occur in config, and credentials set one of the same
  // keys again.
  const auto s = merged("[default]\nonly_default = 1\n[profile default]\nregion = cfg\nkeep = yes\nbad*key = 1\n",
                        "[default]\nregion = creds\n");
  const Profile* p = s.get_profile("default");
  ASSERT_NE(p, nullptr);
  // Credentials override config key by key: "region" is replaced while "keep" survives from
  // config.
  EXPECT_EQ(p->get("region"), "creds");
  EXPECT_EQ(p->get("REGION"), "creds");
  EXPECT_EQ(p->get("keep"), "yes");
  // The plain [default] is dropped as a whole, not merged, so its key is absent even though
  // nothing else sets it.
  EXPECT_FALSE(p->get("only_default").has_value());
  EXPECT_FALSE(p->get("bad*key").has_value());
  // A lookup on the sections themselves reads the selected profile, and the key's case is ignored
  // here too.
  EXPECT_EQ(s.get("Region"), "creds");
  EXPECT_TRUE(logs.contains(log::Level::Warn,
                            "profile `[default]` ignored because `[profile default]` was found which takes priority"));
  // An invalid key costs just that key; the rest of its profile stays usable.
  EXPECT_EQ(logs.count("key ignored because `bad*key` was not a valid identifier profile=default key=bad*key"), 1u);

  // Selecting a profile that no file defines is no parse error; lookups then find nothing.
  const auto other = merged("[profile x]\nregion = r\n", "", "missing");
  EXPECT_FALSE(other.get("region").has_value());
}

TEST(ProfileSections, DebugFormsShowNamesAndNoValue) {
  const auto s = merged("[profile default]\nregion = us-mid-7\n",
                        "[default]\nywk_access_key_id = AKIDNAME\nywk_secret_access_key = s3cr3t-Key/Value\n"
                        "ywk_session_token = T0ken+Session==\n");
  const Profile* p = s.get_profile("default");
  ASSERT_NE(p, nullptr);
  // Proves that the secret was loaded, so its absence from the debug text below means it was
  // withheld rather than lost.
  ASSERT_EQ(p->get("ywk_secret_access_key"), "s3cr3t-Key/Value");
  for (bool pretty : {false, true}) {
    const std::string section = debug_string(*p, pretty);
    for (const char* name : {"default", "region", "ywk_access_key_id", "ywk_secret_access_key", "ywk_session_token"}) {
      EXPECT_NE(section.find(name), std::string::npos) << name << " in " << section;
    }
    // The profile alone and the sections that contain it are both searched, in compact and pretty
    // form, since each nesting level could leak a value. Even the harmless region is withheld.
    for (const std::string& form : {section, debug_string(s, pretty)}) {
      for (const char* value : {"us-mid-7", "AKIDNAME", "s3cr3t-Key/Value", "T0ken+Session=="}) {
        EXPECT_EQ(form.find(value), std::string::npos) << value << " in " << form;
      }
    }
  }
}

TEST(ProfileSections, ServicesSections) {
  LogCapture logs(log::Level::Warn);
  const auto s = merged(
      "[services my-svc]\napi =\n  endpoint_url = https://e.test\n  other = 1\nplain = x\nflat = noeq\n"
      "[pell-session sso]\nstart = s\n",
      "");
  // The parser hands over "api" as one multi-line value; the merge splits it, so each inner line
  // gets its own four-part key.
  EXPECT_EQ(s.other_sections().get({"services", "my-svc", "api", "endpoint_url"}), "https://e.test");
  EXPECT_EQ(s.other_sections().get({"services", "my-svc", "api", "other"}), "1");
  EXPECT_EQ(PropertiesKey({"services", "my-svc", "api", "endpoint_url"}).to_string(),
            "[services my-svc].api.endpoint_url");
  // In a services section a property's value is itself read as sub-properties, so a bare "x"
  // without '=' is skipped with a warning and the section is kept.
  EXPECT_TRUE(logs.contains(log::Level::Warn, "`x` ignored because it is not a valid sub-property"));
  EXPECT_TRUE(logs.contains(log::Level::Warn, "`noeq` ignored because it is not a valid sub-property"));
  ASSERT_NE(s.pell_session("sso"), nullptr);
  EXPECT_EQ(s.pell_session("sso")->get("start"), "s");
  auto no_section_name = PropertiesKeyBuilder().section_key("services").property_name("p").build();
  ASSERT_FALSE(no_section_name.has_value());
  EXPECT_EQ(no_section_name.error(), "A section_name is required");
  // With nothing set, the missing section key is the part reported.
  auto no_section_key = PropertiesKeyBuilder().build();
  ASSERT_FALSE(no_section_key.has_value());
  EXPECT_EQ(no_section_key.error(), "A section_key is required");
}

TEST(ProfileSources, DefaultsOverridesAndHomeExpansion) {
  LogCapture logs;
  // No HOME, no overrides, no files: two empty files, no warning.
  auto none = load_sources(Env::from_map({}), Fs::from_map({}), {});
  ASSERT_TRUE(none.has_value());
  ASSERT_EQ(none->files.size(), 2u);
  // Without HOME the '~' stays in the default path, and the files just count as absent.
  EXPECT_EQ(none->files[0].path, "~/.ywk/config");
  EXPECT_EQ(none->files[1].path, "~/.ywk/credentials");
  EXPECT_EQ(none->profile, "default");
  for (const auto& e : logs.events()) EXPECT_NE(e.level, log::Level::Warn) << e.message;

  auto home = load_sources(Env::from_map({{"HOME", "/home/u"}, {"YWK_PROFILE", "dev"}}),
                           Fs::from_map({{"/home/u/.ywk/config", "[profile dev]\nregion = r\n"}}), {});
  ASSERT_TRUE(home.has_value());
  EXPECT_EQ(home->files[0].path, "/home/u/.ywk/config");
  EXPECT_EQ(home->files[0].contents, "[profile dev]\nregion = r\n");
  EXPECT_EQ(home->profile, "dev");
  // Doubled slashes and "." parts drop out of the expanded path. A '~' is replaced only when it is
  // the entire first part, so "~user" and a later "~" stay as they are.
  EXPECT_EQ(expand_home("~//a/./b", false, "/home/u"), "/home/u/a/b");
  EXPECT_EQ(expand_home("~user/x", false, "/home/u"), "~user/x");
  EXPECT_EQ(expand_home("/~/x", false, "/home/u"), "/~/x");
  EXPECT_EQ(expand_home("~", false, "/home/u"), "/home/u");

  logs.clear();
  // An overridden path that doesn't exist gives a warning and an empty file, not an error. An
  // empty YWK_PROFILE counts as set, so the profile is "" and not "default".
  auto missing = load_sources(Env::from_map({{"YWK_CONFIG_FILE", "/nope"}, {"YWK_PROFILE", ""}}), Fs::from_map({}), {});
  ASSERT_TRUE(missing.has_value());
  EXPECT_TRUE(missing->files[0].contents.empty());
  EXPECT_EQ(missing->profile, "");
  EXPECT_TRUE(logs.contains(
      log::Level::Warn, "config file overridden via environment variable not found path=/nope env=YWK_CONFIG_FILE"));

  logs.clear();
  // An override that spells out the default location is treated like no override: the absent file
  // is logged at debug level without a warning.
  auto default_text =
      load_sources(Env::from_map({{"YWK_CONFIG_FILE", "~/.ywk/config"}, {"HOME", "/home/u"}}), Fs::from_map({}), {});
  ASSERT_TRUE(default_text.has_value());
  EXPECT_TRUE(logs.contains(log::Level::Debug, "config file not found path=/home/u/.ywk/config"));
  for (const auto& e : logs.events()) EXPECT_NE(e.level, log::Level::Warn) << e.message;

  logs.clear();
  // With no HOME the path is used literally, which the map can serve under the key "~/creds". The
  // read succeeds, yet the failed expansion is still warned about.
  auto no_home = load_sources(Env::from_map({{"YWK_SHARED_CREDENTIALS_FILE", "~/creds"}}),
                              Fs::from_map({{"~/creds", "[x]\na = 1\n"}}), {});
  ASSERT_TRUE(no_home.has_value());
  EXPECT_EQ(no_home->files[1].contents, "[x]\na = 1\n");
  EXPECT_TRUE(
      logs.contains(log::Level::Warn, "HOME_EXPANSION_FAILURE_WARNING=" + std::string(HOME_EXPANSION_FAILURE_WARNING)));
}

TEST(ProfileSources, ExplicitFilesInvalidTextAndRedaction) {
  LogCapture logs(log::Level::Warn);
  // A file named explicitly in code must exist: unlike a path from the environment, a missing one
  // fails the whole load and carries the read error as its source.
  EnvConfigFiles files{{EnvConfigFile::file_path(EnvConfigFileKind::Config, "/missing")}};
  auto failed = load_sources(Env::from_map({}), Fs::from_map({}), files);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(display_string(failed.error()), "could not read file `/missing`");
  ASSERT_NE(failed.error().source(), nullptr);

  // The byte 0xff cannot occur in UTF-8, so the check stops at byte 0. The bad file is replaced by
  // empty contents with one warning, and loading goes on to the next source.
  files = {{EnvConfigFile::file_path(EnvConfigFileKind::Config, "/bad"),
            EnvConfigFile::file_contents(EnvConfigFileKind::Credentials, "[x]\nsecret = s3cr3t\n")}};
  auto loaded = load_sources(Env::from_map({}), Fs::from_map({{"/bad", "\xff\xfe[default]"}}), files);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_TRUE(loaded->files[0].contents.empty());
  // Contents passed in directly have no path to report.
  EXPECT_FALSE(loaded->files[1].path.has_value());
  EXPECT_EQ(logs.count("config file did not contain utf-8 encoded data path=/bad error=invalid utf-8 at byte 0"), 1u);
  EXPECT_EQ(debug_string(files.files[1]), "FileContents { kind: Credentials, contents: \"** redacted **\" }");

  // "oops" stands before any section header, so parsing fails. The wrapping load error shows its
  // own general message without the path or line.
  auto parse = EnvConfigSections::parse({{File{EnvConfigFileKind::Config, "/c", "oops"}}, "default"});
  ASSERT_FALSE(parse.has_value());
  EXPECT_EQ(display_string(EnvConfigFileLoadError(parse.error())), "could not parse profile file");
}

}  // namespace
}  // namespace quillon::sdk::config
