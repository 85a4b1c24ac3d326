#include "simulator/objects/rsa_unwrap.hpp"

#include "simulator/objects/crypto.hpp"
#include "simulator/objects/handlers.hpp"
#include "simulator/objects/status.hpp"

#include <openssl/crypto.h>

#include <string_view>

namespace quillon::simulator::objects {
namespace {

constexpr std::uint32_t kRsaUnwrapRsaPkcsOption = 0x2000;

// The OAEP hash a request names; an id the HSM does not know is refused
// rather than read as some default.
std::string_view oaep_digest(std::uint32_t options) {
  switch (options & 0xFF) {
    case 2: return "SHA1";
    case 6: return "SHA224";
    case 3: return "SHA256";
    case 4: return "SHA384";
    case 5: return "SHA512";
    default: throw CommandRefused{code::kBadInput, "no such OAEP hash"};
  }
}

// A buffer that is wiped when it goes, whichever way the command ends.
struct WipedBytes {
  Bytes bytes;
  ~WipedBytes() {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  }
};

// The ephemeral AES key, as long as the modulus, comes first; the target
// key wrapped under it follows.
Bytes rsa_aes_unwrap(View private_key, View wrapped, std::string_view digest) {
  const std::size_t modulus = crypto::rsa_modulus_length(private_key, true);
  if (wrapped.size() <= modulus) throw CommandRefused{code::kBadInput, "RSA-AES blob shorter than its key part"};
  WipedBytes aes_key{crypto::rsa_decrypt(private_key, wrapped.first(modulus), digest)};
  return crypto::aes_key_unwrap_pad(aes_key.bytes, wrapped.subspan(modulus));
}

}  // namespace

Bytes rsa_unwrap_material(ObjectStore& store, std::uint64_t unwrapping, std::uint32_t mechanism, std::uint32_t options,
                          View wrapped) {
  const KeyObject& key = existing(store, unwrapping);
  if (key.object_class != kPrivateKey || key.key_type != kRsa) {
    throw CommandRefused{code::kUnwrappingKeyInvalid, "not an RSA private key"};
  }
  if (!key.flag(type::kUnwrap)) throw CommandRefused{code::kKeyNotPermitted, "key not allowed to unwrap"};
  if (mechanism == kRsaAesKeyWrapMechanism) return rsa_aes_unwrap(key.material, wrapped, oaep_digest(options));
  const bool pkcs1 = (options & kRsaUnwrapRsaPkcsOption) != 0;
  return crypto::rsa_decrypt(key.material, wrapped, pkcs1 ? std::string_view() : oaep_digest(options));
}

}  // namespace quillon::simulator::objects
