/*
 * Carries out the interceptors that add metadata to outgoing requests and learn from responses.
 * One invocation id is drawn before the retry loop and sent again with each attempt. After a
 * response arrives, the clock-skew hook stores an estimate in the interceptor state, and the
 * request-information hook reads it back through the config bag to work out a deadline. State
 * passes between the hooks through the config bag, so what a later hook sends depends on what an
 * earlier one stored. A missing time source fails a hook, while missing optional data just leaves
 * out its part.
 */
#include "sdk/signing/interceptors.hpp"

#include "log/log.hpp"
#include "sdk/runtime/components.hpp"
#include "sdk/types/date_time.hpp"
#include "sdk/types/fault.hpp"
#include "sdk/types/retry_config.hpp"
#include "sdk/types/timeout_config.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace quillon::sdk::signing {

namespace {
constexpr std::string_view kSkewTarget = "ywk_runtime::service_clock_skew";

interceptors::HookResult text_error(std::string_view text) {
  return std::unexpected(box_error(TextError(CowStr(text))));
}
}  // namespace

// The state sits behind a shared pointer, so copies of a generator draw from one sequence under
// one mutex instead of repeating each other's ids.
DefaultInvocationIdGenerator::DefaultInvocationIdGenerator() : state_(std::make_shared<State>()) {
  thread_local std::random_device device;
  std::seed_seq seed{device(), device(), device(), device()};
  state_->rng.seed(seed);
}

// Both draws happen under one lock, so two threads cannot interleave within one id. This generator
// yields an id on each successful call, though the interface also allows none.
std::expected<std::optional<InvocationId>, BoxError> DefaultInvocationIdGenerator::generate() const {
  std::uint64_t hi = 0, lo = 0;
  {
    std::lock_guard lock(state_->mutex);
    hi = state_->rng();
    lo = state_->rng();
  }
  // Only the top four bits of the low 16 are replaced: a low part of 0xABCD becomes 0x4BCD and
  // prints as the third group.
  hi = (hi & ~0xF000ULL) | 0x4000ULL;              // version 4
  lo = (lo & ~(0xC0ULL << 56)) | (0x80ULL << 56);  // variant 10
  // The groups take 32, 16 and 16 bits from hi, then 16 and 48 from lo, zero-padded to 8-4-4-4-12
  // digits.
  const std::string text = fmt::format("{:08x}-{:04x}-{:04x}-{:04x}-{:012x}", hi >> 32, (hi >> 16) & 0xFFFF,
                                       hi & 0xFFFF, lo >> 48, lo & 0xFFFFFFFFFFFFULL);
  return InvocationId{text};
}

interceptors::HookResult InvocationIdInterceptor::modify_before_retry_loop(interceptors::ContextMut, interceptors::Rc,
                                                                           ConfigBag& cfg) const {
  // A generator set in the config wins over the built-in one. If it returns no id, nothing is
  // stored here.
  const auto* shared = cfg.load<SharedInvocationIdGenerator>();
  auto id = shared != nullptr ? shared->inner->generate() : default_.generate();
  if (!id) return std::unexpected(std::move(id.error()));
  if (*id) cfg.interceptor_state().store_put(std::move(**id));
  return {};
}

interceptors::HookResult InvocationIdInterceptor::modify_before_transmit(interceptors::ContextMut ctx, interceptors::Rc,
                                                                         ConfigBag& cfg) const {
  if (const auto* id = cfg.load<InvocationId>()) {
    ctx.request_mut().headers_mut().append("oxq-sdk-invocation-id", id->value);
  }
  return {};
}

interceptors::HookResult RequestInfoInterceptor::modify_before_transmit(interceptors::ContextMut ctx,
                                                                        interceptors::Rc rc, ConfigBag& cfg) const {
  // Checked first, so the hook fails without a time source even when no deadline would be sent.
  const auto time_source = rc.time_source();
  if (!time_source) return text_error("A timesource must be provided");
  std::vector<std::pair<std::string, std::string>> pairs;
  const auto* timeouts = cfg.load<TimeoutConfig>();
  const auto* skew = cfg.load<ServiceSkewEstimate>();
  // The skew comes from an earlier response, so there is no ttl until one has been measured.
  if (timeouts != nullptr && skew != nullptr) {
    if (auto read = timeouts->read_timeout.value()) {
      // Both parts are non-negative; a sum past the clock's range has no
      // time point, and so no deadline.
      const SystemTime now = time_source->now();
      const auto wait = std::chrono::duration_cast<SystemTime::duration>(read->to_chrono());
      // Clamping now to the epoch keeps the subtraction from overflowing when the clock reads
      // before it.
      const auto room = SystemTime::max() - std::max(now, SystemTime());
      // The order matters: room - wait is taken only once wait fits. With 100 s of room, a 60 s
      // wait and a 50 s skew, 50 exceeds the remaining 40 and no ttl is sent.
      if (wait <= room && skew->skew <= room - wait) {
        const SystemTime deadline = now + wait + std::chrono::duration_cast<SystemTime::duration>(skew->skew);
        const DateTime whole = DateTime::from_secs(DateTime::from(deadline).secs());
        if (auto text = whole.fmt(TimestampFormat::Rfc3339)) {
          std::string compact;
          // Turns 2030-01-02T03:04:05Z into 20300102T030405Z.
          for (char c : *text) {
            if (c != '-' && c != ':') compact.push_back(c);
          }
          pairs.emplace_back("ttl", std::move(compact));
        }
      }
    }
  }
  const auto* attempts = cfg.load<RequestAttempts>();
  pairs.emplace_back("attempt", std::to_string(attempts != nullptr ? attempts->attempts : 0));
  if (const auto* retry = cfg.load<RetryConfig>()) pairs.emplace_back("max", std::to_string(retry->max_attempts));
  std::string value;
  // Joins the pairs in insertion order, for example "ttl=20300102T030405Z; attempt=1; max=3".
  for (const auto& [k, v] : pairs) {
    if (!value.empty()) value += "; ";
    value += k + "=" + v;
  }
  auto header = http::header_value(std::move(value));
  if (!header) return std::unexpected(box_error(std::move(header.error())));
  ctx.request_mut().headers_mut().insert("oxq-sdk-request", std::move(*header));
  return {};
}

interceptors::HookResult RecursionDetectionInterceptor::modify_before_signing(interceptors::ContextMut ctx,
                                                                              interceptors::Rc, ConfigBag&) const {
  // A trace id already on the request is kept; otherwise both environment variables must be set.
  if (ctx.request().headers().contains("x-oxqn-trace-id")) return {};
  auto function = env_.get("YWK_TULLO_FUNCTION_NAME");
  auto trace = env_.get("_X_OXQN_TRACE_ID");
  if (!function || !trace) return {};
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (char ch : *trace) {
    // The unsigned cast keeps bytes above 0x7F from turning into negative table indexes. A newline
    // becomes %0A and byte 0xC3 becomes %C3.
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x7F) {
      encoded.push_back('%');
      encoded.push_back(kHex[c >> 4]);
      encoded.push_back(kHex[c & 0xF]);
    } else {
      encoded.push_back(ch);
    }
  }
  ctx.request_mut().headers_mut().insert("x-oxqn-trace-id", encoded);
  return {};
}

interceptors::HookResult ServiceClockSkewInterceptor::modify_before_deserialization(interceptors::ContextMut ctx,
                                                                                    interceptors::Rc rc,
                                                                                    ConfigBag& cfg) const {
  const auto time_source = rc.time_source();
  if (!time_source) return text_error("a time source is required (service clock skew)");
  const DateTime received = DateTime::from(time_source->now());
  const auto date = ctx.response().headers().get("date");
  // A missing or unreadable date is only traced, and an estimate stored earlier stays in place.
  if (!date) {
    log::trace(kSkewTarget,
               "failed to calculate clock skew of service from response: Response from server does not include a "
               "`date` header. Ignoring this error...");
    return {};
  }
  auto sent = DateTime::from_str(*date, TimestampFormat::HttpDate);
  if (!sent) {
    log::trace(kSkewTarget, "failed to calculate clock skew of service from response: {}. Ignoring this error...",
               display_string(sent.error()));
    return {};
  }
  // The date is the service's word: one far in the future saturates rather
  // than wrapping into a negative skew.
  const double diff_nanos = (sent->as_secs_f64() - received.as_secs_f64()) * 1e9;
  constexpr double kMaxNanos = 9.2e18;  // just under the count's limit
  // The negated test also catches NaN. A service 3 s ahead gives 3,000,000,000 ns and one behind
  // gives 0, which keeps the skew non-negative as the deadline sum requires. The upper bound comes
  // before the cast because converting an out-of-range double is undefined.
  const auto skew = !(diff_nanos > 0)         ? std::chrono::nanoseconds(0)
                    : diff_nanos >= kMaxNanos ? std::chrono::nanoseconds::max()
                                              : std::chrono::nanoseconds(static_cast<std::int64_t>(diff_nanos));
  cfg.interceptor_state().store_put(ServiceSkewEstimate{skew});
  return {};
}

}  // namespace quillon::sdk::signing
