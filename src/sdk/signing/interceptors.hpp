#pragma once
// The request-metadata interceptors: the invocation id repeated on every
// attempt of an operation, the request-information header (attempt, maximum,
// deadline), the serverless trace id passed on, and the service clock skew
// measured from each response's date.

#include "sdk/config/env.hpp"
#include "sdk/orchestrator/standard_retry.hpp"
#include "sdk/runtime/headers.hpp"
#include "sdk/runtime/interceptor.hpp"
#include "sdk/types/duration.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>

namespace quillon::sdk::signing {

struct InvocationId {
  using Storer = StoreReplace<InvocationId>;
  static constexpr std::string_view type_name = "InvocationId";
  std::string value;
  void debug(Formatter& f) const { f.debug_tuple("InvocationId").field(std::string_view(value)).finish(); }
};

class InvocationIdGenerator {
 public:
  virtual ~InvocationIdGenerator() = default;
  virtual void debug(Formatter& f) const = 0;
  virtual std::expected<std::optional<InvocationId>, BoxError> generate() const = 0;
};

struct SharedInvocationIdGenerator {
  using Storer = StoreReplace<SharedInvocationIdGenerator>;
  static constexpr std::string_view type_name = "SharedInvocationIdGenerator";
  std::shared_ptr<const InvocationIdGenerator> inner;
  void debug(Formatter& f) const { inner->debug(f); }
};

// Version-4 UUIDs from a generator seeded once from the thread's random
// device; the mutex is held only while the 128 bits are drawn.
class DefaultInvocationIdGenerator final : public InvocationIdGenerator {
 public:
  DefaultInvocationIdGenerator();
  void debug(Formatter& f) const override { f.write("DefaultInvocationIdGenerator { rng: Mutex { .. } }"); }
  std::expected<std::optional<InvocationId>, BoxError> generate() const override;

 private:
  struct State {
    std::mutex mutex;
    std::mt19937_64 rng;
  };
  std::shared_ptr<State> state_;
};

class InvocationIdInterceptor final : public interceptors::Intercept {
 public:
  std::string_view name() const override { return "InvocationIdInterceptor"; }
  interceptors::HookResult modify_before_retry_loop(interceptors::ContextMut, interceptors::Rc,
                                                    ConfigBag& cfg) const override;
  interceptors::HookResult modify_before_transmit(interceptors::ContextMut ctx, interceptors::Rc,
                                                  ConfigBag& cfg) const override;

 private:
  DefaultInvocationIdGenerator default_;
};

// The attempt number the attempt loop stores (1-based).
using RequestAttempts = orchestrator::RequestAttempts;

// How far the service's clock was measured ahead of ours.
struct ServiceSkewEstimate {
  using Storer = StoreReplace<ServiceSkewEstimate>;
  static constexpr std::string_view type_name = "ServiceSkewEstimate";
  std::chrono::nanoseconds skew{0};
  void debug(Formatter& f) const { f.write_fmt("ServiceSkewEstimate({}ns)", skew.count()); }
};

class RequestInfoInterceptor final : public interceptors::Intercept {
 public:
  std::string_view name() const override { return "RequestInfoInterceptor"; }
  interceptors::HookResult modify_before_transmit(interceptors::ContextMut ctx, interceptors::Rc rc,
                                                  ConfigBag& cfg) const override;
};

class RecursionDetectionInterceptor final : public interceptors::Intercept {
 public:
  explicit RecursionDetectionInterceptor(config::Env env = config::Env::real()) : env_(std::move(env)) {}
  void debug(Formatter& f) const override {
    f.debug_struct("RecursionDetectionInterceptor").field("env", env_).finish();
  }
  std::string_view name() const override { return "RecursionDetectionInterceptor"; }
  interceptors::HookResult modify_before_signing(interceptors::ContextMut ctx, interceptors::Rc,
                                                 ConfigBag&) const override;

 private:
  config::Env env_;
};

class ServiceClockSkewInterceptor final : public interceptors::Intercept {
 public:
  std::string_view name() const override { return "ServiceClockSkewInterceptor"; }
  interceptors::HookResult modify_before_deserialization(interceptors::ContextMut ctx, interceptors::Rc rc,
                                                         ConfigBag& cfg) const override;
};

}  // namespace quillon::sdk::signing
