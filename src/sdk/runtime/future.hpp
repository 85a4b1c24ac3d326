#pragma once
// The result of an asynchronous component operation: known at once, or an
// owned computation that will produce it. Handed out once.

#include "sdk/types/fault.hpp"

#include <boost/asio/awaitable.hpp>

#include <utility>
#include <variant>

namespace quillon::sdk {

template <class T>
class ReadyOrBoxed {
 public:
  static ReadyOrBoxed ready(T value) { return ReadyOrBoxed(Ready{std::move(value)}); }
  static ReadyOrBoxed boxed(boost::asio::awaitable<T> computation) { return ReadyOrBoxed(std::move(computation)); }

  bool is_ready() const noexcept { return std::holds_alternative<Ready>(state_); }
  // The ready result; asking again stops the program.
  T take_ready() {
    if (!is_ready()) internal_fault("cannot be called twice");
    T value = std::move(std::get<Ready>(state_).value);
    state_ = Taken{};
    return value;
  }
  // Waits for the result (at once when ready).
  static boost::asio::awaitable<T> wait(ReadyOrBoxed self) {
    if (self.is_ready()) co_return self.take_ready();
    if (std::holds_alternative<Taken>(self.state_)) internal_fault("cannot be called twice");
    auto computation = std::get<boost::asio::awaitable<T>>(std::move(self.state_));
    self.state_ = Taken{};
    T result = co_await std::move(computation);
    co_return result;
  }

 private:
  struct Ready {
    T value;
  };
  struct Taken {};
  explicit ReadyOrBoxed(Ready r) : state_(std::move(r)) {}
  explicit ReadyOrBoxed(boost::asio::awaitable<T> a) : state_(std::move(a)) {}
  std::variant<Ready, boost::asio::awaitable<T>, Taken> state_;
};

}  // namespace quillon::sdk
