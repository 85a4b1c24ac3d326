/*
 * Follows proxy addresses from configuration text to the lookups made with them: "host:port" text
 * becomes an address, addresses form a map, and the translation type decides what a lookup does
 * with a host the map lacks. The later tests build the same table from a cluster's details, in the
 * current form and the deprecated one, and check which entries stop it. HSM addresses have a
 * validator of their own, tested apart from the map. Error texts are compared in full, so a change
 * of wording fails here.
 */
#include "config/network_data.hpp"

#include "config/config_utils.hpp"
#include "tests/common/log_capture.hpp"

#include <gtest/gtest.h>

namespace quillon::config {
namespace {

TEST(NetworkAddress, FromString) {
  struct Case {
    std::string text;
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
  };
  // Either side of the colon may be empty, and even ":" alone is accepted, with neither host nor
  // port. Text without a colon is all host. The port may carry a plus sign and spans the full 16
  // bits, 0 included.
  const Case accepted[] = {
      {"10.0.0.5:2223", "10.0.0.5", 2223},
      {"proxy-1", "proxy-1", std::nullopt},
      {"proxy-1:", "proxy-1", std::nullopt},
      {":2223", std::nullopt, 2223},
      {":", std::nullopt, std::nullopt},
      {"proxy-1:+80", "proxy-1", 80},
      {"h:0", "h", 0},
      {"h:65535", "h", 65535},
  };
  for (const auto& c : accepted) {
    auto address = NetworkAddress::from_string(c.text);
    // The text after `<<` is evaluated only when the assertion fails, so `error()` is not called
    // on a result that holds an address.
    ASSERT_TRUE(address) << c.text << ": " << address.error().to_string();
    EXPECT_EQ(address->hostname, c.host) << c.text;
    EXPECT_EQ(address->port, c.port) << c.text;
  }

  struct Refused {
    std::string text;
    std::string message;
  };
  // Empty text is refused although ":" is not. More than one colon makes the whole text malformed,
  // which rules out IPv6 addresses such as ::1. Otherwise the error names just the bad part:
  // "proxy-1:70000" reports 70000, which is above 65535.
  const Refused refused[] = {
      {"", "Address not correctly formatted: ."},           {"::1", "Address not correctly formatted: ::1."},
      {"a:b:c", "Address not correctly formatted: a:b:c."}, {"proxy_1:2223", "Invalid hostname provided: proxy_1."},
      {"proxy-1:70000", "Invalid port provided: 70000."},   {"proxy-1:-1", "Invalid port provided: -1."},
      {"proxy-1:8o", "Invalid port provided: 8o."},         {"proxy-1:+", "Invalid port provided: +."},
  };
  for (const auto& c : refused) {
    auto address = NetworkAddress::from_string(c.text);
    ASSERT_FALSE(address) << c.text;
    EXPECT_EQ(address.error().to_string(), c.message);
  }
}

TEST(TranslationType, FromStrIsExact) {
  EXPECT_EQ(translation_type_from_str("passthrough"), TranslationType::Passthrough);
  EXPECT_EQ(translation_type_from_str("strict"), TranslationType::Strict);
  EXPECT_EQ(translation_type_from_str("loose"), TranslationType::Loose);
  for (auto text : {"Strict", ""}) {
    auto type = translation_type_from_str(text);
    ASSERT_FALSE(type);
    EXPECT_EQ(type.error().to_string(), "Invalid proxy type provided: " + std::string(text) +
                                            ". The valid values are loose, passthrough, strict.");
  }
}

TEST(NetworkData, Lookups) {
  // One entry with both parts, one with a port only and one with a host only, so that each missing
  // part can be seen falling back by itself.
  NetworkData::Map map{{"hsm-1", {"proxy-1", 9000}}, {"hsm-2", {std::nullopt, 2223}}, {"hsm-3", {"p3", std::nullopt}}};
  NetworkData strict(TranslationType::Strict, map);
  NetworkData loose(TranslationType::Loose, map);
  NetworkData passthrough(TranslationType::Passthrough, map);

  struct Case {
    const NetworkData* data;
    std::string host;
    std::string want_host;
    std::uint16_t want_port;
  };
  // The port passed to `lookup_port` below is 1, so a wanted port of 1 means the caller's own came
  // back. "hsm-2" keeps its name but gets 2223, and "hsm-3" becomes "p3" but keeps 1. Loose lets
  // an unlisted host through unchanged; passthrough ignores the map even for a listed one.
  const Case cases[] = {
      {&strict, "hsm-1", "proxy-1", 9000}, {&strict, "hsm-2", "hsm-2", 2223}, {&strict, "hsm-3", "p3", 1},
      {&loose, "hsm-1", "proxy-1", 9000},  {&loose, "other", "other", 1},     {&passthrough, "hsm-1", "hsm-1", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.data->lookup_hostname(c.host), c.want_host) << c.host;
    EXPECT_EQ(c.data->lookup_port(c.host, 1), c.want_port) << c.host;
  }

  // Strict refuses a host that is not in the map, and keys match by exact case. The port lookup
  // fails too, rather than return the port it was given.
  for (auto host : {"other", "HSM-1"}) {
    auto missing = strict.lookup_hostname(host);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "Address not found in translation map: " + std::string(host) + ".");
    EXPECT_FALSE(strict.lookup_port(host, 1));
  }

  NetworkData defaults;
  EXPECT_EQ(defaults.translation_type(), TranslationType::Passthrough);
  EXPECT_TRUE(defaults.translation_map().empty());
  // A missing map reads as an empty one, also for Strict.
  EXPECT_TRUE(NetworkData(TranslationType::Strict, std::nullopt).translation_map().empty());
}

TEST(NetworkDataError, TranslationFailedPrintsTheInnerText) {
  NetworkDataError inner = NetworkDataError::InvalidPortProvided{"x"};
  // The boxed error contributes its display text to the outer one, not the debug form checked
  // last.
  NetworkDataError outer = NetworkDataError::TranslationFailed{core::box_error(inner)};
  EXPECT_EQ(outer.to_string(), "Unable to translate address. Error: Invalid port provided: x.");
  EXPECT_EQ(inner.debug_string(), "InvalidPortProvided(\"x\")");
}

TEST(ValidHsmAddress, TryFrom) {
  const std::string label64(64, 'a');
  // Four labels of 63 and three dots make 255 characters. Each label is within its own limit, so
  // only the total length can be the reason for refusal.
  const std::string long_text = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
                                std::string(63, 'd');  // 255 characters
  // The same with a last label of 61: 3 * 63 + 61 + 3 dots = 253 characters, which is accepted.
  const std::string text253 =
      std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(61, 'd');
  // IPv6 addresses are taken here, without brackets, and the text comes back exactly as given.
  for (const std::string& ok : {std::string("fe80::1"), std::string("::ffff:10.0.0.1"), std::string("10.0.0.1"),
                                std::string("hsm-1.example"), std::string(63, 'a'), text253}) {
    auto address = ValidHsmAddress::try_from(ok);
    ASSERT_TRUE(address) << ok;
    EXPECT_EQ(address->to_string(), ok);
  }
  // Brackets and a zone suffix are refused on IPv6 addresses, as are names with an empty label, a
  // hyphen at either end, an underscore or a label of 64 characters. One text serves for all of
  // these.
  for (const std::string& bad :
       {std::string("[fe80::1]"), std::string("-hsm"), std::string("hsm-"), label64, long_text, std::string("hsm."),
        std::string(".hsm"), std::string("a..b"), std::string(""), std::string("fe80::1%eth0"), std::string("hsm_1")}) {
    auto address = ValidHsmAddress::try_from(bad);
    ASSERT_FALSE(address) << bad;
    EXPECT_EQ(address.error().to_string(), "Hostname does not conform to IETF RFC 1123.");
  }
}

// Either argument may be nullopt, and the tests also set both or neither, since which of the two
// is present decides the outcome.
ClusterDetails cluster_with(std::optional<ProxyHostnames> proxies, std::optional<OldNetworkData> old) {
  ClusterDetails details;
  details.proxy_hostnames = std::move(proxies);
  details.network_data = std::move(old);
  return details;
}

TEST(GetNetworkDataFromProxies, BuildsTheTable) {
  using config_utils::get_network_data_from_proxies;

  auto none = get_network_data_from_proxies(ClusterDetails{});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->translation_type(), TranslationType::Passthrough);

  // Presence alone counts: two default-constructed values already conflict.
  auto both = get_network_data_from_proxies(cluster_with(ProxyHostnames{}, OldNetworkData{}));
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error(), "The fields network_data and proxy_hostnames can not be present together in configuration.");

  // Passthrough never parses its map, so a bad entry does not stop start-up.
  auto passthrough = get_network_data_from_proxies(
      cluster_with(ProxyHostnames{TranslationType::Passthrough, {{"h", "bad_host!"}}}, std::nullopt));
  ASSERT_TRUE(passthrough);
  EXPECT_TRUE(passthrough->translation_map().empty());

  // The key "h" comes twice and the later entry wins. The entry ":7" has no host, yet its port
  // replaces the caller's 1.
  auto strict = get_network_data_from_proxies(
      cluster_with(ProxyHostnames{TranslationType::Strict, {{"h", "p1:1"}, {"h", "p2:2"}, {"g", ":7"}}}, std::nullopt));
  ASSERT_TRUE(strict);
  EXPECT_EQ(strict->lookup_hostname("h"), "p2");
  EXPECT_EQ(strict->lookup_port("g", 1), 7);

  // Entries are read in order and the first bad one ends the build: "b" is reported for its port,
  // and the bad host of "c" does not show in the error.
  auto bad = get_network_data_from_proxies(
      cluster_with(ProxyHostnames{TranslationType::Loose, {{"a", "ok"}, {"b", "x:99999"}, {"c", "y_"}}}, std::nullopt));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Invalid port provided: 99999.");
}

TEST(GetNetworkDataFromProxies, OldFormIsDeprecatedButAccepted) {
  using config_utils::get_network_data_from_proxies;
  // Must exist before the call below, whose deprecation notice it is to catch.
  testing::LogCapture capture;

  // The old form holds its type as a string, so it is parsed only while the table is built and can
  // still fail there, as "Loose" does further down.
  auto old = get_network_data_from_proxies(
      cluster_with(std::nullopt, OldNetworkData{"loose", std::map<std::string, std::string>{{"h", "p:5"}}}));
  ASSERT_TRUE(old);
  EXPECT_EQ(old->translation_type(), TranslationType::Loose);
  EXPECT_EQ(old->lookup_port("h", 1), 5);
  EXPECT_TRUE(capture.contains(log::Level::Info,
                               "The field network_data is deprecated. Please use proxy_hostnames to provide proxy "
                               "hostnames mapping information."));

  auto bad_type = get_network_data_from_proxies(cluster_with(std::nullopt, OldNetworkData{"Loose", {}}));
  ASSERT_FALSE(bad_type);
  EXPECT_EQ(bad_type.error(), "Invalid proxy type provided: Loose. The valid values are loose, passthrough, strict.");
}

}  // namespace
}  // namespace quillon::config
