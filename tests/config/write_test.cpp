/*
 * Checks the JSON text that the configuration writers produce, and that the reader takes it back.
 * Tests mostly start from sample(), change their own copy, write it pretty or compact, and compare
 * the text byte for byte, so key order, spacing and the choice between a left-out key and a null
 * are all part of the contract. Two tests go the other way and read first, to show what reading
 * and writing again normalises. The writers return a value or an error, so the result is tested
 * before it is dereferenced.
 */
#include "config/quillon_config.hpp"

#include <gtest/gtest.h>

namespace quillon::config {
namespace {

// Sets one CA file, one id and one server and leaves the rest unset, so an expected text holds
// these keys plus what the test itself adds.
QuillonConfig sample() {
  QuillonConfig config;
  ClusterDetails details;
  details.hsm_ca_file = "/opt/ca.pem";
  details.cluster_id = "cluster-1";
  details.servers = {{"10.0.0.1", 2223, true}};
  config.clusters.push_back({"qv1", details});
  return config;
}

TEST(WriteConfig, PrettyLayoutIsExact) {
  auto config = sample();
  // The getter alone brings the key into the output: the compact test below never calls it, and
  // its text has no options key.
  config.clusters[0].cluster.get_options();  // created and left empty
  // Other unset members leave no key at all, but an existing retries record keeps its default key
  // even without a value.
  config.clusters[0].cluster.get_retries();  // "default" absent: written as null
  config.logging = FileLogDetails{"/var/log/q.log", LogLevel::Info, LogInterval::Daily};

  auto text = write_pretty(config);
  ASSERT_TRUE(text);
  // The layout is two spaces for each level, one space after a colon, and no newline after the
  // last brace.
  EXPECT_EQ(*text, R"({
  "clusters": [
    {
      "type": "qv1",
      "cluster": {
        "hsm_ca_file": "/opt/ca.pem",
        "cluster_id": "cluster-1",
        "servers": [
          {
            "hostname": "10.0.0.1",
            "port": 2223,
            "enable": true
          }
        ],
        "options": {},
        "retries": {
          "default": null
        }
      }
    }
  ],
  "logging": {
    "log_type": "file",
    "log_file": "/var/log/q.log",
    "log_level": "info",
    "log_interval": "daily"
  }
})");
}

// An empty cluster list is still written, while logging, which is unset here, leaves no key.
TEST(WriteConfig, EmptyArraysAndObjectsAreTwoBrackets) {
  QuillonConfig config;
  config.get_global_options();
  auto text = write_pretty(config);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "{\n  \"clusters\": [],\n  \"options\": {}\n}");
}

TEST(WriteConfig, CompactHasNoWhitespace) {
  auto config = sample();
  config.clusters[0].cluster.get_retries().get_default().mode = RetryMode::Off;
  // A single cluster entry goes to the writer here, so the text starts at its type key and not at
  // clusters.
  auto text = write_compact(config.clusters[0]);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({"type":"qv1","cluster":{"hsm_ca_file":"/opt/ca.pem","cluster_id":"cluster-1","servers":)"
                   R"([{"hostname":"10.0.0.1","port":2223,"enable":true}],"retries":{"default":{"mode":"off"}}}})");
}

// Nested records can be written on their own too. For LogDetails the held alternative decides
// log_type, which is not a member set here.
TEST(WriteConfig, EveryRecordHasACompactForm) {
  GlobalOptions global;
  global.validate_cluster_connection_at_init = true;
  Retries retries;
  retries.get_default().mode = RetryMode::Off;
  const struct {
    const char* record;
    // The result is kept with its error, so that a failed write is reported in the loop under the
    // record's name.
    std::expected<std::string, ConfigWriteError> written;
    const char* expected;
  } cases[] = {
      {"GlobalOptions", write_compact(global), R"({"validate_cluster_connection_at_init":true})"},
      {"Retries", write_compact(retries), R"({"default":{"mode":"off"}})"},
      {"Retries without default", write_compact(Retries{}), R"({"default":null})"},
      {"RetryDetails", write_compact(RetryDetails{RetryMode::Standard}), R"({"mode":"standard"})"},
      {"OldNetworkData", write_compact(OldNetworkData{"strict", {{"a", "b"}}}),
       R"({"translation_type":"strict","address_map":{"a":"b"}})"},
      {"ProxyHostnames", write_compact(ProxyHostnames{TranslationType::Loose, {{"h", "p:1"}}}),
       R"({"proxy_type":"loose","proxy_map":[{"hsm_hostname":"h","proxy_hostname":"p:1"}]})"},
      {"ProxyEntry", write_compact(ProxyEntry{"h", "p"}), R"({"hsm_hostname":"h","proxy_hostname":"p"})"},
      {"LogDetails (terminal)", write_compact(LogDetails{TermLogDetails{LogLevel::Debug}}),
       R"({"log_type":"term","log_level":"debug"})"},
      {"LogDetails (file)", write_compact(LogDetails{FileLogDetails{"/l", LogLevel::Warn, LogInterval::Never}}),
       R"({"log_type":"file","log_file":"/l","log_level":"warn","log_interval":"never"})"},
      {"HsmDetails", write_compact(HsmDetails{"h", 7, false}), R"({"hostname":"h","port":7,"enable":false})"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.written) << c.record;
    EXPECT_EQ(*c.written, c.expected) << c.record;
  }
  // The byte 0xfe never occurs in UTF-8, so this path cannot be written as JSON text.
  EXPECT_FALSE(write_compact(LogDetails{FileLogDetails{"/log/\xfe", LogLevel::Info, LogInterval::Daily}}));
}

// The input is shuffled at several levels: logging comes first, a server starts with enable, and
// ecdh_digest_kdf precedes cluster_info_file. The unknown key extra is read without an error and
// is gone from the output.
TEST(WriteConfig, KeysFollowDeclarationOrderWhateverTheInputOrder) {
  auto read = read_config(R"({"logging": {"log_level": "warn", "log_type": "term"},
      "options": {"validate_cluster_connection_at_init": true},
      "clusters": [{"cluster": {"servers": [{"enable": false, "port": 9, "hostname": "h"}],
                                "options": {"ecdh_digest_kdf": true, "cluster_info_file": "/i"},
                                "hsm_ca_file": "/ca", "extra": 1},
                    "type": "qv2m"}]})");
  ASSERT_TRUE(read) << read.error().message;
  auto text = write_compact(*read);
  ASSERT_TRUE(text);
  EXPECT_EQ(
      *text,
      R"({"clusters":[{"type":"qv2m","cluster":{"hsm_ca_file":"/ca","servers":[{"hostname":"h","port":9,)"
      R"("enable":false}],"options":{"cluster_info_file":"/i","ecdh_digest_kdf":true}}}],)"
      R"("options":{"validate_cluster_connection_at_init":true},"logging":{"log_type":"term","log_level":"warn"}})");
}

TEST(WriteConfig, RoundTripComparesEqual) {
  auto config = sample();
  auto& options = config.clusters[0].cluster.get_options();
  // Zero here and false below are set values. A writer that tested the value instead of its
  // presence would drop them, and the comparison at the end would fail.
  options.client_execution_timeout_in_seconds = 0;
  options.pkcs_aes_key_wrap_mapping = std::map<std::string, std::string>{{"CKM_AES_KEY_WRAP_PAD", "PKCS5_PADDING"}};
  options.enable_ecdsa_with_weak_hash = false;
  config.clusters[0].cluster.proxy_hostnames = ProxyHostnames{TranslationType::Loose, {{"a", "b:1"}, {"c", ":2"}}};
  config.clusters[0].cluster.network_data = OldNetworkData{"strict", std::map<std::string, std::string>{{"x", "y"}}};
  config.get_global_options().validate_cluster_connection_at_init = false;
  config.logging = TermLogDetails{LogLevel::Trace};

  auto text = write_pretty(config);
  ASSERT_TRUE(text);
  auto back = read_config(*text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, config);
}

TEST(WriteConfig, StringsAreEscapedAndUtf8KeptAsIs) {
  auto config = sample();
  config.clusters[0].cluster.cluster_id = "q\"\\\b\f\n\r\t\x01 é";
  auto text = write_compact(config.clusters[0].cluster);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find(R"("cluster_id":"q\"\\\b\f\n\r\t\u0001 é")"), std::string::npos) << *text;
}

TEST(WriteConfig, NonUtf8TextIsAWriteError) {
  auto config = sample();
  config.clusters[0].type = "\xff";
  EXPECT_FALSE(write_pretty(config));

  config = sample();
  config.logging = FileLogDetails{"/log/\xfe", LogLevel::Info, LogInterval::Daily};
  auto result = write_pretty(config);
  ASSERT_FALSE(result);
  // Paths have an error message of their own, so the text is compared here, while for the type
  // above a failure is enough.
  EXPECT_EQ(result.error().message, "path contains invalid UTF-8 characters");
}

// A null for options reads as unset and is therefore not written back as null, unlike the default
// key of retries.
TEST(WriteConfig, ReadingAndWritingDropsUnknownKeysAndNullOptions) {
  auto read = read_config(R"({"clusters": [], "options": null, "mystery": [1, 2]})");
  ASSERT_TRUE(read);
  EXPECT_EQ(write_compact(*read).value(), R"({"clusters":[]})");
}

}  // namespace
}  // namespace quillon::config
