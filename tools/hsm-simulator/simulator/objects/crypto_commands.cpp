// The crypto commands: AES (CBC, ECB, CTR, GCM), triple-DES (CBC, ECB), RSA
// (PKCS#1 v1.5, raw, OAEP, PSS), ECDSA sign and verify, HMAC, CMAC and random
// bytes, with the answers the key probes rely on:
//
//  * a request whose announced result area is too small (a probe announces
//    none) is refused with RET_RESULT_SIZE and a payload of the needed
//    length as a big-endian u16;
//  * the CMAC and ECDSA verify probes, which carry no data, are answered
//    with RET_KEY_OPERATION_SANITY_OK when the key may do the operation;
//  * a key of the wrong type or without the usage flag is refused before
//    anything else, so a probe tells a usable key from another.
//
// Crypto replies have no sub-header: the status alone tells the outcome.

#include "simulator/base/device_state.hpp"
#include "simulator/objects/crypto.hpp"
#include "simulator/objects/handlers.hpp"
#include "simulator/objects/status.hpp"

#include <openssl/crypto.h>

#include <algorithm>

namespace quillon::simulator::objects {
namespace {

namespace op {
constexpr std::uint16_t kAesEncrypt = 0x60E;
constexpr std::uint16_t kAesDecrypt = 0x70E;
constexpr std::uint16_t kDes3Encrypt = 0x40E;
constexpr std::uint16_t kDes3Decrypt = 0x50E;
constexpr std::uint16_t kAesCtrEncrypt = 0x018;
constexpr std::uint16_t kAesCtrDecrypt = 0x118;
constexpr std::uint16_t kAesGcmEncrypt = 0x80E;
constexpr std::uint16_t kAesGcmDecrypt = 0x90E;
constexpr std::uint16_t kRsaPrivateEncrypt = 0x402;
constexpr std::uint16_t kRsaPublicEncrypt = 0x302;
constexpr std::uint16_t kRsaPublicDecryptSmall = 0x104;
constexpr std::uint16_t kRsaPublicDecrypt = 0x102;
constexpr std::uint16_t kRsaPrivateDecryptSmall = 0x204;
constexpr std::uint16_t kRsaPrivateDecrypt = 0x202;
constexpr std::uint16_t kRsaPublic = 0x004;
constexpr std::uint16_t kRsaPrivate = 0x804;
constexpr std::uint16_t kEcdsaSign = 0x601E;
constexpr std::uint16_t kEcdsaVerify = 0x701E;
constexpr std::uint16_t kMac = 0x607;
constexpr std::uint16_t kRandom = 5;
}  // namespace op

constexpr std::uint32_t kSanityOk = 291;  // RET_KEY_OPERATION_SANITY_OK
constexpr std::uint16_t kEcbMode = 16;
constexpr std::uint16_t kCmacHash = 7;

[[noreturn]] void refuse(std::uint32_t status, std::string why) {
  throw CommandRefused{status, std::move(why)};
}

Bytes be16(std::size_t value) {
  return Bytes{static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

// The needed length, for a request whose result area is too small.
Answer result_size(std::size_t needed) {
  return {code::kResultSize, be16(needed)};
}

Answer length_value(Bytes value) {
  Bytes payload = be16(value.size());
  append(payload, value);
  return {code::kOk, std::move(payload)};
}

// The key of the request, of `key_type` and allowed to do `usage`.
const KeyObject& usable_key(ObjectStore& store, const VendorBody& body, std::uint32_t key_type, std::uint32_t usage) {
  const KeyObject& key = existing(store, body.key_handle);
  if (key.key_type != key_type) refuse(code::kKeyTypeInconsistent, "the key is of another type");
  if (!key.flag(usage)) refuse(code::kKeyNotPermitted, "the key may not do this");
  return key;
}

const Bytes& private_material(const KeyObject& key) {
  if (key.object_class != kPrivateKey) refuse(code::kKeyTypeInconsistent, "a private key is needed");
  return key.material;
}

// The private key decoded: the one the object keeps, else decoded now.
crypto::HeldKey private_key(const KeyObject& key) {
  const Bytes& der = private_material(key);
  if (key.decoded) return key.decoded;
  crypto::HeldKey decoded = crypto::hold_private_key(der);
  if (!decoded) refuse(code::kBadInput, "not a private key");
  return decoded;
}

Bytes public_material(const KeyObject& key) {
  return key.object_class == kPrivateKey ? crypto::public_of(key.material) : key.material;
}

std::string_view hash_name(std::uint32_t id) {
  switch (id) {
    case 2: return "SHA1";
    case 6: return "SHA224";
    case 3: return "SHA256";
    case 4: return "SHA384";
    case 5: return "SHA512";
    default: refuse(code::kBadInput, "unknown hash id");
  }
}

// --- block ciphers -----------------------------------------------------------

// AES and triple-DES in CBC (IV, key, data) or ECB (key, data) mode.
Answer block_cipher(ObjectStore& store, const VendorBody& body, crypto::BlockCipher kind, bool encrypt) {
  const std::uint32_t key_type = kind == crypto::BlockCipher::Aes ? kAes : kDes3;
  const KeyObject& key = usable_key(store, body, key_type, encrypt ? type::kEncrypt : type::kDecrypt);
  const bool ecb = body.param1 == kEcbMode;
  const View data = body.input(ecb ? 1 : 2);
  if (body.output_sizes.empty() || body.output(0) < data.size()) return result_size(data.size());
  const View iv = ecb ? View() : body.input(0);
  return {code::kOk, crypto::cipher(kind, ecb ? crypto::CipherMode::Ecb : crypto::CipherMode::Cbc, key.material, iv,
                                    data, encrypt)};
}

// AES-CTR with a 32-bit big-endian block counter that must not wrap inside
// the chunk: wrapping would repeat keystream.
Answer aes_ctr(ObjectStore& store, const VendorBody& body, bool encrypt) {
  const KeyObject& key = usable_key(store, body, kAes, encrypt ? type::kEncrypt : type::kDecrypt);
  const View counter = body.input(0);
  const View data = body.input(2);
  if (counter.size() != 16) refuse(code::kBadInput, "counter block of 16 bytes expected");
  if (body.output_sizes.empty() || body.output(0) < data.size()) return result_size(data.size());
  const std::uint64_t blocks = (data.size() + 15) / 16;
  if (be32(counter, 12) + blocks > 0x100000000ULL) refuse(code::kBadInput, "the block counter would wrap");
  return {code::kOk,
          crypto::cipher(crypto::BlockCipher::Aes, crypto::CipherMode::Ctr, key.material, counter, data, encrypt)};
}

// GCM inputs: AAD length (8), IV (16), key (8), then the padded AAD and the
// data when present, then (decrypt) the tag.
Answer aes_gcm(ObjectStore& store, const VendorBody& body, bool encrypt) {
  const KeyObject& key = usable_key(store, body, kAes, encrypt ? type::kEncrypt : type::kDecrypt);
  const std::size_t aad_length = (static_cast<std::size_t>(body.input(0)[0]) << 8) | body.input(0)[1];
  std::size_t next = 3;
  const View aad = aad_length != 0 ? body.input(next++).first(aad_length) : View();
  if (encrypt) {
    const View data = body.inputs.size() > next ? body.input(next) : View();
    // The HSM picks the IV; the reply carries it in a 16-byte field.
    const Bytes iv = crypto::random_bytes(12);
    Bytes sealed = crypto::aes_gcm_encrypt(key.material, iv, aad, data, 16);
    Bytes payload = iv;
    payload.resize(16, 0);
    append(payload, sealed);
    return {code::kOk, std::move(payload)};
  }
  const bool empty = (body.param2 & 0x8000) != 0;
  const View ciphertext = empty ? View() : body.input(next++);
  const View tag = body.input(next);
  if (body.output_sizes.size() < (empty ? 0u : 1u) || (!empty && body.output(0) < ciphertext.size())) {
    return result_size(ciphertext.size());
  }
  return {code::kOk, crypto::aes_gcm_decrypt(key.material, body.input(1).first(12), aad, ciphertext, tag)};
}

// --- RSA -----------------------------------------------------------------------

// The result area of a length-prefixed reply: outputs [2, area].
bool area_too_small(const VendorBody& body, std::size_t needed) {
  return body.output_sizes.size() < 2 || body.output(1) < needed;
}

// 0x402: private-key PKCS#1 v1.5 encryption (a signature) by block type 0,
// the encrypt probe by block type 1.
Answer rsa_private_encrypt(ObjectStore& store, const VendorBody& body) {
  const bool sign = body.param2 == 0;
  const KeyObject& key = usable_key(store, body, kRsa, sign ? type::kSign : type::kEncrypt);
  const std::size_t modulus = key.decoded ? crypto::rsa_modulus_length(key.decoded.get())
                                          : crypto::rsa_modulus_length(key.material, key.object_class == kPrivateKey);
  const bool has_data = body.inputs.size() > 1 && !body.input(1).empty();
  if (!has_data || area_too_small(body, modulus)) return result_size(modulus);
  if (!sign) refuse(code::kBadInput, "block type 1 is only probed");
  return length_value(crypto::rsa_pkcs1_sign(private_key(key).get(), body.input(1)));
}

Answer rsa_public_encrypt(ObjectStore& store, const VendorBody& body) {
  const KeyObject& key = usable_key(store, body, kRsa, type::kEncrypt);
  const Bytes public_key = public_material(key);
  const std::size_t modulus = crypto::rsa_modulus_length(public_key, false);
  if (area_too_small(body, modulus)) return result_size(modulus);
  return length_value(crypto::rsa_encrypt(public_key, body.input(1), ""));
}

// 0x104/0x102: public-key PKCS#1 v1.5 recovery (verify); a request without
// a result area is the probe.
Answer rsa_public_decrypt(ObjectStore& store, const VendorBody& body) {
  const KeyObject& key = usable_key(store, body, kRsa, type::kVerify);
  const Bytes public_key = public_material(key);
  const std::size_t modulus = crypto::rsa_modulus_length(public_key, false);
  if (area_too_small(body, modulus)) return result_size(modulus);
  return length_value(crypto::rsa_public_recover(public_key, body.input(1), true));
}

Answer rsa_private_decrypt(ObjectStore& store, const VendorBody& body) {
  const KeyObject& key = usable_key(store, body, kRsa, type::kDecrypt);
  const std::size_t modulus = crypto::rsa_modulus_length(private_material(key), true);
  if (area_too_small(body, modulus)) return result_size(modulus);
  return length_value(crypto::rsa_decrypt(key.material, body.input(1), ""));
}

// 0x004 and 0x804: raw RSA (no parameter bits), OAEP (kind 2) or PSS
// (kind 3) in the low bits of the second parameter, the hash above them.
Answer rsa_with_parameters(ObjectStore& store, const VendorBody& body, bool is_private) {
  const std::uint32_t kind = body.param2 & 3;
  const std::uint32_t hash = (body.param2 & 0x7FFF) >> 2;
  if (kind == 0) {
    // Raw RSA serves both signing and decryption (public: both verifying
    // and encryption): either usage allows it.
    const KeyObject& key = existing(store, body.key_handle);
    if (key.key_type != kRsa) refuse(code::kKeyTypeInconsistent, "not an RSA key");
    if (!key.flag(is_private ? type::kSign : type::kVerify) &&
        !key.flag(is_private ? type::kDecrypt : type::kEncrypt)) {
      refuse(code::kKeyNotPermitted, "the key may not do this");
    }
    const View data = body.input(1);
    Bytes result = is_private ? crypto::rsa_raw(private_material(key), true, data)
                              : crypto::rsa_raw(public_material(key), false, data);
    if (body.output_sizes.empty() || body.output(0) < result.size()) return result_size(result.size());
    return {code::kOk, std::move(result)};
  }
  if (kind == 2) {
    const KeyObject& key = usable_key(store, body, kRsa, is_private ? type::kDecrypt : type::kEncrypt);
    const Bytes der = is_private ? private_material(key) : public_material(key);
    const std::size_t modulus = crypto::rsa_modulus_length(der, is_private);
    if (area_too_small(body, is_private ? body.input(1).size() : modulus)) return result_size(modulus);
    return length_value(is_private ? crypto::rsa_decrypt(der, body.input(1), hash_name(hash))
                                   : crypto::rsa_encrypt(der, body.input(1), hash_name(hash)));
  }
  if (kind == 3) {
    const auto salt = static_cast<int>(be64(body.input(0), 0));
    if (is_private) {
      const KeyObject& key = usable_key(store, body, kRsa, type::kSign);
      const crypto::HeldKey held = private_key(key);
      const std::size_t modulus = crypto::rsa_modulus_length(held.get());
      if (area_too_small(body, modulus)) return result_size(modulus);
      return length_value(crypto::rsa_pss_sign(held.get(), hash_name(hash), body.input(2), salt));
    }
    const KeyObject& key = usable_key(store, body, kRsa, type::kVerify);
    const bool valid =
        crypto::rsa_pss_verify(public_material(key), hash_name(hash), body.input(3), body.input(2), salt);
    if (!valid) refuse(code::kSignatureMismatch, "PSS signature does not verify");
    return {code::kOk, {}};
  }
  refuse(code::kBadInput, "no such RSA padding kind");
}

// --- ECDSA -----------------------------------------------------------------------

std::size_t rounded(std::size_t n) {
  return (n + 7) / 8 * 8;
}

std::size_t curve_prime_length(const KeyObject& key) {
  auto nid = key.number(type::kModulusBits);
  const std::size_t length = nid ? crypto::coordinate_length(static_cast<int>(*nid)) : 0;
  if (length == 0) refuse(code::kKeyTypeInconsistent, "the key names no known curve");
  return length;
}

// Inputs: (prime length << 16 | digest length) as 8 bytes, the auxiliary
// block, the key, the digest. Outputs: 2, r, s.
Answer ecdsa_sign(ObjectStore& store, const VendorBody& body) {
  const KeyObject& key = usable_key(store, body, kEc, type::kSign);
  const std::size_t prime = curve_prime_length(key);
  const std::uint64_t lengths = be64(body.input(0), 0);
  const std::size_t digest_length = lengths & 0xFFFF;
  if (digest_length == 0 || body.output_sizes.size() < 3 || ((lengths >> 16) & 0xFFFF) != prime ||
      body.output(1) < prime) {
    return result_size(2 * prime);
  }
  auto [r, s] = crypto::ecdsa_sign(private_key(key).get(), body.input(3).first(digest_length));
  // Each component travels in its encoder-sized block: padding follows it.
  r.resize(rounded(prime), 0);
  s.resize(rounded(prime), 0);
  Bytes payload = be16(2 * prime);
  append(payload, r);
  append(payload, s);
  return {code::kOk, std::move(payload)};
}

// Inputs: digest length (8), s, r, the key, the digest; prime length in the
// high byte of the first parameter. Without it, the request is the probe.
Answer ecdsa_verify(ObjectStore& store, const VendorBody& body) {
  const KeyObject& key = usable_key(store, body, kEc, type::kVerify);
  const std::size_t prime = body.param1 >> 8;
  if (prime == 0) return {kSanityOk, {}};
  if (prime != curve_prime_length(key)) refuse(code::kBadInput, "prime length of another curve");
  const std::size_t digest_length = be64(body.input(0), 0) & 0xFFFF;
  const bool valid = crypto::ecdsa_verify(public_material(key), body.input(4).first(digest_length),
                                          body.input(2).first(prime), body.input(1).first(prime));
  if (!valid) refuse(code::kBadInput, "ECDSA signature does not verify");
  return {code::kOk, {}};
}

// --- MAC and random ---------------------------------------------------------------

// First parameter: 8 MAC, 10 MAC probe, 9 CMAC verify, 11 verify probe;
// second: the hash id (7 for AES-CMAC).
Answer mac(ObjectStore& store, const VendorBody& body) {
  const bool cmac = body.param2 == kCmacHash;
  switch (body.param1) {
    case 10: usable_key(store, body, kAes, type::kSign); return {kSanityOk, {}};
    case 11: usable_key(store, body, kAes, type::kVerify); return {kSanityOk, {}};
    case 9: {
      const KeyObject& key = usable_key(store, body, kAes, type::kVerify);
      const std::size_t mac_length = be64(body.input(0), 0);
      const View given = body.input(1).first(std::min<std::size_t>(mac_length, 16));
      const View data = body.inputs.size() > 3 ? body.input(3) : View();
      const Bytes expected = crypto::aes_cmac(key.material, data);
      if (given.empty() || CRYPTO_memcmp(expected.data(), given.data(), given.size()) != 0) {
        refuse(code::kBadInput, "CMAC does not match");
      }
      return {code::kOk, {}};
    }
    case 8: break;
    default: refuse(code::kBadInput, "no such MAC request");
  }
  if (cmac) {
    const KeyObject& key = usable_key(store, body, kAes, type::kSign);
    const View data = body.inputs.size() > 1 ? body.input(1) : View();
    if (body.output_sizes.empty()) return result_size(16);
    return {code::kOk, crypto::aes_cmac(key.material, data)};
  }
  const KeyObject& key = existing(store, body.key_handle);
  if (key.object_class != kSecretKey) refuse(code::kKeyTypeInconsistent, "HMAC needs a secret key");
  if (!key.flag(type::kSign)) refuse(code::kKeyNotPermitted, "the key may not sign");
  // SHA-224, -384 and -512 requests begin with the hash's initial value.
  const std::size_t key_index = (body.param2 == 4 || body.param2 == 5 || body.param2 == 6) ? 1 : 0;
  const View data = body.inputs.size() > key_index + 1 ? body.input(key_index + 1) : View();
  Bytes result = crypto::hmac(hash_name(body.param2), key.material, data);
  if (body.output_sizes.empty() || body.output(0) < result.size()) return result_size(result.size());
  return {code::kOk, std::move(result)};
}

Answer random(DeviceState&, ObjectStore&, const VendorBody& body, const Packet&) {
  return {code::kOk, crypto::random_bytes(body.output_sizes.empty() ? 0 : body.output(0))};
}

template <class Fn>
Command with_store(Fn fn) {
  return [fn](DeviceState&, ObjectStore& store, const VendorBody& body, const Packet&) { return fn(store, body); };
}

// A signing command whose next signatures the test may have made wrong: the
// bit flipped is the lowest of the byte `at(answer)` of the reply, one of
// the signature's own (never its length or its padding).
template <class Fn, class At>
Command signing(std::uint16_t opcode, Fn fn, At at) {
  return [fn, opcode, at](DeviceState&, ObjectStore& store, const VendorBody& body, const Packet&) {
    Answer answer = fn(store, body);
    auto wrong = store.wrong_signatures.find(opcode);
    if (answer.status != code::kOk || answer.payload.empty() || wrong == store.wrong_signatures.end() ||
        wrong->second == 0) {
      return answer;
    }
    --wrong->second;
    ++store.wrong_signatures_made;
    answer.payload[at(answer, body)] ^= 1;
    return answer;
  };
}

// The last byte of a signature that ends the reply.
std::size_t last_byte(const Answer& answer, const VendorBody&) {
  return answer.payload.size() - 1;
}

}  // namespace

void register_crypto_commands(Device& device) {
  using crypto::BlockCipher;
  device.on_opcode(op::kAesEncrypt, command(with_store([](ObjectStore& s, const VendorBody& b) {
                     return block_cipher(s, b, BlockCipher::Aes, true);
                   })));
  device.on_opcode(op::kAesDecrypt, command(with_store([](ObjectStore& s, const VendorBody& b) {
                     return block_cipher(s, b, BlockCipher::Aes, false);
                   })));
  device.on_opcode(op::kDes3Encrypt, command(with_store([](ObjectStore& s, const VendorBody& b) {
                     return block_cipher(s, b, BlockCipher::Des3, true);
                   })));
  device.on_opcode(op::kDes3Decrypt, command(with_store([](ObjectStore& s, const VendorBody& b) {
                     return block_cipher(s, b, BlockCipher::Des3, false);
                   })));
  device.on_opcode(op::kAesCtrEncrypt,
                   command(with_store([](ObjectStore& s, const VendorBody& b) { return aes_ctr(s, b, true); })));
  device.on_opcode(op::kAesCtrDecrypt,
                   command(with_store([](ObjectStore& s, const VendorBody& b) { return aes_ctr(s, b, false); })));
  device.on_opcode(op::kAesGcmEncrypt,
                   command(with_store([](ObjectStore& s, const VendorBody& b) { return aes_gcm(s, b, true); })));
  device.on_opcode(op::kAesGcmDecrypt,
                   command(with_store([](ObjectStore& s, const VendorBody& b) { return aes_gcm(s, b, false); })));
  device.on_opcode(op::kRsaPrivateEncrypt, command(signing(op::kRsaPrivateEncrypt, rsa_private_encrypt, last_byte)));
  device.on_opcode(op::kRsaPublicEncrypt, command(with_store(rsa_public_encrypt)));
  device.on_opcode(op::kRsaPublicDecrypt, command(with_store(rsa_public_decrypt)));
  device.on_opcode(op::kRsaPublicDecryptSmall, command(with_store(rsa_public_decrypt)));
  device.on_opcode(op::kRsaPrivateDecrypt, command(with_store(rsa_private_decrypt)));
  device.on_opcode(op::kRsaPrivateDecryptSmall, command(with_store(rsa_private_decrypt)));
  device.on_opcode(
      op::kRsaPublic,
      command(with_store([](ObjectStore& s, const VendorBody& b) { return rsa_with_parameters(s, b, false); })));
  device.on_opcode(
      op::kRsaPrivate,
      command(signing(
          op::kRsaPrivate, [](ObjectStore& s, const VendorBody& b) { return rsa_with_parameters(s, b, true); },
          last_byte)));
  // r's last byte: its block follows the two length bytes.
  device.on_opcode(
      op::kEcdsaSign, command(signing(op::kEcdsaSign, ecdsa_sign, [](const Answer& answer, const VendorBody&) {
        const std::size_t prime = (static_cast<std::size_t>(answer.payload[0]) << 8 | answer.payload[1]) / 2;
        return 2 + prime - 1;
      })));
  device.on_opcode(op::kEcdsaVerify, command(with_store(ecdsa_verify)));
  device.on_opcode(op::kMac, command(with_store(mac)));
  device.on_opcode(op::kRandom, command(random));
}

}  // namespace quillon::simulator::objects
