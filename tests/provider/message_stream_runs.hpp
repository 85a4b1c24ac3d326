#pragma once
// A streamed operation run to its end, for the provider's tests: every input
// is sent, the input closed, and every item read until the output ends.

#include "core/message_streams.hpp"
#include "support/async/asio_alias.hpp"

#include <expected>
#include <utility>
#include <vector>

namespace quillon::testing {

template <class In, class Out, class E>
asio::awaitable<std::vector<std::expected<Out, E>>> send_all_and_collect(core::MessageStreams<In, Out, E> streams,
                                                                         std::vector<In> inputs) {
  auto [input, output] = std::move(streams).streams();
  for (auto& item : inputs) input.send(std::move(item));
  input.close();
  std::vector<std::expected<Out, E>> results;
  for (;;) {
    auto next = co_await output.recv();
    if (!next) break;
    results.push_back(std::move(*next));
  }
  co_return results;
}

}  // namespace quillon::testing
