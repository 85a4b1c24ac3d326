// The whole tool in-process: options of every tool name end up in the file,
// the three modes give the file's exact layout, and failures end with their
// status and message.

#include "configure/tool_names.hpp"
#include "tests/configure/scratch.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

namespace quillon::configure {
namespace {

using Json = nlohmann::json;
using testing::read_file;
using testing::run_tool;
using testing::ScratchDir;
using testing::write_file;

// One bit for each tool, so that a row can name a set of tools in one number and a bitwise AND
// tells whether a tool is in it. kAll is 1 + 2 + 4 + 8 + 16 = 31; a new tool needs the next bit
// and a larger kAll.
enum ToolKind : unsigned { kDyn = 1, kPkcs11 = 2, kCli = 4, kJce = 8, kKsp = 16, kAll = 31 };

// The option test loops over this table, so a tool name missing here has none of the option rows
// run for it.
const std::pair<std::string_view, ToolKind> kToolKinds[] = {
    {"configure-dyn", kDyn}, {"configure-pkcs11", kPkcs11}, {"configure-cli", kCli},
    {"configure-jce", kJce}, {"configure-ksp", kKsp},
};

// One run of the tool and what it should leave behind. The args hold no path, as the test adds
// one. An object in value lists just the members to compare, while other values must match
// completely.
struct OptionRow {
  std::vector<std::string> args;
  std::string pointer;  // where the value lands in the file
  Json value;
  // Fields are filled by position, so a row that expects a message on standard error must write
  // out kAll before it.
  unsigned defined_for = kAll;
  std::string err = {};  // what is said on standard error
};

// The warning for a file named on the command line that does not exist.
std::string missing_file(std::string_view path, std::string_view option) {
  // The text is compared exactly, final line feed included, so the texts for two missing files can
  // simply be joined, in the order in which the warnings come.
  return std::string("WARNING: ") + std::string(path) + " (--" + std::string(option) +
         ") does not exist; it is written all the same, and the engine needs it when it starts.\n";
}

std::vector<OptionRow> option_rows() {
  // Ends in a slash so that a key can be appended to give a complete JSON pointer. The index 0 is
  // the first cluster block, which a file started from the template already has.
  const std::string options = "/clusters/0/cluster/options/";
  // The expected values show what the tool adds or changes: an address gains port 2223 and enable,
  // and +0030 becomes the number 30. The certificate and key paths, such as /c.pem, must not exist
  // on the machine that runs the test, or the expected warnings would not appear. The proxies are
  // listed in the order given, whichever half of a pair comes first.
  std::vector<OptionRow> rows = {
      {{"-a", "10.0.0.1", "10.0.0.2"},
       "/clusters/0/cluster/servers",
       Json::parse(R"([{"hostname":"10.0.0.1","port":2223,"enable":true},
                       {"hostname":"10.0.0.2","port":2223,"enable":true}])")},
      {{"--hsm-ca-cert", "/etc/hsm-ca.pem"},
       "/clusters/0/cluster/hsm_ca_file",
       "/etc/hsm-ca.pem",
       kAll,
       missing_file("/etc/hsm-ca.pem", "hsm-ca-cert")},
      {{"--server-client-cert-file", "/c.pem", "--server-client-key-file", "/k.pem"},
       "/clusters/0/cluster",
       Json::parse(R"({"client_cert_path":"/c.pem","client_key_path":"/k.pem"})"),
       kAll,
       missing_file("/c.pem", "server-client-cert-file") + missing_file("/k.pem", "server-client-key-file")},
      {{"--client-cert-hsm-tls-file", "/tc.pem", "--client-key-hsm-tls-file", "/tk.pem"},
       "/clusters/0/cluster",
       Json::parse(R"({"client_cert_hsm_tls_path":"/tc.pem","client_key_hsm_tls_path":"/tk.pem"})"),
       kAll,
       missing_file("/tc.pem", "client-cert-hsm-tls-file") + missing_file("/tk.pem", "client-key-hsm-tls-file")},
      {{"--client-execution-timeout-in-seconds", "+0030"}, options + "client_execution_timeout_in_seconds", 30},
      {{"--default-retry-mode", "off"}, "/clusters/0/cluster/retries/default/mode", "off"},
      {{"--proxy-type", "strict", "--proxies", "hsm-hostname=10.0.0.1,proxy-hostname=proxy:3000",
        "proxy-hostname=p2,hsm-hostname=fe80::1"},
       "/clusters/0/cluster/proxy_hostnames",
       Json::parse(R"({"proxy_type":"strict","proxy_map":[
                        {"hsm_hostname":"10.0.0.1","proxy_hostname":"proxy:3000"},
                        {"hsm_hostname":"fe80::1","proxy_hostname":"p2"}]})")},
      {{"--log-level", "trace"}, "/logging/log_level", "trace"},
      {{"--log-type", "term", "--log-level", "warn"},
       "/logging",
       Json::parse(R"({"log_type":"term","log_level":"warn"})")},
      {{"--log-type", "file", "--log-level", "debug", "--log-file", "/var/log/q.log", "--log-rotation", "hourly"},
       "/logging",
       Json::parse(R"({"log_type":"file","log_file":"/var/log/q.log","log_level":"debug","log_interval":"hourly"})")},
      {{"--enable-validate-cluster-connection-at-init"}, "/options/validate_cluster_connection_at_init", true},
      {{"--disable-validate-cluster-connection-at-init"}, "/options/validate_cluster_connection_at_init", false},
      {{"--aes-key-wrap-mapping", "CKM_AES_KEY_WRAP_PAD=ZERO_PADDING,CKM_AES_KEY_WRAP=PKCS5_PADDING"},
       options + "pkcs_aes_key_wrap_mapping",
       Json::parse(R"({"CKM_AES_KEY_WRAP":"PKCS5_PADDING","CKM_AES_KEY_WRAP_PAD":"ZERO_PADDING"})"),
       kPkcs11},
  };
  // Here on means the switch that writes true, not the one whose name starts with enable. For
  // example, --disable-key-availability-check writes true to disable_key_availability_check, and
  // its enable counterpart writes false. Swapping the two names of such a pair would look tidier
  // and make the test wrong.
  const struct {
    std::string_view on, off, key;
    unsigned defined_for;
  } flags[] = {
      {"disable-key-availability-check", "enable-key-availability-check", "disable_key_availability_check", kAll},
      {"enable-key-availability-check-at-creation", "disable-key-availability-check-at-creation",
       "check_key_availability_at_creation", kAll},
      {"enable-3des-key-reuse", "disable-3des-key-reuse", "triple_des_key_reuse", kAll},
      {"enable-validate-key-at-init", "disable-validate-key-at-init", "validate_key_at_init", kAll},
      {"use-static-object-handle", "not-use-static-object-handle", "use_static_object_handle", kAll},
      {"enable-ecdh-without-kdf", "disable-ecdh-without-kdf", "ecdh_without_kdf", kAll},
      {"disable-basic-constraints-validation", "enable-basic-constraints-validation",
       "disable_basic_constraints_validation", kAll},
      {"enable-ecdsa-with-weak-hash-function", "disable-ecdsa-with-weak-hash-function", "enable_ecdsa_with_weak_hash",
       kAll},
      {"enable-ecdh-digest-kdf", "disable-ecdh-digest-kdf", "ecdh_digest_kdf", kPkcs11},
      {"enable-certificate-storage", "disable-certificate-storage", "certificate_storage", kPkcs11},
      {"enable-clear-key-extraction-in-software", "disable-clear-key-extraction-in-software", "clear_key_extraction",
       kJce},
      {"enable-sdk3-compatibility-mode", "disable-sdk3-compatibility-mode", "sdk3_compatibility_mode", kKsp},
  };
  for (const auto& flag : flags) {
    // Each pair of switches becomes two rows with the same pointer, so the twelve pairs add 24
    // rows. Writing false is tested as a value of its own, since it must appear in the file and
    // not merely be left out.
    rows.push_back({{"--" + std::string(flag.on)}, options + std::string(flag.key), true, flag.defined_for});
    rows.push_back({{"--" + std::string(flag.off)}, options + std::string(flag.key), false, flag.defined_for});
  }
  return rows;
}

TEST(Tool, EveryOptionOfEveryToolNameLandsInTheFile) {
  const auto rows = option_rows();
  for (const auto& [tool, kind] : kToolKinds) {
    for (const auto& row : rows) {
      // A new directory for each tool and row means that the file never exists beforehand, so each
      // run starts from the tool's template and no row sees the values of another.
      ScratchDir dir;
      const std::string path = dir.file("q.cfg");
      auto args = row.args;
      args.insert(args.begin(), {"-p", path});
      const auto result = run_tool(tool, args);
      const std::string context = std::string(tool) + " " + row.args.front();
      // A tool that does not define the option must refuse it in the parser, with status 2 and
      // before a file is made. For the aes-key-wrap-mapping row and configure-cli the test is 2 &
      // 4, which is 0, so the run is expected to fail.
      if ((row.defined_for & kind) == 0) {
        EXPECT_EQ(result.status, 2) << context;
        EXPECT_FALSE(std::filesystem::exists(path)) << context;
        continue;
      }
      ASSERT_EQ(result.status, 0) << context << ": " << result.err;
      EXPECT_TRUE(result.out.empty()) << context;
      EXPECT_EQ(result.err, row.err) << context;
      const Json written = Json::parse(read_file(path));
      const Json::json_pointer pointer(row.pointer);
      // Checked before the look-ups below, because at() throws when the place is missing. The
      // message then shows the whole file that was written.
      ASSERT_TRUE(written.contains(pointer)) << context << "\n" << written.dump(2);
      // The pointer of an object row may lead to a place that holds more than the row lists.
      // /clusters/0/cluster, for instance, also has the servers from the template, so the listed
      // members are compared one by one.
      if (row.value.is_object()) {
        for (const auto& [key, value] : row.value.items()) EXPECT_EQ(written.at(pointer).at(key), value) << context;
      } else {
        EXPECT_EQ(written.at(pointer), row.value) << context;
      }
    }
  }
}

TEST(Tool, FlagsNotGivenLeaveTheFileAlone) {
  ScratchDir dir;
  const std::string path = dir.file("q.cfg");
  // Two options are set beforehand and the run changes one of them. The other must keep its value,
  // and so must the logging section, which no argument mentions.
  write_file(path, R"({"clusters":[{"type":"qv1","cluster":{"hsm_ca_file":"/ca","servers":[],
    "options":{"triple_des_key_reuse":true,"validate_key_at_init":false}}}],"logging":{"log_type":"term","log_level":"info"}})");
  ASSERT_EQ(run_tool("configure-dyn", {"-p", path, "--disable-3des-key-reuse"}).status, 0);
  const Json written = Json::parse(read_file(path));
  // Comparing Json objects ignores the order of their keys; the order in the file is checked as
  // text by the layout test further down. Reading a const Json with [] needs the key to be there,
  // which the status check above makes likely but does not prove by itself.
  EXPECT_EQ(written["clusters"][0]["cluster"]["options"],
            Json::parse(R"({"validate_key_at_init":false,"triple_des_key_reuse":false})"));
  EXPECT_EQ(written["logging"]["log_level"], "info");
}

// The reader skips keys it does not know; the tool writes back only what it
// read, so a rewrite drops them at every level, and the known values stay.
TEST(Tool, KeysTheReaderDoesNotKnowAreDroppedWhenTheFileIsRewritten) {
  ScratchDir dir;
  const std::string path = dir.file("q.cfg");
  // There is one unknown key at each of five levels: note at the top, extra in the block, label in
  // the server, future_option in the options and colour in the logging section.
  write_file(path, R"({"note":"mine","clusters":[{"type":"qv1","extra":1,"cluster":{"hsm_ca_file":"/ca",
    "servers":[{"hostname":"10.0.0.1","port":2223,"enable":true,"label":"a"}],
    "options":{"validate_key_at_init":false,"future_option":true}}}],
    "logging":{"log_type":"term","log_level":"info","colour":"red"}})");
  ASSERT_EQ(run_tool("configure-dyn", {"-p", path, "--disable-3des-key-reuse"}).status, 0);
  const Json written = Json::parse(read_file(path));
  // The whole document is compared, so a leftover unknown key fails the test just as a lost known
  // value does. The one new member is the switch given on the command line.
  EXPECT_EQ(written, Json::parse(R"({"clusters":[{"type":"qv1","cluster":{"hsm_ca_file":"/ca",
    "servers":[{"hostname":"10.0.0.1","port":2223,"enable":true}],
    "options":{"validate_key_at_init":false,"triple_des_key_reuse":false}}}],
    "logging":{"log_type":"term","log_level":"info"}})"))
      << written.dump();
}

// The engine names each key it skips; once the tool has rewritten the file
// it could not, so the tool names each one before it drops it.
TEST(Tool, EachDroppedKeyIsNamedWithItsPlaceBeforeTheFileIsRewritten) {
  ScratchDir dir;
  const std::string path = dir.file("q.cfg");
  // The line breaks in this text matter, because the warnings give line and column. On the third
  // line the options name, its colon and the brace take 11 columns and the quoted key 22 more, so
  // the column reported, 33, is that of the key's closing quote. The quoted colour ends at column
  // 81 in the same way. Any edit to the text moves these numbers.
  write_file(path,
             "{\"clusters\":[{\"type\":\"qv1\",\"cluster\":{\"hsm_ca_file\":\"/ca\",\n"
             "\"servers\":[{\"hostname\":\"10.0.0.1\",\"port\":2223,\"enable\":true}],\n"
             "\"options\":{\"validate_key_at_inti\":false}}}],\"logging\":{\"log_type\":\"term\",\"colour\":1}}");
  const auto result = run_tool("configure-dyn", {"-p", path, "--disable-3des-key-reuse"});
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string file = " in configuration file " + path;
  const std::string dropped = ": it is not used, and the file written leaves it out.\n";
  // The warnings come in the order in which the keys stand in the file, and the place of a key
  // counts list elements from 0.
  EXPECT_EQ(result.err, "WARNING: Unknown key clusters[0].cluster.options.validate_key_at_inti" + file +
                            " at line 3 column 33" + dropped + "WARNING: Unknown key logging.colour" + file +
                            " at line 3 column 81" + dropped);
  EXPECT_EQ(read_file(path).find("validate_key_at_inti"), std::string::npos);

  // A file with no such key is rewritten without a word.
  const auto again = run_tool("configure-dyn", {"-p", path, "--enable-3des-key-reuse"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.err, "");
}

// The three modes on files written by the tool itself: exact text, and the
// same text after python3's json module has read and written it.
TEST(Tool, ModesWriteTheExactLayout) {
  ScratchDir dir;
  // The texts are gathered here and compared at the end, after the last run of the tool, so each
  // step needs a file that later steps do not change.
  std::vector<std::pair<std::string, std::string>> expected;  // file, text

  // No subcommand: a missing file starts as the template and is edited.
  const std::string edited = dir.file("edited.cfg");
  ASSERT_EQ(run_tool("configure-dyn", {"-p", edited, "--disable-key-availability-check"}).status, 0);
  // With no address given, the placeholder of the template stays in hostname. The switch comes out
  // ahead of validate_key_at_init, which the template brings along. The text ends at the brace
  // without a line feed, as the tool writes it.
  expected.emplace_back(edited, R"({
  "clusters": [
    {
      "type": "qv1",
      "cluster": {
        "hsm_ca_file": "/opt/quillon/etc/customerCA.crt",
        "servers": [
          {
            "hostname": "%%HSM_IP_ADDRESS%%",
            "port": 2223,
            "enable": true
          }
        ],
        "options": {
          "disable_key_availability_check": true,
          "validate_key_at_init": false
        }
      }
    }
  ],
  "logging": {
    "log_type": "term",
    "log_level": "error"
  }
})");

  // add-cluster: on a missing file the template's block is filled in; once
  // the file differs from the template a block is appended.
  const std::string added = dir.file("added.cfg");
  ASSERT_EQ(run_tool("configure-cli", {"add-cluster", "-p", added, "-a", "10.0.0.1"}).status, 0);
  ASSERT_EQ(run_tool("configure-cli", {"add-cluster", "-p", added, "-a", "10.0.0.2", "--hsm-ca-cert", "/b.pem"}).status,
            0);
  // Starts with a line feed, so the text put before it has to end in the comma after the clusters
  // list. The logging section of configure-cli goes to a file, unlike that of configure-dyn above,
  // and is shared by the two expected texts of that tool.
  const std::string kCliLogging = R"(
  "logging": {
    "log_type": "file",
    "log_file": "/opt/quillon/run/quillon-cli.log",
    "log_level": "info",
    "log_interval": "daily"
  }
})";
  expected.emplace_back(added, R"({
  "clusters": [
    {
      "type": "qv1",
      "cluster": {
        "hsm_ca_file": "/opt/quillon/etc/customerCA.crt",
        "servers": [
          {
            "hostname": "10.0.0.1",
            "port": 2223,
            "enable": true
          }
        ]
      }
    },
    {
      "type": "qv1",
      "cluster": {
        "hsm_ca_file": "/b.pem",
        "servers": [
          {
            "hostname": "10.0.0.2",
            "port": 2223,
            "enable": true
          }
        ]
      }
    }
  ],)" + kCliLogging);

  // remove-cluster without an id removes the blocks that have none.
  const std::string removed = dir.file("removed.cfg");
  // Works on a copy, because the file with two blocks is still to be compared with its own
  // expected text below.
  std::filesystem::copy_file(added, removed);
  ASSERT_EQ(run_tool("configure-cli", {"remove-cluster", "-p", removed}).status, 0);
  // Neither block has an id, so both go, and the empty list is written on one line.
  expected.emplace_back(removed, "{\n  \"clusters\": []," + kCliLogging);

  // Whatever the input's layout, the output has the tool's.
  const std::string relaid = dir.file("relaid.cfg");
  // The input has logging ahead of clusters and the level ahead of the type; the output must have
  // both the other way round. No block can match the id in the next line, yet the run succeeds and
  // the file is still written anew.
  write_file(relaid, "{\"logging\":{\"log_level\":\"warn\",\"log_type\":\"term\"},\n\n\t\"clusters\":[]}\n");
  ASSERT_EQ(run_tool("configure-pkcs11", {"remove-cluster", "--cluster-id", "cluster-none", "-p", relaid}).status, 0);
  expected.emplace_back(relaid, R"({
  "clusters": [],
  "logging": {
    "log_type": "term",
    "log_level": "warn"
  }
})");

  std::vector<std::string> paths;
  for (const auto& [path, text] : expected) {
    EXPECT_EQ(read_file(path), text) << path;
    paths.push_back(path);
  }
  const auto round_trips = testing::python_json_round_trip(paths);
  // Must come before the loop, which uses the same index for both lists. If python3 cannot be run
  // or stops at a file, fewer texts come back than were expected.
  ASSERT_EQ(round_trips.size(), expected.size());
  // Python keeps the keys in file order and sets the layout itself, so equal texts show that the
  // tool's indentation and separators are those of the json module.
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(round_trips[i], expected[i].second) << paths[i];
}

// In arguments and messages, PATH stands for the file and DIR for its directory.
struct StatusRow {
  std::string_view tool;
  std::vector<std::string> args;
  std::string_view file_before;  // empty: no file
  // In the rows below, 64 goes with an argument whose value cannot be used, 65 with arguments that
  // do not fit the configuration or the place of its file, and 66 with a file that cannot be read
  // as JSON. The parser's own refusals, with status 2, are tested elsewhere.
  int status;
  std::string message;
};

// Replaces each token wherever it stands: with a directory /tmp/a, DIR/missing/q.cfg becomes
// /tmp/a/missing/q.cfg. The search goes on after the inserted text, so a value that contains its
// own token cannot make the loop run for ever. Capitals keep the tokens apart from words such as
// path in the messages.
std::string expand(std::string text, const std::string& dir, const std::string& path) {
  for (const auto& [token, value] : {std::pair{std::string("PATH"), path}, std::pair{std::string("DIR"), dir}}) {
    for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size())) {
      text.replace(at, token.size(), value);
    }
  }
  return text;
}

TEST(Tool, FailuresEndWithTheirStatusAndMessage) {
  // Neither block has an id, so nothing tells the tool which of the two an option is meant for.
  constexpr std::string_view kTwoBlocks =
      R"({"clusters":[{"type":"qv1","cluster":{"hsm_ca_file":"/a","servers":[]}},
                      {"type":"qv1","cluster":{"hsm_ca_file":"/b","servers":[]}}],
          "logging":{"log_type":"term","log_level":"info"}})";
  // The switch used with this file has nothing to do with logging; the run fails because the file
  // as a whole needs a log type before it can be written.
  constexpr std::string_view kNoLogging =
      R"({"clusters":[{"type":"qv1","cluster":{"hsm_ca_file":"/a","servers":[]}}]})";
  // Each message is the complete standard error, so a stray warning fails a row too. --log-file
  // alone conflicts because the template of configure-dyn logs to the terminal, as the layout test
  // shows. The proxy type sloppy passes the parser and is refused when the finished configuration
  // is validated, hence 65 and not 2.
  const StatusRow rows[] = {
      {"configure-dyn",
       {"-p", "PATH", "--proxy-type", "strict", "--proxies", "hsm-hostname=a"},
       "",
       64,
       "Unable to parse command line argument. Expected value not found\n"},
      {"configure-pkcs11",
       {"-p", "PATH", "--aes-key-wrap-mapping", "CKM_AES_KEY_WRAP=PAD"},
       "",
       64,
       "Unable to parse command line argument. Expected padding type key or value not found in: "
       "CKM_AES_KEY_WRAP=PAD\n"},
      // A cluster look-up that fails before any request is sent (the region
      // given: without one the region chain may ask the instance-metadata
      // service).
      {"configure-dyn",
       {"-p", "PATH", "--cluster-id", "cluster-abc", "--region", "eu-west-1", "--endpoint", "https://bad host"},
       "",
       64,
       "'Endpoint https://bad host is an invalid URI. Please supply a valid endpoint argument to the script.'\n"},
      {"configure-pkcs11",
       {"add-cluster", "-p", "PATH", "--cluster-id", "cluster-abc", "--region", "eu-west-1", "--endpoint",
        "http://api.example.test"},
       "",
       64,
       "'Endpoint http://api.example.test would carry signed credentials over plain http:// to a host that is not "
       "this machine. Use an https:// endpoint.'\n"},
      {"configure-dyn",
       {"-p", "PATH", "-a", "10.0.0.1"},
       kTwoBlocks,
       65,
       "Cannot apply command to config at PATH. Arguments are ambiguous as there are multiple cluster blocks "
       "present.\n"},
      {"configure-dyn",
       {"-p", "PATH", "--enable-validate-key-at-init"},
       kNoLogging,
       65,
       "Configure tool requires parameters --log-type (term or file) to be passed in.\n"},
      {"configure-dyn",
       {"-p", "PATH", "--log-file", "/var/log/x.log"},
       "",
       65,
       "Config has conflicting values log-type and log-file in the JSON.\n"},
      {"configure-dyn",
       {"-p", "PATH", "--proxy-type", "sloppy", "--proxies", "hsm-hostname=a,proxy-hostname=b"},
       "",
       65,
       "Config Validation Error: Invalid proxy type provided: sloppy. The valid values are loose, passthrough, "
       "strict.\n"},
      {"configure-dyn",
       {"-p", "DIR/missing/q.cfg", "--log-level", "info"},
       "",
       65,
       "Unable to find config file DIR/missing/q.cfg: the directory DIR/missing does not exist; create it (mkdir -p "
       "DIR/missing)\n"},
      // The warnings that a named file is missing say it is written all the
      // same: with the write refused, they would say what does not happen.
      {"configure-dyn",
       {"-p", "DIR/missing/q.cfg", "--hsm-ca-cert", "DIR/customerCA.crt"},
       "",
       65,
       "Unable to find config file DIR/missing/q.cfg: the directory DIR/missing does not exist; create it (mkdir -p "
       "DIR/missing)\n"},
      {"configure-dyn",
       {"-p", "PATH", "-a", "10.0.0.1", "--hsm-ca-cert", "DIR/customerCA.crt", "--log-type", "file", "--log-file",
        "/etc/hostname/quillon/x.log"},
       kTwoBlocks,
       65,
       "Cannot apply command to config at PATH. Arguments are ambiguous as there are multiple cluster blocks "
       "present.\n"},
      {"configure-dyn",
       {"-p", "PATH", "--log-level", "info"},
       "{",
       66,
       "Unable to read config JSON. Caused by: Config does not satisfy the required QuillonConfig data "
       "structure. The file PATH is not valid: syntax error while parsing object key - unexpected end of input; "
       "expected string literal at line 1 column 1.\n"},
  };
  for (const auto& row : rows) {
    ScratchDir dir;
    const std::string path = dir.file("q.cfg");
    if (!row.file_before.empty()) write_file(path, row.file_before);
    std::vector<std::string> args;
    // Arguments and the expected message go through the same replacement, so that the two agree on
    // a directory whose name is known only while the test runs.
    for (const auto& arg : row.args) args.push_back(expand(arg, dir.path().string(), path));
    const auto result = run_tool(row.tool, args);
    EXPECT_EQ(result.status, row.status) << row.message;
    EXPECT_EQ(result.err, expand(row.message, dir.path().string(), path));
    EXPECT_TRUE(result.out.empty());
    // Nothing was written.
    if (row.file_before.empty()) {
      EXPECT_FALSE(std::filesystem::exists(path)) << row.message;
    } else {
      // Compared as text, so even a rewrite with the same values in another layout would count as
      // a change.
      EXPECT_EQ(read_file(path), row.file_before);
    }
  }
}

TEST(Tool, ClusterIdIsNoLookupWhereNoAddressesAreWanted) {
  ScratchDir dir;
  // Both runs name this file, so the second one starts from whatever the first has left there.
  const std::string path = dir.file("q.cfg");
  // remove-cluster only selects blocks by the id.
  EXPECT_EQ(run_tool("configure-cli", {"remove-cluster", "--cluster-id", "cluster-abc", "-p", path}).status, 0);
  // region and endpoint without a cluster id are read and ignored.
  const auto result = run_tool("configure-dyn", {"-p", path, "-a", "10.0.0.1", "--region", "r", "--endpoint", "e"});
  // The endpoint e would be of no use for a look-up. With a cluster id present, a bad endpoint
  // ends the run with status 64, as in the rows above, so success here shows that it was not used.
  EXPECT_EQ(result.status, 0) << result.err;
}

TEST(Tool, JceSwitchOutsideTheJceToolIsWrittenWithAWarning) {
  const std::string warning =
      "WARNING: You have configured a JCE option on an SDK that does not appear to be JCE. This configuration option "
      "will only affect the JCE SDK. This flag may be removed in subsequent releases of non-JCE configurators.\n";
  // The warning depends on the exact tool name. x-configure-jce accepts the switch but is not
  // taken for the JCE tool, whereas configure-dyn does not know the switch at all and refuses it,
  // as the option test shows. Switching off warns just as switching on does.
  const struct {
    std::string_view tool;
    std::string_view flag;
    bool value;
    std::string err;
  } rows[] = {
      {"configure-jce", "--enable-clear-key-extraction-in-software", true, ""},
      {"x-configure-jce", "--enable-clear-key-extraction-in-software", true, warning},
      {"x-configure-jce", "--disable-clear-key-extraction-in-software", false, warning},
  };
  for (const auto& row : rows) {
    ScratchDir dir;
    const std::string path = dir.file("q.cfg");
    const auto result = run_tool(row.tool, {"-p", path, std::string(row.flag)});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, row.err);
    // The document is a temporary that is not const, so a missing key reads as null. Null equals
    // neither true nor false, and the comparison fails instead of throwing.
    EXPECT_EQ(Json::parse(read_file(path))["clusters"][0]["cluster"]["options"]["clear_key_extraction"], row.value);
  }
}

// An address given twice is written once, with a warning; what is plainly no
// address is refused by the parser with its reason, and nothing is written.
TEST(Tool, AddressesAreWrittenOnceAndPlainFaultsAreRefused) {
  ScratchDir dir;
  const std::string path = dir.file("q.cfg");
  const auto twice = run_tool(
      "configure-dyn", {"-p", path, "-a", "10.0.0.2", "10.0.0.1", "10.0.0.2", "10.0.0.2", "hsm1.example", "10.0.0.1"});
  ASSERT_EQ(twice.status, 0) << twice.err;
  EXPECT_EQ(twice.err,
            "WARNING: the HSM address 10.0.0.2 is given more than once; it is written once.\n"
            "WARNING: the HSM address 10.0.0.1 is given more than once; it is written once.\n");
  const Json doc = Json::parse(read_file(path));
  std::vector<std::string> written;
  for (const auto& server : doc["clusters"][0]["cluster"]["servers"]) written.push_back(server["hostname"]);
  EXPECT_EQ(written, (std::vector<std::string>{"10.0.0.2", "10.0.0.1", "hsm1.example"}));

  const std::string other = dir.file("other.cfg");
  // One bad address refuses the whole command, the good one before it included. The file has a
  // name of its own, so that its absence afterwards shows that nothing was written.
  const auto refused = run_tool("configure-dyn", {"-p", other, "-a", "10.0.0.1", "127.0.30.1:2223"});
  EXPECT_EQ(refused.status, 2);
  // Searched for and not compared whole, so the parser may put its own words around the reason.
  EXPECT_NE(refused.err.find("Should be a valid HSM address: 127.0.30.1:2223 has a port suffix (the port is always "
                             "2223)"),
            std::string::npos)
      << refused.err;
  EXPECT_FALSE(std::filesystem::exists(other));
}

// A certificate or key file that is not there yet is written all the same,
// with a warning for each; files that exist are taken without a word.
TEST(Tool, CertificateFilesThatDoNotExistAreWrittenWithAWarning) {
  ScratchDir dir;
  const std::string path = dir.file("q.cfg");
  const std::string ca = dir.file("ca.pem");
  // An empty file is enough, since the warning is about whether the file exists and not about what
  // is in it.
  write_file(ca, "");
  // The directory is missing as well as the file, and the warning expected is the same as for
  // key.pem, whose directory exists.
  const std::string cert = dir.file("missing/cert.pem");
  const std::string key = dir.file("key.pem");
  const auto result = run_tool("configure-dyn", {"-p", path, "--hsm-ca-cert", ca, "--client-cert-hsm-tls-file", cert,
                                                 "--client-key-hsm-tls-file", key});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, missing_file(cert, "client-cert-hsm-tls-file") + missing_file(key, "client-key-hsm-tls-file"));
  const Json cluster = Json::parse(read_file(path))["clusters"][0]["cluster"];
  EXPECT_EQ(cluster["hsm_ca_file"], ca);
  EXPECT_EQ(cluster["client_cert_hsm_tls_path"], cert);
  EXPECT_EQ(cluster["client_key_hsm_tls_path"], key);

  write_file(key, "");
  // Has to come before the certificate is written: write_file makes no directories and does not
  // report a failed open, so the mistake would surface later as an unexpected warning.
  std::filesystem::create_directory(dir.path() / "missing");
  write_file(cert, "");
  const auto quiet =
      run_tool("configure-pkcs11", {"add-cluster", "-p", path, "-a", "10.0.0.9", "--hsm-ca-cert", ca,
                                    "--client-cert-hsm-tls-file", cert, "--client-key-hsm-tls-file", key,
                                    "--server-client-cert-file", dir.file("c.pem"), "--server-client-key-file", key});
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  // Five options name files and just one of these, c.pem, is missing, so exactly one warning is
  // left. It names the option it came from, which here is the server client certificate.
  EXPECT_EQ(quiet.err, missing_file(dir.file("c.pem"), "server-client-cert-file"));
}

TEST(Tool, NamesFollowTheToolName) {
  // The word configure is replaced wherever it stands in the name, so my-configure-x gives
  // my-quillon-x and configure-configure gives quillon-quillon. A name without it is used as it
  // is. The path is the file name with the fixed directory before it and .cfg after it.
  const struct {
    std::string_view app;
    std::string_view file_name;
    std::string_view path;
  } rows[] = {
      {"configure-dyn", "quillon-dyn", "/opt/quillon/etc/quillon-dyn.cfg"},
      {"configure-pkcs11", "quillon-pkcs11", "/opt/quillon/etc/quillon-pkcs11.cfg"},
      {"my-configure-x", "my-quillon-x", "/opt/quillon/etc/my-quillon-x.cfg"},
      {"configure-configure", "quillon-quillon", "/opt/quillon/etc/quillon-quillon.cfg"},
      {"tool", "tool", "/opt/quillon/etc/tool.cfg"},
  };
  for (const auto& row : rows) {
    const auto names = tool_names_for(std::string(row.app));
    EXPECT_EQ(names.app_name, row.app);
    EXPECT_EQ(names.config_file_name, row.file_name);
    EXPECT_EQ(names.config_file_path, row.path);
  }
  EXPECT_EQ(app_name_from_invocation("/usr/local/bin/configure-dyn"), "configure-dyn");
  // The directory part and the .exe ending both go, so the same tool name results on systems that
  // add the ending.
  EXPECT_EQ(app_name_from_invocation("./configure-ksp.exe"), "configure-ksp");
  EXPECT_EQ(app_name_from_invocation(""), std::nullopt);
  // The byte ff cannot occur in UTF-8 text, so there is no usable name, just as for an empty
  // invocation.
  EXPECT_EQ(app_name_from_invocation("/bin/\xff"), std::nullopt);
}

}  // namespace
}  // namespace quillon::configure
