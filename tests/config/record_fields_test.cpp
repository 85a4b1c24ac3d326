// The records' rows (config/record_fields.hpp) are the file format: each key
// with its member, in its place. One document holds every key of every
// record, each with a value of its own, so that a row moved, dropped, or
// bound to another member of its type changes what is written or read.
#include "config/quillon_config.hpp"

#include <gtest/gtest.h>

namespace quillon::config {
namespace {

QuillonConfig every_key() {
  ClusterDetails d;
  d.client_cert_path = "/c.crt";
  d.ca_cert_path = "/cadir";
  d.client_key_path = "/c.key";
  d.client_cert_hsm_tls_path = "/h.crt";
  d.client_key_hsm_tls_path = "/h.key";
  d.hsm_ca_file = "/ca.pem";
  d.cluster_id = "cluster-1";
  d.servers = {{"h1", 1, true}, {"h2", 2, false}};
  d.get_options().validate_key_at_init = false;
  d.get_retries().get_default().mode = RetryMode::Off;
  d.network_data = OldNetworkData{"strict", {{"x", "y:3"}}};
  d.proxy_hostnames = ProxyHostnames{TranslationType::Loose, {{"a", "b:4"}, {"c", "d:5"}}};
  QuillonConfig config;
  config.clusters.push_back({"qv1", d});
  config.get_global_options().validate_cluster_connection_at_init = false;
  config.logging = TermLogDetails{LogLevel::Warn};
  return config;
}

TEST(RecordFields, EveryKeyIsWrittenInItsPlaceAndReadBack) {
  const QuillonConfig config = every_key();
  auto text = write_compact(config);
  ASSERT_TRUE(text.has_value()) << text.error().message;
  EXPECT_EQ(
      *text,
      R"({"clusters":[{"type":"qv1","cluster":{"client_cert_path":"/c.crt","ca_cert_path":"/cadir",)"
      R"("client_key_path":"/c.key","client_cert_hsm_tls_path":"/h.crt","client_key_hsm_tls_path":"/h.key",)"
      R"("hsm_ca_file":"/ca.pem","cluster_id":"cluster-1","servers":[{"hostname":"h1","port":1,"enable":true},)"
      R"({"hostname":"h2","port":2,"enable":false}],"options":{"validate_key_at_init":false},)"
      R"("retries":{"default":{"mode":"off"}},"network_data":{"translation_type":"strict",)"
      R"("address_map":{"x":"y:3"}},"proxy_hostnames":{"proxy_type":"loose","proxy_map":[{"hsm_hostname":"a",)"
      R"("proxy_hostname":"b:4"},{"hsm_hostname":"c","proxy_hostname":"d:5"}]}}}],)"
      R"("options":{"validate_cluster_connection_at_init":false},"logging":{"log_type":"term","log_level":"warn"}})");
  auto back = read_config(*text);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(*back, config);
}

// The array form names no key: each value is found by its row's place.
TEST(RecordFields, ArrayFormPositionsAreTheRowsPlaces) {
  auto read =
      read_config(R"([[["qv1", ["/c.crt", "/cadir", "/c.key", "/h.crt", "/h.key", "/ca.pem", "cluster-1",)"
                  R"( [["h1", 1, true], ["h2", 2, false]], {"validate_key_at_init": false}, [["off"]],)"
                  R"( ["strict", {"x": "y:3"}], ["loose", [["a", "b:4"], ["c", "d:5"]]]]]],)"
                  R"( {"validate_cluster_connection_at_init": false}, {"log_type": "term", "log_level": "warn"}])");
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(*read, every_key());
}

}  // namespace
}  // namespace quillon::config
