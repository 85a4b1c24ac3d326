/*
 * Decides from an operation error's code whether a failed attempt is worth retrying, and as which
 * kind of error. The classifier unwraps the outcome step by step down to the code, then searches
 * the throttling list before the transient one. A missing link on the way, or an unlisted code,
 * ends in no action, which leaves the decision open rather than forbidding a retry.
 */
#pragma once
// Retries for the service's own throttling and transient error codes, with
// the server's retry-after hint ("x-oxq-retry-after", milliseconds).

#include "sdk/runtime/components.hpp"
#include "sdk/types/error_metadata.hpp"

#include <array>
#include <charconv>
#include <optional>
#include <string_view>

namespace quillon::sdk::signing {

// Codes are compared whole and case-sensitively, so "slowdown" does not match "SlowDown".
inline constexpr auto kThrottlingErrors = std::to_array<std::string_view>(
    {"Throttling", "ThrottlingException", "ThrottledException", "RequestThrottledException", "TooManyRequestsException",
     "ProvisionedThroughputExceededException", "TransactionInProgressException", "RequestLimitExceeded",
     "BandwidthLimitExceeded", "LimitExceededException", "RequestThrottled", "SlowDown", "PriorRequestNotComplete",
     "VANTORThrottledException"});
inline constexpr auto kTransientErrors = std::to_array<std::string_view>({"RequestTimeout", "RequestTimeoutException"});

// An unsigned 64-bit decimal with an optional leading "+"; nothing else.
std::optional<std::uint64_t> parse_retry_after(std::string_view text);

// An operation error that reports its error metadata.
template <class E>
concept ProvidesErrorMetadata = requires(const E& e) {
  { e.meta() } -> std::convertible_to<const ErrorMetadata&>;
};

template <ProvidesErrorMetadata E>
class YwkErrorCodeClassifier final : public ClassifyRetry {
 public:
  void debug(Formatter& f) const override {
    f.debug_struct("YwkErrorCodeClassifier")
        .field("throttling_errors", std::vector<std::string_view>(kThrottlingErrors.begin(), kThrottlingErrors.end()))
        .field("transient_errors", std::vector<std::string_view>(kTransientErrors.begin(), kTransientErrors.end()))
        .field("_inner", std::string_view("PhantomData"))
        .finish();
  }
  std::string_view name() const override { return "YWK Error Code"; }
  ClassifierPriority priority() const override { return ClassifierPriority::custom(9); }

  // The hint is read before the error is examined, but it leaves this method only with a matching
  // code; a header alone does not cause a retry.
  RetryAction classify_retry(const InterceptorContext& ctx) const override {
    const auto* outcome = ctx.output_or_error();
    if (outcome == nullptr || outcome->has_value()) return RetryAction::no_action_indicated();
    std::optional<Duration> hint;
    if (const http::Response* response = ctx.response()) {
      if (auto h = response->headers().get("x-oxq-retry-after")) {
        // Splits milliseconds into seconds and nanoseconds: 1500 gives 1 s and 500,000,000 ns.
        // Text that does not parse leaves the hint empty, and a listed code is still retried.
        if (auto ms = parse_retry_after(*h))
          hint = Duration(*ms / 1000, static_cast<std::uint32_t>(*ms % 1000) * 1'000'000);
      }
    }
    const interceptors::Error* op = outcome->error().as_operation_error();
    if (op == nullptr) return RetryAction::no_action_indicated();
    // Only an operation error holding an E is classified, so the template argument has to be the
    // operation's own error type.
    const E* err = op->downcast_ref<E>();
    if (err == nullptr) return RetryAction::no_action_indicated();
    const auto code = err->meta().code();
    if (!code) return RetryAction::no_action_indicated();
    for (auto c : kThrottlingErrors) {
      if (*code == c) return RetryAction::retry_indicated({retry::ErrorKind::ThrottlingError, hint});
    }
    for (auto c : kTransientErrors) {
      if (*code == c) return RetryAction::retry_indicated({retry::ErrorKind::TransientError, hint});
    }
    return RetryAction::no_action_indicated();
  }
};

// from_chars takes no plus sign, so one is removed first. "+250" gives 250, while "+", "++5" and
// "-5" give nothing.
inline std::optional<std::uint64_t> parse_retry_after(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The end check rejects trailing text such as "12a" or "12 ", and the error code covers values
  // past 64 bits.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

}  // namespace quillon::sdk::signing
