#pragma once
// Boost.Asio types of the simulator's transport. Internal: only transport
// sources include this, never the public headers.

#include "support/async/asio_alias.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <exception>

namespace quillon::simulator {

using tcp = asio::ip::tcp;
using TlsStream = asio::ssl::stream<tcp::socket>;
using boost::system::error_code;

// Completion token for coroutines that inspect errors instead of catching them.
inline constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

// Completion of a spawned coroutine: an escaping exception is logged, never
// rethrown into the I/O thread (which would end the whole simulator).
void log_coroutine_failure(std::exception_ptr failure);

}  // namespace quillon::simulator
