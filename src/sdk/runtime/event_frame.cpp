#include "sdk/runtime/event_frame.hpp"

#include <array>
#include <limits>

namespace quillon::sdk::event_stream {

namespace {

constexpr std::array<std::uint32_t, 256> make_crc_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}
constexpr auto kCrcTable = make_crc_table();

template <class T>
void put_be(std::vector<std::uint8_t>& out, T value) {
  using U = std::make_unsigned_t<T>;
  const auto u = static_cast<U>(value);
  for (int shift = static_cast<int>(sizeof(T) * 8) - 8; shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>(u >> shift));
  }
}

std::expected<void, FrameError> write_sized(std::vector<std::uint8_t>& out, std::uint8_t type, std::string_view bytes) {
  if (bytes.size() > 0xFFFF) return std::unexpected(FrameError(FrameError::Kind::HeaderValueTooLong));
  out.push_back(type);
  put_be(out, static_cast<std::uint16_t>(bytes.size()));
  out.insert(out.end(), bytes.begin(), bytes.end());
  return {};
}

std::expected<void, FrameError> write_header(const Header& header, std::vector<std::uint8_t>& out) {
  if (header.name.size() > 255) return std::unexpected(FrameError(FrameError::Kind::InvalidHeaderNameLength));
  // Checked before anything of this header is written.
  std::optional<std::int64_t> millis;
  if (auto* t = std::get_if<DateTime>(&header.value)) {
    auto m = t->to_millis();
    if (!m) return std::unexpected(FrameError(FrameError::Kind::TimestampValueTooLarge, *t));
    millis = *m;
  }
  if (auto* b = std::get_if<Bytes>(&header.value); b && b->size() > 0xFFFF) {
    return std::unexpected(FrameError(FrameError::Kind::HeaderValueTooLong));
  }
  if (auto* s = std::get_if<std::string>(&header.value); s && s->size() > 0xFFFF) {
    return std::unexpected(FrameError(FrameError::Kind::HeaderValueTooLong));
  }
  out.push_back(static_cast<std::uint8_t>(header.name.size()));
  out.insert(out.end(), header.name.begin(), header.name.end());
  return std::visit(
      [&](const auto& v) -> std::expected<void, FrameError> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) {
          out.push_back(v ? 0 : 1);
        } else if constexpr (std::is_same_v<T, std::int8_t>) {
          out.push_back(2);
          put_be(out, v);
        } else if constexpr (std::is_same_v<T, std::int16_t>) {
          out.push_back(3);
          put_be(out, v);
        } else if constexpr (std::is_same_v<T, std::int32_t>) {
          out.push_back(4);
          put_be(out, v);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          out.push_back(5);
          put_be(out, v);
        } else if constexpr (std::is_same_v<T, Bytes>) {
          return write_sized(out, 6, v.view());
        } else if constexpr (std::is_same_v<T, std::string>) {
          return write_sized(out, 7, v);
        } else if constexpr (std::is_same_v<T, DateTime>) {
          out.push_back(8);
          put_be(out, *millis);
        } else {
          out.push_back(9);
          put_be(out, v.high);
          put_be(out, v.low);
        }
        return {};
      },
      header.value);
}

}  // namespace

std::uint32_t crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc) noexcept {
  crc = ~crc;
  for (std::uint8_t b : bytes) crc = kCrcTable[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

void FrameError::display(Formatter& f) const {
  switch (kind_) {
    case Kind::InvalidHeaderNameLength: f.write("Event stream header names cannot be longer than 255 bytes"); break;
    case Kind::HeaderValueTooLong: f.write("Event stream header value too long"); break;
    case Kind::TimestampValueTooLarge: f.write("timestamp value is too large to fit into an i64"); break;
    case Kind::HeadersTooLong: f.write("Event stream headers too long"); break;
    case Kind::PayloadTooLong: f.write("Event stream payload too long"); break;
    case Kind::MessageTooLong: f.write("Event stream message too long"); break;
  }
}

void FrameError::debug(Formatter& f) const {
  static constexpr std::string_view kNames[] = {"InvalidHeaderNameLength", "HeaderValueTooLong",
                                                "TimestampValueTooLarge",  "HeadersTooLong",
                                                "PayloadTooLong",          "MessageTooLong"};
  struct KindForm {
    const FrameError& e;
    void debug(Formatter& g) const {
      if (e.timestamp_) {
        g.debug_tuple(kNames[static_cast<int>(e.kind_)]).field(*e.timestamp_).finish();
      } else {
        g.write(kNames[static_cast<int>(e.kind_)]);
      }
    }
  };
  f.debug_struct("Error").field("kind", KindForm{*this}).finish();
}

namespace frame {

std::expected<void, FrameError> write_headers_to(const std::vector<Header>& headers, std::vector<std::uint8_t>& out) {
  for (const auto& h : headers) {
    if (auto ok = write_header(h, out); !ok) return ok;
  }
  return {};
}

std::expected<std::uint32_t, FrameError> total_length(std::uint64_t headers_len, std::uint64_t payload_len) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  if (headers_len > kMax) return std::unexpected(FrameError(FrameError::Kind::HeadersTooLong));
  if (payload_len > kMax) return std::unexpected(FrameError(FrameError::Kind::PayloadTooLong));
  const std::uint64_t total = 12 + headers_len + payload_len + 4;
  if (total > kMax) return std::unexpected(FrameError(FrameError::Kind::MessageTooLong));
  return static_cast<std::uint32_t>(total);
}

std::expected<void, FrameError> write_message_to(const Message& message, std::vector<std::uint8_t>& out) {
  std::vector<std::uint8_t> headers;
  if (auto ok = write_headers_to(message.headers(), headers); !ok) return ok;
  auto total = total_length(headers.size(), message.payload().size());
  if (!total) return std::unexpected(total.error());

  std::vector<std::uint8_t> frame;
  frame.reserve(*total);
  put_be(frame, *total);
  put_be(frame, static_cast<std::uint32_t>(headers.size()));
  put_be(frame, crc32(frame));
  frame.insert(frame.end(), headers.begin(), headers.end());
  frame.insert(frame.end(), message.payload().data(), message.payload().data() + message.payload().size());
  put_be(frame, crc32(frame));
  out.insert(out.end(), frame.begin(), frame.end());
  return {};
}

}  // namespace frame

DeferredSignerReceiver::~DeferredSignerReceiver() {
  if (!channel_) return;
  std::lock_guard lock(channel_->mutex);
  channel_->receiver_alive = false;
  channel_->queue.clear();
}

std::unique_ptr<SignMessage> DeferredSignerReceiver::try_recv() {
  std::lock_guard lock(channel_->mutex);
  if (channel_->queue.empty()) return nullptr;
  auto signer = std::move(channel_->queue.front());
  channel_->queue.erase(channel_->queue.begin());
  return signer;
}

std::pair<DeferredSignerSender, DeferredSignerReceiver> DeferredSignerSender::channel() {
  auto shared = std::make_shared<detail::SignerChannel>();
  return {DeferredSignerSender(shared), DeferredSignerReceiver(shared)};
}

std::expected<void, std::unique_ptr<SignMessage>> DeferredSignerSender::send(
    std::unique_ptr<SignMessage> signer) const {
  std::lock_guard lock(channel_->mutex);
  if (!channel_->receiver_alive) return std::unexpected(std::move(signer));
  channel_->queue.push_back(std::move(signer));
  return {};
}

}  // namespace quillon::sdk::event_stream
