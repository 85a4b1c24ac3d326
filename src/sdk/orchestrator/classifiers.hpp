#pragma once
// Retry classifiers: what an attempt's outcome means for a retry. The
// runtime components keep them sorted by priority; the last one with an
// opinion decides, unless one forbids the retry, which ends the run.

#include "sdk/runtime/components.hpp"

#include <concepts>
#include <cstdint>
#include <vector>

namespace quillon::sdk::orchestrator {

RetryAction run_classifiers_on_ctx(const std::vector<Tracked<SharedRetryClassifier>>& classifiers,
                                   const InterceptorContext& ctx);

class HttpStatusCodeClassifier final : public ClassifyRetry {
 public:
  // 500, 502, 503, 504.
  HttpStatusCodeClassifier();
  explicit HttpStatusCodeClassifier(std::vector<std::uint16_t> codes) : codes_(std::move(codes)) {}
  void debug(Formatter& f) const override;
  RetryAction classify_retry(const InterceptorContext& ctx) const override;
  std::string_view name() const override { return "HTTP Status Code"; }
  ClassifierPriority priority() const override { return ClassifierPriority::http_status_code_classifier(); }

 private:
  std::vector<std::uint16_t> codes_;
};

namespace detail {
RetryAction classify_transient(const InterceptorContext& ctx);
// The orchestrator error the attempt ended with, if any.
const interceptors::OrchestratorErr* attempt_error(const InterceptorContext& ctx);
}  // namespace detail

// Time-outs, broken responses and transport failures. E only names the
// operation whose errors it looks at.
template <class E>
class TransientErrorClassifier final : public ClassifyRetry {
 public:
  void debug(Formatter& f) const override {
    f.debug_struct("TransientErrorClassifier").field("_inner", std::string_view("PhantomData")).finish();
  }
  RetryAction classify_retry(const InterceptorContext& ctx) const override { return detail::classify_transient(ctx); }
  std::string_view name() const override { return "Retryable Forgel Errors"; }
  ClassifierPriority priority() const override { return ClassifierPriority::transient_error_classifier(); }
};

// An operation error type says which of its cases are retryable through
// `retryable_error_kind()`.
template <class E>
concept ProvideErrorKind = requires(const E& e) {
  { e.retryable_error_kind() } -> std::same_as<std::optional<retry::ErrorKind>>;
};

template <ProvideErrorKind E>
class ModeledAsRetryableClassifier final : public ClassifyRetry {
 public:
  void debug(Formatter& f) const override {
    f.debug_struct("ModeledAsRetryableClassifier").field("_inner", std::string_view("PhantomData")).finish();
  }
  RetryAction classify_retry(const InterceptorContext& ctx) const override {
    const auto* err = detail::attempt_error(ctx);
    if (err == nullptr || err->kind() != interceptors::OrchestratorErr::Kind::Operation) {
      return RetryAction::no_action_indicated();
    }
    const E* own = err->as_operation_error()->template downcast_ref<E>();
    if (own == nullptr) return RetryAction::no_action_indicated();
    if (auto kind = own->retryable_error_kind()) return RetryAction::retry_indicated({*kind, std::nullopt});
    return RetryAction::no_action_indicated();
  }
  std::string_view name() const override { return "Errors Modeled As Retryable"; }
  ClassifierPriority priority() const override { return ClassifierPriority::modeled_as_retryable_classifier(); }
};

}  // namespace quillon::sdk::orchestrator
