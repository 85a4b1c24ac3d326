/*
 * Feeds tables of accepted and refused inputs to the value checks, option readers and file
 * warnings, and compares the results with exact values and message texts. The value checks take
 * raw text and give back the value or an error string. The get_ readers take a ParseResult, which
 * given() fills directly, and tell an absent option from one present without a value. The file
 * warnings depend on what is on disk, so their tests make a temporary directory first. No test
 * relies on what another left behind.
 */
#include "configure/readers.hpp"

#include "tests/common/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>

namespace quillon::configure {
namespace {

struct CheckCase {
  std::string_view value;
  bool accepted;
};

TEST(ValueChecks, ClusterIdIsClusterDashThenAsciiLettersAndDigits) {
  // At least one character must follow the dash, and both ends of the word count: xcluster-abc
  // fails at the front, and the row with a final line feed guards against an end anchor that also
  // matches just before it. The bytes c3 a9 are one UTF-8 letter outside ASCII, which must not
  // pass as a letter.
  const CheckCase cases[] = {
      {"cluster-a1B2c3", true},  {"cluster-", false},         {"cluster-ab_c1", false},      {"cluster-ab-c1", false},
      {"Cluster-abc123", false}, {"cluster-abc123\n", false}, {"cluster-ab\xc3\xa9", false}, {"xcluster-abc", false},
  };
  for (const auto& c : cases) {
    auto checked = check_cluster_id(c.value);
    // ASSERT and not EXPECT, because the branches below read either *checked or checked.error(),
    // and just one of the two exists. A wrong verdict ends the test at that row instead of reading
    // the one that is not there.
    ASSERT_EQ(checked.has_value(), c.accepted) << c.value;
    if (c.accepted) {
      EXPECT_EQ(*checked, c.value);
    } else {
      EXPECT_EQ(checked.error(), "Should be a valid cluster id") << c.value;
    }
  }
}

// The pattern's letters, digits, dots and colons, then what is plainly no
// address, each with its reason: host names and IPv6 addresses stay accepted.
TEST(ValueChecks, HsmAddressIsAHostNameOrAnAddress) {
  // A value with a character outside the pattern gets this text alone. The other refusals add a
  // colon, the value as typed and a reason, so the rows below spell out the complete message.
  const std::string pattern = "Should be a valid HSM address";
  const std::string port = "has a port suffix (the port is always 2223)";
  const std::string octets = "is all digits and dots but not four octets, as an IPv4 address is";
  const auto read_as = [](std::string_view address) {
    return "is read by the C library as the IPv4 address " + std::string(address) +
           " (a part with a leading 0 is octal, with 0x hexadecimal, and fewer than four parts fill the last one); "
           "write an IPv4 address as four decimal octets without leading zeros";
  };
  const struct {
    std::string_view value;
    std::string refusal;  // empty: accepted
  } cases[] = {
      {"10.0.0.1", ""},
      {"255.255.255.255", ""},
      {"0.0.0.0", ""},
      {"fe80::1:2", ""},
      {"::1", ""},
      {"::ffff:10.0.0.1", ""},
      {"hsm1.example.com", ""},
      {"hsm1", ""},
      {"10.0.0.1a", ""},
      {"hsm-1", pattern},
      {"hsm_1", pattern},
      {"", pattern},
      {"10.0.0.1\n", pattern},
      {"127.0.30.1:2223", pattern + ": 127.0.30.1:2223 " + port},
      {"hsm1.example:2223", pattern + ": hsm1.example:2223 " + port},
      {"10.0.0.1:", pattern + ": 10.0.0.1: " + port},
      {"10.0.0.1:2223:1", pattern + ": 10.0.0.1:2223:1 is not an IPv6 address"},
      {"fe80::1::2", pattern + ": fe80::1::2 is not an IPv6 address"},
      {"999.1.1.1", pattern + ": 999.1.1.1 has an octet above 255"},
      {"10.0.0.256", pattern + ": 10.0.0.256 has an octet above 255"},
      {"10.0.0.0001000", pattern + ": 10.0.0.0001000 has an octet above 255"},
      {"300", pattern + ": 300 " + octets},
      {"1.2.3", pattern + ": 1.2.3 " + octets},
      {"1.2.3.4.5", pattern + ": 1.2.3.4.5 " + octets},
      {"10.0.0.1.", pattern + ": 10.0.0.1. " + octets},
      {"10..0.1", pattern + ": 10..0.1 " + octets},
      // Octal and hexadecimal parts reach another host than the text seems
      // to name.
      {"10.000.001.010", pattern + ": 10.000.001.010 " + read_as("10.0.1.8")},
      {"010.000.0.1", pattern + ": 010.000.0.1 " + read_as("8.0.0.1")},
      {"0177.0.0.1", pattern + ": 0177.0.0.1 " + read_as("127.0.0.1")},
      {"0x7f.0.0.1", pattern + ": 0x7f.0.0.1 " + read_as("127.0.0.1")},
      {"0X7F.1", pattern + ": 0X7F.1 " + read_as("127.0.0.1")},
      {"0x7f000001", pattern + ": 0x7f000001 " + read_as("127.0.0.1")},
  };
  for (const auto& c : cases) {
    auto checked = check_hsm_address(c.value);
    ASSERT_EQ(checked.has_value(), c.refusal.empty()) << c.value;
    if (checked) {
      // Accepting a value must not rewrite it: what comes back is the text as typed, with no IPv6
      // or letter-case normalising.
      EXPECT_EQ(*checked, c.value);
    } else {
      EXPECT_EQ(checked.error(), c.refusal) << c.value;
    }
  }
}

// A command-line word may be up to 128 KiB long; checking one must not
// take stack in proportion to its length (words of 50 000 characters
// overflowed it).
TEST(ValueChecks, LongCommandLineWordsAreCheckedWithoutCrashing) {
  // 65536 characters, which is above the 50 000 named above. The prefix takes 8 of them, so the id
  // built next has exactly this length.
  constexpr std::size_t kLongestWord = 64 * 1024;
  const std::string id = "cluster-" + std::string(kLongestWord - 8, 'a');
  auto cluster_id = check_cluster_id(id);
  ASSERT_TRUE(cluster_id);
  EXPECT_EQ(*cluster_id, id);
  // The one wrong character comes last, so the verdict hangs on the very end of the long word.
  auto bad_cluster_id = check_cluster_id(id + "_");
  ASSERT_FALSE(bad_cluster_id.has_value());
  EXPECT_EQ(bad_cluster_id.error(), "Should be a valid cluster id");

  // The final dash breaks the pattern, so the bare message is expected: neither the all-digits
  // reason nor the 64 KiB word itself may appear in it.
  auto bad_address = check_hsm_address(std::string(kLongestWord, '1') + "-");
  ASSERT_FALSE(bad_address.has_value());
  EXPECT_EQ(bad_address.error(), "Should be a valid HSM address");
}

TEST(ValueChecks, PatternThatDoesNotCompileIsAnInternalError) {
  // The outer bracket is never closed, so the pattern cannot compile. The caller's own message
  // would blame the value, so the error must carry the internal prefix instead; the words after
  // the prefix are left open.
  auto checked = regex_validator("^[[:alnum:]+$", "abc", "message");
  ASSERT_FALSE(checked);
  EXPECT_TRUE(checked.error().starts_with("UX000: ")) << checked.error();
}

TEST(ValueChecks, Timeout) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // An empty seconds field marks a refusal. Zero has a message of its own however it is written,
  // even as 000 or +0. One leading plus and leading zeros are allowed, but blanks, units and a
  // second sign are not. The largest 64-bit value, 18446744073709551615, is accepted, and the
  // number one above it must be refused rather than wrap round to 0.
  const struct {
    std::string_view text;
    std::optional<std::uint64_t> seconds;
    std::string_view message;
  } cases[] = {
      {"30", 30, ""},
      {"+30", 30, ""},
      {"00030", 30, ""},
      {"18446744073709551615", kMax, ""},
      {"0", {}, "Timeout cannot be 0 seconds"},
      {"000", {}, "Timeout cannot be 0 seconds"},
      {"+0", {}, "Timeout cannot be 0 seconds"},
      {"", {}, "Invalid timeout value"},
      {"+", {}, "Invalid timeout value"},
      {" 30", {}, "Invalid timeout value"},
      {"30s", {}, "Invalid timeout value"},
      {"-30", {}, "Invalid timeout value"},
      {"++30", {}, "Invalid timeout value"},
      {"18446744073709551616", {}, "Invalid timeout value"},
  };
  for (const auto& c : cases) {
    auto checked = check_timeout(c.text);
    if (c.seconds) {
      ASSERT_TRUE(checked) << c.text;
      EXPECT_EQ(*checked, *c.seconds);
    } else {
      ASSERT_FALSE(checked) << c.text;
      EXPECT_EQ(checked.error(), c.message) << c.text;
    }
  }
}

TEST(SplitAndGetValues, ExactlyOneSeparatorNothingTrimmed) {
  using Pair = std::pair<std::string_view, std::string_view>;
  // Text without a separator, the empty text included, lacks a value, while a lone separator is a
  // valid pair of two empty halves. Blanks stay part of the key and the value, so callers that
  // compare keys see them.
  const struct {
    std::string_view text;
    std::optional<Pair> pair;
    std::string_view message;
  } cases[] = {
      {"a=b", Pair{"a", "b"}, ""},
      {" a = b ", Pair{" a ", " b "}, ""},
      {"=", Pair{"", ""}, ""},
      {"a", {}, "Expected value not found"},
      {"", {}, "Expected value not found"},
      {"a=b=c", {}, "Extra key/value pair(s) were found."},
  };
  for (const auto& c : cases) {
    auto split = split_and_get_values(c.text, '=');
    if (c.pair) {
      ASSERT_TRUE(split) << c.text;
      EXPECT_EQ(*split, *c.pair);
    } else {
      ASSERT_FALSE(split) << c.text;
      EXPECT_EQ(split.error(), c.message);
    }
  }
}

// Builds what a reader gets without running the parser. The id has no leading dashes, and an empty
// list of values means that the option was present with nothing after it.
ParseResult given(std::string id, std::vector<std::string> values) {
  ParseResult parsed;
  parsed.insert(std::move(id), std::move(values));
  return parsed;
}

TEST(ProxyMapping, EntriesInEitherOrder) {
  using config::ProxyEntry;
  // Both names must be there, spelled exactly and without blanks, but either may come first and
  // either may be empty. A third pair and a second equals sign inside a pair give the same
  // message. Naming hsm-hostname twice leaves proxy-hostname missing, and that message quotes the
  // whole value, leading blank included.
  const struct {
    std::string_view value;
    std::optional<ProxyEntry> entry;
    std::string_view message;
  } cases[] = {
      {"hsm-hostname=10.0.0.1,proxy-hostname=proxy.example:3000", ProxyEntry{"10.0.0.1", "proxy.example:3000"}, ""},
      {"proxy-hostname=proxy.example:3000,hsm-hostname=10.0.0.1", ProxyEntry{"10.0.0.1", "proxy.example:3000"}, ""},
      {"hsm-hostname=,proxy-hostname=", ProxyEntry{"", ""}, ""},
      {"hsm-hostname=10.0.0.1", {}, "Expected value not found"},
      {"hsm-hostname=a,proxy-hostname=b,x=y", {}, "Extra key/value pair(s) were found."},
      {"hsm-hostname=a=b,proxy-hostname=c", {}, "Extra key/value pair(s) were found."},
      {"hsm-hostname=a,hsm-hostname=b",
       {},
       "Expected hsm-hostname or proxy-hostname value missing in: hsm-hostname=a,hsm-hostname=b"},
      {"HSM-hostname=a,proxy-hostname=b",
       {},
       "Expected hsm-hostname or proxy-hostname value missing in: HSM-hostname=a,proxy-hostname=b"},
      {" hsm-hostname=a,proxy-hostname=b",
       {},
       "Expected hsm-hostname or proxy-hostname value missing in:  hsm-hostname=a,proxy-hostname=b"},
  };
  for (const auto& c : cases) {
    auto read = get_hsm_to_proxy_hostnames_mapping_config(given("proxies", {std::string(c.value)}));
    if (c.entry) {
      ASSERT_TRUE(read) << c.value;
      EXPECT_EQ(*read, std::vector<ProxyEntry>{*c.entry});
    } else {
      ASSERT_FALSE(read) << c.value;
      EXPECT_EQ(read.error().detail(), std::string(c.message));
      // detail() is the reason alone, and to_string() puts the fixed sentence before it, so a
      // change to either text shows up here separately.
      EXPECT_EQ(read.error().to_string(), "Unable to parse command line argument. " + std::string(c.message));
    }
  }
}

TEST(ProxyMapping, FirstBadValueEndsTheReading) {
  // The first value is good, yet the result is an error and not a list holding that one entry.
  auto read = get_hsm_to_proxy_hostnames_mapping_config(
      given("proxies", {"hsm-hostname=a,proxy-hostname=b", "hsm-hostname=c", "x"}));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().detail(), "Expected value not found");
}

TEST(ProxyMapping, KeepsCommandLineOrder) {
  // The list follows the order of the values, not of the names, so b stays before a. The second
  // value has its two parts swapped and still fills the same fields.
  auto read = get_hsm_to_proxy_hostnames_mapping_config(
      given("proxies", {"hsm-hostname=b,proxy-hostname=1", "proxy-hostname=2,hsm-hostname=a"}));
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, (std::vector<config::ProxyEntry>{{"b", "1"}, {"a", "2"}}));
}

TEST(AesKeyWrapMapping, MechanismAndPaddingFromFixedNames) {
  using Mapping = std::map<std::string, std::string>;
  // When a mechanism is named twice the later value wins: NO_PADDING followed by ZERO_PADDING
  // leaves ZERO_PADDING. Upper and lower case count in the padding names, and one bad value spoils
  // the good ones before it. The failure texts below use values.front(), so a row needs at least
  // one value.
  const struct {
    std::vector<std::string> values;
    std::optional<Mapping> mapping;
    std::string_view message;
  } cases[] = {
      {{"CKM_AES_KEY_WRAP=NO_PADDING"}, Mapping{{"CKM_AES_KEY_WRAP", "NO_PADDING"}}, ""},
      {{"CKM_AES_KEY_WRAP=NO_PADDING", "CKM_AES_KEY_WRAP_PAD=PKCS5_PADDING"},
       Mapping{{"CKM_AES_KEY_WRAP", "NO_PADDING"}, {"CKM_AES_KEY_WRAP_PAD", "PKCS5_PADDING"}},
       ""},
      {{"CKM_AES_KEY_WRAP=NO_PADDING", "CKM_AES_KEY_WRAP=ZERO_PADDING"},
       Mapping{{"CKM_AES_KEY_WRAP", "ZERO_PADDING"}},
       ""},
      {{"CKM_AES_KEY_WRAP=no_padding"},
       {},
       "Expected padding type key or value not found in: CKM_AES_KEY_WRAP=no_padding"},
      {{"CKM_DES=NO_PADDING"}, {}, "Expected padding type key or value not found in: CKM_DES=NO_PADDING"},
      {{"CKM_AES_KEY_WRAP"}, {}, "Expected value not found"},
      {{"CKM_AES_KEY_WRAP=NO_PADDING", "CKM_AES_KEY_WRAP=A=B"}, {}, "Extra key/value pair(s) were found."},
  };
  for (const auto& c : cases) {
    auto read = get_pkcs_aes_key_wrap_mapping_option(given("aes-key-wrap-mapping", c.values));
    if (c.mapping) {
      ASSERT_TRUE(read) << c.values.front();
      EXPECT_EQ(*read, *c.mapping);
    } else {
      ASSERT_FALSE(read) << c.values.front();
      EXPECT_EQ(read.error().detail(), std::string(c.message));
    }
  }
}

TEST(Readers, AbsentOptionsReadAsNothing) {
  // An option that was not given is a success holding nothing, not an error. The path is the
  // exception: it falls back to the default passed in.
  const ParseResult none;
  EXPECT_EQ(get_address(none), std::nullopt);
  EXPECT_EQ(get_proxy_type_config(none), std::nullopt);
  EXPECT_EQ(get_hsm_to_proxy_hostnames_mapping_config(none), std::nullopt);
  EXPECT_EQ(get_client_execution_timeout_in_seconds(none), std::nullopt);
  EXPECT_EQ(get_pkcs_aes_key_wrap_mapping_option(none), std::nullopt);
  EXPECT_EQ(try_argument_parsing_or_exit(none, "hsm-ca-cert").value(), std::nullopt);
  EXPECT_EQ(get_config_file_path(none, "/opt/quillon/etc/quillon-dyn.cfg"), "/opt/quillon/etc/quillon-dyn.cfg");
}

TEST(Readers, PresentWithoutValue) {
  // Present without a value is an error, unlike absent. It carries no detail, so it equals a
  // default-made error and its text is the fixed sentence with no blank after it. For the path,
  // the default /d must not step in.
  auto no_address = get_address(given("address", {}));
  ASSERT_FALSE(no_address.has_value());
  EXPECT_EQ(no_address.error(), CommandLineArgsParsingError());
  auto no_path = get_config_file_path(given("path", {}), "/d");
  ASSERT_FALSE(no_path.has_value());
  EXPECT_EQ(no_path.error().to_string(), "Unable to parse command line argument.");
  EXPECT_FALSE(try_argument_parsing_or_exit(given("log-file", {}), "log-file"));
}

TEST(Readers, PathGivenIsTakenUnchanged) {
  EXPECT_EQ(get_config_file_path(given("path", {"relative/x.cfg"}), "/d"), "relative/x.cfg");
}

TEST(Readers, ExactLowerCaseNames) {
  // Names are matched whole and in lower case. Trace with a capital is refused, and so is a number
  // in place of a level name.
  EXPECT_EQ(log_level_from_str("trace"), config::LogLevel::Trace);
  EXPECT_EQ(log_level_from_str("Trace"), std::nullopt);
  EXPECT_EQ(log_level_from_str("5"), std::nullopt);
  EXPECT_EQ(log_type_from_str("file"), LogType::File);
  EXPECT_EQ(log_type_from_str("terminal"), std::nullopt);
  EXPECT_EQ(log_rotation_from_str("hourly"), config::LogInterval::Hourly);
  EXPECT_EQ(log_rotation_from_str("weekly"), std::nullopt);
}

// A file option given a directory is written, with a warning: the engine
// reads a file there.
TEST(FileWarnings, AFileOptionGivenADirectoryIsWarnedOf) {
  quillon::testing::TempDir dir;
  const std::string directory = dir.path().string();
  EXPECT_EQ(missing_file_warning("hsm-ca-cert", directory),
            "WARNING: " + directory +
                " (--hsm-ca-cert) is a directory, not a file; it is written all the same, and the engine cannot read "
                "it as the file it needs.");
  const std::string file = (dir.path() / "ca.pem").string();
  // The stream is a temporary, so it is closed and the file is on disk before the next line looks
  // for it.
  std::ofstream(file) << "x";
  EXPECT_EQ(missing_file_warning("hsm-ca-cert", file), std::nullopt);
}

// The engine makes a log file's missing directories; only a directory it
// cannot make is warned of.
TEST(FileWarnings, ALogFileWhoseDirectoryCannotBeMadeIsWarnedOf) {
  quillon::testing::TempDir dir;
  // A plain file in the place of a directory makes the failure certain, since no directory can be
  // created below a file, whatever rights the user running the test has.
  const std::string plain = (dir.path() / "plain").string();
  std::ofstream(plain) << "x";
  const auto warning = [](const std::string& path, const std::string& reason) {
    return "WARNING: the directory of the log file " + path + " (--log-file) does not exist and cannot be made (" +
           reason +
           "); it is written all the same, and the engine cannot open its log file until the directory is there.";
  };
  const std::string base = dir.path().string();
  // Missing directories that can be made, such as new/deeper, give no warning, and neither does a
  // relative path. In the last row the reason names the plain file that blocks the way, not the
  // logs directory below it.
  const struct {
    std::string path;
    std::optional<std::string> warned;
  } cases[] = {
      {base + "/q.log", std::nullopt},
      {base + "/new/deeper/q.log", std::nullopt},
      {"relative/q.log", std::nullopt},
      {plain + "/q.log", warning(plain + "/q.log", plain + " is not a directory")},
      {plain + "/logs/q.log", warning(plain + "/logs/q.log", plain + " is not a directory")},
  };
  for (const auto& c : cases) EXPECT_EQ(log_file_directory_warning(c.path), c.warned) << c.path;
}

}  // namespace
}  // namespace quillon::configure
