#pragma once
// The one task every streamed operation runs: it feeds each input item to
// the operation's update step, in order, and delivers one output item per
// input item; when every sender is gone it runs the final step once and
// delivers its item last. The steps own the operation's state; the task owns
// only the two channel ends and the two steps, and releases them in that
// order when it ends, so an abandoned operation lets go of everything it held.
//
// Steps are callables returning an awaitable: `update(In) -> awaitable<Out>`
// and `final() -> awaitable<Out>`. They should hand their arguments to
// coroutines that take them by value, so each computation owns its data.

#include "core/stream_channel.hpp"
#include "log/log.hpp"
#include "support/async/asio_alias.hpp"
#include "support/async/task.hpp"

#include <optional>
#include <string_view>
#include <utility>

namespace quillon::provider::operations {

inline constexpr std::string_view kUtilsTarget = "quillon_provider::qv1::session::utils";

namespace detail {

template <class In, class Out, class Update, class Final>
asio::awaitable<void> run_async_loop(core::StreamReceiver<In> input, core::StreamSender<Out> output, Update update,
                                     Final final_step) {
  // Held in optionals so that they go in the stated order on every path.
  std::optional<core::StreamReceiver<In>> in(std::move(input));
  std::optional<core::StreamSender<Out>> out(std::move(output));
  std::optional<Update> on_update(std::move(update));
  std::optional<Final> on_final(std::move(final_step));
  bool delivered = true;
  for (;;) {
    std::optional<In> item = co_await in->recv();
    if (!item) break;
    log::debug(kUtilsTarget, "Message received, going to call update closure");
    Out result = co_await (*on_update)(std::move(*item));
    item.reset();
    if (out->send(std::move(result))) {
      log::warn(kUtilsTarget, "UX000: Unable to process update: channel closed");
      delivered = false;
      break;
    }
  }
  if (delivered) {
    log::debug(kUtilsTarget, "No message anymore, going to call final closure");
    Out result = co_await (*on_final)();
    if (out->send(std::move(result))) log::warn(kUtilsTarget, "UX000: Unable to finalize operation: channel closed");
  }
  in.reset();
  out.reset();
  on_update.reset();
  on_final.reset();
}

}  // namespace detail

// Starts the loop as a detached child task on `executor` (inheriting the
// caller's cluster context) and returns at once; no step has run by then.
template <class In, class Out, class Update, class Final>
void set_up_async_loop_task(const asio::any_io_executor& executor, core::StreamReceiver<In> input,
                            core::StreamSender<Out> output, Update update, Final final_step) {
  support::create_child_task_on_cluster(
      executor, detail::run_async_loop<In, Out, Update, Final>(std::move(input), std::move(output), std::move(update),
                                                               std::move(final_step)));
}

}  // namespace quillon::provider::operations
