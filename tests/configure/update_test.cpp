/*
 * Runs update_config over in-memory configs and checks what it changes and what it refuses. A test
 * builds a config with block() or default_config(), fills in only the ConfigurationValues it cares
 * about, and usually goes through update_error, which turns the outcome into a string. The mode
 * decides the path: None edits existing blocks and the logging section, AddCluster fills or
 * appends a block, RemoveCluster drops blocks by id. The config is edited in place, so table tests
 * build a fresh one for each row and take any copy for comparison before the call.
 */
#include "configure/update.hpp"

#include "configure/config_file.hpp"

#include <gtest/gtest.h>

namespace quillon::configure {
namespace {

using config::FileLogDetails;
using config::LogInterval;
using config::LogLevel;
using config::TermLogDetails;

// In these tests the path matters only as text: it is quoted in the expected message about
// ambiguous arguments.
constexpr std::string_view kPath = "/etc/x/quillon.cfg";

// Passing {} as the id leaves cluster_id unset, a state that RemoveCluster can select on. The
// options stay unset too, so a test can tell whether an update created them.
config::QuillonCluster block(std::optional<std::string> id, std::string host) {
  config::QuillonCluster cluster;
  cluster.type = "qv1";
  cluster.cluster.hsm_ca_file = "/ca.pem";
  cluster.cluster.cluster_id = std::move(id);
  cluster.cluster.servers = {{std::move(host), 2223, true}};
  return cluster;
}

// The ids and hosts differ so that a test can tell the blocks apart, and the Error level differs
// from the level that the tests set, so a change shows.
config::QuillonConfig two_blocks() {
  config::QuillonConfig config;
  config.clusters = {block("cluster-a", "10.0.0.1"), block("cluster-b", "10.0.0.2")};
  config.logging = TermLogDetails{LogLevel::Error};
  return config;
}

// Success becomes the string "no error", so one comparison covers both outcomes and a failing test
// prints the unexpected message. The config is taken by reference because callers inspect it
// afterwards; the values are taken by copy, so a caller can apply the same set twice.
std::string update_error(config::QuillonConfig& config, ConfigurationValues values, Mode mode = Mode::None,
                         std::string_view tool = "configure-dyn") {
  auto updated = update_config(config, std::move(values), mode, tool, kPath);
  return updated ? std::string("no error") : updated.error().to_string();
}

// These values belong to a single cluster, so with two blocks or none there is no unique target
// and the update must be refused.
TEST(UpdateConfig, ClusterValuesNeedExactlyOneBlock) {
  const std::string ambiguous =
      "Cannot apply command to config at /etc/x/quillon.cfg. Arguments are ambiguous as there are multiple cluster "
      "blocks present.";
  auto with = [](auto set) {
    ConfigurationValues values;
    set(values);
    return values;
  };
  // Each entry sets exactly one field. If several were set together, one guarded field would hide
  // another that is not guarded.
  const ConfigurationValues cluster_values[] = {
      with([](auto& v) { v.hsm_addresses = std::vector<std::string>{"10.0.0.9"}; }),
      with([](auto& v) { v.hsm_ca_cert = "/ca2.pem"; }),
      with([](auto& v) { v.server_client_cert_file = "c"; }),
      with([](auto& v) { v.server_client_key_file = "k"; }),
      with([](auto& v) { v.client_cert_hsm_tls_file = "c"; }),
      with([](auto& v) { v.client_key_hsm_tls_file = "k"; }),
      with([](auto& v) { v.cluster_id = "cluster-c"; }),
  };
  for (const auto& values : cluster_values) {
    auto two = two_blocks();
    EXPECT_EQ(update_error(two, values), ambiguous);
    // No block at all gets the same refusal as two: the rule is exactly one, not at most one.
    config::QuillonConfig none;
    // A logging section is present so that the error for a missing one cannot take the place of
    // the error under test.
    none.logging = TermLogDetails{};
    EXPECT_EQ(update_error(none, values), ambiguous);
  }
}

// Values that are not tied to one cluster are written to all blocks, so two blocks are no obstacle
// here. Sections that a block lacks, such as its options, are created on the way.
TEST(UpdateConfig, OtherValuesGoToEveryBlock) {
  auto config = two_blocks();
  ConfigurationValues values;
  // Flags are addressed by position, so a change in their order would make this line switch on a
  // different option.
  values.cluster_flags[3] = true;  // validate_key_at_init
  values.client_execution_timeout_in_seconds = 45;
  values.default_retry_mode = config::RetryMode::Off;
  values.log_level = LogLevel::Debug;
  ASSERT_EQ(update_error(config, values), "no error");

  ASSERT_EQ(config.clusters.size(), 2u);
  for (const auto& cluster : config.clusters) {
    // block() leaves the options unset, so the update must have created them. The check is an
    // ASSERT because the next lines dereference them.
    ASSERT_TRUE(cluster.cluster.options);
    EXPECT_EQ(cluster.cluster.options->validate_key_at_init, true);
    EXPECT_EQ(cluster.cluster.options->client_execution_timeout_in_seconds, 45u);
    ASSERT_TRUE(cluster.cluster.retries && cluster.cluster.retries->default_details);
    EXPECT_EQ(cluster.cluster.retries->default_details->mode, config::RetryMode::Off);
  }
  // The second block keeps its own host: a value meant for all blocks must not copy one block over
  // another.
  EXPECT_EQ(config.clusters[1].cluster.servers[0].hostname, "10.0.0.2");
  // Without a log_type the terminal section is edited, not rebuilt, and only its level moves from
  // Error to Debug.
  EXPECT_EQ(config.logging, config::LogDetails(TermLogDetails{LogLevel::Debug}));
}

// With exactly one block, the seven values refused in the ambiguity test are accepted, here all at
// once.
TEST(UpdateConfig, ClusterSpecificValuesReplaceTheirKeys) {
  config::QuillonConfig config;
  config.clusters = {block("cluster-a", "10.0.0.1")};
  // No value below asks for this key. It shows that hsm_ca_cert goes to hsm_ca_file and leaves the
  // similarly named ca_cert_path alone.
  config.clusters[0].cluster.ca_cert_path = "/kept.pem";
  config.logging = TermLogDetails{};
  ConfigurationValues values;
  values.hsm_addresses = std::vector<std::string>{"10.0.0.3", "hsm.example"};
  values.hsm_ca_cert = "/new-ca.pem";
  values.server_client_cert_file = "/c.pem";
  values.server_client_key_file = "/k.pem";
  values.client_cert_hsm_tls_file = "/tc.pem";
  values.client_key_hsm_tls_file = "/tk.pem";
  values.cluster_id = "cluster-z";
  ASSERT_EQ(update_error(config, values), "no error");

  const auto& details = config.clusters[0].cluster;
  EXPECT_EQ(details.servers, (std::vector<config::HsmDetails>{{"10.0.0.3", 2223, true}, {"hsm.example", 2223, true}}));
  EXPECT_EQ(details.hsm_ca_file, "/new-ca.pem");
  EXPECT_EQ(details.client_cert_path, "/c.pem");
  EXPECT_EQ(details.client_key_path, "/k.pem");
  EXPECT_EQ(details.client_cert_hsm_tls_path, "/tc.pem");
  EXPECT_EQ(details.client_key_hsm_tls_path, "/tk.pem");
  EXPECT_EQ(details.cluster_id, "cluster-z");
  EXPECT_EQ(details.ca_cert_path, "/kept.pem");
  EXPECT_FALSE(details.options);  // nothing asked for options
}

// An empty type, level, file or rotation means that the value was not passed. A row without a type
// edits the section in `before`; a row with a type builds a new section.
struct LoggingRow {
  std::optional<config::LogDetails> before;
  std::optional<LogType> type;
  std::optional<LogLevel> level;
  std::optional<std::string> file;
  std::optional<LogInterval> rotation;
  std::string error;  // empty: succeeds with `after`
  std::optional<config::LogDetails> after;
};

TEST(UpdateConfig, Logging) {
  const FileLogDetails file_logging{"/var/log/q.log", LogLevel::Info, LogInterval::Daily};
  const std::string conflict_file = "Config has conflicting values log-type and log-file in the JSON.";
  const std::string conflict_rotation = "Config has conflicting values log-type and log-rotation in the JSON.";
  const std::string not_absolute = "Config Validation Error: The log-file parameter must be an absolute path";
  auto required = [](std::string name) { return "Configure tool requires parameters " + name + " to be passed in."; };

  // When editing, whatever is not passed is kept: Hourly alone on the file section leaves its path
  // and Info level as they were. When a type is given, nothing is carried over, so Term without a
  // level is refused even though the old terminal section had one. A file path or a rotation
  // conflicts with terminal logging in both cases.
  const LoggingRow rows[] = {
      // editing a terminal section
      {TermLogDetails{}, {}, LogLevel::Warn, {}, {}, "", TermLogDetails{LogLevel::Warn}},
      {TermLogDetails{}, {}, {}, "/var/log/x.log", {}, conflict_file, {}},
      {TermLogDetails{}, {}, LogLevel::Warn, {}, LogInterval::Hourly, conflict_rotation, {}},
      // editing a file section
      {file_logging,
       {},
       LogLevel::Trace,
       "/var/log/y.log",
       LogInterval::Never,
       "",
       FileLogDetails{"/var/log/y.log", LogLevel::Trace, LogInterval::Never}},
      {file_logging,
       {},
       {},
       {},
       LogInterval::Hourly,
       "",
       FileLogDetails{"/var/log/q.log", LogLevel::Info, LogInterval::Hourly}},
      {file_logging, {}, {}, "relative.log", {}, not_absolute, {}},
      // a new section
      {TermLogDetails{}, LogType::File, LogLevel::Info, "/var/log/x.log", LogInterval::Daily, "",
       FileLogDetails{"/var/log/x.log", LogLevel::Info, LogInterval::Daily}},
      {file_logging, LogType::Term, LogLevel::Debug, {}, {}, "", TermLogDetails{LogLevel::Debug}},
      {TermLogDetails{}, LogType::File, LogLevel::Info, "relative.log", LogInterval::Hourly, not_absolute, {}},
      {TermLogDetails{}, LogType::Term, {}, {}, {}, required("--log-level (error, warn, info, debug or trace)"), {}},
      {TermLogDetails{}, LogType::Term, LogLevel::Info, "/x.log", {}, conflict_file, {}},
      {TermLogDetails{}, LogType::Term, LogLevel::Info, {}, LogInterval::Daily, conflict_rotation, {}},
      {TermLogDetails{},
       LogType::File,
       LogLevel::Info,
       {},
       LogInterval::Daily,
       required("--log-file (an absolute path)"),
       {}},
      {TermLogDetails{},
       LogType::File,
       LogLevel::Info,
       "/x.log",
       {},
       required("--log-rotation (never, hourly or daily)"),
       {}},
      // a file without a logging section needs one, whatever else is asked
      {std::nullopt, {}, LogLevel::Info, {}, {}, required("--log-type (term or file)"), {}},
      {std::nullopt, LogType::Term, LogLevel::Info, {}, {}, "", TermLogDetails{LogLevel::Info}},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const auto& row = rows[i];
    config::QuillonConfig config;
    config.clusters = {block({}, "10.0.0.1")};
    // An empty `before` leaves the config without a logging section, which the last two rows rely
    // on.
    config.logging = row.before;
    ConfigurationValues values;
    values.log_type = row.type;
    values.log_level = row.level;
    values.log_file = row.file;
    values.log_rotation = row.rotation;
    const std::string error = update_error(config, values);
    if (row.error.empty()) {
      // The rows have no names, so the index is what identifies a failing one. ASSERT stops here
      // because comparing the section after an unexpected error would only add noise.
      ASSERT_EQ(error, "no error") << "row " << i;
      EXPECT_EQ(config.logging, row.after) << "row " << i;
    } else {
      EXPECT_EQ(error, row.error) << "row " << i;
    }
  }
}

// A refused update must leave the old proxy settings whole. The bad_host row has a valid first
// entry, so it would catch code that stores entries while still checking them.
TEST(UpdateConfig, ProxySettingsAreCheckedBeforeTheyReplaceTheOldOnes) {
  const struct {
    std::string type;
    std::vector<config::ProxyEntry> map;
    std::string error;
  } rows[] = {
      {"loose", {{"10.0.0.1", "proxy.example:4000"}, {"fe80::1", "proxy2"}}, ""},
      {"Loose",
       {{"10.0.0.1", "p"}},
       "Config Validation Error: Invalid proxy type provided: Loose. The valid values are loose, passthrough, strict."},
      {"strict",
       {{"10.0.0.1", "p"}, {"bad_host", "p"}},
       "Config Validation Error: Hostname does not conform to IETF RFC 1123. hsm-hostname has invalid value bad_host"},
      {"strict",
       {{"10.0.0.1", "p:notaport"}},
       "Config Validation Error: Invalid port provided: notaport. proxy-hostname has invalid value p:notaport"},
      // A proxy the C library would read as another address.
      {"loose",
       {{"10.0.0.1", "0177.0.0.1:2223"}},
       "Config Validation Error: proxy-hostname has invalid value 0177.0.0.1:2223: 0177.0.0.1 is read by the C "
       "library as the IPv4 address 127.0.0.1 (a part with a leading 0 is octal, with 0x hexadecimal, and fewer than "
       "four parts fill the last one); write an IPv4 address as four decimal octets without leading zeros"},
  };
  for (const auto& row : rows) {
    config::QuillonConfig config;
    config.clusters = {block({}, "10.0.0.1")};
    // The old settings differ from those in all rows, so both a replacement and an unwanted
    // partial change would be visible.
    config.clusters[0].cluster.proxy_hostnames = config::ProxyHostnames{config::TranslationType::Strict, {{"o", "o"}}};
    config.logging = TermLogDetails{};
    // Copied before the call, since update_config edits the config in place.
    const auto before = config.clusters[0].cluster.proxy_hostnames;
    ConfigurationValues values;
    values.proxy_type = row.type;
    values.proxy_map = row.map;
    const std::string error = update_error(config, values);
    if (row.error.empty()) {
      ASSERT_EQ(error, "no error");
      // The map is replaced, not merged: the old entry for "o" must be gone.
      EXPECT_EQ(config.clusters[0].cluster.proxy_hostnames,
                (config::ProxyHostnames{config::TranslationType::Loose, row.map}));
    } else {
      EXPECT_EQ(error, row.error);
      EXPECT_EQ(config.clusters[0].cluster.proxy_hostnames, before);
    }
  }
}

// Calls update_config directly because update_error keeps only the text, while this test checks
// which error case came back.
TEST(UpdateConfig, ProxyTypeWithoutMapIsRefused) {
  config::QuillonConfig config;
  config.clusters = {block({}, "10.0.0.1")};
  config.logging = TermLogDetails{};
  ConfigurationValues values;
  values.proxy_type = "strict";
  auto updated = update_config(config, values, Mode::None, "configure-dyn", kPath);
  ASSERT_FALSE(updated);
  EXPECT_TRUE(updated.error().is<ConfigValueError::ProxyMapMissing>());
}

// While the config still equals the tool's template, AddCluster fills the template's own block, so
// the count stays at one and no placeholder block is left behind.
TEST(UpdateConfig, AddClusterFillsTheUntouchedTemplate) {
  auto config = default_config("configure-pkcs11");
  ASSERT_TRUE(config);
  ConfigurationValues values;
  values.cluster_id = "cluster-a";
  values.hsm_addresses = std::vector<std::string>{"10.0.0.1"};
  values.log_level = LogLevel::Trace;  // not a cluster value: ignored here
  values.cluster_flags[0] = true;
  ASSERT_EQ(update_error(*config, values, Mode::AddCluster, "configure-pkcs11"), "no error");

  ASSERT_EQ(config->clusters.size(), 1u);
  EXPECT_EQ(config->clusters[0].cluster.cluster_id, "cluster-a");
  EXPECT_EQ(config->clusters[0].cluster.servers, (std::vector<config::HsmDetails>{{"10.0.0.1", 2223, true}}));
  // The flag set above is ignored like the log level: in this mode only cluster values are
  // applied.
  EXPECT_FALSE(config->clusters[0].cluster.options);
  EXPECT_EQ(config->logging, default_config("configure-pkcs11").value().logging);
}

// A changed log level is enough for the file to stop counting as the template, so a block is
// appended and the existing one is left alone.
TEST(UpdateConfig, AddClusterAppendsTheTemplateBlockToAChangedFile) {
  auto config = default_config("configure-dyn");
  ASSERT_TRUE(config);
  config->logging = TermLogDetails{LogLevel::Warn};  // no longer the template
  ConfigurationValues values;
  values.cluster_id = "cluster-b";
  values.hsm_ca_cert = "/b-ca.pem";
  ASSERT_EQ(update_error(*config, values, Mode::AddCluster), "no error");
  // Adding the same id again is not refused and does not update the earlier block: 1 template
  // block + 2 additions = 3.
  ASSERT_EQ(update_error(*config, values, Mode::AddCluster), "no error");

  ASSERT_EQ(config->clusters.size(), 3u);
  EXPECT_EQ(config->clusters[0], default_config("configure-dyn").value().clusters[0]);
  for (std::size_t i : {1u, 2u}) {
    const auto& added = config->clusters[i].cluster;
    EXPECT_EQ(added.cluster_id, "cluster-b");
    EXPECT_EQ(added.hsm_ca_file, "/b-ca.pem");
    // An appended block starts from the template's block, so values that were not passed keep the
    // template's content, including the placeholder address and the options.
    EXPECT_EQ(added.servers, (std::vector<config::HsmDetails>{{"%%HSM_IP_ADDRESS%%", 2223, true}}));
    ASSERT_TRUE(added.options);
    EXPECT_EQ(added.options->validate_key_at_init, false);
  }
}

// All blocks with the given id go, not just the first. An unknown id removes nothing and still
// succeeds, and no id selects the blocks that have none.
TEST(UpdateConfig, RemoveClusterByIdKeepsTheOthersInOrder) {
  const struct {
    std::optional<std::string> id;
    std::vector<std::string> hosts_left;
  } rows[] = {
      {"cluster-a", {"2", "4"}},
      {"cluster-x", {"1", "2", "3", "4"}},
      {std::nullopt, {"1", "3"}},
  };
  for (const auto& row : rows) {
    config::QuillonConfig config;
    // Ids alternate between cluster-a and none, so removing cluster-a takes hosts 1 and 3 and
    // leaves 2 and 4.
    config.clusters = {block("cluster-a", "1"), block({}, "2"), block("cluster-a", "3"), block({}, "4")};
    ConfigurationValues values;
    values.cluster_id = row.id;
    values.log_level = LogLevel::Debug;  // nothing but the blocks changes
    ASSERT_EQ(update_error(config, values, Mode::RemoveCluster), "no error");
    // Hosts are collected in block order, so the comparison also catches a reordering.
    std::vector<std::string> left;
    for (const auto& c : config.clusters) left.push_back(c.cluster.servers[0].hostname);
    EXPECT_EQ(left, row.hosts_left);
    // The missing logging section is neither created nor reported here, although a log level was
    // passed; with Mode::None the same input is refused.
    EXPECT_FALSE(config.logging);
  }
}

}  // namespace
}  // namespace quillon::configure
