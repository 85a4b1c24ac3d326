#pragma once
// Runs a provider's answer to completion on a private loop, and reads the
// text of an error's cause.

#include "sdk/config/credentials.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <optional>
#include <string>
#include <utility>

namespace quillon::sdk::fixture {

template <class T>
T run_now(ReadyOrBoxed<T> future) {
  if (future.is_ready()) return future.take_ready();
  boost::asio::io_context io;
  std::optional<T> out;
  boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> { out = co_await ReadyOrBoxed<T>::wait(std::move(future)); },
      boost::asio::detached);
  io.run();
  return std::move(*out);
}

// The display text of the error's direct cause; empty when it has none.
inline std::string cause_text(const Error& e) {
  return e.source() != nullptr ? display_string(*e.source()) : std::string();
}

}  // namespace quillon::sdk::fixture
