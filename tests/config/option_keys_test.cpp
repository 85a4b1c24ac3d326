// Files that were written before the option keys came from one table read and
// write byte for byte as they did, in the object form and in the array form,
// and the files that were refused are refused with the same words.

#include "config/option_keys.hpp"

#include "config/quillon_config.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

namespace quillon::config {
namespace {

// Every option key set, in an order other than the written one, with a key
// no record defines.
constexpr std::string_view kEveryOptionObject = R"({"clusters": [{"type": "qv1", "cluster": {
    "hsm_ca_file": "/ca.pem", "servers": [{"hostname": "10.0.0.1", "port": 2223, "enable": true}],
    "options": {"pkcs_aes_key_wrap_mapping": {"CKM_AES_KEY_WRAP_PAD": "PKCS5", "CKM_AES_KEY_WRAP": "NO_PADDING"},
                "ecdh_digest_kdf": true, "enable_ecdsa_with_weak_hash": false,
                "disable_basic_constraints_validation": true, "sdk3_compatibility_mode": false,
                "certificate_storage": true, "clear_key_extraction": false, "ecdh_without_kdf": true,
                "triple_des_key_reuse": false, "check_key_availability_at_creation": true,
                "client_execution_timeout_in_seconds": 18446744073709551615, "use_static_object_handle": true,
                "validate_key_at_init": false, "disable_key_availability_check": true,
                "cluster_info_file": "/info.json", "validate_key_at_inti": true}}}]})";

// The same options in the array form: every position given, in declaration order.
constexpr std::string_view kEveryOptionArray = R"({"clusters": [{"type": "qv1", "cluster": {
    "hsm_ca_file": "/ca.pem", "servers": [{"hostname": "10.0.0.1", "port": 2223, "enable": true}],
    "options": ["/info.json", true, false, true, 18446744073709551615, true, false, true, false, true, false, true,
                false, true, {"CKM_AES_KEY_WRAP_PAD": "PKCS5", "CKM_AES_KEY_WRAP": "NO_PADDING"}]}}]})";

std::string options_array(std::string_view positions) {
  return R"({"clusters": [{"type": "qv1", "cluster": {"hsm_ca_file": "/ca.pem", "servers": [], "options": [)" +
         std::string(positions) + "]}}]}";
}

std::string options_object(std::string_view members) {
  return R"({"clusters": [{"type": "qv1", "cluster": {"hsm_ca_file": "/ca.pem", "servers": [], "options": {)" +
         std::string(members) + "}}}]}";
}

constexpr std::string_view kEveryOptionWritten = R"({
  "clusters": [
    {
      "type": "qv1",
      "cluster": {
        "hsm_ca_file": "/ca.pem",
        "servers": [
          {
            "hostname": "10.0.0.1",
            "port": 2223,
            "enable": true
          }
        ],
        "options": {
          "cluster_info_file": "/info.json",
          "disable_key_availability_check": true,
          "validate_key_at_init": false,
          "use_static_object_handle": true,
          "client_execution_timeout_in_seconds": 18446744073709551615,
          "check_key_availability_at_creation": true,
          "triple_des_key_reuse": false,
          "ecdh_without_kdf": true,
          "clear_key_extraction": false,
          "certificate_storage": true,
          "sdk3_compatibility_mode": false,
          "disable_basic_constraints_validation": true,
          "enable_ecdsa_with_weak_hash": false,
          "ecdh_digest_kdf": true,
          "pkcs_aes_key_wrap_mapping": {
            "CKM_AES_KEY_WRAP": "NO_PADDING",
            "CKM_AES_KEY_WRAP_PAD": "PKCS5"
          }
        }
      }
    }
  ]
})";

TEST(OptionKeys, FilesWrittenBeforeReadAndWriteTheSameBytes) {
  const struct {
    std::string name;
    std::string text;
    std::string compact;
  } cases[] = {
      {"fuzz corpus: empty", R"({"clusters": []})", R"({"clusters":[]})"},
      {"fuzz corpus: one cluster",
       R"({"clusters": [{"type": "qv1", "cluster": {"hsm_ca_file": "/ca.pem", "servers": [{"hostname": "127.0.0.2", )"
       R"("port": 2223, "enable": true}]}}], "logging": {"log_type": "file", "log_file": "/tmp/x.log", )"
       R"("log_level": "debug", "log_interval": "never"}})",
       R"({"clusters":[{"type":"qv1","cluster":{"hsm_ca_file":"/ca.pem","servers":[{"hostname":"127.0.0.2",)"
       R"("port":2223,"enable":true}]}}],"logging":{"log_type":"file","log_file":"/tmp/x.log","log_level":"debug",)"
       R"("log_interval":"never"}})"},
      {"configure's template options", options_object(R"("validate_key_at_init": false)"),
       R"({"clusters":[{"type":"qv1","cluster":{"hsm_ca_file":"/ca.pem","servers":[],)"
       R"("options":{"validate_key_at_init":false}}}]})"},
      {"options all null in the object form", options_object(R"("cluster_info_file": null, "ecdh_digest_kdf": null)"),
       R"({"clusters":[{"type":"qv1","cluster":{"hsm_ca_file":"/ca.pem","servers":[],"options":{}}}]})"},
      {"options all null in the array form",
       options_array("null, null, null, null, null, null, null, null, null, null, null, null, null, null, null"),
       R"({"clusters":[{"type":"qv1","cluster":{"hsm_ca_file":"/ca.pem","servers":[],"options":{}}}]})"},
      {"the whole document in the array form",
       R"([[{"type": "qv1", "cluster": [null, null, null, null, null, "/ca", null, [["h", 7, true]], )"
       R"([null, null, true, null, 5, null, null, null, null, null, null, null, null, null, {}], )"
       R"([["standard"]], null, null]}], null])",
       R"({"clusters":[{"type":"qv1","cluster":{"hsm_ca_file":"/ca","servers":[{"hostname":"h","port":7,)"
       R"("enable":true}],"options":{"validate_key_at_init":true,"client_execution_timeout_in_seconds":5,)"
       R"("pkcs_aes_key_wrap_mapping":{}},"retries":{"default":{"mode":"standard"}}}}]})"},
  };
  for (const auto& c : cases) {
    auto config = read_config(c.text);
    ASSERT_TRUE(config) << c.name << ": " << config.error().message;
    auto compact = write_compact(*config);
    ASSERT_TRUE(compact) << c.name;
    EXPECT_EQ(*compact, c.compact) << c.name;
    auto pretty = write_pretty(*config);
    ASSERT_TRUE(pretty) << c.name;
    auto again = read_config(*pretty);
    ASSERT_TRUE(again) << c.name << ": " << again.error().message;
    EXPECT_EQ(*again, *config) << c.name;
  }

  // Both forms of a file with every option set give the same document and the
  // same written file.
  for (std::string_view text : {kEveryOptionObject, kEveryOptionArray}) {
    auto config = read_config(text);
    ASSERT_TRUE(config) << config.error().message;
    auto pretty = write_pretty(*config);
    ASSERT_TRUE(pretty);
    EXPECT_EQ(*pretty, kEveryOptionWritten);
    ASSERT_TRUE(config->clusters[0].cluster.options);
    auto options = write_compact(*config->clusters[0].cluster.options);
    ASSERT_TRUE(options);
    EXPECT_EQ(*options,
              R"({"cluster_info_file":"/info.json","disable_key_availability_check":true,"validate_key_at_init":false,)"
              R"("use_static_object_handle":true,"client_execution_timeout_in_seconds":18446744073709551615,)"
              R"("check_key_availability_at_creation":true,"triple_des_key_reuse":false,"ecdh_without_kdf":true,)"
              R"("clear_key_extraction":false,"certificate_storage":true,"sdk3_compatibility_mode":false,)"
              R"("disable_basic_constraints_validation":true,"enable_ecdsa_with_weak_hash":false,)"
              R"("ecdh_digest_kdf":true,"pkcs_aes_key_wrap_mapping":{"CKM_AES_KEY_WRAP":"NO_PADDING",)"
              R"("CKM_AES_KEY_WRAP_PAD":"PKCS5"}})");
  }
}

TEST(OptionKeys, FilesRefusedBeforeAreRefusedWithTheSameText) {
  const struct {
    std::string name;
    std::string text;
    std::string error;
  } cases[] = {
      {"array form one position short",
       options_array("null, null, null, null, null, null, null, null, null, null, null, null, null, null"),
       "invalid length 14, expected struct Options with 15 elements at line 1 column 178"},
      {"array form empty", options_array(""),
       "invalid length 0, expected struct Options with 15 elements at line 1 column 96"},
      {"array form one position long",
       options_array("null, null, null, null, null, null, null, null, null, null, null, null, null, null, null, null"),
       "invalid length 16, expected fewer elements in array at line 1 column 190"},
      {"options neither object nor array",
       R"({"clusters": [{"type": "qv1", "cluster": {"hsm_ca_file": "/ca.pem", )"
       R"("servers": [], "options": "all"}}]})",
       "invalid type: string \"all\", expected struct Options at line 1 column 99"},
      {"text where a boolean goes", options_object(R"("certificate_storage": "true")"),
       "invalid type: string \"true\", expected a boolean at line 1 column 124"},
      {"boolean where text goes, array form",
       options_array("true, null, null, null, null, null, null, null, null, null, null, null, null, null, null"),
       "invalid type: boolean `true`, expected a string at line 1 column 99"},
      {"boolean in the last flag's position",
       options_array("null, null, null, null, null, null, null, null, null, null, null, null, null, 1, null"),
       "invalid type: integer `1`, expected a boolean at line 1 column 175"},
      {"negative timeout", options_object(R"("client_execution_timeout_in_seconds": -1)"),
       "invalid value: integer `-1`, expected u64 at line 1 column 137"},
      {"timeout beyond u64", options_object(R"("client_execution_timeout_in_seconds": 18446744073709551616)"),
       "invalid type: floating point `18446744073709551616`, expected u64 at line 1 column 155"},
      {"timeout as text, array form",
       options_array("null, null, null, null, \"5\", null, null, null, null, null, null, null, null, null, null"),
       "invalid type: string \"5\", expected u64 at line 1 column 122"},
      {"mapping not a map", options_object(R"("pkcs_aes_key_wrap_mapping": [])"),
       "invalid type: sequence, expected a map at line 1 column 126"},
      {"mapping value not text", options_object(R"("pkcs_aes_key_wrap_mapping": {"CKM_AES_KEY_WRAP": false})"),
       "invalid type: boolean `false`, expected a string at line 1 column 150"},
      {"option repeated", options_object(R"("ecdh_digest_kdf": true, "ecdh_digest_kdf": true)"),
       "duplicate field `ecdh_digest_kdf` at line 1 column 137"},
  };
  for (const auto& c : cases) {
    auto config = read_config(c.text);
    ASSERT_FALSE(config.has_value()) << c.name;
    EXPECT_EQ(config.error().message, c.error) << c.name;
  }
}

// Each key sets its own member, at its own position of the array form, and
// that member alone is written as the key: the members are named here, not
// taken from the table, so a row that points at another key's member fails.
TEST(OptionKeys, EachKeyIsReadIntoItsMemberAtItsPositionAndWrittenBack) {
  const struct {
    std::string_view key;
    std::string_view value;
    void (*set)(Options&);
  } keys[] = {
      {"cluster_info_file", R"("/x")", [](Options& o) { o.cluster_info_file = "/x"; }},
      {"disable_key_availability_check", "true", [](Options& o) { o.disable_key_availability_check = true; }},
      {"validate_key_at_init", "true", [](Options& o) { o.validate_key_at_init = true; }},
      {"use_static_object_handle", "true", [](Options& o) { o.use_static_object_handle = true; }},
      {"client_execution_timeout_in_seconds", "7", [](Options& o) { o.client_execution_timeout_in_seconds = 7; }},
      {"check_key_availability_at_creation", "true", [](Options& o) { o.check_key_availability_at_creation = true; }},
      {"triple_des_key_reuse", "true", [](Options& o) { o.triple_des_key_reuse = true; }},
      {"ecdh_without_kdf", "true", [](Options& o) { o.ecdh_without_kdf = true; }},
      {"clear_key_extraction", "true", [](Options& o) { o.clear_key_extraction = true; }},
      {"certificate_storage", "true", [](Options& o) { o.certificate_storage = true; }},
      {"sdk3_compatibility_mode", "true", [](Options& o) { o.sdk3_compatibility_mode = true; }},
      {"disable_basic_constraints_validation", "true",
       [](Options& o) { o.disable_basic_constraints_validation = true; }},
      {"enable_ecdsa_with_weak_hash", "true", [](Options& o) { o.enable_ecdsa_with_weak_hash = true; }},
      {"ecdh_digest_kdf", "true", [](Options& o) { o.ecdh_digest_kdf = true; }},
      {"pkcs_aes_key_wrap_mapping", R"({"a":"b"})",
       [](Options& o) {
         o.pkcs_aes_key_wrap_mapping = {{{"a", "b"}}};
       }},
  };
  ASSERT_EQ(kOptionKeys.size(), std::size(keys));
  for (std::size_t i = 0; i < std::size(keys); ++i) {
    const auto& k = keys[i];
    Options options;
    k.set(options);
    EXPECT_EQ(kOptionKeys[i].key, k.key) << "position " << i;
    std::string positions;
    for (std::size_t p = 0; p < std::size(keys); ++p) {
      positions += (p ? ", " : "") + std::string(p == i ? k.value : "null");
    }
    for (const std::string& text :
         {options_object("\"" + std::string(k.key) + "\": " + std::string(k.value)), options_array(positions)}) {
      auto config = read_config(text);
      ASSERT_TRUE(config) << k.key << ": " << config.error().message;
      EXPECT_EQ(config->clusters[0].cluster.options, options) << text;
    }
    auto written = write_compact(options);
    ASSERT_TRUE(written) << k.key;
    EXPECT_EQ(*written, "{\"" + std::string(k.key) + "\":" + std::string(k.value) + "}");
  }
}

TEST(OptionKeys, AnAbsentKeyGivesItsRowsDefaultAndAGivenOneItsValue) {
  Options options;
  EXPECT_TRUE(option_value<&Options::validate_key_at_init>(options));
  EXPECT_FALSE(option_value<&Options::certificate_storage>(options));
  EXPECT_EQ(option_value<&Options::client_execution_timeout_in_seconds>(options), 20u);
  options.validate_key_at_init = false;
  options.certificate_storage = true;
  options.client_execution_timeout_in_seconds = 0;
  EXPECT_FALSE(option_value<&Options::validate_key_at_init>(options));
  EXPECT_TRUE(option_value<&Options::certificate_storage>(options));
  EXPECT_EQ(option_value<&Options::client_execution_timeout_in_seconds>(options), 0u);
}

}  // namespace
}  // namespace quillon::config
