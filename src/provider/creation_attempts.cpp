#include "provider/creation_attempts.hpp"

#include "provider/hsm_connection.hpp"

#include <algorithm>
#include <memory>
#include <random>
#include <tuple>

namespace quillon::provider {

static_assert(CreationMarker::kSize ==
              CreationMarker::kHead.size() + std::tuple_size_v<decltype(CreationMarker::call)> + 1);

// Written into a block of its size: GCC 12 read a range insert into the
// growing vector as a copy past its old block.
std::vector<std::uint8_t> CreationMarker::bytes() const {
  std::vector<std::uint8_t> out(kSize);
  auto next = std::copy(kHead.begin(), kHead.end(), out.begin());
  next = std::copy(call.begin(), call.end(), next);
  *next = static_cast<std::uint8_t>(attempt + 1);
  return out;
}

std::optional<CreationMarker> CreationMarker::read(std::span<const std::uint8_t> id) {
  if (id.size() != kSize || !std::equal(kHead.begin(), kHead.end(), id.begin()) || id.back() == 0) return std::nullopt;
  CreationMarker marker;
  std::copy_n(id.begin() + kHead.size(), marker.call.size(), marker.call.begin());
  marker.attempt = static_cast<std::uint8_t>(id.back() - 1);
  return marker;
}

CreationAttempts::CreationAttempts() {
  // The call's name need only differ from every other call's: the system's
  // random source, read once a call. On the heap: the source's state is
  // about 5 KB, too much for a host thread's stack.
  const auto source = std::make_unique<std::random_device>();
  for (std::size_t i = 0; i < marker_.call.size(); i += 4) {
    const auto word = (*source)();
    for (std::size_t b = 0; b < 4 && i + b < marker_.call.size(); ++b) {
      marker_.call[i + b] = static_cast<std::uint8_t>(word >> (8 * b));
    }
  }
}

CreationMarker CreationAttempts::next_marker() {
  std::lock_guard lock(mutex_);
  // 254 attempts at the most fit the marker; a call makes far fewer.
  if (marker_taken_ && marker_.attempt < 0xFE) ++marker_.attempt;
  marker_taken_ = true;
  return marker_;
}

std::optional<CreationMarker> CreationAttempts::current_marker() const {
  std::lock_guard lock(mutex_);
  if (!marker_taken_) return std::nullopt;
  return marker_;
}

void CreationAttempts::cut_off(const std::shared_ptr<HsmConnection>& connection) {
  std::lock_guard lock(mutex_);
  CutOffAttempt cut{connection, connection->hsm_info(), std::nullopt};
  if (marker_taken_) cut.marker = marker_;
  cut_.push_back(std::move(cut));
}

void CreationAttempts::cut_off_made(const std::shared_ptr<HsmConnection>& connection) {
  std::lock_guard lock(mutex_);
  CutOffAttempt cut{connection, connection->hsm_info(), std::nullopt, true};
  if (marker_taken_) cut.marker = marker_;
  cut_.push_back(std::move(cut));
}

bool CreationAttempts::excludes(const link::HsmInfo& hsm) const {
  std::lock_guard lock(mutex_);
  return std::any_of(cut_.begin(), cut_.end(), [&](const CutOffAttempt& cut) { return cut.hsm == hsm; });
}

void CreationAttempts::clashed(const link::HsmInfo& origin, std::vector<link::HsmInfo> others) {
  std::lock_guard lock(mutex_);
  clashes_in_a_row_ = clashes_ && clashes_->origin == origin ? clashes_in_a_row_ + 1 : 1;
  clashes_ = Clashes{origin, std::move(others)};
}

std::optional<CreationAttempts::Clashes> CreationAttempts::clashes_in_a_row(int in_a_row) const {
  std::lock_guard lock(mutex_);
  if (!clashes_ || clashes_in_a_row_ < in_a_row) return std::nullopt;
  return clashes_;
}

std::vector<CutOffAttempt> CreationAttempts::cut_offs() const {
  std::lock_guard lock(mutex_);
  return cut_;
}

}  // namespace quillon::provider
