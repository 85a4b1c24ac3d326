#pragma once
// The look-up of an HSM's host name into the addresses a link tries in turn.
// The system's resolver runs it on a thread of its own that no stop reaches:
// a stop that comes meanwhile (the exit, the task's end, the attempt's
// deadline) is seen only once the look-up returned, whatever it found. A
// test substitutes a look-up of its own, which it holds so.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <functional>
#include <string>
#include <tuple>

namespace quillon::link {

struct AddressLookUp {
  // As the system's resolver ends: an error, or the addresses found.
  using Outcome = std::tuple<boost::system::error_code, boost::asio::ip::tcp::resolver::results_type>;
  std::function<boost::asio::awaitable<Outcome>(std::string host, std::string service)> resolve;
};

}  // namespace quillon::link
