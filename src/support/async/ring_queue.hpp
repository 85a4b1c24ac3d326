#pragma once
// A first-in first-out queue over one ring of slots that keeps its room once
// grown: a channel that carries a steady stream of values allocates only
// while its backlog reaches a new high, not every few values as a deque does
// when its blocks are used up and freed. Room beyond a thousand values is
// given back once the queue drains.

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace quillon::support::detail {

template <class T>
class RingQueue {
 public:
  bool empty() const noexcept { return count_ == 0; }
  std::size_t size() const noexcept { return count_; }

  void push_back(T value) {
    if (count_ == slots_.size()) grow();
    slots_[(head_ + count_) % slots_.size()].emplace(std::move(value));
    ++count_;
  }

  // The oldest value, taken out. The queue must not be empty.
  T pop_front() {
    std::optional<T>& slot = slots_[head_];
    T value(std::move(*slot));
    slot.reset();
    head_ = (head_ + 1) % slots_.size();
    --count_;
    // A burst far beyond the usual backlog does not keep its room for good.
    if (count_ == 0 && slots_.size() > kMaxKeptRoom) *this = RingQueue();
    return value;
  }

  void swap(RingQueue& other) noexcept {
    slots_.swap(other.slots_);
    std::swap(head_, other.head_);
    std::swap(count_, other.count_);
  }

 private:
  static constexpr std::size_t kFirstRoom = 16;
  static constexpr std::size_t kMaxKeptRoom = 1024;

  void grow() {
    std::vector<std::optional<T>> bigger(slots_.empty() ? kFirstRoom : slots_.size() * 2);
    for (std::size_t i = 0; i < count_; ++i) {
      std::optional<T>& from = slots_[(head_ + i) % slots_.size()];
      bigger[i].emplace(std::move(*from));
      from.reset();
    }
    slots_.swap(bigger);
    head_ = 0;
  }

  std::vector<std::optional<T>> slots_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

}  // namespace quillon::support::detail
