#pragma once
// DescribeClusters: the request input, the fluent builder that sends it,
// and the operation's runtime plugin (serializer, deserializer, auth,
// signing settings, interceptors and retry classifiers). The request is a
// JSON 1.1 POST to "/".

#include "sdk/cluster_api/client.hpp"
#include "sdk/cluster_api/errors.hpp"
#include "sdk/cluster_api/model.hpp"
#include "sdk/runtime/errors.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillon::sdk::quillonv2 {

using Filters = std::map<std::string, std::vector<std::string>>;

struct DescribeClustersInput {
  std::optional<Filters> filters;
  std::optional<std::string> next_token;
  std::optional<std::int32_t> max_results;
  friend bool operator==(const DescribeClustersInput&, const DescribeClustersInput&) = default;
  void debug(Formatter& f) const;
};

// Flags that drop the default content-length or content-type header; none
// is stored in this system, so the defaults apply.
struct HeaderSerializationSettings {
  using Storer = StoreReplace<HeaderSerializationSettings>;
  bool omit_default_content_length = false;
  bool omit_default_content_type = false;
  void debug(Formatter& f) const;
  // Adds the header unless the settings omit it or the request has one.
  void set_default_header(http::Request& request, std::string_view name, std::string_view value) const;
};

// The JSON body of the request: members in the order Filters, NextToken,
// MaxResults, only those that are set; compact.
std::string serialize_describe_clusters_input(const DescribeClustersInput& input);

// The whole request, before the endpoint, the interceptors and the signer
// add theirs.
std::expected<http::Request, BoxError> serialize_describe_clusters_request(const DescribeClustersInput& input,
                                                                           const HeaderSerializationSettings& settings);

using DescribeClustersResult = std::expected<DescribeClustersOutput, SdkError<DescribeClustersError>>;

// The operation object: its runtime plugin.
class DescribeClusters final : public RuntimePlugin {
 public:
  void debug(Formatter& f) const override { f.write("DescribeClusters"); }
  std::optional<FrozenLayer> config() const override;
  ComponentsContribution runtime_components(const RuntimeComponentsBuilder&) const override;

  static RuntimePlugins operation_runtime_plugins(const Handle& handle, std::optional<Builder> config_override);
};

class DescribeClustersFluentBuilder {
 public:
  explicit DescribeClustersFluentBuilder(std::shared_ptr<const Handle> handle) : handle_(std::move(handle)) {}
  DescribeClustersFluentBuilder set_filters(std::optional<Filters> filters) &&;
  DescribeClustersFluentBuilder set_next_token(std::optional<std::string> token) &&;
  DescribeClustersFluentBuilder set_max_results(std::optional<std::int32_t> n) &&;
  // Settings for this request only.
  DescribeClustersFluentBuilder config_override(Builder override_builder) &&;
  const DescribeClustersInput& input() const noexcept { return input_; }

  // Not started until awaited; it owns everything it needs.
  boost::asio::awaitable<DescribeClustersResult> send() &&;

 private:
  static boost::asio::awaitable<DescribeClustersResult> run(DescribeClustersFluentBuilder self);
  std::shared_ptr<const Handle> handle_;
  DescribeClustersInput input_;
  std::optional<Builder> config_override_;
};

}  // namespace quillon::sdk::quillonv2
