#pragma once
// The endpoint resolver shapes every client shares: a client's typed
// resolver interface over its own parameter record, the default resolver
// that runs the client's rules over its copy of the partition table, and
// the wrapper that takes the record out of the runtime's type-erased
// parameters.

#include "sdk/endpoints/partition.hpp"
#include "sdk/runtime/components.hpp"
#include "sdk/types/endpoint.hpp"

#include <expected>
#include <memory>

namespace quillon::sdk::endpoints {

template <class Params>
class ResolveTypedEndpoint {
 public:
  virtual ~ResolveTypedEndpoint() = default;
  virtual void debug(Formatter& f) const = 0;
  virtual EndpointFuture resolve_endpoint(const Params& params) const = 0;
};

template <class Params>
using Rules = std::expected<Endpoint, ResolveEndpointError> (*)(const Params&, DiagnosticCollector&,
                                                                const PartitionResolver&);

// Runs `rules` with a fresh collector; on failure the collector's last
// error becomes the cause.
template <class Params>
class DefaultResolver final : public ResolveTypedEndpoint<Params> {
 public:
  DefaultResolver(PartitionResolver partitions, Rules<Params> rules)
      : partition_resolver_(std::move(partitions)), rules_(rules) {}
  void debug(Formatter& f) const override {
    f.debug_struct("DefaultResolver").field("partition_resolver", partition_resolver_).finish();
  }
  EndpointFuture resolve_endpoint(const Params& params) const override {
    DiagnosticCollector diag;
    auto endpoint = rules_(params, diag, partition_resolver_);
    if (endpoint) return EndpointFuture::ready(std::move(*endpoint));
    return EndpointFuture::ready(
        std::unexpected(box_error(std::move(endpoint.error()).with_source(diag.take_last_error()))));
  }
  const PartitionResolver& partition_resolver() const noexcept { return partition_resolver_; }

 private:
  PartitionResolver partition_resolver_;
  Rules<Params> rules_;
};

template <class Params>
class DowncastParams final : public ResolveEndpoint {
 public:
  explicit DowncastParams(std::shared_ptr<const ResolveTypedEndpoint<Params>> inner) : inner_(std::move(inner)) {}
  void debug(Formatter& f) const override {
    struct Inner {
      const ResolveTypedEndpoint<Params>& r;
      void debug(Formatter& f) const { r.debug(f); }
    };
    f.debug_tuple("DowncastParams").field(Inner{*inner_}).finish();
  }
  EndpointFuture resolve_endpoint(const EndpointResolverParams& params) const override {
    const Params* typed = params.value.downcast_ref<Params>();
    if (typed == nullptr) {
      return EndpointFuture::ready(std::unexpected(box_error(TextError("params of expected type was not present"))));
    }
    return inner_->resolve_endpoint(*typed);
  }

 private:
  std::shared_ptr<const ResolveTypedEndpoint<Params>> inner_;
};

}  // namespace quillon::sdk::endpoints
