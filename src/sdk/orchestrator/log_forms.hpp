#pragma once
// How the orchestrator's log events show values: debug forms that are only
// built when the event is written, and requests and responses whose bodies
// stay out of the log (bodies carry credentials).

#include "sdk/runtime/message.hpp"
#include "sdk/types/debug.hpp"

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace quillon::sdk::orchestrator {

template <class T>
struct Dbg {
  const T& value;
};
// The value's debug form, built only when an enabled event formats it.
template <class T>
Dbg<T> dbg(const T& value) {
  return Dbg<T>{value};
}

// A request or response with its body shown as redacted.
struct BodilessRequest {
  const http::Request& r;
  void debug(Formatter& f) const;
};
struct BodilessResponse {
  const http::Response& r;
  void debug(Formatter& f) const;
};

}  // namespace quillon::sdk::orchestrator

template <class T>
struct fmt::formatter<quillon::sdk::orchestrator::Dbg<T>> : fmt::formatter<std::string_view> {
  auto format(const quillon::sdk::orchestrator::Dbg<T>& d, fmt::format_context& ctx) const {
    const std::string text = quillon::sdk::debug_string(d.value);
    return fmt::formatter<std::string_view>::format(text, ctx);
  }
};
