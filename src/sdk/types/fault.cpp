#include "sdk/types/fault.hpp"

#include <cstdio>
#include <cstdlib>

namespace quillon::sdk {

void internal_fault(std::string_view message) noexcept {
  std::fprintf(stderr, "internal error: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace quillon::sdk
