#pragma once
// The one way the web-service client stops on a broken internal invariant:
// states that no input can reach (a value stored under another type's key, a
// builder used without its required part). Everything an outside input can
// cause is returned as an error value instead.

#include <string_view>

namespace quillon::sdk {

// Writes "internal error: <message>" to standard error and aborts.
[[noreturn]] void internal_fault(std::string_view message) noexcept;

}  // namespace quillon::sdk
