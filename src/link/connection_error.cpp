#include "link/connection_error.hpp"

#include "error/variant_error_bodies.hpp"

#include <fmt/format.h>

namespace quillon::link {

std::string ConnectionErrorCases::ClientSSLInitialization::text() const {
  return fmt::format(fmt::runtime(row.text), core::debug_quote(reason));
}

}  // namespace quillon::link

// The compiled bodies of the error types declared in the header.
template struct quillon::core::ErrorBodies<quillon::link::ClientCaCertError>;
template struct quillon::core::ErrorBodies<quillon::link::ConnectionError>;
template struct quillon::core::ErrorBodies<quillon::link::CreationError>;
