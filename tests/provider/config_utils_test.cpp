// Reading one cluster's connection settings: the retry policy, the
// authentication files and their pairing, the address translation and the
// list of servers, with the exact texts of every refusal.

#include "provider/config_utils.hpp"

#include "tests/common/log_capture.hpp"
#include "tests/common/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace quillon::provider {
namespace {

using quillon::testing::LogCapture;
using quillon::testing::TempDir;
using ConfigError = TavrinProviderInitializationError;

void write_file(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

config::ClusterDetails cluster() {
  config::ClusterDetails details;
  details.hsm_ca_file = "/hsm/ca.pem";
  details.servers = {{"10.0.0.1", 2223, true}};
  return details;
}

TEST(GetRetry, OnlyModeOffTurnsRetriesOff) {
  auto with = [](std::optional<config::Retries> retries) {
    auto details = cluster();
    details.retries = std::move(retries);
    return get_retry(details);
  };
  EXPECT_EQ(with(config::Retries{config::RetryDetails{config::RetryMode::Off}}), nullptr);
  for (auto retries : {std::optional<config::Retries>(), std::optional<config::Retries>(config::Retries{}),
                       std::optional<config::Retries>(config::Retries{config::RetryDetails{}})}) {
    auto retry = with(retries);
    ASSERT_NE(retry, nullptr);
    EXPECT_EQ(retry->debug_string(), "StandardRetry { max_retry_duration: 20s, max_retry_count: 2 }");
  }
}

TEST(ProviderInitializationError, TextsAndAnswers) {
  const std::vector<std::pair<ConfigError, std::string>> rows{
      {ConfigError(ConfigError::InvalidConfigurationType{"x"}), "Provided configuration type is invalid: x"},
      {ConfigError(ConfigError::JsonParseError{}), "Failed to read JSON map"},
      {ConfigError(ConfigError::MissingConfigurationKey{"client_cert_path"}),
       "Configuration key client_cert_path not found."},
      {ConfigError(ConfigError::InvalidConfigurationValue{"client_execution_timeout_in_seconds", "0"}),
       "Config key client_execution_timeout_in_seconds has invalid value 0"},
      {ConfigError(ConfigError::InvalidConfigurationPath{"k", "/p", "gone"}),
       "Could not read configuration-referenced file k at location /p: gone"},
      {ConfigError(ConfigError::MissingExtendedKeyUsage{"ClientAuth"}),
       "ClientAuth is not available when extended key usage extension is set as critcal"},
  };
  for (const auto& [error, text] : rows) {
    EXPECT_EQ(error.to_string(), text);
    EXPECT_FALSE(error.error_cause());
    EXPECT_FALSE(error.retryable());
  }
  EXPECT_EQ(ConfigError(ConfigError::JsonParseError{}).debug_string(), "JsonParseError");
  EXPECT_EQ(ConfigError(ConfigError::InvalidConfigurationValue{"servers", "[]"}).debug_string(),
            "InvalidConfigurationValue(\"servers\", \"[]\")");
}

TEST(GetAuthenticationData, ReadsFilesAndTrustAnchorsInPlace) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "anchors");
  write_file(dir.path() / "anchors" / "a.pem", "anchor");
  write_file(dir.path() / "client.crt", "cert");
  write_file(dir.path() / "client.key", "key");
  auto details = cluster();
  details.ca_cert_path = (dir.path() / "anchors").string();
  details.client_cert_path = (dir.path() / "client.crt").string();
  details.client_key_path = (dir.path() / "client.key").string();
  details.get_options().disable_basic_constraints_validation = true;

  auto data = get_authentication_data(details);
  ASSERT_TRUE(data.has_value()) << data.error().to_string();
  EXPECT_EQ(data->hsm_ca_file_path, "/hsm/ca.pem");
  EXPECT_TRUE(data->disable_basic_constraints_validation);
  EXPECT_EQ(data->trust_anchors, std::vector<std::string>{"anchor"});
  ASSERT_TRUE(data->client_identity.has_value());
  EXPECT_EQ(data->client_identity->certificate_pem, "cert");
  EXPECT_EQ(data->client_identity->private_key_pem.inner_secret(), "key");
  EXPECT_FALSE(data->hsm_tls_client_identity.has_value());

  // An empty directory is an empty list, which gets no defaults later.
  std::filesystem::remove(dir.path() / "anchors" / "a.pem");
  data = get_authentication_data(details);
  ASSERT_TRUE(data.has_value());
  EXPECT_EQ(data->trust_anchors, std::vector<std::string>{});
  // Nothing configured: no list at all.
  EXPECT_FALSE(get_authentication_data(cluster()).value().trust_anchors.has_value());
}

TEST(GetAuthenticationData, RefusesUnreadableFilesAndHalfPairs) {
  TempDir dir;
  const auto file = [&](std::string_view name) {
    write_file(dir.path() / name, "text");
    return (dir.path() / name).string();
  };
  const std::string missing = (dir.path() / "missing").string();
  std::filesystem::create_directories(dir.path() / "anchors" / "sub");

  struct Row {
    std::function<void(config::ClusterDetails&)> set;
    std::string text;
    std::string error_line;
  };
  const std::vector<Row> rows{
      {[&](auto& d) { d.client_key_path = file("k"); }, "Configuration key client_cert_path not found.",
       "Client private key was provided but the associated certificate was not provided."},
      {[&](auto& d) { d.client_cert_path = file("c"); }, "Configuration key client_key_path not found.",
       "Client certificate was provided but the associated private key was not provided."},
      {[&](auto& d) { d.client_key_hsm_tls_path = file("k"); }, "Configuration key client_cert_hsm_tls_path not found.",
       ""},
      {[&](auto& d) { d.client_cert_hsm_tls_path = file("c"); }, "Configuration key client_key_hsm_tls_path not found.",
       ""},
      // The key file is read before the pairing is judged.
      {[&](auto& d) { d.client_key_path = missing; },
       "Could not read configuration-referenced file client_key_path at location " + missing +
           ": No such file or directory",
       ""},
      {[&](auto& d) { d.ca_cert_path = (dir.path() / "anchors").string(); },
       "Could not read configuration-referenced file ca_cert_path at location " + (dir.path() / "anchors").string() +
           ": Is a directory",
       ""},
  };
  for (const auto& row : rows) {
    LogCapture logs;
    auto details = cluster();
    row.set(details);
    auto data = get_authentication_data(details);
    ASSERT_FALSE(data.has_value()) << row.text;
    EXPECT_EQ(data.error().to_string(), row.text);
    if (!row.error_line.empty()) {
      EXPECT_TRUE(logs.contains(log::Level::Error, row.error_line));
    }
  }

  write_file(dir.path() / "bad", "\xff\xfe");
  auto details = cluster();
  details.client_cert_path = (dir.path() / "bad").string();
  auto unreadable = get_authentication_data(details);
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().to_string(),
            "Could not read configuration-referenced file client_cert_path at location " +
                details.client_cert_path.value() + ": stream did not contain valid UTF-8");
}

// A self-signed certificate with the given extended key usage extension.
std::string certificate_with_usage(const TempDir& dir, const std::string& usage) {
  const auto cert = dir.path() / "tls.crt";
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=t "
      "-days 1 -keyout '" +
      (dir.path() / "tls.key").string() + "' -out '" + cert.string() + "' -addext 'extendedKeyUsage=" + usage +
      "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return {};
  return cert.string();
}

TEST(GetAuthenticationData, HsmTlsCertificateMustAllowClientAuthWhenItsUsageIsCritical) {
  TempDir dir;
  const std::vector<std::pair<std::string, bool>> rows{
      {"critical,serverAuth", false}, {"serverAuth", true}, {"critical,clientAuth", true}};
  for (const auto& [usage, accepted] : rows) {
    auto details = cluster();
    details.client_cert_hsm_tls_path = certificate_with_usage(dir, usage);
    ASSERT_FALSE(details.client_cert_hsm_tls_path->empty()) << "openssl could not make a certificate";
    details.client_key_hsm_tls_path = (dir.path() / "tls.key").string();
    auto data = get_authentication_data(details);
    ASSERT_EQ(data.has_value(), accepted) << usage;
    if (accepted) {
      EXPECT_TRUE(data->hsm_tls_client_identity.has_value());
    } else {
      EXPECT_EQ(data.error().to_string(),
                "ClientAuth is not available when extended key usage extension is set as critcal");
    }
  }
  // A certificate that cannot be read fails with the reader's own text.
  auto details = cluster();
  write_file(dir.path() / "junk.crt", "junk");
  details.client_cert_hsm_tls_path = (dir.path() / "junk.crt").string();
  details.client_key_hsm_tls_path = (dir.path() / "tls.key").string();
  auto data = get_authentication_data(details);
  ASSERT_FALSE(data.has_value());
  EXPECT_TRUE(data.error().is<ConfigError::InitializationError>());
}

TEST(GetNetworkDataFromProxies, TablesAndRefusals) {
  using config::TranslationType;
  auto proxies = [](TranslationType type, std::vector<config::ProxyEntry> map) {
    auto details = cluster();
    details.proxy_hostnames = config::ProxyHostnames{type, std::move(map)};
    return details;
  };
  auto old = [](std::string type, std::map<std::string, std::string> map) {
    auto details = cluster();
    details.network_data = config::OldNetworkData{std::move(type), std::move(map)};
    return details;
  };

  EXPECT_EQ(get_network_data_from_proxies(cluster()).value().translation_type(), TranslationType::Passthrough);
  // Passthrough ignores its map, even an invalid one.
  auto passthrough = get_network_data_from_proxies(proxies(TranslationType::Passthrough, {{"bad host", "::"}}));
  ASSERT_TRUE(passthrough.has_value());
  EXPECT_TRUE(passthrough->translation_map().empty());

  auto strict = get_network_data_from_proxies(
      proxies(TranslationType::Strict, {{"hsm1", "proxy:1"}, {"hsm2", "proxy2"}, {"hsm1", "later:2"}}));
  ASSERT_TRUE(strict.has_value());
  EXPECT_EQ(strict->translation_type(), TranslationType::Strict);
  EXPECT_EQ(strict->translation_map().size(), 2u);
  EXPECT_EQ(strict->translation_map().at("hsm1"), (config::NetworkAddress{"later", 2}));

  LogCapture logs;
  auto loose = get_network_data_from_proxies(old("loose", {{"hsm1", "proxy:7"}}));
  ASSERT_TRUE(loose.has_value());
  EXPECT_EQ(loose->translation_map().at("hsm1"), (config::NetworkAddress{"proxy", 7}));
  EXPECT_TRUE(logs.contains(log::Level::Info,
                            "The field network_data is deprecated. Please use proxy_hostnames to provide proxy "
                            "hostnames mapping information."));

  auto both = proxies(TranslationType::Strict, {});
  both.network_data = config::OldNetworkData{"strict", {}};
  const std::vector<std::pair<config::ClusterDetails, std::string>> refusals{
      {both,
       "Provided configuration type is invalid: The fields network_data and proxy_hostnames can not be present "
       "together in configuration."},
      {proxies(TranslationType::Loose, {{"bad_host", "proxy"}}), "Config key hsm_hostname has invalid value bad_host"},
      {proxies(TranslationType::Loose, {{"hsm1", "a:b"}}), "Config key hsm1 has invalid value a:b"},
      {old("loose", {{"bad_host", "proxy"}}), "Config key  has invalid value bad_host"},
      {old("sideways", {}),
       "Provided configuration type is invalid: Invalid proxy type provided: sideways. The valid values are loose, "
       "passthrough, strict."},
  };
  for (const auto& [details, text] : refusals) {
    auto result = get_network_data_from_proxies(details);
    ASSERT_FALSE(result.has_value()) << text;
    EXPECT_EQ(result.error().to_string(), text);
  }
}

TEST(GetHsmInfoList, DistinctEnabledServers) {
  LogCapture logs;
  auto list = get_hsm_info_list(
      {{"10.0.0.1", 2223, true}, {"10.0.0.1", 2223, true}, {"10.0.0.1", 2224, true}, {"hsm.example", 2223, false}});
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 2u);
  std::vector<std::uint16_t> ports;
  for (const auto& info : *list) {
    EXPECT_EQ(info.address(), "10.0.0.1");
    EXPECT_TRUE(info.enabled());
    ports.push_back(info.port());
  }
  std::sort(ports.begin(), ports.end());
  EXPECT_EQ(ports, (std::vector<std::uint16_t>{2223, 2224}));
  EXPECT_EQ(logs.count("Duplicate addresses found in config. Please remove duplicate HSMs from the config."), 1u);
  EXPECT_TRUE(logs.contains(log::Level::Trace,
                            "Skipping connection initialization for disabled server with address hsm.example"));

  auto disabled = get_hsm_info_list({{"10.0.0.1", 2223, false}});
  ASSERT_TRUE(disabled.has_value());
  EXPECT_TRUE(disabled->empty());

  auto empty = get_hsm_info_list({});
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().to_string(), "Config key servers has invalid value []");
  EXPECT_TRUE(
      logs.contains(log::Level::Error, "Invalid configuration. Error: InvalidConfigurationValue(\"servers\", \"[]\")"));

  // A bad host name fails the call even on a disabled server.
  auto bad = get_hsm_info_list({{"10.0.0.1", 2223, true}, {"bad_host", 1, false}});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().to_string(), "Config key hostname has invalid value bad_host");
}

}  // namespace
}  // namespace quillon::provider
