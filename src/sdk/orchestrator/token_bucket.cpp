#include "sdk/orchestrator/token_bucket.hpp"

#include "log/log.hpp"
#include "sdk/orchestrator/log_forms.hpp"
#include "sdk/types/fault.hpp"

namespace quillon::sdk::orchestrator {

namespace {
constexpr std::string_view kTokenBucketTarget = "forgel_runtime::client::retries::token_bucket";
}

void TokenBucket::regenerate_a_token() {
  if (semaphore_.available_permits() < max_permits_) {
    log::trace(kTokenBucketTarget, "adding {} back into the bucket", 1);
    semaphore_.add_permits(1);
  }
}

void TokenBucket::debug(Formatter& f) const {
  f.debug_struct("TokenBucket")
      .field("semaphore", semaphore_.available_permits())
      .field("max_permits", max_permits_)
      .field("timeout_retry_cost", timeout_retry_cost_)
      .field("retry_cost", retry_cost_)
      .finish();
}

StaticPartitionMap<RetryPartition, TokenBucket>& token_buckets() {
  static StaticPartitionMap<RetryPartition, TokenBucket> map;
  return map;
}

TokenBucketProvider::TokenBucketProvider(RetryPartition default_partition)
    : default_partition_(std::move(default_partition)),
      token_bucket_(token_buckets().get_or_init(default_partition_, [] { return TokenBucket(); })) {}

void TokenBucketProvider::debug(Formatter& f) const {
  f.debug_struct("TokenBucketProvider")
      .field("default_partition", default_partition_)
      .field("token_bucket", token_bucket_)
      .finish();
}

interceptors::HookResult TokenBucketProvider::modify_before_retry_loop(interceptors::ContextMut, interceptors::Rc,
                                                                       ConfigBag& cfg) const {
  const RetryPartition* partition = cfg.load<RetryPartition>();
  if (partition == nullptr) internal_fault("set in default config");
  TokenBucket bucket = partition->name == default_partition_.name
                           ? token_bucket_
                           : token_buckets().get_or_init(*partition, [] { return TokenBucket(); });
  log::trace(kTokenBucketTarget, "token bucket for {} added to config bag", dbg(*partition));
  Layer layer(CowStr("token_bucket_partition"));
  layer.store_put(std::move(bucket));
  cfg.push_layer(std::move(layer));
  return {};
}

}  // namespace quillon::sdk::orchestrator
