#pragma once
// What the layer's sources share: the library's headers and the key-object
// operations every algorithm family runs. Never include this beside another
// library's headers.

#include "crypto/aead/aead.h"
#include "crypto/aes/aes.h"
#include "crypto/api/digest.hpp"
#include "crypto/api/error.hpp"
#include "crypto/api/ptr.hpp"
#include "crypto/bn/bn.h"
#include "crypto/bytestring/bytestring.h"
#include "crypto/chacha/chacha.h"
#include "crypto/digest/digest.h"
#include "crypto/digest/sha.h"
#include "crypto/ec/ec.h"
#include "crypto/ec_key/ec_key.h"
#include "crypto/evp/methods.h"
#include "crypto/evp/pkey.h"
#include "crypto/hmac/hmac.h"
#include "crypto/kdf/kdf.h"
#include "crypto/kem/kem.h"
#include "crypto/mem/mem.h"
#include "crypto/obj/obj.h"
#include "crypto/rand/rand.h"
#include "crypto/rsa/rsa.h"
#include "crypto/thread/thread.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace quillon::crypto::detail {

using PkeyOwner = ptr::ManagedPointer<EVP_PKEY>;
using PkeyCtxOwner = ptr::ManagedPointer<EVP_PKEY_CTX>;

// Ends the process: an invariant of a library call documented to succeed broke.
[[noreturn]] void stop(std::string_view text);

const EVP_MD* match_digest_type(digest::AlgorithmId id);

std::expected<PkeyCtxOwner, error::Unspecified> create_EVP_PKEY_CTX(EVP_PKEY* key);
std::expected<PkeyOwner, error::Unspecified> generate(int key_type, std::optional<int> curve_nid);
std::expected<std::size_t, error::Unspecified> marshal_raw_public_to_buffer(EVP_PKEY* key, std::span<std::uint8_t> out);
// A second owner of the same key object.
PkeyOwner clone_key(EVP_PKEY* key);
std::expected<std::vector<std::uint8_t>, error::Unspecified> sign(EVP_PKEY* key, std::span<const std::uint8_t> msg,
                                                                  const digest::Algorithm* digest, bool use_pss);
using ContextConfigurator = int (*)(EVP_PKEY_CTX*);
std::expected<void, error::Unspecified> verify(EVP_PKEY* key, const digest::Algorithm* digest,
                                               ContextConfigurator configure, std::span<const std::uint8_t> msg,
                                               std::span<const std::uint8_t> sig);
std::expected<void, error::Unspecified> verify_rsa(EVP_PKEY* key, const digest::Algorithm* digest, bool use_pss,
                                                   std::span<const std::uint8_t> msg,
                                                   std::span<const std::uint8_t> sig);

// Consumes a builder into an owned vector (the library buffer is released).
std::expected<std::vector<std::uint8_t>, error::Unspecified> cbb_into_vec(CBB* cbb);
// Minimal big-endian bytes of a number (zero gives none).
std::vector<std::uint8_t> to_be_bytes(ptr::ConstPointer<BIGNUM> bn);

}  // namespace quillon::crypto::detail
