#pragma once
// Fault injection for the end-to-end channel of one simulated HSM, set from
// tests while the HSM runs. Each switch acts on the records of every link of
// the HSM, in the order the links handle them.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

namespace quillon::simulator {

class E2eFaultPlan {
 public:
  // Seals each group of `group` replies with the group's numbers in reverse
  // order, as if the HSM had finished the group's commands last-first; the
  // client then opens them out of order. 0 or 1: in order.
  void reorder_replies(std::size_t group);
  // The next `times` replies carry the previous reply's record once more:
  // the same bytes under the same sequence number.
  void replay_last_reply(std::size_t times = 1);
  // The next reply's number lies `count` numbers further ahead than it
  // would; later replies continue from there.
  void skip_sequence_numbers(std::uint64_t count);
  // The next `times` record requests are answered with this status and no
  // record, without being opened.
  void answer_records_with_status(std::uint32_t code, std::size_t times = 1);
  void clear();

  // Consulted by the channel: once per record request on arrival, and once
  // per reply it seals.
  std::optional<std::uint32_t> take_status();
  struct Sealing {
    bool replay = false;
    std::uint64_t skip = 0;
    std::size_t reorder_group = 0;
  };
  Sealing take_sealing();

 private:
  std::mutex mutex_;
  std::size_t reorder_group_ = 0;
  std::size_t replays_ = 0;
  std::uint64_t skip_ = 0;
  std::uint32_t status_ = 0;
  std::size_t status_times_ = 0;
};

}  // namespace quillon::simulator
