/*
 * Keeps key objects in a map ordered by 64-bit handle and turns them to and from bytes for masking
 * and hashing. `add` and `insert` put an object in and decode its private key on the way; the
 * mutable lookups, `insert`, `add` and `erase` each raise `generation_`, which is how a saved
 * listing position can be told to be out of date. `mask` runs `serialize`, padding and AES-GCM
 * under the masking key; `unmask` goes the same way back and ends in `deserialize`. An unmasked
 * object is not stored until it is handed to `add` or `insert`.
 */
#include "simulator/objects/object_store.hpp"

#include "simulator/objects/crypto.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace quillon::simulator::objects {
namespace {

constexpr std::uint64_t kShortHandleMask = 0x07FFFFFF;
constexpr std::uint64_t kMaxTokenIndex = 102399;
// The first form has no owner; the key hash is still taken over it, so that
// a key hashes as before and the same on every HSM whoever owns it.
constexpr std::string_view kMagicWithoutOwner = "QSM1";
constexpr std::string_view kMagic = "QSM2";
constexpr std::size_t kNonce = 8;
constexpr std::string_view kMaskAad = "masked object";
constexpr std::string_view kImportKeyLabel = "import key";

// Stretches the 8-byte nonce to GCM's 12 bytes with a fixed filler. `mask` and `unmask` must both
// build the IV here, since a blob carries just the nonce.
Bytes gcm_iv(View nonce) {
  Bytes iv(nonce.begin(), nonce.end());
  iv.resize(12, 0x51);
  return iv;
}

View text_view(std::string_view text) {
  return View(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// A cursor that throws when the bytes run out.
struct Reader {
  View bytes;
  std::size_t at = 0;
  View take(std::size_t n) {
    // `at` never passes the end, so the subtraction cannot wrap, whereas `at + n` could for a huge
    // length.
    if (bytes.size() - at < n) throw std::out_of_range("serialized object cut short");
    auto out = bytes.subspan(at, n);
    at += n;
    return out;
  }
  std::uint32_t u32() { return be32(take(4), 0); }
  std::uint64_t u64() { return be64(take(8), 0); }
  Bytes blob() {
    auto length = u32();
    auto b = take(length);
    return Bytes(b.begin(), b.end());
  }
};

void put_blob(Bytes& out, View bytes) {
  put_be32(out, static_cast<std::uint32_t>(bytes.size()));
  append(out, bytes);
}

}  // namespace

// `otherwise` counts only when the attribute is absent; one present with number 0 is false.
bool KeyObject::flag(std::uint32_t type, bool otherwise) const {
  auto found = attributes.find(type);
  return found == attributes.end() ? otherwise : found->second.number != 0;
}

std::optional<std::uint64_t> KeyObject::number(std::uint32_t type) const {
  auto found = attributes.find(type);
  if (found == attributes.end()) return std::nullopt;
  return found->second.number;
}

ObjectStore::ObjectStore() {
  // Until `set_masking_key` replaces this random key, blobs masked here open in no store with
  // another key.
  auto key = crypto::random_bytes(masking_key_.size());
  std::copy(key.begin(), key.end(), masking_key_.begin());
}

Bytes ObjectStore::import_key() const {
  return crypto::hmac("SHA256", masking_key_, text_view(kImportKeyLabel));
}

namespace {

void decode_private(KeyObject& object) {
  // Assigned for every class, so a decoded key copied in with the object never outlives a change
  // of material.
  object.decoded = object.object_class == kPrivateKey ? crypto::hold_private_key(object.material) : nullptr;
}

}  // namespace

std::uint64_t ObjectStore::add(KeyObject object) {
  decode_private(object);
  const bool token = object.flag(type::kToken);
  std::uint64_t handle = 0;
  if (token) {
    while (objects_.contains(next_token_)) ++next_token_;
    // `insert` can occupy handles of the caller's choice, hence the skipping: with 0x100 and 0x101
    // taken, this gives 0x102 and leaves 0x103 as the next to try.
    handle = next_token_++;
  } else {
    handle = kSessionHandleBit | next_session_++;
  }
  ++generation_;
  objects_[handle] = std::move(object);
  return handle;
}

std::optional<std::uint64_t> ObjectStore::insert(KeyObject object, std::uint64_t handle, bool replace) {
  if (handle == 0) {
    // Without the token flag `add` would hand out a session handle.
    object.attributes[type::kToken] = Value::of_flag(true);
    return add(std::move(object));
  }
  // Without `replace`, the low 17 bits must not exceed 102399 (0x18FFF): 0x18FFF passes if free,
  // 0x19000 is refused. With `replace`, neither test applies.
  if (!replace && ((handle & 0x1FFFF) > kMaxTokenIndex || objects_.contains(handle))) return std::nullopt;
  decode_private(object);
  ++generation_;
  objects_[handle] = std::move(object);
  return handle;
}

KeyObject* ObjectStore::find(std::uint64_t handle) {
  // Counted at lookup, even when nothing is found, because the store cannot see what the caller
  // later changes through the pointer.
  ++generation_;
  return const_cast<KeyObject*>(std::as_const(*this).find(handle));
}

const KeyObject* ObjectStore::find(std::uint64_t handle) const {
  auto found = objects_.find(handle);
  return found == objects_.end() ? nullptr : &found->second;
}

std::pair<std::uint64_t, KeyObject*> ObjectStore::find_short(std::uint64_t short_handle) {
  ++generation_;
  auto [handle, object] = std::as_const(*this).find_short(short_handle);
  return {handle, const_cast<KeyObject*>(object)};
}

std::pair<std::uint64_t, const KeyObject*> ObjectStore::find_short(std::uint64_t short_handle) const {
  for (const auto& [handle, object] : objects_) {
    // Both sides are masked, so a full handle works too. The scan runs in handle order: if 0x100
    // and 0x8000100 both exist, either one finds 0x100.
    if ((handle & kShortHandleMask) == (short_handle & kShortHandleMask)) return {handle, &object};
  }
  return {0, nullptr};
}

bool ObjectStore::erase(std::uint64_t handle) {
  ++generation_;
  return objects_.erase(handle) != 0;
}

std::vector<std::uint64_t> ObjectStore::handles() const {
  std::vector<std::uint64_t> out;
  for (const auto& [handle, object] : objects_) out.push_back(handle);
  return out;
}

Bytes ObjectStore::mask(const KeyObject& object) const {
  Bytes plain = serialize(object);
  // Always adds 1 to 16 bytes, each holding the count: 100 bytes gain 12, while 96 gain a whole
  // block of 16, so the last byte can always be read as the count.
  const auto pad = static_cast<std::uint8_t>(16 - plain.size() % 16);
  plain.insert(plain.end(), pad, pad);
  const Bytes nonce = crypto::random_bytes(kNonce);
  Bytes out = nonce;
  append(out, crypto::aes_gcm_seal(masking_key_, gcm_iv(nonce), text_view(kMaskAad), plain));
  return out;
}

std::optional<KeyObject> ObjectStore::unmask(View blob) const {
  if (blob.size() < kNonce + 32) return std::nullopt;
  try {
    Bytes plain =
        crypto::aes_gcm_open(masking_key_, gcm_iv(blob.first(kNonce)), text_view(kMaskAad), blob.subspan(kNonce));
    const std::uint8_t pad = plain.back();
    // Checked before the resize, which would otherwise wrap below zero.
    if (pad == 0 || pad > 16 || pad > plain.size()) return std::nullopt;
    plain.resize(plain.size() - pad);
    return deserialize(plain);
  } catch (const CommandRefused&) {
    return std::nullopt;
  }
}

namespace {

// Attributes go out in map order, so the order in which they were set does not matter, but shared
// users go out in list order. Both `key_hash` and `serialize` use this, so a change to the layout
// alters every key hash as well as the masked form.
void put_body(Bytes& out, const KeyObject& object) {
  put_be32(out, object.object_class);
  put_be32(out, object.key_type);
  put_be32(out, static_cast<std::uint32_t>(object.attributes.size()));
  for (const auto& [type, value] : object.attributes) {
    put_be32(out, type);
    out.push_back(static_cast<std::uint8_t>(value.form));
    put_be64(out, value.number);
    put_blob(out, value.form == Form::SubTemplate ? render_sub_template(*value.entries) : value.bytes);
  }
  put_blob(out, object.material);
  put_be32(out, static_cast<std::uint32_t>(object.shared_users.size()));
  for (std::uint16_t user : object.shared_users) put_be32(out, user);
}

}  // namespace

Bytes ObjectStore::key_hash(const KeyObject& object) const {
  Bytes plain(kMagicWithoutOwner.begin(), kMagicWithoutOwner.end());
  put_body(plain, object);
  return crypto::digest("SHA256", plain);
}

Bytes serialize(const KeyObject& object) {
  Bytes out(kMagic.begin(), kMagic.end());
  put_body(out, object);
  put_be32(out, object.owner);
  return out;
}

std::optional<KeyObject> deserialize(View bytes) {
  try {
    Reader in{bytes};
    // Both magics are four bytes long, so one read serves either form.
    const View magic = in.take(kMagic.size());
    const bool with_owner = std::equal(kMagic.begin(), kMagic.end(), magic.begin());
    if (!with_owner && !std::equal(kMagicWithoutOwner.begin(), kMagicWithoutOwner.end(), magic.begin())) {
      return std::nullopt;
    }
    KeyObject object;
    object.object_class = in.u32();
    object.key_type = in.u32();
    // A false count cannot loop for long: each entry takes at least 17 bytes, and the reader
    // throws when they run out.
    for (std::uint32_t i = 0, n = in.u32(); i < n; ++i) {
      const std::uint32_t type = in.u32();
      Value value;
      value.form = static_cast<Form>(in.take(1)[0]);
      value.number = in.u64();
      value.bytes = in.blob();
      if (value.form == Form::SubTemplate) {
        value.entries = std::make_shared<SubTemplate>(parse_sub_template(value.bytes, false));
        value.bytes.clear();
      }
      // A type that occurs twice keeps its last value.
      object.attributes[type] = std::move(value);
    }
    object.material = in.blob();
    for (std::uint32_t i = 0, n = in.u32(); i < n; ++i) {
      object.shared_users.push_back(static_cast<std::uint16_t>(in.u32()));
    }
    if (with_owner) {
      const std::uint32_t owner = in.u32();
      // The owner is written as 32 bits but held in 16; a larger one is refused rather than cut to
      // another user's id.
      if (owner > 0xFFFF) return std::nullopt;
      object.owner = static_cast<std::uint16_t>(owner);
    }
    // Bytes left over mean the input is not exactly one object.
    if (in.at != bytes.size()) return std::nullopt;
    return object;
  } catch (const std::out_of_range&) {
    return std::nullopt;
  } catch (const CommandRefused&) {
    return std::nullopt;
  }
}

}  // namespace quillon::simulator::objects
