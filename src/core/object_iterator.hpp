#pragma once
// The result set of a key or certificate search: found objects in the order
// the search delivered them, taken first-in first-out.

#include <deque>
#include <optional>
#include <utility>
#include <vector>

namespace quillon::core {

template <class T>
class ObjectIterator {
 public:
  ObjectIterator() = default;
  explicit ObjectIterator(std::vector<T> objects)
      : objects_(std::make_move_iterator(objects.begin()), std::make_move_iterator(objects.end())) {}

  void push(T object) { objects_.push_back(std::move(object)); }
  // The next object, or nothing when all were taken.
  std::optional<T> next() {
    if (objects_.empty()) return std::nullopt;
    T front = std::move(objects_.front());
    objects_.pop_front();
    return front;
  }
  std::size_t size() const { return objects_.size(); }
  bool empty() const { return objects_.empty(); }

  // A search that stopped at its page limit while the store still had more
  // holds only what it collected so far; it says so here.
  bool truncated() const { return truncated_; }
  void mark_truncated() { truncated_ = true; }

 private:
  std::deque<T> objects_;
  bool truncated_ = false;
};

}  // namespace quillon::core
