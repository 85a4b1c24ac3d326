#pragma once
// Two guards of the HTTP exchange: content-length enforcement (a body cut
// short, or one that runs long, is a body error rather than a complete
// answer) and connection poisoning (a connection that carried a transient
// failure is closed instead of serving the retry).

#include "sdk/runtime/components.hpp"
#include "sdk/runtime/plugins.hpp"

#include <cstdint>
#include <optional>

namespace quillon::sdk::orchestrator {

// Stored in an operation's bag when its response body is to be compared with
// its content-length header.
struct EnableContentLengthEnforcement {
  using Storer = StoreReplace<EnableContentLengthEnforcement>;
  void debug(Formatter& f) const { f.write("EnableContentLengthEnforcement"); }
};

class ContentLengthError final : public Error {
 public:
  ContentLengthError(std::uint64_t expected, std::uint64_t received) : expected_(expected), received_(received) {}
  void display(Formatter& f) const override;
  void debug(Formatter& f) const override;

 private:
  std::uint64_t expected_;
  std::uint64_t received_;
};

// The response's single content-length value; nothing without the header.
std::expected<std::optional<std::uint64_t>, BoxError> extract_content_length(const http::Response& response);

class EnforceContentLengthInterceptor final : public interceptors::Intercept {
 public:
  std::string_view name() const override { return "EnforceContentLength"; }
  void debug(Formatter& f) const override { f.write("EnforceContentLengthInterceptor"); }
  interceptors::HookResult read_before_transmit(interceptors::ContextRef ctx, interceptors::Rc rc,
                                                ConfigBag& cfg) const override;
  interceptors::HookResult modify_before_deserialization(interceptors::ContextMut ctx, interceptors::Rc rc,
                                                         ConfigBag& cfg) const override;
};

class EnforceContentLengthRuntimePlugin final : public RuntimePlugin {
 public:
  EnforceContentLengthRuntimePlugin();
  void debug(Formatter& f) const override { f.write("EnforceContentLengthRuntimePlugin"); }
  ComponentsContribution runtime_components(const RuntimeComponentsBuilder&) const override { return builder_; }

 private:
  RuntimeComponentsBuilder builder_;
};

// The attempt's connection slot, as the poisoning interceptor keeps it in
// the bag.
struct ConnectionCapture {
  using Storer = StoreReplace<ConnectionCapture>;
  CaptureForgelConnection slot;
  void debug(Formatter& f) const { slot.debug(f); }
};

class ConnectionPoisoningInterceptor final : public interceptors::Intercept {
 public:
  std::string_view name() const override { return "ConnectionPoisoningInterceptor"; }
  interceptors::HookResult modify_before_transmit(interceptors::ContextMut ctx, interceptors::Rc rc,
                                                  ConfigBag& cfg) const override;
  interceptors::HookResult read_after_deserialization(interceptors::ContextRef ctx, interceptors::Rc rc,
                                                      ConfigBag& cfg) const override;
};

}  // namespace quillon::sdk::orchestrator
