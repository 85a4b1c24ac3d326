// Compiled on its own by the build checks link.keep_alive_settings_* (no test
// program holds it): each refused case must fail to compile with the
// settings' reason, and the accepted one must compile.

#include "link/keep_alive_settings.hpp"

#include <chrono>

namespace {

using namespace std::chrono_literals;
using quillon::link::KeepAliveSettings;

#if defined(QUILLON_REPLY_LIMIT_AT_PERIOD)
constexpr KeepAliveSettings kChecked({.period = 2s, .reply_limit = 2s});
#elif defined(QUILLON_REPLY_LIMIT_ABOVE_PERIOD)
constexpr KeepAliveSettings kChecked({.period = 50ms, .reply_limit = 2s});
#elif defined(QUILLON_REPLY_LIMIT_ZERO)
constexpr KeepAliveSettings kChecked({.period = 3s, .reply_limit = 0s});
#else
// The closest a reply limit may come to its period.
constexpr KeepAliveSettings kChecked({.period = 2s, .reply_limit = 2s - 1ns, .failures_to_give_up = 1});
#endif

}  // namespace

int main() {
  return kChecked.failures_to_give_up() == 0 ? 1 : 0;
}
