#include "config/quillon_config.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

namespace quillon::config {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

std::string minimal_cluster(std::string_view servers = R"([{"hostname": "10.0.0.1", "port": 2223, "enable": true}])") {
  return std::string(R"({"type": "qv1", "cluster": {"hsm_ca_file": "/ca.pem", "servers": )") + std::string(servers) +
         "}}";
}

std::string document_with_cluster(std::string_view cluster_extra) {
  return std::string(R"({"clusters": [{"type": "qv1", "cluster": {"hsm_ca_file": "/ca.pem", "servers": [)"
                     R"({"hostname": "h1", "port": 1, "enable": true}])") +
         std::string(cluster_extra) + "}}]}";
}

TEST(ReadConfig, FullDocumentKeepsEveryKey) {
  const std::string text = R"({
    "clusters": [{
      "type": "qv1",
      "cluster": {
        "client_cert_path": "/c.crt", "ca_cert_path": "/cadir", "client_key_path": "/c.key",
        "client_cert_hsm_tls_path": "/h.crt", "client_key_hsm_tls_path": "/h.key",
        "hsm_ca_file": "/ca.pem", "cluster_id": "cluster-1",
        "servers": [{"hostname": "10.0.0.1", "port": 2223, "enable": true},
                    {"hostname": "hsm-2", "port": 0, "enable": false}],
        "options": {"cluster_info_file": "/info.json", "disable_key_availability_check": true,
                    "validate_key_at_init": false, "use_static_object_handle": true,
                    "client_execution_timeout_in_seconds": 18446744073709551615,
                    "check_key_availability_at_creation": true, "triple_des_key_reuse": false,
                    "ecdh_without_kdf": true, "clear_key_extraction": false, "certificate_storage": true,
                    "sdk3_compatibility_mode": false, "disable_basic_constraints_validation": true,
                    "enable_ecdsa_with_weak_hash": false, "ecdh_digest_kdf": true,
                    "pkcs_aes_key_wrap_mapping": {"CKM_AES_KEY_WRAP": "NO_PADDING"}},
        "retries": {"default": {"mode": "off"}},
        "proxy_hostnames": {"proxy_type": "strict",
                            "proxy_map": [{"hsm_hostname": "10.0.0.1", "proxy_hostname": "proxy:9000"}]}
      }
    }],
    "options": {"validate_cluster_connection_at_init": false},
    "logging": {"log_type": "term", "log_level": "debug"}
  })";
  auto config = read_config(text);
  ASSERT_TRUE(config) << config.error().message;
  ASSERT_EQ(config->clusters.size(), 1u);
  const auto& d = config->clusters[0].cluster;
  EXPECT_EQ(config->clusters[0].type, "qv1");
  EXPECT_EQ(d.client_cert_path, "/c.crt");
  EXPECT_EQ(d.client_key_hsm_tls_path, "/h.key");
  EXPECT_EQ(d.cluster_id, "cluster-1");
  ASSERT_EQ(d.servers.size(), 2u);
  EXPECT_EQ(d.servers[1], (HsmDetails{"hsm-2", 0, false}));
  ASSERT_TRUE(d.options);
  EXPECT_EQ(d.options->client_execution_timeout_in_seconds, 18446744073709551615ull);
  EXPECT_EQ(d.options->validate_key_at_init, false);
  EXPECT_EQ(d.options->enable_ecdsa_with_weak_hash, false);
  EXPECT_EQ(d.options->pkcs_aes_key_wrap_mapping->at("CKM_AES_KEY_WRAP"), "NO_PADDING");
  EXPECT_EQ(d.retries->default_details->mode, RetryMode::Off);
  EXPECT_EQ(d.proxy_hostnames->proxy_type, TranslationType::Strict);
  EXPECT_EQ(d.proxy_hostnames->proxy_map.at(0).proxy_hostname, "proxy:9000");
  EXPECT_EQ(config->options->validate_cluster_connection_at_init, false);
  EXPECT_EQ(config->logging, LogDetails(TermLogDetails{LogLevel::Debug}));
}

TEST(ReadConfig, OptionalKeysAbsentOrNullAreAbsent) {
  auto config = read_config(R"({"clusters": [], "options": null, "logging": null})");
  ASSERT_TRUE(config) << config.error().message;
  EXPECT_TRUE(config->clusters.empty());
  EXPECT_FALSE(config->options);
  EXPECT_FALSE(config->logging);

  auto cluster = read_config("{\"clusters\": [" + minimal_cluster() + "]}");
  ASSERT_TRUE(cluster) << cluster.error().message;
  const auto& d = cluster->clusters[0].cluster;
  EXPECT_FALSE(d.client_cert_path || d.ca_cert_path || d.cluster_id || d.options || d.retries || d.network_data ||
               d.proxy_hostnames);
}

// Skipped, and noted with their place for whoever tells the user; what is
// accepted does not change.
TEST(ReadConfig, UnknownKeysAreSkippedAtEveryLevelAndNotedWithTheirPlace) {
  const std::string text = R"({"extra": {"deep": [1, {"x": null}]}, "clusters": [{"type": "qv1", "zzz": 1,
      "cluster": {"hsm_ca_file": "/ca", "servers": [{"hostname": "h", "port": 1, "enable": true},
                                                    {"hostname": "g", "port": 2, "enable": true, "note": "x"}],
                  "options": {"validate_key_at_inti": false}, "retries": {"other": 1}}}],
      "loging": {"log_type": "file"}, "logging": {"log_type": "term", "log_levle": "debug", "log_file": "/x"}})";
  std::vector<UnknownKey> unknown;
  auto config = read_config(text, unknown);
  ASSERT_TRUE(config) << config.error().message;
  EXPECT_EQ(config->clusters[0].cluster.options, Options{});
  auto plain = read_config(text);
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_EQ(*plain, *config);

  std::vector<std::string> places;
  for (const auto& key : unknown) places.push_back(key.place);
  EXPECT_EQ(places, (std::vector<std::string>{"extra", "clusters[0].zzz", "clusters[0].cluster.servers[1].note",
                                              "clusters[0].cluster.options.validate_key_at_inti",
                                              "clusters[0].cluster.retries.other", "loging", "logging.log_levle",
                                              "logging.log_file"}));
  ASSERT_EQ(unknown.size(), 8U);
  // Where the key ends, as the reader's errors count it: the column is that
  // of its closing quote, the 8th character of line 1, the 52nd of line 4.
  EXPECT_EQ(unknown[0], (UnknownKey{"extra", 1, 8}));
  EXPECT_EQ(unknown[3], (UnknownKey{"clusters[0].cluster.options.validate_key_at_inti", 4, 52}));

  // The array forms carry no keys; a document that is refused notes nothing.
  std::vector<UnknownKey> none;
  auto array_form = read_config(
      R"([[{"type": "qv1", "cluster": [null, null, null, null, null, "/ca", null, [["h", 7, true]], null,
          [["standard"]], null, null]}], null])",
      none);
  ASSERT_TRUE(array_form) << array_form.error().message;
  EXPECT_TRUE(none.empty());
  EXPECT_FALSE(read_config(R"({"zzz": 1, "clusters": 5})", none));
  EXPECT_TRUE(none.empty());
}

TEST(ReadConfig, ArrayFormOfRecords) {
  auto config = read_config(
      R"([[{"type": "qv1", "cluster": [null, null, null, null, null, "/ca", null, [["h", 7, true]], null,
          [["standard"]], null, null]}], null])");
  ASSERT_TRUE(config) << config.error().message;
  const auto& d = config->clusters[0].cluster;
  EXPECT_EQ(d.hsm_ca_file, "/ca");
  EXPECT_EQ(d.servers[0], (HsmDetails{"h", 7, true}));
  EXPECT_EQ(d.retries->default_details->mode, RetryMode::Standard);
}

TEST(ReadConfig, RetryModeForms) {
  struct Case {
    std::string retries;
    std::optional<RetryMode> mode;  // nullopt: "default" absent
  };
  const Case cases[] = {
      {R"({"default": {"mode": "standard"}})", RetryMode::Standard},
      {R"({"default": {"mode": {"off": null}}})", RetryMode::Off},
      {R"({})", std::nullopt},
      {R"({"default": null})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto config = read_config(document_with_cluster(", \"retries\": " + c.retries));
    ASSERT_TRUE(config) << c.retries << ": " << config.error().message;
    const auto& retries = config->clusters[0].cluster.retries;
    ASSERT_TRUE(retries);
    if (c.mode) {
      EXPECT_EQ(retries->default_details->mode, *c.mode) << c.retries;
    } else {
      EXPECT_FALSE(retries->default_details) << c.retries;
    }
  }
}

TEST(ReadConfig, StrictnessErrors) {
  struct Case {
    std::string name;
    std::string text;
    std::string error;  // substring of the message
  };
  const std::string clusters_missing = R"({"options": {}})";
  const Case cases[] = {
      {"clusters missing", clusters_missing, "missing field `clusters`"},
      {"first missing required key in declaration order",
       R"({"clusters": [{"type": "qv1", "cluster": {"cluster_id": "x"}}]})", "missing field `hsm_ca_file`"},
      {"server keys in order", R"({"clusters": [)" + minimal_cluster(R"([{"enable": true}])") + "]}",
       "missing field `hostname`"},
      {"port before enable", R"({"clusters": [)" + minimal_cluster(R"([{"hostname": "h", "enable": true}])") + "]}",
       "missing field `port`"},
      {"cluster entry type first", R"({"clusters": [{}]})", "missing field `type`"},
      {"duplicate servers even if equal",
       R"({"clusters": [{"type": "qv1", "cluster": {"hsm_ca_file": "/ca", "servers": [], "servers": []}}]})",
       "duplicate field `servers`"},
      {"port too large",
       R"({"clusters": [)" + minimal_cluster(R"([{"hostname": "h", "port": 65536, "enable": true}])") + "]}",
       "invalid value: integer `65536`, expected u16"},
      {"port negative",
       R"({"clusters": [)" + minimal_cluster(R"([{"hostname": "h", "port": -1, "enable": true}])") + "]}",
       "invalid value: integer `-1`, expected u16"},
      {"port float",
       R"({"clusters": [)" + minimal_cluster(R"([{"hostname": "h", "port": 2223.0, "enable": true}])") + "]}",
       "invalid type: floating point `2223.0`, expected u16"},
      {"enable as string",
       R"({"clusters": [)" + minimal_cluster(R"([{"hostname": "h", "port": 1, "enable": "true"}])") + "]}",
       "invalid type: string \"true\", expected a boolean"},
      {"required null", R"({"clusters": [{"type": null, "cluster": {}}]})", "invalid type: null, expected a string"},
      {"retries default without mode", document_with_cluster(R"(, "retries": {"default": {}})"),
       "missing field `mode`"},
      {"retry mode is case sensitive", document_with_cluster(R"(, "retries": {"default": {"mode": "Standard"}})"),
       "unknown variant `Standard`, expected `off` or `standard`"},
      {"retry mode of another type", document_with_cluster(R"(, "retries": {"default": {"mode": 1}})"),
       "invalid type: integer `1`"},
      {"timeout negative", document_with_cluster(R"(, "options": {"client_execution_timeout_in_seconds": -5})"),
       "expected u64"},
      {"timeout fraction", document_with_cluster(R"(, "options": {"client_execution_timeout_in_seconds": 1.5})"),
       "expected u64"},
      {"timeout beyond u64",
       document_with_cluster(R"(, "options": {"client_execution_timeout_in_seconds": 18446744073709551616})"),
       "expected u64"},
      {"wrap mapping value not a string",
       document_with_cluster(R"(, "options": {"pkcs_aes_key_wrap_mapping": {"CKM_AES_KEY_WRAP": 1}})"),
       "expected a string"},
      {"option repeated",
       document_with_cluster(R"(, "options": {"certificate_storage": true, "certificate_storage": true})"),
       "duplicate field `certificate_storage`"},
      {"array form too short", R"([[]])", "invalid length 1, expected struct QuillonConfig with 3 elements"},
      {"array form too long", R"([[], null, null, null])", "invalid length 4"},
      {"server array form too short", R"({"clusters": [)" + minimal_cluster(R"([["h", 1]])") + "]}",
       "invalid length 2, expected struct HsmDetails with 3 elements"},
      {"retries array form", document_with_cluster(R"(, "retries": [])"),
       "invalid length 0, expected struct Retries with 1 element"},
      {"record of the wrong type", R"({"clusters": [], "options": 5})", "expected struct GlobalOptions"},
      {"proxy type unknown", document_with_cluster(R"(, "proxy_hostnames": {"proxy_type": "Strict", "proxy_map": []})"),
       "unknown variant `Strict`, expected one of `passthrough`, `strict`, `loose`"},
      {"proxy entry incomplete",
       document_with_cluster(R"(, "proxy_hostnames": {"proxy_type": "loose", "proxy_map": [{"hsm_hostname": "a"}]})"),
       "missing field `proxy_hostname`"},
      {"network data incomplete", document_with_cluster(R"(, "network_data": {"translation_type": "strict"})"),
       "missing field `address_map`"},
      {"root not an object", R"("text")", "expected struct QuillonConfig"},
      {"syntax error", R"({"clusters": [}")", "syntax error"},
      {"text after the document", R"({"clusters": []} x)", "syntax error"},
      {"empty input", "", "at line 1 column 0"},
      {"leading byte-order mark", "\xEF\xBB\xBF{\"clusters\": []}",
       "expected value (the file starts with a UTF-8 byte-order mark, which JSON text may not hold: save it without "
       "one) at line 1 column 1"},
      {"byte-order mark after the value", "{\"clusters\": []}\xEF\xBB\xBF", "syntax error"},
  };
  for (const auto& c : cases) {
    auto config = read_config(c.text);
    ASSERT_FALSE(config) << c.name;
    EXPECT_THAT(config.error().message, HasSubstr(c.error)) << c.name;
    EXPECT_THAT(config.error().message, MatchesRegex(".* at line [0-9]+ column [0-9]+")) << c.name;
  }
}

// The JSON parser stops at a NUL byte as at the end of its input: a document
// followed by one was read whole, whatever came after it.
TEST(ReadConfig, ANulByteAnywhereIsRefusedAndNamed) {
  using namespace std::string_literals;
  const std::string nul =
      "syntax error while parsing value - a NUL byte, which JSON text may not hold (the file is not a text file, or "
      "was cut or padded with zero bytes)";
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"{\"clusters\": []}\0"s, nul + " at line 1 column 17"},
      {"{\"clusters\": []}\0{\"clusters\": 5}"s, nul + " at line 1 column 17"},
      {"{\"clusters\": [\n\0]}"s, nul + " at line 2 column 1"},
      {"{\"clusters\": [], \"note\": \"a\0b\"}"s, nul + " at line 1 column 28"},
  };
  for (const auto& c : cases) {
    auto config = read_config(c.text);
    ASSERT_FALSE(config.has_value()) << c.text;
    EXPECT_EQ(config.error().message, c.error);
  }
}

TEST(ReadConfig, ErrorsGiveTheLineWhereReadingStopped) {
  auto config = read_config("{\n  \"clusters\": [\n    {\"type\": 5}\n  ]\n}");
  ASSERT_FALSE(config);
  EXPECT_THAT(config.error().message, HasSubstr("at line 3 column"));
}

TEST(ReadConfig, MappingRepeatedNameKeepsTheLastValue) {
  auto config = read_config(document_with_cluster(
      R"(, "options": {"pkcs_aes_key_wrap_mapping": {"CKM_AES_KEY_WRAP": "NO_PADDING", "CKM_AES_KEY_WRAP": "ZERO_PADDING"}})"));
  ASSERT_TRUE(config) << config.error().message;
  const auto& mapping = *config->clusters[0].cluster.options->pkcs_aes_key_wrap_mapping;
  EXPECT_EQ(mapping.size(), 1u);
  EXPECT_EQ(mapping.at("CKM_AES_KEY_WRAP"), "ZERO_PADDING");
}

TEST(ReadConfig, AddressMapRepeatedNameKeepsTheLastValue) {
  auto config = read_config(document_with_cluster(
      R"(, "network_data": {"translation_type": "anything", "address_map": {"h1": "a:1", "h1": "b:2"}})"));
  ASSERT_TRUE(config) << config.error().message;
  const auto& data = *config->clusters[0].cluster.network_data;
  EXPECT_EQ(data.translation_type, "anything");
  EXPECT_EQ(data.address_map.at("h1"), "b:2");
}

TEST(ReadConfig, ProxyTypeFromUnitObject) {
  auto config =
      read_config(document_with_cluster(R"(, "proxy_hostnames": {"proxy_type": {"loose": null}, "proxy_map": []})"));
  ASSERT_TRUE(config) << config.error().message;
  EXPECT_EQ(config->clusters[0].cluster.proxy_hostnames->proxy_type, TranslationType::Loose);
}

TEST(ReadConfig, ZeroTimeoutIsTheEnginesBusinessNotTheModels) {
  auto config = read_config(document_with_cluster(R"(, "options": {"client_execution_timeout_in_seconds": 0})"));
  ASSERT_TRUE(config) << config.error().message;
  EXPECT_EQ(config->clusters[0].cluster.options->client_execution_timeout_in_seconds, 0u);
}

TEST(ReadConfig, StreamFormReadsTheSameAndReportsIoErrors) {
  std::istringstream good(R"({"clusters": []})");
  EXPECT_TRUE(read_config(good));

  std::istringstream failing(R"({"clusters": []})");
  failing.setstate(std::ios::badbit);
  auto result = read_config(failing);
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().message, HasSubstr("I/O error"));
}

TEST(RetryMode, FromStrIsExact) {
  EXPECT_EQ(retry_mode_from_str("off"), RetryMode::Off);
  EXPECT_EQ(retry_mode_from_str("standard"), RetryMode::Standard);
  for (auto bad : {"Off", "STANDARD", "", "standard "}) {
    EXPECT_FALSE(retry_mode_from_str(bad)) << bad;
  }
}

TEST(Accessors, CreateEmptyRecordsOnDemand) {
  QuillonConfig config;
  config.clusters.push_back({"qv1", ClusterDetails{}});
  auto& details = config.clusters[0].cluster;

  EXPECT_EQ(details.get_options(), Options{});
  details.get_options().certificate_storage = true;
  EXPECT_EQ(details.get_options().certificate_storage, true);  // the same record, not a fresh one

  EXPECT_FALSE(details.get_retries().default_details);
  EXPECT_EQ(details.get_retries().get_default().mode, RetryMode::Standard);
  details.get_retries().get_default().mode = RetryMode::Off;
  EXPECT_EQ(details.retries->default_details->mode, RetryMode::Off);

  EXPECT_FALSE(config.get_global_options().validate_cluster_connection_at_init);
  config.get_global_options().validate_cluster_connection_at_init = false;
  EXPECT_EQ(config.options->validate_cluster_connection_at_init, false);
}

}  // namespace
}  // namespace quillon::config
