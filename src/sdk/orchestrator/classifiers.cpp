#include "sdk/orchestrator/classifiers.hpp"

#include "log/log.hpp"

#include <algorithm>

namespace quillon::sdk::orchestrator {

namespace {
constexpr std::string_view kClassifiersTarget = "forgel_runtime::client::retries::classifiers";
}

RetryAction run_classifiers_on_ctx(const std::vector<Tracked<SharedRetryClassifier>>& classifiers,
                                   const InterceptorContext& ctx) {
  RetryAction result = RetryAction::no_action_indicated();
  for (const auto& entry : classifiers) {
    RetryAction action = entry.value->classify_retry(ctx);
    if (action.is_no_action()) continue;
    log::trace(kClassifiersTarget, "Classifier '{}' set the result of classification to '{}'", entry.value->name(),
               action.to_string());
    result = action;
    if (result.is_forbidden()) {
      log::trace(kClassifiersTarget,
                 "retry classification ending early because a `RetryAction::RetryForbidden` was emitted");
      break;
    }
  }
  return result;
}

HttpStatusCodeClassifier::HttpStatusCodeClassifier() : codes_{500, 502, 503, 504} {}

void HttpStatusCodeClassifier::debug(Formatter& f) const {
  f.debug_struct("HttpStatusCodeClassifier").field("retryable_status_codes", codes_).finish();
}

RetryAction HttpStatusCodeClassifier::classify_retry(const InterceptorContext& ctx) const {
  const http::Response* response = ctx.response();
  if (response == nullptr) return RetryAction::no_action_indicated();
  if (std::ranges::find(codes_, response->status().as_u16()) != codes_.end()) return RetryAction::transient_error();
  return RetryAction::no_action_indicated();
}

namespace detail {

const interceptors::OrchestratorErr* attempt_error(const InterceptorContext& ctx) {
  const interceptors::OutputOrError* result = ctx.output_or_error();
  if (result == nullptr || result->has_value()) return nullptr;
  return &result->error();
}

RetryAction classify_transient(const InterceptorContext& ctx) {
  using Kind = interceptors::OrchestratorErr::Kind;
  const auto* err = attempt_error(ctx);
  if (err == nullptr) return RetryAction::no_action_indicated();
  switch (err->kind()) {
    case Kind::Response:
    case Kind::Timeout: return RetryAction::transient_error();
    case Kind::Connector: {
      const auto* ce = dynamic_cast<const ConnectorError*>(err->source_box().get());
      if (ce == nullptr) return RetryAction::no_action_indicated();
      if (ce->is_timeout() || ce->is_io()) return RetryAction::transient_error();
      if (auto kind = ce->as_other()) return RetryAction::retry_indicated({*kind, std::nullopt});
      return RetryAction::no_action_indicated();
    }
    default: return RetryAction::no_action_indicated();
  }
}

}  // namespace detail

}  // namespace quillon::sdk::orchestrator
