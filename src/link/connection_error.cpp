#include "link/connection_error.hpp"

#include <fmt/format.h>

namespace quillon::link {

std::string ConnectionErrorCases::ClientSSLInitialization::text() const {
  return fmt::format(fmt::runtime(row.text), core::debug_quote(reason));
}

}  // namespace quillon::link
