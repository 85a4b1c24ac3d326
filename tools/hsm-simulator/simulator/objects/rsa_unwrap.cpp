#include "simulator/objects/rsa_unwrap.hpp"

#include "simulator/objects/crypto.hpp"
#include "simulator/objects/handlers.hpp"
#include "simulator/objects/ossl.hpp"
#include "simulator/objects/status.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <string_view>

namespace quillon::simulator::objects {
namespace {

using crypto::check;

constexpr std::uint32_t kRsaPkcsOption = 0x2000;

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

const EVP_CIPHER* wrap_pad_cipher(std::size_t key_length) {
  switch (key_length) {
    case 16: return EVP_aes_128_wrap_pad();
    case 24: return EVP_aes_192_wrap_pad();
    case 32: return EVP_aes_256_wrap_pad();
    default: throw CommandRefused{code::kBadInput, "the ephemeral key is no AES key"};
  }
}

// RFC 5649 unwrap; a blob whose integrity check fails is refused.
Bytes aes_unwrap_pad(View key, View wrapped) {
  check(wrapped.size() >= 16 && wrapped.size() % 8 == 0, code::kBadInput, "wrapped data size");
  crypto::CipherCtx ctx(EVP_CIPHER_CTX_new());
  check(ctx != nullptr, code::kFunctionFailed, "cipher context");
  EVP_CIPHER_CTX_set_flags(ctx.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
  check(EVP_DecryptInit_ex(ctx.get(), wrap_pad_cipher(key.size()), nullptr, key.data(), nullptr) == 1,
        code::kFunctionFailed, "key wrap set-up");
  WipedBytes out{Bytes(wrapped.size())};
  int length = 0;
  int final_length = 0;
  check(
      EVP_DecryptUpdate(ctx.get(), out.bytes.data(), &length, wrapped.data(), static_cast<int>(wrapped.size())) == 1 &&
          length > 0 && EVP_DecryptFinal_ex(ctx.get(), out.bytes.data() + length, &final_length) == 1,
      code::kBadInput, "key unwrap failed");
  out.bytes.resize(static_cast<std::size_t>(length + final_length));
  return std::move(out.bytes);
}

// The ephemeral AES key, as long as the modulus, comes first; the target
// key wrapped under it follows.
Bytes rsa_aes_unwrap(View private_key, View wrapped, std::string_view digest) {
  const std::size_t modulus = crypto::rsa_modulus_length(private_key, true);
  check(wrapped.size() > modulus, code::kBadInput, "RSA-AES blob shorter than its key part");
  WipedBytes aes_key{crypto::rsa_decrypt(private_key, wrapped.first(modulus), digest)};
  return aes_unwrap_pad(aes_key.bytes, wrapped.subspan(modulus));
}

}  // namespace

Bytes rsa_unwrap_material(ObjectStore& store, std::uint64_t unwrapping, std::uint32_t mechanism, std::uint32_t options,
                          View wrapped) {
  KeyObject& key = existing(store, unwrapping);
  if (key.object_class != kPrivateKey || key.key_type != kRsa) {
    throw CommandRefused{code::kUnwrappingKeyInvalid, "not an RSA private key"};
  }
  if (!key.flag(type::kUnwrap)) throw CommandRefused{code::kKeyNotPermitted, "key not allowed to unwrap"};
  if (mechanism == kRsaAesKeyWrapMechanism) return rsa_aes_unwrap(key.material, wrapped, oaep_digest(options));
  const bool pkcs1 = (options & kRsaPkcsOption) != 0;
  return crypto::rsa_decrypt(key.material, wrapped, pkcs1 ? std::string_view() : oaep_digest(options));
}

}  // namespace quillon::simulator::objects
