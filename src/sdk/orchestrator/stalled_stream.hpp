#pragma once
// Stalled-stream protection: a request body that the connection stops taking
// or a response body the server stops sending becomes an error after a grace
// period, instead of a call that hangs. The interceptor wraps both bodies on
// every attempt; the upload check races the HTTP call.

#include "sdk/orchestrator/throughput.hpp"
#include "sdk/runtime/components.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <mutex>

namespace quillon::sdk::orchestrator {

struct StalledStreamProtectionConfig {
  using Storer = StoreReplace<StalledStreamProtectionConfig>;
  bool upload_enabled = true;
  bool download_enabled = true;
  Duration grace_period = Duration::from_secs(5);
  void debug(Formatter& f) const;
};

struct MinimumThroughputBodyOptions {
  Throughput minimum_throughput{1, Duration::from_secs(1)};
  Duration grace_period = Duration::from_secs(5);
  Duration check_window = Duration::from_secs(1);
  void debug(Formatter& f) const;
};

class ThroughputBelowMinimum final : public Error {
 public:
  ThroughputBelowMinimum(Throughput expected, Throughput actual) : expected_(expected), actual_(actual) {}
  void display(Formatter& f) const override;
  void debug(Formatter& f) const override;

 private:
  Throughput expected_;
  Throughput actual_;
};

// The upload progress of one attempt, shared by the request body (polled by
// the connection) and the upload check (on the operation's task).
class UploadThroughput {
 public:
  using Storer = StoreReplace<UploadThroughput>;
  UploadThroughput(Duration window, SystemTime now);
  void push_pending(SystemTime now);
  void push_bytes_transferred(SystemTime now, std::uint64_t bytes);
  bool mark_complete();
  Duration resolution() const;
  ThroughputReport report(SystemTime now) const;
  void debug(Formatter& f) const;

 private:
  struct Shared {
    explicit Shared(ThroughputLogs l) : logs(l) {}
    mutable std::mutex mutex;
    ThroughputLogs logs;
  };
  std::shared_ptr<Shared> shared_;
};

class StalledStreamProtectionInterceptor final : public interceptors::Intercept {
 public:
  std::string_view name() const override { return "StalledStreamProtectionInterceptor"; }
  interceptors::HookResult modify_before_transmit(interceptors::ContextMut ctx, interceptors::Rc rc,
                                                  ConfigBag& cfg) const override;
  interceptors::HookResult modify_before_deserialization(interceptors::ContextMut ctx, interceptors::Rc rc,
                                                         ConfigBag& cfg) const override;
};

// Wraps a response body in the download rule (the executor is the polling
// task's, where its timers run).
SdkBody minimum_throughput_download_body(SdkBody body, SharedTimeSource time, SharedAsyncSleep sleep,
                                         MinimumThroughputBodyOptions options, const ConfigBag& cfg);

// The HTTP call, watched by the upload check when the attempt's request body
// is tracked; otherwise the bare call.
boost::asio::awaitable<std::expected<http::Response, ConnectorError>> maybe_upload_throughput_check(
    const ConfigBag& cfg, const RuntimeComponents& rc, HttpConnectorFuture call);

}  // namespace quillon::sdk::orchestrator
