#pragma once
// The channel ends of streamed operations: the support library's unbounded
// multi-producer channel. Every value sent before the last sender goes away is
// delivered; only then does the receiver see the end.

#include "support/async/unbounded_channel.hpp"

#include <utility>

namespace quillon::core {

template <class T>
using StreamSender = support::UnboundedSender<T>;
template <class T>
using StreamReceiver = support::UnboundedReceiver<T>;

template <class T>
std::pair<StreamSender<T>, StreamReceiver<T>> make_stream_channel() {
  return support::make_unbounded_channel<T>();
}

}  // namespace quillon::core
