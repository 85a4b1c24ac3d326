#include "link/e2e/handshake_setup.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace quillon::link::e2e {

namespace {

// Bytes written at one end that the other end has not read yet. The buffer
// grows with what waits, up to the pipe's capacity: a pipe carries only
// handshake flights of a few kilobytes, and OpenSSL's own pair would allocate
// (and, under a sanitizer, poison) the whole capacity of both directions for
// every session. Nothing here is secret: the same flights cross the link in
// clear.
class Direction {
 public:
  std::size_t size() const noexcept { return bytes_.size() - head_; }

  void append(const std::uint8_t* data, std::size_t count) {
    if (head_ > 0) {
      // Drop what was read, so the buffer grows only for what waits.
      bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(head_));
      head_ = 0;
    }
    bytes_.insert(bytes_.end(), data, data + count);
  }

  std::size_t take(std::uint8_t* out, std::size_t count) noexcept {
    const std::size_t taken = std::min(count, size());
    std::memcpy(out, bytes_.data() + head_, taken);
    head_ += taken;
    if (head_ == bytes_.size()) {
      bytes_.clear();
      head_ = 0;
    }
    return taken;
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t head_ = 0;
};

struct PipeState {
  explicit PipeState(std::size_t c) : capacity(c) {}
  std::size_t capacity;
  std::array<Direction, 2> toward;  // toward[side]: what that end reads
  std::array<bool, 2> open{true, true};
};

// What each end's BIO holds. The ends are used by one task at a time (the
// relay and the handshake it drives), so the state needs no lock.
struct EndData {
  std::shared_ptr<PipeState> state;
  int side;

  Direction& incoming() const { return state->toward[side]; }
  Direction& outgoing() const { return state->toward[1 - side]; }
  bool peer_open() const { return state->open[1 - side]; }
};

EndData* end_of(BIO* bio) {
  return static_cast<EndData*>(BIO_get_data(bio));
}

int pipe_write(BIO* bio, const char* data, std::size_t count, std::size_t* written) {
  BIO_clear_retry_flags(bio);
  *written = 0;
  EndData* end = end_of(bio);
  if (end == nullptr) return 0;
  if (!end->peer_open()) {
    ERR_raise(ERR_LIB_BIO, BIO_R_BROKEN_PIPE);
    return 0;
  }
  Direction& out = end->outgoing();
  const std::size_t room = end->state->capacity - std::min(end->state->capacity, out.size());
  if (room == 0) {
    BIO_set_retry_write(bio);
    return 0;
  }
  const std::size_t accepted = std::min(count, room);
  try {
    out.append(reinterpret_cast<const std::uint8_t*>(data), accepted);
  } catch (const std::bad_alloc&) {
    ERR_raise(ERR_LIB_BIO, ERR_R_MALLOC_FAILURE);
    return 0;
  }
  *written = accepted;
  return 1;
}

int pipe_read(BIO* bio, char* out, std::size_t count, std::size_t* read) {
  BIO_clear_retry_flags(bio);
  *read = 0;
  EndData* end = end_of(bio);
  if (end == nullptr) return 0;
  Direction& in = end->incoming();
  if (in.size() == 0) {
    // Empty: more may come while the writer is there; without it, the end.
    if (end->peer_open()) BIO_set_retry_read(bio);
    return 0;
  }
  *read = in.take(reinterpret_cast<std::uint8_t*>(out), count);
  return 1;
}

long pipe_ctrl(BIO* bio, int command, long, void*) {
  EndData* end = end_of(bio);
  if (end == nullptr) return 0;
  switch (command) {
    case BIO_CTRL_PENDING: return static_cast<long>(end->incoming().size());
    case BIO_CTRL_WPENDING: return static_cast<long>(end->outgoing().size());
    case BIO_CTRL_EOF: return end->incoming().size() == 0 && !end->peer_open() ? 1 : 0;
    case BIO_CTRL_FLUSH: return 1;
    default: return 0;
  }
}

int pipe_create(BIO* bio) {
  BIO_set_data(bio, nullptr);
  BIO_set_init(bio, 0);
  return 1;
}

int pipe_destroy(BIO* bio) {
  if (EndData* end = end_of(bio)) {
    end->state->open[end->side] = false;
    delete end;
    BIO_set_data(bio, nullptr);
  }
  return 1;
}

const BIO_METHOD* pipe_method() {
  // Made once and kept for the life of the process: BIOs of any session may
  // still use it while others are made.
  static const BIO_METHOD* const method = [] {
    BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "in-memory pipe");
    if (made == nullptr) return static_cast<BIO_METHOD*>(nullptr);
    if (BIO_meth_set_write_ex(made, pipe_write) != 1 || BIO_meth_set_read_ex(made, pipe_read) != 1 ||
        BIO_meth_set_ctrl(made, pipe_ctrl) != 1 || BIO_meth_set_create(made, pipe_create) != 1 ||
        BIO_meth_set_destroy(made, pipe_destroy) != 1) {
      BIO_meth_free(made);
      return static_cast<BIO_METHOD*>(nullptr);
    }
    return made;
  }();
  return method;
}

BIO* new_end(const std::shared_ptr<PipeState>& state, int side) {
  const BIO_METHOD* method = pipe_method();
  if (method == nullptr) return nullptr;
  BIO* bio = BIO_new(method);
  if (bio == nullptr) return nullptr;
  auto* end = new (std::nothrow) EndData{state, side};
  if (end == nullptr) {
    BIO_free(bio);
    return nullptr;
  }
  BIO_set_data(bio, end);
  BIO_set_init(bio, 1);
  return bio;
}

}  // namespace

PipeEnd::PipeEnd(PipeEnd&& other) noexcept : bio_(std::exchange(other.bio_, nullptr)) {}

PipeEnd& PipeEnd::operator=(PipeEnd&& other) noexcept {
  if (this != &other) {
    if (bio_ != nullptr) BIO_free(bio_);
    bio_ = std::exchange(other.bio_, nullptr);
  }
  return *this;
}

PipeEnd::~PipeEnd() {
  if (bio_ != nullptr) BIO_free(bio_);
}

std::size_t PipeEnd::pending() const {
  return bio_ == nullptr ? 0 : BIO_ctrl_pending(bio_);
}

std::size_t PipeEnd::read(std::span<std::uint8_t> out) {
  if (bio_ == nullptr || out.empty()) return 0;
  std::size_t read = 0;
  return BIO_read_ex(bio_, out.data(), out.size(), &read) == 1 ? read : 0;
}

bool PipeEnd::write_all(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    std::size_t written = 0;
    if (bio_ == nullptr || BIO_write_ex(bio_, bytes.data(), bytes.size(), &written) != 1 || written == 0) return false;
    bytes = bytes.subspan(written);
  }
  return true;
}

bio_st* PipeEnd::release() {
  return std::exchange(bio_, nullptr);
}

std::optional<Pipe> Pipe::create(std::size_t capacity) {
  std::shared_ptr<PipeState> state;
  try {
    state = std::make_shared<PipeState>(capacity);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  PipeEnd client(new_end(state, 0));
  PipeEnd relay(new_end(state, 1));
  if (!client || !relay) return std::nullopt;
  return Pipe{std::move(client), std::move(relay)};
}

}  // namespace quillon::link::e2e
