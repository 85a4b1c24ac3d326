#include "simulator/objects/objects.hpp"

#include "log/log.hpp"
#include "simulator/byte_order.hpp"
#include "simulator/e2e/packet_data.hpp"
#include "simulator/objects/crypto.hpp"
#include "simulator/objects/handlers.hpp"
#include "simulator/objects/status.hpp"

#include <algorithm>
#include <stdexcept>

namespace quillon::simulator::objects {
namespace {
constexpr std::string_view kTarget = "quillon_hsm_simulator::objects";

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
// sizes of the leading inputs, whether a last input of any length follows,
// and the size of the first output (the rest is the second output).
struct InnerLayout {
  std::uint16_t opcode;
  std::vector<std::size_t> inputs;
  bool trailing_input;
  std::size_t first_output;
};

const std::vector<InnerLayout>& inner_layouts() {
  static const std::vector<InnerLayout> layouts{
      {16, {32}, false, 0},       // key information (one output)
      {17, {32}, false, 0},       // delete
      {18, {32}, true, 0},        // share
      {19, {40}, false, 20},      // one attribute
      {20, {40}, false, 20},      // one attribute's size
      {21, {32, 8}, true, 16},    // set an attribute
      {31, {32}, false, 16},      // export a public key
      {33, {32}, false, 20},      // all attributes' size
      {34, {32}, false, 20},      // all attributes
      {45, {32}, false, 0},       // tombstone
      {52, {40}, false, 16},      // key hash
      {129, {40}, false, 20},     // extract a user
      {130, {32, 4}, true, 24},   // insert, forced
      {191, {20, 12}, true, 24},  // find by handle
      {205, {20, 12}, true, 24},  // find by template
      {206, {20}, false, 24},     // find all keys
      {240, {40}, false, 20},     // extract a key
      {241, {32, 4}, true, 24},   // insert
  };
  return layouts;
}

// The vendor body of an inner request; `inner` must outlive it.
VendorBody inner_body(const e2e::InnerRequest& inner) {
  VendorBody body;
  body.param1 = inner.param1;
  body.param2 = inner.param2;
  body.key_handle = inner.context_handle;
  const View input(inner.input);
  const auto& layouts = inner_layouts();
  auto layout = std::find_if(layouts.begin(), layouts.end(), [&](const auto& l) { return l.opcode == inner.opcode; });
  if (layout == layouts.end()) {
    body.inputs.push_back(input);
    body.output_sizes.push_back(inner.output_length);
    return body;
  }
  std::size_t at = 0;
  for (std::size_t size : layout->inputs) {
    if (input.size() - at < size) throw std::out_of_range("inner input cut short");
    body.inputs.push_back(input.subspan(at, size));
    at += size;
  }
  if (layout->trailing_input) body.inputs.push_back(input.subspan(at));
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
      const VendorBody body = inner ? inner_body(*inner) : VendorBody::decode(without_extended_header(request));
      Answer answer = fn(state, store_of(state), body, request);
      return make_reply(request, answer.status, std::move(answer.payload));
    } catch (const CommandRefused& refused) {
      log::debug(kTarget, "HSM {}: opcode {} refused with {}: {}", state.identity.index, request.header.opcode,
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

KeyObject& existing(ObjectStore& store, std::uint64_t handle) {
  KeyObject* object = store.find(handle);
  if (object == nullptr) throw CommandRefused{code::kInvalidObject, "no object with that handle"};
  return *object;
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
