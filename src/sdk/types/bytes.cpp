/*
 * Represents a buffer as one reference-counted block plus a pointer and length into it.
 * Constructors fill the block, slices point into the same one, and the last holder's release runs
 * the wipe in Storage.
 */
#include "sdk/types/bytes.hpp"

#include "sdk/types/fault.hpp"
#include "support/secure_wipe.hpp"

namespace quillon::sdk {

// One block of bytes, wiped (every byte of its capacity) when released.
struct Bytes::Storage {
  std::string text;
  explicit Storage(std::string&& t) : text(std::move(t)) {}
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;
  ~Storage() { support::secure_wipe(text.data(), text.capacity()); }
};

Bytes::Bytes(std::string&& text) {
  if (text.empty()) return;
  // The pointer is taken after the move, from the block's own string: a short text can sit inside
  // the string object itself, so an earlier pointer would go stale.
  auto storage = std::make_shared<const Storage>(std::move(text));
  data_ = storage->text.data();
  len_ = storage->text.size();
  storage_ = std::move(storage);
}

Bytes::Bytes(std::vector<std::uint8_t>&& bytes)
    : Bytes(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size())) {
  // The delegated constructor has copied the bytes by now, so the source can be wiped.
  support::secure_wipe(bytes.data(), bytes.capacity());
  bytes.clear();
}

Bytes Bytes::slice(std::size_t offset, std::size_t length) const {
  // Subtracting avoids overflow in offset + length: with 10 bytes, offset 8 and length 3 fail
  // because 3 > 2.
  if (offset > len_ || length > len_ - offset) internal_fault("byte slice out of range");
  Bytes out;
  // An empty slice keeps no storage alive.
  if (length == 0) return out;
  out.storage_ = storage_;
  out.data_ = data_ + offset;
  out.len_ = length;
  return out;
}

void Bytes::debug(Formatter& f) const {
  std::string out = "b\"";
  for (unsigned char c : view()) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\0': out += "\\0"; break;
      default:
        if (c >= 0x20 && c < 0x7F) {
          out += static_cast<char>(c);
        } else {
          out += fmt::format("\\x{:02x}", c);
        }
    }
  }
  out += '"';
  f.write(out);
}

}  // namespace quillon::sdk
