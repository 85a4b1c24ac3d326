#include "sdk/types/timeout_config.hpp"

namespace quillon::sdk {

void TimeoutConfig::debug(Formatter& f) const {
  f.debug_struct("TimeoutConfig")
      .field("connect_timeout", connect_timeout)
      .field("read_timeout", read_timeout)
      .field("operation_timeout", operation_timeout)
      .field("operation_attempt_timeout", operation_attempt_timeout)
      .finish();
}

}  // namespace quillon::sdk
