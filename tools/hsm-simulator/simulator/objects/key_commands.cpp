// Commands that make key material: generation, public-key creation, unwrap
// and import, wrap, the AES buffer wrap, derivation and point
// multiplication.

#include "simulator/base/device_state.hpp"
#include "simulator/objects/crypto.hpp"
#include "simulator/objects/handlers.hpp"
#include "simulator/objects/rsa_unwrap.hpp"
#include "simulator/objects/status.hpp"

#include <algorithm>
#include <array>
#include <map>

namespace quillon::simulator::objects {
namespace {

namespace op {
constexpr std::uint16_t kCreatePublicKey = 15;
constexpr std::uint16_t kGenerateKey = 23;
constexpr std::uint16_t kGenerateKeyPair = 25;
constexpr std::uint16_t kDeriveKey = 69;
constexpr std::uint16_t kWrapKey = 225;
constexpr std::uint16_t kUnwrapKey = 226;
constexpr std::uint16_t kAesBuffer = 227;
constexpr std::uint16_t kPointMultiply = 0x201E;
}  // namespace op

namespace mech {
constexpr std::uint32_t kRsaPkcs = 0x1;
constexpr std::uint32_t kRsaOaep = 0x9;
constexpr std::uint32_t kRsaKeyPairGen = 0xA;
constexpr std::uint32_t kEcKeyPairGen = 0x1040;
constexpr std::uint32_t kGenericSecretGen = 0x350;
constexpr std::uint32_t kDes3Gen = 0x131;
constexpr std::uint32_t kAesGen = 0x1080;
constexpr std::uint32_t kAesCbc = 0x1082;
constexpr std::uint32_t kAesGcm = 0x1087;
constexpr std::uint32_t kAesKeyWrap = 0x1090;
constexpr std::uint32_t kAesKeyWrapZeroPad = 0x1091;
constexpr std::uint32_t kAesKeyWrapPkcs5 = 0x1092;
constexpr std::uint32_t kRsaAesKeyWrap = 0x1054;
}  // namespace mech

// Bit of the options word with which wrap_key falls back to PKCS#1 v1.5 padding even when the
// mechanism is kRsaOaep.
constexpr std::uint32_t kRsaPkcsOption = 0x2000;
// Length of the GCM nonce itself. It travels in a longer field, so wrap_key pads it with 4 zero
// bytes and unwrap_material takes the first 12 bytes.
constexpr std::size_t kGcmIv = 12;
// The default initial value of RFC 3394. It steps in when a plain key unwrap brings an empty IV
// field; wrap_key passes the request's IV field on as it came.
constexpr auto kDefaultKeyWrapIv = std::to_array<std::uint8_t>({0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6});

// Leaves by exception, which `command` turns into a reply with this status and no payload. Being
// noreturn, it can close a switch default or a branch that would otherwise need a value.
[[noreturn]] void refuse_key_command(std::uint32_t status, std::string why) {
  throw CommandRefused{status, std::move(why)};
}

// The new key belongs to the user the request's session is logged in as.
std::uint64_t create(ObjectStore& store, const Requester& maker, KeyObject object) {
  // Works on the finished object: callers fill in `material` first. The object is then moved into
  // the store, so anything else that needs its material, such as the generate-and-wrap step, must
  // happen before this call.
  add_material_attributes(object);
  object.owner = maker.user;
  return store.add(std::move(object));
}

// The index depends on the command: 2 for generation and public-key creation, 3 for derivation, 4
// for unwrap or 6 when the unwrap is GCM, and 4 again for the private half of a key pair.
ParsedTemplate template_at(const VendorBody& body, std::size_t index) {
  return parse_template(body.input(index));
}

// The size in bytes that the template asks for. There is no default, so a template without it is
// refused; the range is left to check_secret_size.
std::size_t secret_size(const KeyObject& object) {
  auto size = object.number(type::kValueLength);
  if (!size) refuse_key_command(code::kTemplateInconsistent, "template names no key size");
  return static_cast<std::size_t>(*size);
}

// Used both for sizes a template asks for and for the length of unwrapped bytes. Triple-DES takes
// the three-key form only, so 16 bytes are refused, and a type that is none of these three fails
// at any size.
void check_secret_size(std::uint32_t key_type, std::size_t size) {
  const bool ok = key_type == kAes             ? (size == 16 || size == 24 || size == 32)
                  : key_type == kDes3          ? size == 24
                  : key_type == kGenericSecret ? (size >= 1 && size <= 800)
                                               : false;
  if (!ok) refuse_key_command(code::kKeySize, "key size out of range for its type");
}

// Only the low byte counts, because the options word carries flags above it: 0x2003 gives id 3,
// SHA256. An id outside the table means SHA1 and is not refused.
std::string_view key_commands_hash_name(std::uint32_t id) {
  switch (id & 0xFF) {
    case 6: return "SHA224";
    case 3: return "SHA256";
    case 4: return "SHA384";
    case 5: return "SHA512";
    default: return "SHA1";
  }
}

// The AES key behind a wrapping or unwrapping handle: the HSM's own import
// key for handle 4, else an AES secret key allowed to do `usage`.
Bytes aes_key(ObjectStore& store, std::uint64_t handle, std::uint32_t usage, std::uint32_t bad_key_status) {
  // The import key is no object in a lookup sense here: neither its type nor its usage flag is
  // checked.
  if (handle == kImportKeyHandle) return store.import_key();
  const KeyObject& key = existing(store, handle);
  // The status comes from the caller, so the same test can report an invalid wrapping key or an
  // invalid unwrapping key.
  if (key.object_class != kSecretKey || key.key_type != kAes) refuse_key_command(bad_key_status, "not an AES key");
  if (!key.flag(usage)) refuse_key_command(code::kKeyNotPermitted, "key not allowed to do this");
  return key.material;
}

// Adds 1 to 8 bytes, each holding the number added. 20 bytes gain four bytes of 4; 16 bytes,
// already aligned, gain a whole block of eight 8s, so pkcs5_unpad has something to remove in
// either case.
Bytes pkcs5_pad(View data) {
  Bytes out(data.begin(), data.end());
  const auto pad = static_cast<std::uint8_t>(8 - data.size() % 8);
  out.insert(out.end(), pad, pad);
  return out;
}

Bytes pkcs5_unpad(Bytes data) {
  // Must come first: with at least 8 bytes present, a pad of up to 8 cannot reach before the start
  // of the data in the check below.
  if (data.empty() || data.size() % 8 != 0) refuse_key_command(code::kBadInput, "padded data of odd length");
  const std::uint8_t pad = data.back();
  // The range test guards the iterator arithmetic after it, so keep this order. A last byte of 3
  // needs the last three bytes to be 3; 0 or 9 is refused at once.
  if (pad < 1 || pad > 8 || !std::all_of(data.end() - pad, data.end(), [&](std::uint8_t b) { return b == pad; })) {
    refuse_key_command(code::kBadInput, "bad padding");
  }
  data.resize(data.size() - pad);
  return data;
}

// The zero-padded key wrap is RFC 5649: its initial value is the algorithm's
// own (it carries the length), so the request's IV field must stay zero.
void check_zero_pad_iv(View iv) {
  // An empty IV passes as well, since a test over no bytes holds.
  if (!std::all_of(iv.begin(), iv.end(), [](std::uint8_t b) { return b == 0; })) {
    refuse_key_command(code::kBadInput, "zero-padded key wrap takes no IV");
  }
}

// --- generation ---------------------------------------------------------------

// Generate and wrap: bit 3 of the creation block's flags word (bytes 8-11)
// asks for the new key to leave at once, wrapped for a recipient. A 16-byte
// wrap block {mechanism, recipient length, capacity, option byte} and the
// recipient's public key follow the template(s); the answer gains the
// wrapped length (u32) and the wrapped key.
constexpr std::uint32_t kGenerateAndWrap = 0x8;

// The recipient is a view into the request body, so a WrapFor must not outlive the request.
struct WrapFor {
  View recipient;
  // Limit for the wrapped key alone; the u32 length that append_wrapped puts before it is not
  // counted.
  std::uint32_t capacity = 0;
};

// `block_index` is the first input after the templates: 3 for a single key, 5 for a pair. The
// recipient's key is the next input. Without the flag neither input is touched, so ordinary
// requests need not carry them.
std::optional<WrapFor> wrap_request(const VendorBody& body, std::size_t block_index) {
  if ((be32(body.input(0), 8) & kGenerateAndWrap) == 0) return std::nullopt;
  const View block = body.input(block_index);
  if (block.size() != 16) refuse_key_command(code::kBadInput, "wrap block of the wrong size");
  if (be32(block, 0) != mech::kRsaAesKeyWrap)
    refuse_key_command(code::kBadInput, "generate and wrap takes RSA-AES key wrap");
  const View recipient = body.input(block_index + 1);
  // The length is announced in the block and also given by the input itself; both must agree
  // before the key is used.
  if (recipient.size() != be32(block, 4)) refuse_key_command(code::kBadInput, "recipient length disagrees");
  return WrapFor{recipient, be32(block, 8)};
}

// Wraps before anything is stored, so a refusal leaves no key behind.
std::optional<Bytes> wrapped_for(const std::optional<WrapFor>& wrap, View material) {
  // No request gives no value, which append_wrapped later takes as nothing to add.
  if (!wrap) return std::nullopt;
  Bytes wrapped = crypto::rsa_aes_key_wrap(wrap->recipient, material);
  if (wrapped.size() > wrap->capacity) refuse_key_command(code::kResultSize, "wrapped key exceeds the reply area");
  return wrapped;
}

// Leaves the reply untouched when no wrapping was asked for. Otherwise it must run after the
// ordinary reply is complete, since the wrapped part is found by its place behind it.
void append_wrapped(Answer& answer, const std::optional<Bytes>& wrapped) {
  if (!wrapped) return;
  put_be32(answer.payload, static_cast<std::uint32_t>(wrapped->size()));
  append(answer.payload, *wrapped);
}

// The mechanism sits at offset 20 of the creation block and alone fixes the key type; the template
// supplies the size and the flags.
Answer generate_key(DeviceState& state, ObjectStore& store, const VendorBody& body, const Packet&) {
  std::uint32_t key_type = 0;
  switch (be32(body.input(0), 20)) {
    case mech::kAesGen: key_type = kAes; break;
    case mech::kDes3Gen: key_type = kDes3; break;
    case mech::kGenericSecretGen: key_type = kGenericSecret; break;
    default: refuse_key_command(code::kBadInput, "no such key generation mechanism");
  }
  KeyObject object = object_from_template(template_at(body, 2), kSecretKey, key_type);
  const std::size_t size = secret_size(object);
  // Checked before the random bytes are drawn, so the template cannot ask for an arbitrary amount.
  check_secret_size(key_type, size);
  object.material = crypto::random_bytes(size);
  // Written over whatever the template said. Keys that come in through unwrap_key do not get this
  // mark here.
  object.attributes[type::kLocal] = Value::of_flag(true);
  // Has to stay above the next statement, which moves the object and its material away.
  const auto wrapped = wrapped_for(wrap_request(body, 3), object.material);
  Answer answer = handle_answer(create(store, requester(state, body), std::move(object)));
  append_wrapped(answer, wrapped);
  return answer;
}

// The public template is input 2, the private one input 4, and an optional wrap block input 5.
// Both templates and the requester are read up front, so the slow generation works on local
// copies.
Answer generate_key_pair(DeviceState& state, ObjectStore& store, const VendorBody& body, const Packet&) {
  const std::uint32_t mechanism = be32(body.input(0), 20);
  if (mechanism != mech::kRsaKeyPairGen && mechanism != mech::kEcKeyPairGen) {
    refuse_key_command(code::kBadInput, "no such key-pair mechanism");
  }
  const std::uint32_t key_type = mechanism == mech::kRsaKeyPairGen ? kRsa : kEc;
  // Read before the lock is let go for the generation: the pair belongs to
  // whoever asked for it.
  const Requester maker = requester(state, body);
  KeyObject public_key = object_from_template(template_at(body, 2), kPublicKey, key_type);
  KeyObject private_key = object_from_template(template_at(body, 4), kPrivateKey, key_type);
  crypto::KeyPairDer pair;
  if (key_type == kRsa) {
    auto bits = public_key.number(type::kModulusBits);
    if (!bits) refuse_key_command(code::kTemplateInconsistent, "RSA template names no modulus size");
    auto exponent = public_key.attributes.find(type::kPublicExponent);
    // A view into the local template object, which stays in place until generation is over.
    // Without an exponent in the template an empty view is passed.
    const View e = exponent != public_key.attributes.end() ? View(exponent->second.bytes) : View();
    // Other commands may change the store while the lock is released, so hold no reference into
    // the store across this call.
    pair = without_device_lock(state, [&] { return crypto::generate_rsa(static_cast<std::uint32_t>(*bits), e); });
  } else {
    // An EC template names its curve by number in the modulus-bits slot.
    auto nid = public_key.number(type::kModulusBits);
    if (!nid) refuse_key_command(code::kTemplateInconsistent, "EC template names no curve");
    pair = without_device_lock(state, [&] { return crypto::generate_ec(static_cast<int>(*nid)); });
  }
  public_key.material = std::move(pair.public_key);
  private_key.material = std::move(pair.private_key);
  public_key.attributes[type::kLocal] = Value::of_flag(true);
  private_key.attributes[type::kLocal] = Value::of_flag(true);
  // Only the private half leaves wrapped. Doing this before either half is stored means a refusal
  // cannot leave half a pair behind.
  const auto wrapped = wrapped_for(wrap_request(body, 5), private_key.material);
  // The halves are stored as two separate objects with handles of their own; the reply names the
  // public one first.
  const std::uint64_t public_handle = create(store, maker, std::move(public_key));
  const std::uint64_t private_handle = create(store, maker, std::move(private_key));
  Bytes payload = sub_header(code::kOk);
  put_be64(payload, public_handle);
  put_be64(payload, private_handle);
  // The reply has a fixed length of 984 bytes, filled with zeros behind the handles. With generate
  // and wrap, the wrapped length therefore stands at offset 984 and the wrapped key at 988.
  payload.resize(984, 0);
  Answer answer{code::kOk, std::move(payload)};
  append_wrapped(answer, wrapped);
  return answer;
}

Answer create_public_key(DeviceState& state, ObjectStore& store, const VendorBody& body, const Packet&) {
  // UINT32_MAX stands for no given type, so the template names it; the class is fixed.
  KeyObject object = object_from_template(template_at(body, 2), kPublicKey, UINT32_MAX);
  // A non-zero word in input 3 says that input 4 holds key data. It is the fallback for an EC
  // point the template leaves out; RSA keys are built from the template alone.
  const View key_data = be32(body.input(3), 0) != 0 ? body.input(4) : View();
  if (object.key_type == kRsa) {
    auto modulus = object.attributes.find(type::kModulus);
    auto exponent = object.attributes.find(type::kPublicExponent);
    if (modulus == object.attributes.end() || exponent == object.attributes.end()) {
      refuse_key_command(code::kTemplateInconsistent, "RSA public key without modulus or exponent");
    }
    object.material = crypto::rsa_public_key(modulus->second.bytes, exponent->second.bytes);
  } else if (object.key_type == kEc) {
    auto nid = object.number(type::kModulusBits);
    auto point = object.attributes.find(type::kEcPoint);
    View octets = point != object.attributes.end() ? View(point->second.bytes) : key_data;
    // The point may come DER-wrapped. A bare point starts with 0x04 too, and
    // its first coordinate byte can look like a length, so the wrapping is
    // taken off only when the length fits exactly and a point starts inside.
    const auto point_inside = [&](std::size_t header) {
      const auto first = octets[header];
      return first == 0x02 || first == 0x03 || first == 0x04;
    };
    // Short form. A 65-byte point wrapped as 04 41 04 ... has 67 bytes, and 0x41 + 2 = 67, so two
    // bytes come off. The bare 65-byte point would pass only if its second byte were 63 and its
    // third 2, 3 or 4. The size test comes first to keep the indexes in range.
    if (octets.size() > 2 && octets[0] == 0x04 && octets[1] + 2u == octets.size() && point_inside(2)) {
      octets = octets.subspan(2);
    } else if (octets.size() > 3 && octets[0] == 0x04 && octets[1] == 0x81 && octets[2] + 3u == octets.size() &&
               point_inside(3)) {
      octets = octets.subspan(3);
    }
    if (!nid) refuse_key_command(code::kTemplateInconsistent, "EC public key without curve");
    object.material = crypto::ec_public_key(static_cast<int>(*nid), octets);
  } else {
    refuse_key_command(code::kTemplateInconsistent, "public keys are RSA or EC keys");
  }
  return handle_answer(create(store, requester(state, body), std::move(object)));
}

// --- unwrap and import ---------------------------------------------------------

// The key bytes a wrapped blob holds, by mechanism.
Bytes unwrap_material(ObjectStore& store, std::uint64_t unwrapping, std::uint32_t mechanism, std::uint32_t options,
                      View wrapped, View iv, View tag, View aad) {
  // Each AES case fetches its key through aes_key, so handle 4 and the unwrap flag are treated
  // alike in all of them. The RSA cases hand the handle on instead.
  switch (mechanism) {
    case mech::kAesKeyWrapPkcs5:
      // Undoes the pkcs5_pad step that wrap_key applies for this mechanism: key unwrap first,
      // padding off second.
      return pkcs5_unpad(
          crypto::aes_key_unwrap(aes_key(store, unwrapping, type::kUnwrap, code::kUnwrappingKeyInvalid), iv, wrapped));
    case mech::kAesKeyWrap:
      return crypto::aes_key_unwrap(aes_key(store, unwrapping, type::kUnwrap, code::kUnwrappingKeyInvalid),
                                    iv.empty() ? View(kDefaultKeyWrapIv) : iv, wrapped);
    // The HSM's own padding: RFC 5649, which pads with zeros and keeps the
    // length; the zero IV field asks for its default initial value.
    case mech::kAesKeyWrapZeroPad:
      check_zero_pad_iv(iv);
      return crypto::aes_key_unwrap_pad(aes_key(store, unwrapping, type::kUnwrap, code::kUnwrappingKeyInvalid),
                                        wrapped);
    case mech::kAesCbc:
      return crypto::aes_cbc_decrypt(aes_key(store, unwrapping, type::kUnwrap, code::kUnwrappingKeyInvalid), iv,
                                     wrapped);
    case mech::kAesGcm:
      // The field may be longer than the nonce; bytes after the twelfth, such as the padding
      // wrap_key writes, are ignored.
      if (iv.size() < kGcmIv) refuse_key_command(code::kBadInput, "GCM unwrap without its IV");
      return crypto::aes_gcm_open_tag(aes_key(store, unwrapping, type::kUnwrap, code::kUnwrappingKeyInvalid),
                                      iv.first(kGcmIv), aad, wrapped, tag);
    case mech::kRsaOaep:
    case mech::kRsaAesKeyWrap: return rsa_unwrap_material(store, unwrapping, mechanism, options, wrapped);
    default: refuse_key_command(code::kBadInput, "unwrap mechanism not simulated");
  }
}

// An import may carry an RSA private key as its modulus followed by its
// private exponent (format word 1 at offset 8 of the block); the template
// gives the modulus size and the public exponent.
constexpr std::uint32_t kModulusAndExponentFormat = 1;

// With 2048 modulus bits the first 256 bytes are the modulus and all that follows is the private
// exponent.
Bytes rsa_from_modulus_and_exponent(const KeyObject& object, View material) {
  if (object.key_type != kRsa)
    refuse_key_command(code::kTemplateInconsistent, "modulus and exponent make RSA keys only");
  const auto bits = object.number(type::kModulusBits);
  auto exponent = object.attributes.find(type::kPublicExponent);
  if (!bits || exponent == object.attributes.end())
    refuse_key_command(code::kTemplateInconsistent, "no modulus size or exponent");
  const std::size_t modulus_length = static_cast<std::size_t>(*bits / 8);
  // Equal lengths are refused too, since nothing would be left for the private exponent.
  if (modulus_length == 0 || modulus_length >= material.size())
    refuse_key_command(code::kBadInput, "key data shorter than its modulus");
  return crypto::rsa_private_key_from_exponents(material.first(modulus_length), exponent->second.bytes,
                                                material.subspan(modulus_length));
}

// From the block come the options (offset 16), the mechanism (20) and the unwrapping key's handle
// (24). The key is stored only after its bytes are recovered and fit the class the template names.
Answer unwrap_key(DeviceState& state, ObjectStore& store, const VendorBody& body, const Packet&) {
  const View block = body.input(0);
  const std::uint32_t options = be32(block, 16);
  const std::uint32_t mechanism = be32(block, 20);
  const std::uint64_t unwrapping = be64(block, 24);
  const View wrapped = body.input(2);
  const bool gcm = mechanism == mech::kAesGcm;
  // A GCM request carries its tag as input 4, which moves the template to 6, the IV to 7 and the
  // additional data to 8. Other mechanisms have the template at 4 and the IV at 5.
  const std::size_t template_index = gcm ? 6 : 4;
  View tag = gcm ? body.input(4) : View();
  View iv = body.input(template_index + 1);
  View aad = gcm ? body.input(template_index + 2) : View();
  // Class and type both come from the template. It is parsed before the unwrap, so a bad template
  // is refused without touching the wrapped bytes.
  KeyObject object = object_from_template(template_at(body, template_index), UINT32_MAX, UINT32_MAX);
  Bytes material = unwrap_material(store, unwrapping, mechanism, options, wrapped, iv, tag, aad);
  if (object.object_class == kSecretKey) {
    // The length tested is that of the recovered bytes, not one the template may state.
    check_secret_size(object.key_type, material.size());
    object.material = std::move(material);
  } else if (object.object_class == kPrivateKey && be32(block, 8) == kModulusAndExponentFormat) {
    object.material = rsa_from_modulus_and_exponent(object, material);
  } else if (object.object_class == kPrivateKey) {
    object.material = crypto::pkcs8_of(material);
  } else {
    refuse_key_command(code::kTemplateInconsistent, "only secret and private keys are unwrapped");
  }
  return handle_answer(create(store, requester(state, body), std::move(object)));
}

// --- wrap ------------------------------------------------------------------------

// The public key an RSA wrap encrypts to.
Bytes rsa_wrapping_key(ObjectStore& store, std::uint64_t handle) {
  // Either half of a key pair will do, because the public key is taken out of a private one.
  // Unlike in aes_key, handle 4 gets no special treatment.
  const KeyObject& wrapper = existing(store, handle);
  if (wrapper.key_type != kRsa || wrapper.object_class == kSecretKey)
    refuse_key_command(code::kWrappingKeyInvalid, "not RSA");
  if (!wrapper.flag(type::kWrap)) refuse_key_command(code::kKeyNotPermitted, "key not allowed to wrap");
  return wrapper.object_class == kPrivateKey ? crypto::public_of(wrapper.material) : wrapper.material;
}

// The sub-header, the wrapped length and the wrapped key.
Bytes wrap_reply(Bytes wrapped, std::size_t capacity) {
  // The capacity covers the wrapped bytes only, without the sub-header and the length word.
  if (wrapped.size() > capacity) refuse_key_command(code::kResultSize, "wrapped key exceeds the reply area");
  Bytes payload = sub_header(code::kOk);
  put_be32(payload, static_cast<std::uint32_t>(wrapped.size()));
  append(payload, wrapped);
  return payload;
}

// The key to be wrapped is looked up first, at offset 32 of the block, and must be extractable
// before the mechanism or the wrapping key is looked at.
Answer wrap_key(DeviceState&, ObjectStore& store, const VendorBody& body, const Packet&) {
  const View block = body.input(0);
  const std::uint32_t options = be32(block, 16);
  const std::uint32_t mechanism = be32(block, 20);
  const std::uint64_t wrapping = be64(block, 24);
  const KeyObject& key = existing(store, be64(block, 32));
  if (!key.flag(type::kExtractable)) refuse_key_command(code::kUnextractableKey, "the key may not leave the HSM");
  // A view into the stored object, not a copy, so the store must not change while this command
  // runs.
  const View plain = key.material;
  // The last announced output is the area for the wrapped key. With no outputs the capacity is 0
  // and a non-empty result is refused.
  const std::size_t capacity = body.output_sizes.empty() ? 0 : body.output_sizes.back();
  Bytes payload;
  switch (mechanism) {
    case mech::kAesKeyWrapPkcs5:
    case mech::kAesKeyWrap:
    case mech::kAesKeyWrapZeroPad: {
      const Bytes wrapper = aes_key(store, wrapping, type::kWrap, code::kWrappingKeyInvalid);
      if (mechanism == mech::kAesKeyWrapZeroPad) check_zero_pad_iv(body.input(1));
      // The padded variant suits material of any length: 138 bytes are padded to 144 and become
      // 152 once wrapped. The plain variant hands the material over unpadded, and RFC 3394 works
      // in whole 8-byte units.
      Bytes wrapped = mechanism == mech::kAesKeyWrapZeroPad ? crypto::aes_key_wrap_pad(wrapper, plain)
                      : mechanism == mech::kAesKeyWrapPkcs5
                          ? crypto::aes_key_wrap(wrapper, body.input(1), pkcs5_pad(plain))
                          : crypto::aes_key_wrap(wrapper, body.input(1), plain);
      payload = wrap_reply(std::move(wrapped), capacity);
      break;
    }
    case mech::kAesGcm: {
      const Bytes iv = crypto::random_bytes(kGcmIv);
      Bytes sealed = crypto::aes_gcm_seal(aes_key(store, wrapping, type::kWrap, code::kWrappingKeyInvalid), iv,
                                          body.input(2), plain);
      // The last 16 bytes are the tag. They are left out of the length and of the capacity check:
      // a 32-byte key seals to 48 bytes and is announced as 32.
      const std::size_t length = sealed.size() - 16;
      if (length > capacity) refuse_key_command(code::kResultSize, "wrapped key exceeds the reply area");
      payload = sub_header(code::kOk);
      put_be32(payload, static_cast<std::uint32_t>(length));
      // After the length come the 12-byte IV in a 16-byte field, the tag and then the ciphertext.
      // The tag goes ahead of the ciphertext although the sealed bytes hold it at the end. A
      // 32-byte key thus adds 4 + 16 + 16 + 32 = 68 bytes to the sub-header.
      append(payload, iv);
      payload.resize(payload.size() + 4, 0);
      append(payload, View(sealed).subspan(length));
      append(payload, View(sealed).first(length));
      break;
    }
    case mech::kRsaPkcs:
    case mech::kRsaOaep: {
      // Either the mechanism or the option bit selects PKCS#1 v1.5; otherwise the low byte of the
      // options names the OAEP hash.
      const bool pkcs1 = mechanism == mech::kRsaPkcs || (options & kRsaPkcsOption) != 0;
      Bytes wrapped =
          crypto::rsa_encrypt(rsa_wrapping_key(store, wrapping), plain, pkcs1 ? "" : key_commands_hash_name(options));
      payload = wrap_reply(std::move(wrapped), capacity);
      break;
    }
    // A fresh AES key sealed to the RSA key with OAEP, then the key wrapped
    // under it with RFC 5649.
    case mech::kRsaAesKeyWrap:
      payload = wrap_reply(
          crypto::rsa_aes_key_wrap(rsa_wrapping_key(store, wrapping), plain, key_commands_hash_name(options)),
          capacity);
      break;
    default: refuse_key_command(code::kBadInput, "wrap mechanism not simulated");
  }
  return {code::kOk, std::move(payload)};
}

// Wraps or unwraps a caller's buffer instead of a stored key, and stores nothing. Direction 1
// wraps and any other value unwraps; the key needs the usage flag of that direction.
Answer aes_buffer(DeviceState&, ObjectStore& store, const VendorBody& body, const Packet&) {
  const View block = body.input(0);
  const std::uint32_t mechanism = be32(block, 8);
  const std::uint32_t direction = be32(block, 32);
  const View iv = block.subspan(40, 8);
  if (mechanism != mech::kAesKeyWrapPkcs5 && mechanism != mech::kAesKeyWrap) {
    refuse_key_command(code::kBadInput, "buffer mechanism not simulated");
  }
  const Bytes key = aes_key(store, be64(block, 24), direction == 1 ? type::kWrap : type::kUnwrap,
                            direction == 1 ? code::kWrappingKeyInvalid : code::kUnwrappingKeyInvalid);
  // The buffer is taken as it is: whoever pads it removes the padding.
  const Bytes out =
      direction == 1 ? crypto::aes_key_wrap(key, iv, body.input(1)) : crypto::aes_key_unwrap(key, iv, body.input(1));
  Bytes payload = sub_header(code::kOk, static_cast<std::uint32_t>(out.size()));
  append(payload, out);
  return {code::kOk, std::move(payload)};
}

// --- derivation --------------------------------------------------------------------

struct DeriveArea {
  // Width in bits of the counter; sp800_108 reads 0 as 32.
  std::uint64_t counter_bits = 0;
  // Width in bits of the encoded output length, not the length itself; 0 means 32 here too.
  std::uint64_t dkm_bits = 0;
  // Item bytes by id, as views into the request. When an id occurs twice, the later item replaces
  // the earlier one.
  std::map<std::uint32_t, View> items;
};

// The area is a 32-byte header followed by items, each a u32 id, a u32 length and that many bytes.
DeriveArea read_area(View area) {
  DeriveArea out;
  out.counter_bits = be64(area, 8);
  out.dkm_bits = be64(area, 24);
  for (std::size_t at = 32; at < area.size();) {
    const std::uint32_t item = be32(area, at);
    const std::uint32_t length = be32(area, at + 4);
    if (area.size() - at - 8 < length) refuse_key_command(code::kBadInput, "derivation item runs past its area");
    out.items[item] = area.subspan(at + 8, length);
    // Items are packed without alignment: one of 10 bytes takes 18, and the next id follows
    // directly.
    at += 8 + length;
  }
  return out;
}

// An absent item and one of zero length look the same to the callers.
View item(const DeriveArea& area, std::uint32_t id) {
  auto found = area.items.find(id);
  return found == area.items.end() ? View() : found->second;
}

// Writes the value big-endian, highest byte first, in bits / 8 bytes: 258 in 16 bits becomes 01
// 02.
void put_counter(Bytes& out, std::uint64_t value, std::uint64_t bits) {
  for (std::uint64_t shift = bits; shift > 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(value >> (shift - 8)));
}

// NIST SP 800-108 in counter mode with an HMAC, the counter first.
Bytes sp800_108(std::string_view digest_name, View key, const DeriveArea& area, std::size_t length) {
  const std::uint64_t counter_bits = area.counter_bits == 0 ? 32 : area.counter_bits;
  Bytes fixed;
  // Item 3 is a ready-made fixed input and replaces all the other parts. Without it the input is
  // built in the standard's order: label (item 1), a zero byte, context (item 2) and the output
  // length.
  if (auto data = item(area, 3); !data.empty()) {
    append(fixed, data);
  } else {
    append(fixed, item(area, 1));
    fixed.push_back(0);
    append(fixed, item(area, 2));
    // The length is given in bits: for a 32-byte key it is 256, written as 00 00 01 00 at the
    // default width.
    put_counter(fixed, length * 8, area.dkm_bits == 0 ? 32 : area.dkm_bits);
  }
  Bytes out;
  // The counter starts at 1 and the fixed input stays the same for each block. 48 bytes with
  // SHA256 take two blocks, 64 bytes, of which the resize below keeps the first 48.
  for (std::uint64_t i = 1; out.size() < length; ++i) {
    Bytes input;
    put_counter(input, i, counter_bits);
    append(input, fixed);
    append(out, crypto::hmac(digest_name, key, input));
  }
  out.resize(length);
  return out;
}

// ANSI X9.63: Hash(Z || counter || SharedInfo), counter from 1.
Bytes x963(std::string_view digest_name, View secret, View shared_info, std::size_t length) {
  // Same block-and-cut scheme as sp800_108, but the counter is a fixed 32 bits and follows the
  // secret: 48 bytes with SHA1 take three digests, 60 bytes, cut to 48.
  Bytes out;
  for (std::uint32_t i = 1; out.size() < length; ++i) {
    Bytes input(secret.begin(), secret.end());
    put_be32(input, i);
    append(input, shared_info);
    append(out, crypto::digest(digest_name, input));
  }
  out.resize(length);
  return out;
}

// An empty name means the mechanism is not of this family. It is not an error yet: derive_key then
// tries x963_digest and refuses only if that has no answer either.
std::string_view prf_digest(std::uint32_t mechanism) {
  switch (mechanism) {
    case 0x221: return "SHA1";
    case 0x256: return "SHA224";
    case 0x251: return "SHA256";
    case 0x261: return "SHA384";
    case 0x271: return "SHA512";
    default: return {};
  }
}

std::string_view x963_digest(std::uint32_t mechanism) {
  switch (mechanism) {
    case 0xE0000002: return "SHA1";
    case 0xE0000005: return "SHA224";
    case 0xE0000006: return "SHA256";
    case 0xE0000007: return "SHA384";
    case 0xE0000008: return "SHA512";
    default: return {};
  }
}

// The mechanism picks the family, and the family decides which base key is acceptable: a secret
// key for SP 800-108, an EC private key for X9.63. The result is stored as a secret key in both
// cases.
Answer derive_key(DeviceState& state, ObjectStore& store, const VendorBody& body, const Packet&) {
  const View block = body.input(0);
  const std::uint32_t mechanism = be32(block, 20);
  const KeyObject& base = existing(store, be64(block, 24));
  if (!base.flag(type::kDerive)) refuse_key_command(code::kKeyNotPermitted, "base key not allowed to derive");
  const DeriveArea area = read_area(body.input(1));
  KeyObject object = object_from_template(template_at(body, 3), kSecretKey, UINT32_MAX);
  const std::size_t size = secret_size(object);
  // Bounds the loop of either derivation, which runs until this many bytes exist.
  check_secret_size(object.key_type, size);
  if (auto prf = prf_digest(mechanism); !prf.empty()) {
    if (base.object_class != kSecretKey)
      refuse_key_command(code::kKeyTypeInconsistent, "SP 800-108 needs a secret base key");
    object.material = sp800_108(prf, base.material, area, size);
  } else if (auto kdf = x963_digest(mechanism); !kdf.empty()) {
    if (base.object_class != kPrivateKey || base.key_type != kEc)
      refuse_key_command(code::kKeyTypeInconsistent, "not EC");
    // Item ids mean different things by family: here item 5 is the other side's public point and
    // item 1 the shared info, which may be absent.
    object.material = x963(kdf, crypto::ecdh(base.material, item(area, 5)), item(area, 1), size);
  } else {
    refuse_key_command(code::kBadInput, "derivation mechanism not simulated");
  }
  return handle_answer(create(store, requester(state, body), std::move(object)));
}

// --- point multiplication ----------------------------------------------------------

// The curve (OpenSSL number) a point-multiplication curve id names.
int point_curve(std::uint32_t curve_id) {
  // Curve ids are the request's own numbering. 0 as a result marks an unknown id, which
  // point_multiply refuses.
  switch (curve_id) {
    case 0: return 409;
    case 1: return 713;
    case 2: return 415;
    case 3: return 715;
    case 4: return 716;
    case 34: return 714;
    default: return 0;
  }
}

Answer point_multiply(DeviceState&, ObjectStore& store, const VendorBody& body, const Packet&) {
  // The id is split over two parameters: its low four bits are in the first, the rest in the bits
  // of the second from 13 up. Id 34 is 2 in the first and 0x4000 in the second: 2 | (2 << 4) = 34.
  const std::uint32_t curve_id = (body.param1 & 0x0F) | (static_cast<std::uint32_t>(body.param2 >> 13) << 4);
  const int nid = point_curve(curve_id);
  if (nid == 0) refuse_key_command(code::kBadInput, "unknown curve id");
  const std::size_t m = crypto::coordinate_length(nid);
  // Coordinates travel in blocks rounded up to 8 bytes: 66 bytes use a slot of 72, and 32 bytes
  // need no padding.
  const std::size_t slot = (m + 7) / 8 * 8;
  const KeyObject& key = existing(store, be64(body.input(2), 0));
  if (key.object_class != kPrivateKey || key.key_type != kEc)
    refuse_key_command(code::kKeyTypeInconsistent, "not an EC key");
  // A key that names no curve is refused as well, because an empty optional never equals a number.
  if (key.number(type::kModulusBits) != static_cast<std::uint64_t>(nid)) {
    refuse_key_command(code::kKeyTypeInconsistent, "the key is on another curve");
  }
  // Only the first m bytes of each coordinate input are used, which drops the padding of its slot.
  auto [x, y] = crypto::point_multiply(key.material, body.input(0).first(m), body.input(1).first(m));
  // x is padded to a full slot before y is added, so y starts at a fixed offset: 72 for 66-byte
  // coordinates, with 144 bytes in all. This reply has no sub-header.
  Bytes payload = x;
  payload.resize(slot, 0);
  append(payload, y);
  payload.resize(2 * slot, 0);
  return {code::kOk, std::move(payload)};
}

}  // namespace

void register_key_commands(Device& device) {
  device.on_opcode(op::kGenerateKey, command(generate_key));
  device.on_opcode(op::kGenerateKeyPair, command(generate_key_pair));
  // Marks the one command here that releases the device lock while it works.
  device.takes_long_on_opcode(op::kGenerateKeyPair);
  device.on_opcode(op::kCreatePublicKey, command(create_public_key));
  device.on_opcode(op::kUnwrapKey, command(unwrap_key));
  device.on_opcode(op::kWrapKey, command(wrap_key));
  device.on_opcode(op::kAesBuffer, command(aes_buffer));
  device.on_opcode(op::kDeriveKey, command(derive_key));
  device.on_opcode(op::kPointMultiply, command(point_multiply));
}

}  // namespace quillon::simulator::objects
