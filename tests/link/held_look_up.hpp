#pragma once
// An address look-up that a test holds, as a slow name server holds the
// system's: asked, it waits until the test lets it go, hearing no stop
// meanwhile (the system's resolver runs on a thread of its own that no stop
// reaches), then ends with the outcome the test gives. Whatever is still
// waiting when the fixture goes is let go as not found.

#include "link/address_look_up.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace quillon::testing {

class HeldLookUp {
 public:
  HeldLookUp() : state_(std::make_shared<State>()) {}
  ~HeldLookUp() { let_go(boost::asio::error::host_not_found); }
  HeldLookUp(const HeldLookUp&) = delete;
  HeldLookUp& operator=(const HeldLookUp&) = delete;

  std::shared_ptr<const link::AddressLookUp> look_up() const {
    auto look_up = std::make_shared<link::AddressLookUp>();
    look_up->resolve = [state = state_](std::string, std::string) { return held(state); };
    return look_up;
  }

  // Waits until `count` look-ups have been asked for; false when `limit`
  // passed first.
  bool wait_until_asked(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(60)) const {
    std::unique_lock lock(state_->mutex);
    return state_->asked_more.wait_for(lock, limit, [&] { return state_->asked >= count; });
  }
  std::size_t asked() const {
    std::lock_guard lock(state_->mutex);
    return state_->asked;
  }

  // Ends every look-up waiting now with `error`, or with `found` when the
  // error is none.
  void let_go(boost::system::error_code error,
              boost::asio::ip::tcp::resolver::results_type found = boost::asio::ip::tcp::resolver::results_type()) {
    std::vector<std::function<void()>> waiting;
    {
      std::lock_guard lock(state_->mutex);
      state_->outcome = {error, std::move(found)};
      waiting.swap(state_->waiting);
    }
    for (auto& resume : waiting) resume();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable asked_more;
    std::size_t asked = 0;
    std::vector<std::function<void()>> waiting;
    link::AddressLookUp::Outcome outcome;
  };

  // Parks the look-up's completion until it is let go. No cancellation slot
  // is installed: like the system's, the look-up ends only then.
  struct Park {
    std::shared_ptr<State> state;
    template <class Handler>
    void operator()(Handler handler) const {
      auto parked = std::make_shared<Handler>(std::move(handler));
      std::lock_guard lock(state->mutex);
      state->waiting.push_back([parked] { boost::asio::post(std::move(*parked)); });
      ++state->asked;
      state->asked_more.notify_all();
    }
  };

  static boost::asio::awaitable<link::AddressLookUp::Outcome> held(std::shared_ptr<State> state) {
    // Built outside the await, from a copy of its own.
    auto parking = boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
        Park{state}, boost::asio::use_awaitable);
    co_await std::move(parking);
    std::lock_guard lock(state->mutex);
    co_return state->outcome;
  }

  std::shared_ptr<State> state_;
};

}  // namespace quillon::testing
