#include "simulator/objects/objects.hpp"

#include "log/log.hpp"
#include "simulator/objects/crypto.hpp"
#include "simulator/objects/handlers.hpp"
#include "simulator/objects/status.hpp"

#include <algorithm>

namespace quillon::simulator::objects {
namespace {
constexpr std::string_view kTarget = "quillon_hsm_simulator::objects";
}  // namespace

ObjectStore& store_of(DeviceState& state) {
  return *state.objects;
}

Handler command(Command fn) {
  return [fn = std::move(fn)](DeviceState& state, const Packet& request) -> std::optional<Packet> {
    try {
      const VendorBody body = VendorBody::decode(request.payload);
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
