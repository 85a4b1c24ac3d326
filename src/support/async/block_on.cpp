#include "support/async/block_on.hpp"

namespace quillon::support {

namespace {
thread_local bool t_runtime_thread = false;
}

bool on_runtime_thread() noexcept {
  return t_runtime_thread;
}

namespace detail {
void set_runtime_thread(bool value) noexcept {
  t_runtime_thread = value;
}
}  // namespace detail

}  // namespace quillon::support
