/*
 * Feeds argument lists to parse_command_line with string streams in place of the terminal, and
 * checks the parsed values, the exit status and the text on each stream. The cases go through the
 * parse helper, which returns all three results together, and the tool name passed in decides
 * which options and subcommands are expected to exist. Tables of rows carry most cases: one
 * crosses argument lists with tool names, others pair arguments with messages or help text. The
 * help tests cut the printed help apart with position and help_entry, so they depend on its layout
 * as well as its wording. Nothing is shared between tests but the constant list of tool names.
 */
#include "configure/command_line.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace quillon::configure {
namespace {

// What one run leaves behind. The error side of parsed is the exit status, and it is also used
// when help was asked for, so a missing value does not by itself mean failure: 0 comes with help
// on out, 2 with a message on err.
struct Outcome {
  std::expected<ParsedCommandLine, int> parsed;
  std::string out;
  std::string err;
};

// Both streams are local to the call, so no text carries over from one case to the next. They are
// read after parse_command_line has returned, when everything it wrote is in them.
Outcome parse(std::string_view tool, std::vector<std::string> args) {
  std::ostringstream out;
  std::ostringstream err;
  auto parsed = parse_command_line(tool, args, out, err);
  return {std::move(parsed), out.str(), err.str()};
}

// Tool kinds as bits, so that a row says which kinds accept it.
enum Kind : unsigned { kDyn = 1, kPkcs11 = 2, kCli = 4, kJce = 8, kKsp = 16, kAll = 31 };

// The last four names pin how a tool name selects its kind. A prefix before configure-pkcs11 still
// gives kPkcs11, while a suffix, capitals or an unrelated name all give kDyn, the fallback. A new
// kind needs a row here, or the tests that loop over this list will not cover it.
const std::pair<std::string_view, Kind> kTools[] = {
    {"configure-dyn", kDyn},        {"configure-pkcs11", kPkcs11}, {"configure-cli", kCli},
    {"configure-jce", kJce},        {"configure-ksp", kKsp},       {"x-configure-pkcs11", kPkcs11},
    {"configure-pkcs11-old", kDyn}, {"CONFIGURE-PKCS11", kDyn},    {"tool", kDyn},
};

// Crosses every row with every tool name, so a row states both who takes the arguments and, by the
// bits left out, who refuses them. A new option belongs here once in a valid form and once for
// each way it can be refused.
TEST(CommandLine, WhichToolKindsAcceptWhat) {
  const struct {
    std::vector<std::string> args;
    // An OR of Kind bits. kPkcs11 | kCli is 2 | 4 = 6, so the row must parse for those two kinds
    // and fail for the other three; 0 means that every tool refuses it.
    unsigned accepted_by;
  } rows[] = {
      {{"-a", "10.0.0.1", "10.0.0.2"}, kAll},
      {{"--log-level", "debug"}, kAll},
      {{"--use-static-object-handle"}, kAll},
      {{"--cluster-id", "cluster-abc123"}, kAll},
      {{"--region", "r", "--endpoint", "e", "-a", "10.0.0.1"}, kAll},
      {{"--server-client-cert-file", "c", "--server-client-key-file", "k"}, kAll},
      {{"--proxy-type", "loose", "--proxies", "hsm-hostname=a,proxy-hostname=b", "hsm-hostname=c,proxy-hostname=d"},
       kAll},
      {{"--client-execution-timeout-in-seconds", "+30"}, kAll},
      // -a is required unless an option that changes the file is given
      {{"--endpoint", "e"}, 0},
      {{"--region", "r"}, 0},
      {{"-p", "f"}, 0},
      // repeated options, exclusions and requirements
      {{"-a", "10.0.0.1", "-a", "10.0.0.2"}, 0},
      {{"--log-level", "debug", "--log-level", "info"}, 0},
      {{"--enable-3des-key-reuse", "--enable-3des-key-reuse"}, 0},
      {{"--enable-3des-key-reuse", "--disable-3des-key-reuse"}, 0},
      {{"-a", "10.0.0.1", "--cluster-id", "cluster-abc"}, 0},
      {{"--server-client-cert-file", "c"}, 0},
      {{"--server-client-key-file", "k"}, 0},
      {{"--client-cert-hsm-tls-file", "c"}, 0},
      {{"--client-key-hsm-tls-file", "k"}, 0},
      {{"--proxy-type", "strict"}, 0},
      {{"--proxies", "hsm-hostname=a,proxy-hostname=b"}, 0},
      // values
      {{"--log-level", "DEBUG"}, 0},
      {{"--log-type", "terminal"}, 0},
      {{"--default-retry-mode", "Standard"}, 0},
      {{"--cluster-id", "cluster_abc"}, 0},
      {{"-a", "hsm-1"}, 0},
      {{"--client-execution-timeout-in-seconds", "0"}, 0},
      {{"-p", "--log-level", "debug"}, 0},
      {{"--log-level"}, 0},
      {{"--enable-3des-key-reuse=false"}, 0},
      {{"-p", "f", "--frobnicate"}, 0},
      {{"-p", "\xff", "--log-level", "debug"}, 0},
      // per tool kind
      {{"--enable-certificate-storage"}, kPkcs11},
      {{"--disable-ecdh-digest-kdf"}, kPkcs11},
      {{"--aes-key-wrap-mapping", "CKM_AES_KEY_WRAP=NO_PADDING"}, kPkcs11},
      {{"--aes-key-wrap-mapping", "CKM_AES_KEY_WRAP=NO_PADDING", "CKM_AES_KEY_WRAP_PAD=NO_PADDING"}, kPkcs11},
      {{"--aes-key-wrap-mapping", "A=B,C=D,E=F"}, 0},
      {{"--enable-clear-key-extraction-in-software"}, kJce},
      {{"--disable-sdk3-compatibility-mode"}, kKsp},
      // subcommands
      {{"add-cluster", "--cluster-id", "cluster-abc", "-p", "f"}, kPkcs11 | kCli},
      {{"add-cluster", "-a", "10.0.0.1", "--hsm-ca-cert", "ca.pem", "--server-client-cert-file", "c",
        "--server-client-key-file", "k", "--proxy-type", "strict", "--proxies", "hsm-hostname=a,proxy-hostname=b"},
       kPkcs11 | kCli},
      {{"add-cluster", "-p", "f"}, 0},
      {{"add-cluster", "--region", "r", "-a", "10.0.0.1"}, 0},
      {{"add-cluster", "-a", "10.0.0.1", "--cluster-id", "cluster-abc"}, 0},
      {{"add-cluster", "-a", "10.0.0.1", "--log-level", "debug"}, 0},
      {{"--log-level", "debug", "add-cluster", "-a", "10.0.0.1"}, 0},
      {{"remove-cluster", "-p", "f"}, kPkcs11 | kCli},
      {{"remove-cluster", "--cluster-id", "cluster-abc", "-a", "10.0.0.1"}, 0},
      {{"remove-cluster", "-p", "f", "add-cluster"}, 0},
  };
  for (const auto& [tool, kind] : kTools) {
    for (const auto& row : rows) {
      // For accepted_by 6, configure-cli gives 6 & 4 = 4, accepted, and configure-jce gives 6 & 8
      // = 0, refused.
      const bool accepted = (row.accepted_by & kind) != 0;
      auto outcome = parse(tool, row.args);
      // The arguments joined for failure messages, since the loops would otherwise not show which
      // row failed.
      std::string line;
      for (const auto& arg : row.args) line += arg + " ";
      // This has to be an ASSERT: the checks below call error(), which is undefined when parsed
      // holds a value. The first mismatch therefore ends the whole test, and later rows are not
      // tried.
      ASSERT_EQ(outcome.parsed.has_value(), accepted) << tool << " " << line << outcome.err;
      // No row asks for help, so each refusal must be a usage error: status 2, a message on
      // standard error and nothing on standard output.
      if (!accepted) {
        EXPECT_EQ(outcome.parsed.error(), 2) << tool << " " << line;
        EXPECT_FALSE(outcome.err.empty()) << tool << " " << line;
        EXPECT_TRUE(outcome.out.empty()) << tool << " " << line;
      }
    }
  }
}

// Values are looked up by an id without dashes, which can differ from what was typed: -a is stored
// as address and -p as path.
TEST(CommandLine, ValuesByIdInOrder) {
  auto outcome = parse("configure-pkcs11", {"-a", "10.0.0.2", "10.0.0.1", "--aes-key-wrap-mapping",
                                            "CKM_AES_KEY_WRAP=NO_PADDING,CKM_AES_KEY_WRAP_PAD=ZERO_PADDING",
                                            "--use-static-object-handle", "-p", "f"});
  // Stops here on failure, because the lines below reach through parsed, which is only allowed
  // when it holds a value.
  ASSERT_TRUE(outcome.parsed) << outcome.err;
  // A reference into outcome, valid as long as outcome lives.
  const auto& values = outcome.parsed->values;
  EXPECT_EQ(outcome.parsed->subcommand, std::nullopt);
  // The addresses are given with .2 before .1, so a parser that sorted them would fail here.
  EXPECT_EQ(*values.values("address"), (std::vector<std::string>{"10.0.0.2", "10.0.0.1"}));
  // One argument with a comma becomes two values. The first table covers the limit: two mappings
  // are accepted, whether split by a comma or given as two arguments, and A=B,C=D,E=F with three
  // is refused.
  EXPECT_EQ(*values.values("aes-key-wrap-mapping"),
            (std::vector<std::string>{"CKM_AES_KEY_WRAP=NO_PADDING", "CKM_AES_KEY_WRAP_PAD=ZERO_PADDING"}));
  // A flag has no value to compare, so its presence is what counts. Its opposite, checked below,
  // must stay absent and not appear as a false entry.
  EXPECT_TRUE(values.contains("use-static-object-handle"));
  EXPECT_EQ(*values.values("path"), std::vector<std::string>{"f"});
  EXPECT_FALSE(values.contains("not-use-static-object-handle"));
}

// With a subcommand, the values handed back are those typed after it, under the same kind of id as
// root options.
TEST(CommandLine, SubcommandValuesAreItsOwn) {
  auto outcome = parse("configure-cli", {"remove-cluster", "--cluster-id", "cluster-abc", "-p", "f"});
  ASSERT_TRUE(outcome.parsed) << outcome.err;
  // Comparing the optional with a string is fine even when it is empty: the two are then unequal
  // and the check fails without reading a missing value.
  EXPECT_EQ(outcome.parsed->subcommand, "remove-cluster");
  EXPECT_EQ(*outcome.parsed->values.values("cluster-id"), std::vector<std::string>{"cluster-abc"});
}

TEST(CommandLine, CheckMessagesReachTheUser) {
  const struct {
    std::vector<std::string> args;
    std::string_view message;
  } rows[] = {
      {{"--cluster-id", "cluster-"}, "Should be a valid cluster id"},
      {{"-a", "10.0.0.1", "hsm_2"}, "Should be a valid HSM address"},
      {{"--client-execution-timeout-in-seconds", "30s"}, "Invalid timeout value"},
      {{"--client-execution-timeout-in-seconds", "+00"}, "Timeout cannot be 0 seconds"},
  };
  // Each row trips a different check: nothing after the hyphen of the cluster id, a bad second
  // address after a good first one, trailing text after a number, and a signed zero. The sign
  // itself is allowed, as +30 is accepted in the first table.
  for (const auto& row : rows) {
    auto outcome = parse("configure-dyn", row.args);
    ASSERT_FALSE(outcome.parsed);
    // Looks for the message as part of the text, so whatever the parser prints around it may
    // change freely.
    EXPECT_NE(outcome.err.find(row.message), std::string::npos) << outcome.err;
  }
}

// The help text here is the answer to a usage error, so it comes with status 2 on standard error.
// Asking with --help gives the help with status 0 on standard output instead.
TEST(CommandLine, EmptyCommandLineShowsHelpOnStandardError) {
  for (const auto& [tool, kind] : kTools) {
    auto outcome = parse(tool, {});
    ASSERT_FALSE(outcome.parsed);
    EXPECT_EQ(outcome.parsed.error(), 2);
    EXPECT_TRUE(outcome.out.empty());
    EXPECT_NE(outcome.err.find("Populates the Quillon Client config file with HSM IP address"), std::string::npos);
  }
  // A subcommand with nothing after it is treated like an empty command line, but shows its own
  // description and not the tool's. These two names stand for the two kinds that have subcommands.
  for (std::string_view tool : {"configure-pkcs11", "configure-cli"}) {
    auto add = parse(tool, {"add-cluster"});
    ASSERT_FALSE(add.parsed);
    EXPECT_EQ(add.parsed.error(), 2);
    EXPECT_NE(add.err.find("Adds a new cluster to the configuration"), std::string::npos) << add.err;
    auto remove = parse(tool, {"remove-cluster"});
    ASSERT_FALSE(remove.parsed);
    EXPECT_NE(remove.err.find("Removes all cluster entries with the given cluster id from the configuration"),
              std::string::npos);
  }
}

// Help ends the run without a parsed command line, so a caller must use error() as the exit status
// and not take the missing value for a failure.
TEST(CommandLine, HelpGoesToStandardOutputAndEndsWithZero) {
  auto root = parse("configure-dyn", {"--help"});
  ASSERT_FALSE(root.parsed);
  EXPECT_EQ(root.parsed.error(), 0);
  EXPECT_TRUE(root.err.empty());
  EXPECT_NE(root.out.find("Usage: configure-dyn"), std::string::npos);

  // The text looked for belongs to an option of add-cluster, which shows that -h after a
  // subcommand gives that subcommand's help.
  auto sub = parse("configure-pkcs11", {"add-cluster", "-h"});
  ASSERT_FALSE(sub.parsed);
  EXPECT_EQ(sub.parsed.error(), 0);
  EXPECT_NE(sub.out.find("The id of the cluster containing the HSM instance(s)"), std::string::npos);
}

// Where subcommands exist, `help` is one too: the tool's help, or the help of
// the subcommand it names, on standard output.
TEST(CommandLine, TheHelpSubcommandShowsTheHelpAskedFor) {
  const struct {
    std::string_view tool;
    std::vector<std::string> args;
    int status;
    std::string_view shown;  // in standard output after success, else in standard error
  } rows[] = {
      {"configure-pkcs11", {"help"}, 0, "Populates the Quillon Client config file with HSM IP address"},
      {"configure-cli", {"help"}, 0, "Usage: configure-cli"},
      {"configure-cli", {"help", "add-cluster"}, 0, "Adds a new cluster to the configuration"},
      {"x-configure-pkcs11", {"help", "remove-cluster"}, 0, "The id of the cluster to remove from the configuration"},
      {"configure-pkcs11", {"help", "help"}, 0, "Usage: configure-pkcs11 help"},
      {"configure-pkcs11", {"help", "--help"}, 0, "Usage: configure-pkcs11 help"},
      {"configure-pkcs11", {"help", "list-clusters"}, 2, "No such subcommand: list-clusters"},
      {"configure-cli", {"help", "add-cluster", "remove-cluster"}, 2, "at most one subcommand"},
      // After a root option no word names a subcommand.
      {"configure-pkcs11", {"-p", "f", "help"}, 2, "help"},
      {"configure-pkcs11", {"--log-level", "debug", "help"}, 2, "help"},
      // Tools without subcommands have no help subcommand either.
      {"configure-dyn", {"help"}, 2, "The following argument was not expected: help"},
      {"configure-jce", {"help"}, 2, "The following argument was not expected: help"},
      {"configure-ksp", {"help", "add-cluster"}, 2, "The following arguments were not expected"},
  };
  for (const auto& row : rows) {
    std::string line(row.tool);
    for (const auto& arg : row.args) line += " " + arg;
    auto outcome = parse(row.tool, row.args);
    ASSERT_FALSE(outcome.parsed) << line;
    // An EXPECT, so that after a wrong status the texts below are still compared and reported.
    EXPECT_EQ(outcome.parsed.error(), row.status) << line << outcome.err;
    // The streams are picked by the status the row expects, not the one returned. For help
    // list-clusters the row says 2, so the message must be in err and out must be empty.
    const std::string& shown = row.status == 0 ? outcome.out : outcome.err;
    const std::string& quiet = row.status == 0 ? outcome.err : outcome.out;
    EXPECT_NE(shown.find(row.shown), std::string::npos) << line << ":\n" << shown;
    EXPECT_TRUE(quiet.empty()) << line << ":\n" << quiet;
  }
}

// Returns where text first occurs. The check inside matters to callers that compare two positions:
// npos is the largest value, so a missing right-hand text would still satisfy EXPECT_LT. It is an
// EXPECT because ASSERT cannot be used in a function that returns a value.
std::size_t position(const std::string& help, std::string_view text) {
  auto at = help.find(text);
  EXPECT_NE(at, std::string::npos) << text << " not in\n" << help;
  return at;
}

// Order is checked on neighbouring pairs, so an option can be added between them without touching
// the test. The order is not alphabetical: configure-ksp lists its enable flag first,
// configure-pkcs11 its disable flag.
TEST(CommandLine, HelpListsShownOptionsInDeclarationOrder) {
  auto ksp = parse("configure-ksp", {"--help"}).out;
  EXPECT_LT(position(ksp, "--client-key-hsm-tls-file CLIENT KEY HSM TLS FILE"),
            position(ksp, "--enable-sdk3-compatibility-mode"));
  EXPECT_LT(position(ksp, "--enable-sdk3-compatibility-mode"), position(ksp, "--disable-sdk3-compatibility-mode"));

  auto pkcs11 = parse("configure-pkcs11", {"--help"}).out;
  EXPECT_LT(position(pkcs11, "--disable-certificate-storage"), position(pkcs11, "--enable-certificate-storage"));
  EXPECT_LT(position(pkcs11, "--enable-certificate-storage"), position(pkcs11, "-a HSM TEVO IP"));
  EXPECT_LT(position(pkcs11, "-a HSM TEVO IP"), position(pkcs11, "--cluster-id CLUSTER ID"));
  EXPECT_LT(position(pkcs11, "--log-rotation LOG ROTATION"), position(pkcs11, "--default-retry-mode RETRY MODE"));

  // Hidden options and subcommands are accepted but not listed.
  for (std::string_view hidden :
       {"--use-static-object-handle", "--proxies", "--aes-key-wrap-mapping", "add-cluster", "Hidden"}) {
    EXPECT_EQ(pkcs11.find(hidden), std::string::npos) << hidden;
  }
  // Searched without dashes or a verb, so that no flag with this name shows up, whether it enables
  // or disables.
  auto jce = parse("configure-jce", {"--help"}).out;
  EXPECT_EQ(jce.find("clear-key-extraction"), std::string::npos);

  auto add = parse("configure-cli", {"add-cluster", "--help"}).out;
  EXPECT_LT(position(add, "--cluster-id CLUSTER ID"), position(add, "--region REGION"));
  // The space after -a keeps longer words that contain the same two characters from matching.
  EXPECT_EQ(add.find("-a "), std::string::npos);
}

// The entry of help that lists `option` (its line, and the line of its text
// where the name is long), or an empty text.
std::string help_entry(const std::string& help, std::string_view option) {
  std::istringstream lines(help);
  std::string entry;
  for (std::string line; std::getline(lines, line);) {
    const auto start = line.find_first_not_of(' ');
    // A blank line has no first character, and substr with npos would throw, so it becomes an
    // empty text. The view points into line and is good until the next getline.
    const std::string_view listed = start == std::string::npos ? "" : std::string_view(line).substr(start);
    // Once the entry has begun, a blank line or one that starts with a hyphen ends it. Wrapped
    // help text whose next line began with a hyphen would therefore be cut short.
    if (!entry.empty()) {
      if (listed.empty() || listed.starts_with('-')) break;
      // The break and the indentation are kept, so a phrase that wraps over two lines of help is
      // not found by a plain search in the entry.
      entry += "\n" + line;
    } else if (listed.starts_with(option) && (listed.size() == option.size() || listed[option.size()] == ' ')) {
      // Reached when the whole name matches, meaning the line ends after it or a space follows.
      // For -a, the line "-a HSM TEVO IP" has a space at index 2 and matches; an option that
      // merely starts with the same letters does not.
      entry = line;
    }
  }
  return entry;
}

// Every option the README tells users of, listed by the help of each command
// that takes it, and the certificate options saying which of the two client
// certificates they set: the links' own, or the end-to-end channel's.
TEST(CommandLine, HelpListsTheOptionsTheReadmeNames) {
  const struct {
    std::string_view option;
    std::string_view purpose;  // in the option's line of help
  } rows[] = {
      {"-a", "address of the HSM"},
      {"-p", "config file"},
      {"--cluster-id", "cluster"},
      {"--region", "region"},
      {"--endpoint", "Endpoint"},
      {"--hsm-ca-cert", "CA certificate"},
      {"--server-client-cert-file", "TLS links to the HSMs present"},
      {"--server-client-key-file", "--server-client-cert-file"},
      {"--client-cert-hsm-tls-file", "end-to-end channel"},
      {"--client-key-hsm-tls-file", "--client-cert-hsm-tls-file"},
  };
  // One name for each kind, since the help depends on the kind and the other names in kTools would
  // repeat it.
  for (std::string_view tool :
       {"configure-dyn", "configure-pkcs11", "configure-cli", "configure-jce", "configure-ksp"}) {
    const std::string help = parse(tool, {"--help"}).out;
    for (const auto& row : rows) {
      const std::string line = help_entry(help, row.option);
      // An entry that is not found comes back empty, so this tells a missing option apart from one
      // with the wrong text.
      ASSERT_FALSE(line.empty()) << tool << ": " << row.option << " not in\n" << help;
      EXPECT_NE(line.find(row.purpose), std::string::npos) << tool << ": " << line;
    }
  }
  // add-cluster takes all of them but -a, which it hides as --cluster-id
  // is its way to name the HSMs.
  const std::string add = parse("configure-cli", {"add-cluster", "--help"}).out;
  for (const auto& row : rows) {
    if (row.option == "-a") continue;
    const std::string line = help_entry(add, row.option);
    ASSERT_FALSE(line.empty()) << row.option << " not in\n" << add;
    EXPECT_NE(line.find(row.purpose), std::string::npos) << line;
  }
}

// The address check refuses a common host name (one with a hyphen) with a
// bare "Should be a valid HSM address": the help of -a says what an address
// may hold and what to give instead, and what it says is what the check does.
TEST(CommandLine, TheHelpOfAnAddressSaysWhatItMayHoldAndWhatToGiveForANameWithAHyphen) {
  for (std::string_view tool : {"configure-dyn", "configure-pkcs11"}) {
    // Adds the tool name to each failure below, whose own messages do not give it.
    SCOPED_TRACE(tool);
    const std::string entry = help_entry(parse(tool, {"--help"}).out, "-a");
    // Each phrase has to stand on one line of the help, as help_entry keeps line breaks.
    for (std::string_view said : {"an IPv4 address, an IPv6 address or a host name of letters, digits and dots",
                                  "A name with a hyphen or an underscore (hsm-1.example.com) is refused",
                                  "give the HSM's address instead, or a name of letters, digits and dots"}) {
      EXPECT_NE(entry.find(said), std::string::npos) << said << " not in\n" << entry;
    }
    // One example for each form the help promises: IPv4, IPv6 and a host name of letters, digits
    // and dots.
    for (std::string_view taken : {"10.0.1.10", "fd00::10", "hsm1.example.com"}) {
      EXPECT_TRUE(parse(tool, {"-a", std::string(taken)}).parsed) << taken;
    }
    // These differ from the accepted hsm1.example.com by a single character, so that character
    // must be the reason for the refusal.
    for (std::string_view refused : {"hsm-1.example.com", "hsm_1.example.com"}) {
      const auto outcome = parse(tool, {"-a", std::string(refused)});
      ASSERT_FALSE(outcome.parsed) << refused;
      EXPECT_EQ(outcome.parsed.error(), 2);
      EXPECT_NE(outcome.err.find("Should be a valid HSM address"), std::string::npos) << outcome.err;
    }
  }
}

}  // namespace
}  // namespace quillon::configure
