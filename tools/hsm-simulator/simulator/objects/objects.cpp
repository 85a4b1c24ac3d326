#include "simulator/objects/objects.hpp"

#include "log/log.hpp"
#include "simulator/base/byte_order.hpp"
#include "simulator/base/user_store.hpp"
#include "simulator/e2e/packet_data.hpp"
#include "simulator/objects/crypto.hpp"
#include "simulator/objects/handlers.hpp"
#include "simulator/objects/status.hpp"

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace quillon::simulator::objects {
namespace {
constexpr std::string_view kObjectsTarget = "quillon_hsm_simulator::objects";

// The vendor body: what follows the extended header, when the packet has
// one (header flag 0x10; a 12-byte head and the length it announces).
View without_extended_header(const Packet& request) {
  const View payload(request.payload);
  if ((request.header.srv_flag & 0x10) == 0) return payload;
  const std::size_t length = 12 + (payload.size() >= 8 ? load_le<std::uint32_t>(payload, 4) : 0);
  if (payload.size() < length) throw std::out_of_range("extended header cut short");
  return payload.subspan(length);
}

// Packet data keeps a vendor body's inputs as one run of bytes and its
// outputs as one length, as the HSM receives them inside the end-to-end
// channel. The HSM knows each command's layout; so does this table: the
// pieces the inputs are cut into, and the size of the first output (the
// rest is the second output).
//
// A piece is a fixed size, or one of the markers below: a template (its
// 12-byte header, whose bytes 8..12 give the header's and the template's
// length together, then the template, as two inputs), the rest of the bytes
// (possibly none), the point after which the pieces are optional (the
// input may end there), or an area whose length the first piece gives
// (big-endian, at bytes 32..36).
constexpr std::size_t kTemplate = SIZE_MAX;
constexpr std::size_t kRest = SIZE_MAX - 1;
constexpr std::size_t kOptional = SIZE_MAX - 2;
constexpr std::size_t kAreaAt32 = SIZE_MAX - 3;
constexpr std::size_t kTemplateHeader = 12;

struct InnerLayout {
  std::uint16_t opcode;
  std::vector<std::size_t> inputs;
  std::size_t first_output;
};

const std::vector<InnerLayout>& inner_layouts() {
  static const std::vector<InnerLayout> layouts{
      {15, {20, kTemplate, 4, kRest}, 24},                          // create a public key
      {16, {32}, 0},                                                // key information (one output)
      {17, {32}, 0},                                                // delete
      {18, {32, kRest}, 0},                                         // share
      {19, {40}, 20},                                               // one attribute
      {20, {40}, 20},                                               // one attribute's size
      {21, {32, 8, kRest}, 16},                                     // set an attribute
      {23, {24, kTemplate, kOptional, 16, kRest}, 24},              // generate a key (and wrap it)
      {25, {28, kTemplate, kTemplate, kOptional, 16, kRest}, 984},  // generate a key pair (and wrap it)
      {31, {32}, 16},                                               // export a public key
      {33, {32}, 20},                                               // all attributes' size
      {34, {32}, 20},                                               // all attributes
      {45, {32}, 0},                                                // tombstone
      {52, {40}, 16},                                               // key hash
      {129, {40}, 20},                                              // extract a user
      {130, {32, 4, kRest}, 24},                                    // insert, forced
      {191, {20, 12, kRest}, 24},                                   // find by handle
      {205, {20, 12, kRest}, 24},                                   // find by template
      {206, {20}, 24},                                              // find all keys
      {240, {40}, 20},                                              // extract a key
      {241, {32, 4, kRest}, 24},                                    // insert
      {69, {40, kAreaAt32, kTemplate}, 0},                          // derive a key
  };
  return layouts;
}

// Cuts `input` into the layout's pieces.
std::vector<View> cut_inputs(const std::vector<std::size_t>& pieces, View input) {
  std::vector<View> out;
  std::size_t at = 0;
  auto take = [&](std::size_t size) {
    if (input.size() - at < size) throw std::out_of_range("inner input cut short");
    out.push_back(input.subspan(at, size));
    at += size;
  };
  for (std::size_t piece : pieces) {
    if (piece == kOptional) {
      if (at == input.size()) break;
    } else if (piece == kRest) {
      take(input.size() - at);
    } else if (piece == kAreaAt32) {
      if (out.empty() || out.front().size() < 36) throw std::out_of_range("no area length");
      take(load_be<std::uint32_t>(out.front(), 32));
    } else if (piece == kTemplate) {
      take(kTemplateHeader);
      const std::size_t total = load_be<std::uint32_t>(out.back(), 8);
      if (total < kTemplateHeader) throw std::out_of_range("template header shorter than itself");
      take(total - kTemplateHeader);
    } else {
      take(piece);
    }
  }
  return out;
}

std::size_t round8(std::size_t n) {
  return (n + 7) / 8 * 8;
}

// The crypto commands' inputs depend on their lengths and flags, and their
// key travels as an input (8 bytes, big-endian) rather than as the context:
// the split of the ones sent inside the end-to-end channel, with the index
// of the key input and the sizes of the outputs.
struct CryptoSplit {
  std::vector<std::size_t> inputs;  // the rest of the run follows as one more input, when any is left
  std::size_t key_index = 0;
  std::vector<std::uint16_t> outputs;
};

// An RSA reply's outputs: the 2-byte length, then the result area when the
// request gave one.
std::vector<std::uint16_t> length_and_area(std::uint16_t total) {
  if (total <= 2) return {total};
  return {2, static_cast<std::uint16_t>(total - 2)};
}

std::optional<CryptoSplit> crypto_split(const e2e::InnerRequest& inner) {
  const View input(inner.input);
  const std::uint16_t total = inner.output_length;
  auto be = [&](std::size_t at, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n && at + i < input.size(); ++i) v = (v << 8) | input[at + i];
    return v;
  };
  switch (inner.opcode) {
    case 0x018:
    case 0x118: return CryptoSplit{{16, 8}, 1, {total}};  // counter block, key, data
    case 0x60E:
    case 0x70E:
    case 0x40E:
    case 0x50E: {  // CBC: IV, key, data; ECB (mode 16 in the first parameter): key, data
      if (inner.param1 == 16) return CryptoSplit{{8}, 0, {total}};
      const std::size_t iv = inner.opcode == 0x60E || inner.opcode == 0x70E ? 16 : 8;
      return CryptoSplit{{iv, 8}, 1, {total}};
    }
    case 0x80E:
    case 0x90E: {  // AAD length, IV, key, padded AAD, data, (decrypt) tag
      const std::size_t aad = be(0, 2);
      std::vector<std::size_t> sizes{8, 16, 8};
      if (aad != 0) sizes.push_back(round8(aad));
      const bool has_data = (inner.param2 & 0x8000) == 0 && inner.param1 != 0;
      if (inner.opcode == 0x90E && has_data) sizes.push_back(inner.param1);
      return CryptoSplit{sizes, 2, {total}};
    }
    case 0x601E: {  // lengths, auxiliary area, key, digest; outputs 2, r, s
      const std::uint64_t lengths = be(0, 8);
      const std::size_t prime = round8((lengths >> 16) & 0xFFFF);
      const std::uint16_t half = total > 2 ? static_cast<std::uint16_t>((total - 2) / 2) : 0;
      return CryptoSplit{
          {8, prime, 8}, 2, total > 2 ? std::vector<std::uint16_t>{2, half, half} : std::vector<std::uint16_t>{total}};
    }
    case 0x701E: {  // digest length, s, r, key, digest; the prime length in the first parameter's high byte
      const std::size_t prime = round8(inner.param1 >> 8);
      return CryptoSplit{{8, prime, prime, 8}, 3, {total}};
    }
    case 0x607: {
      if (inner.param1 == 9 || inner.param1 == 11) return CryptoSplit{{8, 16, 8}, 2, {total}};  // CMAC verify
      if (inner.param2 == 7) return CryptoSplit{{8}, 0, {total}};                               // CMAC
      const std::size_t iv = inner.param2 == 6 ? 32 : (inner.param2 == 4 || inner.param2 == 5) ? 64 : 0;
      if (iv == 0) return CryptoSplit{{8}, 0, {total}};
      return CryptoSplit{{iv, 8}, 1, {total}};  // HMAC with the hash's initial value first
    }
    case 0x302:
    case 0x402:  // PKCS#1 v1.5 encryption: key, data; outputs 2, result area
    case 0x102:
    case 0x104:
    case 0x202:
    case 0x204:  // PKCS#1 v1.5 decryption and recovery
      return CryptoSplit{{8}, 0, length_and_area(total)};
    case 0x004:
    case 0x804: {
      const std::uint16_t kind = inner.param2 & 3;
      if (kind == 0) return CryptoSplit{{8}, 0, {total}};                 // raw: key, data; the bare result
      if (kind == 2) return CryptoSplit{{8}, 0, length_and_area(total)};  // OAEP
      // PSS: (salt length), key, then the digest when signing or the
      // signature and the digest when verifying.
      const bool salted = (inner.param1 & 0x8000) != 0;
      std::vector<std::size_t> sizes = salted ? std::vector<std::size_t>{8, 8} : std::vector<std::size_t>{8};
      if (inner.opcode == 0x004) sizes.push_back(inner.param1 & 0x7FFF);
      return CryptoSplit{sizes, salted ? 1u : 0u, length_and_area(total)};
    }
    case 0x201E: {  // x, y, key, prime; outputs x, y (each slot: the coordinate length rounded up to 8)
      const std::uint32_t curve = (inner.param1 & 0x0F) | (static_cast<std::uint32_t>(inner.param2 >> 13) << 4);
      std::size_t slot = 0;
      switch (curve) {
        case 0: slot = 24; break;
        case 1:
        case 2:
        case 34: slot = 32; break;
        case 3: slot = 48; break;
        case 4: slot = 72; break;
        default: return std::nullopt;
      }
      const auto half = static_cast<std::uint16_t>(slot);
      return CryptoSplit{{slot, slot, 8}, 2, {half, half}};
    }
    default: return std::nullopt;
  }
}

// Wrap (225), unwrap (226) and the AES buffer command (227) cut their run
// by what the run itself says: the mechanism in the 40-byte block decides
// whether an IV (and, for AES-GCM, an AAD) follows; an unwrap gives the
// wrapped length before the wrapped bytes and, for AES-GCM, the tag length
// before the tag; the template's header gives its length. The first output
// is the reply's fixed part, the rest the caller's area.
constexpr std::uint32_t kGcmMechanism = 0x1087;
constexpr std::size_t kGcmIvField = 16;

std::optional<std::vector<View>> key_wrap_inputs(const e2e::InnerRequest& inner, View input) {
  constexpr std::size_t kBlock = 40;
  auto mechanism = [&] { return input.size() >= 24 ? load_be<std::uint32_t>(input, 20) : 0u; };
  std::vector<View> out;
  std::size_t at = 0;
  auto take = [&](std::size_t size) {
    if (input.size() - at < size) throw std::out_of_range("inner input cut short");
    out.push_back(input.subspan(at, size));
    at += size;
  };
  auto rest = [&] { take(input.size() - at); };
  switch (inner.opcode) {
    case 225:  // block, [IV], [AAD]
      take(kBlock);
      if (mechanism() == kGcmMechanism) take(std::min(kGcmIvField, input.size() - at));
      rest();
      return out;
    case 226: {  // block, wrapped length, wrapped bytes, [tag length, tag], template, IV, [AAD]
      take(kBlock);
      const bool gcm = mechanism() == kGcmMechanism;
      take(4);
      take(load_be<std::uint32_t>(out.back(), 0));
      if (gcm) {
        take(1);
        take(out.back()[0]);
      }
      take(kTemplateHeader);
      const std::size_t total = load_be<std::uint32_t>(out.back(), 8);
      if (total < kTemplateHeader) throw std::out_of_range("template header shorter than itself");
      take(total - kTemplateHeader);
      if (gcm) take(std::min(kGcmIvField, input.size() - at));
      rest();
      return out;
    }
    case 227:  // block, data
      take(48);
      rest();
      return out;
    default: return std::nullopt;
  }
}

std::size_t key_wrap_first_output(std::uint16_t opcode) {
  return opcode == 225 ? 20 : opcode == 226 ? 24 : 16;
}

// The vendor body of an inner request; `inner` must outlive it.
VendorBody inner_body(const e2e::InnerRequest& inner) {
  VendorBody body;
  body.param1 = inner.param1;
  body.param2 = inner.param2;
  body.key_handle = inner.context_handle;
  const View input(inner.input);
  if (auto split = crypto_split(inner)) {
    std::size_t at = 0;
    for (std::size_t size : split->inputs) {
      if (input.size() - at < size) throw std::out_of_range("inner input cut short");
      body.inputs.push_back(input.subspan(at, size));
      at += size;
    }
    if (at < input.size()) body.inputs.push_back(input.subspan(at));
    const View key = body.inputs.at(split->key_index);
    body.key_handle = 0;
    for (std::uint8_t byte : key) body.key_handle = (body.key_handle << 8) | byte;
    body.output_sizes = std::move(split->outputs);
    return body;
  }
  if (auto cut = key_wrap_inputs(inner, input)) {
    body.inputs = std::move(*cut);
    const std::size_t first = key_wrap_first_output(inner.opcode);
    body.output_sizes.push_back(static_cast<std::uint16_t>(std::min<std::size_t>(first, inner.output_length)));
    body.output_sizes.push_back(
        static_cast<std::uint16_t>(inner.output_length - std::min<std::size_t>(first, inner.output_length)));
    return body;
  }
  const auto& layouts = inner_layouts();
  auto layout = std::find_if(layouts.begin(), layouts.end(), [&](const auto& l) { return l.opcode == inner.opcode; });
  if (layout == layouts.end()) {
    body.inputs.push_back(input);
    body.output_sizes.push_back(inner.output_length);
    return body;
  }
  body.inputs = cut_inputs(layout->inputs, input);
  if (layout->first_output == 0) {
    body.output_sizes.push_back(inner.output_length);
  } else {
    body.output_sizes.push_back(static_cast<std::uint16_t>(layout->first_output));
    body.output_sizes.push_back(static_cast<std::uint16_t>(
        inner.output_length - std::min<std::size_t>(layout->first_output, inner.output_length)));
  }
  return body;
}

}  // namespace

ObjectStore& store_of(DeviceState& state) {
  return *state.objects;
}

Handler command(Command fn) {
  return [fn = std::move(fn)](DeviceState& state, const Packet& request) -> std::optional<Packet> {
    try {
      std::optional<e2e::InnerRequest> inner;
      if (request.inner) {
        inner = e2e::read_request_packet_data(request.payload);
        if (!inner) throw CommandRefused{code::kBadInput, "packet data does not hold what it says"};
      }
      VendorBody body = inner ? inner_body(*inner) : VendorBody::decode(without_extended_header(request));
      body.session = inner ? inner->session_handle : request.header.session_handle;
      auto& refusals = store_of(state).refusals;
      if (auto refusal = refusals.find(request.header.opcode); refusal != refusals.end()) {
        const std::uint32_t status = refusal->second;
        refusals.erase(refusal);
        throw CommandRefused{status, "refused by the test"};
      }
      Answer answer = fn(state, store_of(state), body, request);
      return make_reply(request, answer.status, std::move(answer.payload));
    } catch (const CommandRefused& refused) {
      log::debug(kObjectsTarget, "HSM {}: opcode {} refused with {}: {}", state.identity.index, request.header.opcode,
                 refused.status, refused.why);
      return make_reply(request, refused.status);
    }
  };
}

Answer handle_answer(std::uint64_t handle) {
  Bytes payload = sub_header(code::kOk);
  put_be64(payload, handle);
  return {code::kOk, std::move(payload)};
}

const KeyObject& existing(const ObjectStore& store, std::uint64_t handle) {
  const KeyObject* object = store.find(handle);
  if (object == nullptr) throw CommandRefused{code::kInvalidObject, "no object with that handle"};
  // A tombstoned key is deleted: nothing reads or uses it, as no search finds
  // it; it only keeps its handle taken.
  if (object->tombstoned) throw CommandRefused{code::kInvalidObject, "the object with that handle is deleted"};
  return *object;
}

KeyObject& changeable(ObjectStore& store, std::uint64_t handle) {
  existing(store, handle);
  return *store.find(handle);
}

// The user logged in on the session or, as a login holds for every session
// of its application, on another session of the same application (a
// client logs in on its management session and uses keys on the other).
Requester requester(const DeviceState& state, const VendorBody& body) {
  if (!state.users) return {};
  const auto& sessions = state.users->sessions;
  auto session = sessions.find(body.session);
  const auto& apps = state.session_setup.session_apps;
  if (const auto app = apps.find(body.session); session == sessions.end() && app != apps.end()) {
    session = std::find_if(sessions.begin(), sessions.end(), [&](const auto& logged_in) {
      const auto other = apps.find(logged_in.first);
      return other != apps.end() && other->second == app->second;
    });
  }
  if (session == sessions.end()) return {};
  const auto& all = state.users->users;
  const auto user = std::find_if(all.begin(), all.end(), [&](const users::User& u) { return u.id == session->second; });
  if (user == all.end()) return {};
  return {static_cast<std::uint16_t>(user->id), user->type == users::kCryptoUser};
}

std::uint16_t stand_in_owner(const DeviceState& state) {
  std::uint32_t first = 0;
  if (state.users) {
    for (const users::User& user : state.users->users) {
      if (user.type == users::kCryptoUser && (first == 0 || user.id < first)) first = user.id;
    }
  }
  return first == 0 ? 1 : static_cast<std::uint16_t>(first);
}

std::uint16_t owner_of(const KeyObject& object, std::uint16_t stand_in) {
  return object.owner == kNoOwner ? stand_in : object.owner;
}

bool visible_to(const Requester& who, const KeyObject& object, std::uint16_t stand_in) {
  if (!who.crypto_user || owner_of(object, stand_in) == who.user) return true;
  return std::find(object.shared_users.begin(), object.shared_users.end(), who.user) != object.shared_users.end();
}

KeyObject object_from_template(ParsedTemplate parsed, std::uint32_t object_class, std::uint32_t key_type) {
  KeyObject object;
  auto take = [&](std::uint32_t type, std::uint32_t given) {
    auto found = parsed.attributes.find(type);
    if (found == parsed.attributes.end()) {
      if (given == UINT32_MAX) throw CommandRefused{code::kTemplateInconsistent, "template names no class or type"};
      return given;
    }
    if (given != UINT32_MAX && found->second.number != given) {
      throw CommandRefused{code::kTemplateInconsistent, "template contradicts the command"};
    }
    return static_cast<std::uint32_t>(found->second.number);
  };
  object.object_class = take(type::kClass, object_class);
  object.key_type = take(type::kKeyType, key_type);
  object.attributes = std::move(parsed.attributes);
  object.attributes[type::kClass] = Value::of_number(object.object_class);
  object.attributes[type::kKeyType] = Value::of_number(object.key_type);
  const bool is_public = object.object_class == kPublicKey;
  for (auto [type, flag] : {std::pair{type::kToken, false},
                            {type::kPrivate, !is_public},
                            {type::kModifiable, true},
                            {std::uint32_t{0x172}, true},
                            {type::kLocal, false},
                            {type::kExtractable, true},
                            {type::kSensitive, !is_public},
                            {type::kEncrypt, false},
                            {type::kDecrypt, false},
                            {type::kSign, false},
                            {type::kVerify, false},
                            {type::kWrap, false},
                            {type::kUnwrap, false},
                            {type::kDerive, false}}) {
    object.attributes.try_emplace(type, Value::of_flag(flag));
  }
  object.attributes[0x164] = Value::of_flag(!object.flag(type::kExtractable));
  object.attributes[0x165] = Value::of_flag(object.flag(type::kSensitive));
  std::sort(parsed.share_users.begin(), parsed.share_users.end());
  object.shared_users = std::move(parsed.share_users);
  return object;
}

void add_material_attributes(KeyObject& object) {
  auto& a = object.attributes;
  if (object.object_class == kSecretKey) {
    a[type::kValueLength] = Value::of_number(object.material.size());
    return;
  }
  const bool is_private = object.object_class == kPrivateKey;
  if (object.key_type == kRsa) {
    auto numbers = crypto::rsa_numbers(object.material, is_private);
    a[type::kModulus] = Value::of_bytes(numbers.modulus);
    a[type::kPublicExponent] = Value::of_bytes(numbers.public_exponent);
    a[type::kModulusBits] = Value::of_number(numbers.bits);
  } else if (object.key_type == kEc) {
    // The curve travels as its number in the modulus-bits slot and the point
    // in the modulus slot; the point attribute is its DER OCTET STRING.
    auto numbers = crypto::ec_numbers(object.material, is_private);
    a[type::kEcParams] = Value::of_bytes(crypto::ec_params_of(numbers.nid));
    a[type::kModulusBits] = Value::of_number(static_cast<std::uint64_t>(numbers.nid));
    a[type::kModulus] = Value::of_bytes(numbers.point);
    Bytes der{0x04};
    if (numbers.point.size() >= 0x80) der.push_back(0x81);
    der.push_back(static_cast<std::uint8_t>(numbers.point.size()));
    append(der, numbers.point);
    a[type::kEcPoint] = Value::of_bytes(std::move(der));
  }
}

void register_objects(Device& device) {
  device.with_state([](DeviceState& state) { state.objects = std::make_shared<ObjectStore>(); });
  register_key_commands(device);
  register_object_commands(device);
  register_crypto_commands(device);
}

MaskingKey new_masking_key() {
  MaskingKey key{};
  auto bytes = crypto::random_bytes(key.size());
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

void set_masking_key(Device& device, const MaskingKey& key) {
  device.with_state([&](DeviceState& state) { store_of(state).set_masking_key(key); });
}

}  // namespace quillon::simulator::objects
