#include "sdk/orchestrator/body_guards.hpp"

#include "log/log.hpp"
#include "sdk/orchestrator/classifiers.hpp"

#include <charconv>

namespace quillon::sdk::orchestrator {

namespace {

constexpr std::string_view kLengthTarget = "forgel_runtime::client::http::body::content_length_enforcement";
constexpr std::string_view kPoisonTarget = "forgel_runtime::client::http::connection_poisoning";

BoxError content_length_error(std::string_view t) {
  return box_error(TextError(CowStr(std::string(t))));
}

// Compares the bytes that pass with the expected length at the end.
class ContentLengthEnforcingBody final : public http::Body {
 public:
  ContentLengthEnforcingBody(SdkBody inner, std::uint64_t expected) : inner_(std::move(inner)), expected_(expected) {}
  http::Poll<http::FrameResult> poll_frame(http::Context& cx) override {
    auto polled = inner_.poll_frame(cx);
    if (http::is_pending(polled)) return polled;
    auto& result = std::get<http::FrameResult>(polled);
    if (!result) {
      if (received_ == expected_) return polled;
      return http::FrameResult(std::unexpected(box_error(ContentLengthError(expected_, received_))));
    }
    if (*result && (*result)->is_data()) received_ += (*result)->data_ref()->size();
    return polled;
  }
  bool is_end_stream() const override { return inner_.is_end_stream(); }
  http::SizeHint size_hint() const override { return inner_.size_hint(); }

 private:
  SdkBody inner_;
  std::uint64_t expected_;
  std::uint64_t received_ = 0;
};

}  // namespace

void ContentLengthError::display(Formatter& f) const {
  f.write_fmt("Invalid Content-Length: Expected {} bytes but {} bytes were received", expected_, received_);
}

void ContentLengthError::debug(Formatter& f) const {
  f.debug_struct("ContentLengthError").field("expected", expected_).field("received", received_).finish();
}

std::expected<std::optional<std::uint64_t>, BoxError> extract_content_length(const http::Response& response) {
  const std::vector<std::string_view> values = response.headers().get_all("content-length");
  if (values.empty()) {
    log::trace(kLengthTarget, "No content length header was set. Will not validate content length");
    return std::nullopt;
  }
  if (values.size() > 1) {
    return std::unexpected(content_length_error("Found multiple content length headers. This is invalid"));
  }
  std::string_view v = values.front();
  if (v.starts_with('+')) v.remove_prefix(1);
  std::uint64_t n = 0;
  const bool digits_only = !v.empty() && v.find_first_not_of("0123456789") == std::string_view::npos;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (!digits_only || ec != std::errc() || end != v.data() + v.size()) {
    return std::unexpected(content_length_error(ec == std::errc::result_out_of_range
                                                    ? "number too large to fit in target type"
                                                    : "invalid digit found in string"));
  }
  return n;
}

interceptors::HookResult EnforceContentLengthInterceptor::read_before_transmit(interceptors::ContextRef ctx,
                                                                               interceptors::Rc, ConfigBag& cfg) const {
  // POST replies are checked as well: the service answers its operations over
  // POST, and a cut-short answer must not pass for a complete (or empty) one.
  const std::string_view method = ctx.request().method().as_str();
  if (method == "GET" || method == "POST") cfg.interceptor_state().store_put(EnableContentLengthEnforcement{});
  return {};
}

interceptors::HookResult EnforceContentLengthInterceptor::modify_before_deserialization(interceptors::ContextMut ctx,
                                                                                        interceptors::Rc,
                                                                                        ConfigBag& cfg) const {
  if (cfg.load<EnableContentLengthEnforcement>() == nullptr) return {};
  http::Response& response = ctx.response_mut();
  auto length = extract_content_length(response);
  if (!length) {
    log::warn(kLengthTarget,
              "could not parse content length from content-length header. This header will be ignored err={}",
              DisplayErrorContext(*length.error()).to_string());
    return {};
  }
  if (!*length) return {};
  const std::uint64_t expected = **length;
  log::trace(kLengthTarget, "Wrapping response body in content-length enforcement. expected_length={}", expected);
  SdkBody body = response.take_body();
  response.body_mut() = std::move(body).map_preserve_contents([expected](SdkBody inner) {
    return SdkBody::from_body(
        std::make_unique<Http1toHttp04>(std::make_unique<ContentLengthEnforcingBody>(std::move(inner), expected)));
  });
  return {};
}

EnforceContentLengthRuntimePlugin::EnforceContentLengthRuntimePlugin()
    : builder_(RuntimeComponentsBuilder("EnforceContentLength").with_interceptor(EnforceContentLengthInterceptor{})) {}

interceptors::HookResult ConnectionPoisoningInterceptor::modify_before_transmit(interceptors::ContextMut ctx,
                                                                                interceptors::Rc,
                                                                                ConfigBag& cfg) const {
  CaptureForgelConnection slot;
  ctx.request_mut().add_extension(slot);
  cfg.interceptor_state().store_put(ConnectionCapture{slot});
  return {};
}

interceptors::HookResult ConnectionPoisoningInterceptor::read_after_deserialization(interceptors::ContextRef ctx,
                                                                                    interceptors::Rc rc,
                                                                                    ConfigBag& cfg) const {
  const RetryConfig* retry = cfg.load<RetryConfig>();
  const ReconnectMode mode = retry != nullptr ? retry->reconnect_mode : ReconnectMode::ReconnectOnTransientError;
  const ConnectionCapture* capture = cfg.load<ConnectionCapture>();
  const RetryAction action = run_classifiers_on_ctx(rc.retry_classifiers(), ctx.inner());
  if (action == RetryAction::transient_error() && mode == ReconnectMode::ReconnectOnTransientError) {
    log::debug(kPoisonTarget, "received a transient error, marking the connection for closure...");
    std::optional<ConnectionMetadata> metadata;
    if (capture != nullptr) metadata = capture->slot.get();
    if (metadata) {
      metadata->poison();
      log::debug(kPoisonTarget, "the connection was marked for closure");
    } else {
      log::error(kPoisonTarget,
                 "unable to mark the connection for closure because no connection was found! The underlying HTTP "
                 "connector never set a connection.");
    }
  }
  return {};
}

}  // namespace quillon::sdk::orchestrator
