#pragma once
// Calling conventions of the session interfaces. Asynchronous operations are
// Asio coroutines that the caller awaits on the engine's runtime; borrowed
// arguments (keys, byte views) must outlive the awaited operation, owned ones
// travel inside it.

#include "core/quorum_approval.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quillon::core {

template <class T, class E>
using AsyncResult = boost::asio::awaitable<std::expected<T, E>>;
template <class T>
using Async = boost::asio::awaitable<T>;

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;
using OptionalByteView = std::optional<ByteView>;
// Users a newly created key is shared with.
using ShareUsers = std::optional<std::vector<std::string>>;
using OptionalApproval = std::optional<QuorumApproval>;

}  // namespace quillon::core
