#pragma once
// The road of one operation call: configuration from the runtime plugins,
// the before-execution hooks, serialization, the retry loop of attempts
// (endpoint, auth, signing, transmission, deserialization) under the attempt
// budget, and the completion hooks, all under the operation budget. Nothing
// inside returns an error to its caller: every failure is recorded in the
// interceptor context, and only the entry turns it into the caller's
// `SdkError`.

#include "sdk/runtime/components.hpp"
#include "sdk/runtime/plugins.hpp"
#include "sdk/types/bytes.hpp"

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace quillon::sdk::orchestrator {

using interceptors::InterceptorContext;
using OperationResult = std::expected<InterceptorContext, SdkError<interceptors::Error>>;

// Where an operation ends: run to its end, or let each attempt stop right
// after its `read_before_transmit` hooks.
enum class StopPoint { None = 0, BeforeTransmit = 1 };

// Whether the request body is read into memory after serialization.
class LoadedRequestBody {
 public:
  using Storer = StoreReplace<LoadedRequestBody>;
  static LoadedRequestBody not_needed() { return LoadedRequestBody(0, {}); }
  static LoadedRequestBody requested() { return LoadedRequestBody(1, {}); }
  static LoadedRequestBody loaded(Bytes bytes) { return LoadedRequestBody(2, std::move(bytes)); }
  bool is_requested() const noexcept { return state_ == 1; }
  const Bytes* bytes() const noexcept { return state_ == 2 ? &bytes_ : nullptr; }
  void debug(Formatter& f) const;

 private:
  LoadedRequestBody(int s, Bytes b) : state_(s), bytes_(std::move(b)) {}
  int state_;
  Bytes bytes_;
};

// Marks an operation whose output carries secrets: its response body is not
// logged unless LOG_SENSITIVE_BODIES asks for it.
struct SensitiveOutput {
  using Storer = StoreReplace<SensitiveOutput>;
  void debug(Formatter& f) const { f.write("SensitiveOutput"); }
};

// The error of an attempt whose components hold no HTTP client.
BoxError missing_http_client_error();

boost::asio::awaitable<OperationResult> invoke_with_stop_point(std::string service_name, std::string operation_name,
                                                               interceptors::Input input, RuntimePlugins plugins,
                                                               StopPoint stop_point);

// The configuration step: plugins, the before-execution hooks (failures are
// recorded and configuration goes on), the merged components, the merged
// time-outs and the final validation.
std::expected<RuntimeComponents, BoxError> apply_configuration(InterceptorContext& ctx, ConfigBag& cfg,
                                                               const RuntimePlugins& plugins);

// Logs a buffered response at trace level, hiding a sensitive body.
void log_response_body(const http::Response& response, const ConfigBag& cfg);

}  // namespace quillon::sdk::orchestrator
