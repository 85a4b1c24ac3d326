// Keys, key exchange, key encapsulation and signature verification through
// the crypto interface, and the TLS groups the provider offers.

#include "crypto/api/agreement.hpp"
#include "crypto/api/kem.hpp"
#include "crypto/api/rand.hpp"
#include "crypto/api/signature.hpp"
#include "crypto/api/wipe.hpp"
#include "tls/provider_internal.hpp"

#include <openssl/evp.h>
#include <openssl/prov_ssl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quillon::tls::provider {

namespace {

namespace agreement = crypto::agreement;
namespace kem = crypto::kem;
namespace sig = crypto::signature;
using Bytes = std::vector<std::uint8_t>;

// The type is fixed when a key object is created, through the template argument of key_new or
// gen_init. It decides which encoding public_key holds, which private field of Key can be filled,
// and which branch the import, sizing and signature code takes.
enum class KeyType { X25519, Ec, Rsa, Ed25519, X25519MlKem768 };

// One row ties together the names a curve is asked for by, its numeric id, its agreement algorithm
// and its ECDSA identity. Keys, generation contexts and signature contexts point into this static
// table, so two curves are the same exactly when their pointers are equal, which is how key_match
// compares them.
struct Curve {
  int nid;
  const agreement::Algorithm* agreement;
  sig::EcdsaCurve ecdsa;
  unsigned bits;
  // The first name is the one reported back to OpenSSL. It is passed on through data() as a C
  // string, so it has to be a NUL-terminated literal and must not be left empty.
  std::string_view names[3];
};
const Curve kCurves[] = {
    {415, &agreement::ECDH_P256, sig::EcdsaCurve::P256, 256, {"prime256v1", "P-256", "secp256r1"}},
    {715, &agreement::ECDH_P384, sig::EcdsaCurve::P384, 384, {"secp384r1", "P-384", ""}},
    {716, &agreement::ECDH_P521, sig::EcdsaCurve::P521, 521, {"secp521r1", "P-521", ""}},
};

// Matches any of the aliases without regard to case, so "p-256" and "PRIME256V1" give the same
// row. Unknown names give nullptr, which callers turn into a refusal.
const Curve* curve_by_name(std::string_view name) {
  for (const auto& curve : kCurves) {
    for (auto n : curve.names) {
      // Sizes are compared first because strncasecmp looks at n.size() characters only; without
      // that check "P-256" would match a longer name starting the same way. The empty slots in the
      // table never match, not even an empty request.
      if (!n.empty() && n.size() == name.size() && strncasecmp(n.data(), name.data(), n.size()) == 0) return &curve;
    }
  }
  return nullptr;
}

constexpr std::size_t kX25519Len = 32;
// With the X25519 key behind it, a hybrid share is 1184 + 32 = 1216 bytes.
constexpr std::size_t kMlKemEncapsulationKeyLen = 1184;
// With the X25519 key behind it, a hybrid ciphertext is 1088 + 32 = 1120 bytes.
constexpr std::size_t kMlKemCiphertextLen = 1088;

// One key object of the provider. The public half is kept in the encoding the
// crypto interface reads: the raw key, the SEC 1 point, or the RSAPublicKey.
struct Key {
  KeyType type;
  // Set for EC keys only, and null even there until a group name or a template supplies it. Code
  // that reads the curve of an EC key has to allow for null or rely on an earlier check such as
  // the one in key_import.
  const Curve* curve = nullptr;
  Bytes public_key;
  // Significant bits of the modulus, not the size of the buffer it arrived in; the security level
  // and the signature size are computed from it.
  unsigned rsa_bits = 0;
  // Modulus and exponent are kept big-endian beside the DER in public_key, because OpenSSL asks
  // for them as separate numbers. The conversion to native order happens when they are handed out.
  Bytes rsa_n;
  Bytes rsa_e;
  std::mutex lock;  // guards the private halves, which an agreement consumes
  // Present for X25519, EC and hybrid keys made by make_keypair. agree() moves it out and leaves
  // the optional empty, so an empty value can also mean that the key has been used.
  std::optional<agreement::EphemeralPrivateKey> ephemeral;
  // The ML-KEM half, present for generated hybrid keys only. Unlike the ephemeral half,
  // decapsulation leaves it in place.
  std::optional<kem::DecapsulationKey> decapsulation;
  // Client identities: immutable once built, shared by copies of the key.
  std::shared_ptr<const crypto::rsa::KeyPair> rsa_signer;
  std::shared_ptr<const crypto::ec::EcdsaKeyPair> ecdsa_signer;
  std::shared_ptr<const crypto::ed25519::Ed25519KeyPair> ed25519_signer;

  explicit Key(KeyType t) : type(t) {}
  bool has_signer() const { return rsa_signer || ecdsa_signer || ed25519_signer; }
  // For X25519 and EC exchange keys this turns false once the agreement has taken the ephemeral
  // key. A hybrid key keeps answering true because its decapsulation key stays.
  bool has_private() const { return ephemeral.has_value() || decapsulation.has_value() || has_signer(); }
};

// ---- DER of an RSAPublicKey ------------------------------------------------

template <class V>
void der_length(V& out, std::size_t len) {
  // DER has a short form for lengths below 128, where the length is its own single byte. Longer
  // ones get a count byte with the top bit set, followed by the big-endian digits: 300 is 0x012c
  // and is written as 82 01 2c.
  if (len < 0x80) {
    out.push_back(static_cast<std::uint8_t>(len));
    return;
  }
  Bytes digits;
  // Inserting each lower-order byte's successor at the front puts the digits in big-endian order
  // with no leading zero, as DER's minimal form demands. Zero never gets here, since the short
  // form has handled it.
  for (std::size_t l = len; l != 0; l >>= 8) digits.insert(digits.begin(), static_cast<std::uint8_t>(l));
  out.push_back(static_cast<std::uint8_t>(0x80 | digits.size()));
  out.insert(out.end(), digits.begin(), digits.end());
}

// Writes an unsigned number as a DER INTEGER. The template parameter is also the type of the
// temporary copy, so a secret number written into SecretBytes is not copied into an ordinary
// vector on the way.
template <class V>
void der_integer(V& out, std::span<const std::uint8_t> big_endian) {
  auto first = std::find_if(big_endian.begin(), big_endian.end(), [](std::uint8_t b) { return b != 0; });
  V value(first, big_endian.end());
  // DER integers are signed and minimal. A set top bit would read as negative, so a zero byte goes
  // in front: 0x80 becomes 02 02 00 80. An input of only zeros has been stripped to nothing and
  // gets one zero back, giving 02 01 00.
  if (value.empty() || (value[0] & 0x80) != 0) value.insert(value.begin(), 0);
  out.push_back(0x02);
  der_length(out, value.size());
  out.insert(out.end(), value.begin(), value.end());
}

// Puts a tag and length before an already encoded body. The result has the same container type as
// the body, so secret content stays in SecretBytes through every level of nesting.
template <class V>
V der_wrap(std::uint8_t tag, const V& body) {
  V out{tag};
  der_length(out, body.size());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Builds the SEQUENCE of modulus and exponent that is stored as an RSA key's public_key and later
// handed to verify_sig. Leading zeros in either input do not matter, since der_integer strips
// them.
Bytes rsa_public_key_der(std::span<const std::uint8_t> n, std::span<const std::uint8_t> e) {
  Bytes body;
  der_integer(body, n);
  der_integer(body, e);
  return der_wrap(0x30, body);
}

// A big number parameter (native-endian words) as big-endian bytes.
std::optional<Bytes> big_endian(const OSSL_PARAM* p) {
  // A missing parameter and one of the wrong type look the same to the caller: both give nullopt,
  // so an import fails instead of working on misread bytes.
  if (p == nullptr || p->data_type != OSSL_PARAM_UNSIGNED_INTEGER) return std::nullopt;
  const auto* data = static_cast<const std::uint8_t*>(p->data);
  Bytes out(data, data + p->data_size);
  std::reverse(out.begin(), out.end());  // x86-64 is little-endian
  return out;
}

// The same for a secret number.
std::optional<crypto::SecretBytes> secret_big_endian(const OSSL_PARAM* p) {
  if (p == nullptr || p->data_type != OSSL_PARAM_UNSIGNED_INTEGER) return std::nullopt;
  const auto* data = static_cast<const std::uint8_t*>(p->data);
  // The reversed range is copied straight into the secret buffer, so the number does not pass
  // through an ordinary vector as it does in big_endian.
  return crypto::SecretBytes(std::make_reverse_iterator(data + p->data_size), std::make_reverse_iterator(data));
}

// Counts bits from the first non-zero byte, so padding does not inflate the result. For 01 00 01
// two bytes follow the first, which itself has one significant bit: 2 * 8 + 1 = 17. An empty or
// all-zero number gives 0.
unsigned significant_bits(const Bytes& big) {
  auto first = std::find_if(big.begin(), big.end(), [](std::uint8_t b) { return b != 0; });
  if (first == big.end()) return 0;
  auto rest = static_cast<unsigned>(big.end() - first - 1);
  unsigned top = 0;
  for (std::uint8_t b = *first; b != 0; b >>= 1) ++top;
  return rest * 8 + top;
}

// Steps down through the thresholds and returns the first one reached, so sizes between two steps
// get the lower strength: 4096 bits count as 128, and 2047 bits as 80. Below 1024 the answer is 0.
unsigned rsa_security_bits(unsigned bits) {
  if (bits >= 15360) return 256;
  if (bits >= 7680) return 192;
  if (bits >= 3072) return 128;
  if (bits >= 2048) return 112;
  if (bits >= 1024) return 80;
  return 0;
}

// ---- key management --------------------------------------------------------

struct GenCtx {
  KeyType type;
  int selection;
  // Filled from a group name or a template before gen() runs. gen() refuses an EC request while it
  // is null.
  const Curve* curve = nullptr;
};

// Fills in both halves of an exchange key. RSA and Ed25519, and EC without a curve, find no
// algorithm and fail. A failure in the ML-KEM step leaves the X25519 half already stored, so a
// caller has to discard the key on false, as gen() and kem_encapsulate() do.
bool make_keypair(Key& key) {
  crypto::rand::SystemRandom rng;
  const agreement::Algorithm* alg = nullptr;
  if (key.type == KeyType::X25519 || key.type == KeyType::X25519MlKem768) alg = &agreement::X25519;
  if (key.type == KeyType::Ec && key.curve != nullptr) alg = key.curve->agreement;
  if (alg == nullptr) return false;
  auto ephemeral = agreement::EphemeralPrivateKey::generate(*alg, rng);
  if (!ephemeral) return false;
  auto pub = ephemeral->compute_public_key();
  if (!pub) return false;
  // The public key is computed and copied before the private key is moved into the Key, because
  // the moved-from object can no longer be asked for it.
  key.public_key.assign(pub->as_bytes().begin(), pub->as_bytes().end());
  key.ephemeral.emplace(std::move(*ephemeral));
  if (key.type == KeyType::X25519MlKem768) {
    // The share is the ML-KEM encapsulation key followed by the X25519 key.
    auto decapsulation = kem::DecapsulationKey::generate(kem::ML_KEM_768);
    if (!decapsulation) return false;
    auto encapsulation = decapsulation->encapsulation_key();
    auto ek = encapsulation ? encapsulation->key_bytes() : std::unexpected(crypto::error::Unspecified{});
    if (!ek) return false;
    // public_key holds the 32 X25519 bytes at this point. Inserting at the front moves them behind
    // the encapsulation key, which yields the order kem_encapsulate splits again at offset 1184.
    key.public_key.insert(key.public_key.begin(), ek->begin(), ek->end());
    key.decapsulation.emplace(std::move(*decapsulation));
  }
  return true;
}

template <KeyType T>
void* key_new(void* /*provctx*/) {
  count(Family::Keymgmt);
  return new Key(T);
}
void key_free(void* key) {
  delete static_cast<Key*>(key);
}

// Serves both gen_init and later calls from OpenSSL on the same context. No parameters at all is a
// success and changes nothing.
int gen_set_params(void* genctx, const OSSL_PARAM params[]) {
  auto* g = static_cast<GenCtx*>(genctx);
  if (params == nullptr) return 1;
  // Only EC keys have a choice of group; the others are named by their type.
  if (auto name = utf8(params, OSSL_PKEY_PARAM_GROUP_NAME); name && g->type == KeyType::Ec) {
    g->curve = curve_by_name(*name);
    // An unknown group name is an error. The curve is null by now, so an earlier choice is lost as
    // well.
    if (g->curve == nullptr) return 0;
  }
  return 1;
}
template <KeyType T>
void* gen_init(void* /*provctx*/, int selection, const OSSL_PARAM params[]) {
  count(Family::Keymgmt);
  auto* g = new GenCtx{T, selection};
  // On failure the context is freed here, because the caller receives nullptr and has nothing it
  // could pass to gen_cleanup.
  if (gen_set_params(g, params) == 0) {
    delete g;
    return nullptr;
  }
  return g;
}
int gen_set_template(void* genctx, void* templ) {
  auto* g = static_cast<GenCtx*>(genctx);
  const auto* t = static_cast<const Key*>(templ);
  // Takes the curve from an existing key, which is how a key gets generated on the same group as a
  // peer's. A template without a curve leaves an earlier choice untouched.
  if (t->curve != nullptr) g->curve = t->curve;
  return 1;
}
const OSSL_PARAM* gen_settable(void* /*genctx*/, void* /*provctx*/) {
  static const OSSL_PARAM params[] = {OSSL_PARAM_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, nullptr, 0), OSSL_PARAM_END};
  return params;
}
// Creates the key described by the context. Without a key pair bit in the selection the result has
// a type and a curve but no key material; such an object can take a peer's share through
// key_set_params.
void* gen(void* genctx, OSSL_CALLBACK* /*cb*/, void* /*cbarg*/) {
  count(Family::Keymgmt);
  auto* g = static_cast<GenCtx*>(genctx);
  if (g->type == KeyType::Ec && g->curve == nullptr) return nullptr;
  if (g->type == KeyType::Rsa || g->type == KeyType::Ed25519) return nullptr;  // verification keys only
  // The unique_ptr frees the half-built key if make_keypair fails. Ownership passes to the caller
  // only at release(), and key_free ends it.
  auto key = std::make_unique<Key>(g->type);
  key->curve = g->curve;
  if ((g->selection & OSSL_KEYMGMT_SELECT_KEYPAIR) != 0 && !make_keypair(*key)) return nullptr;
  return key.release();
}
void gen_cleanup(void* genctx) {
  delete static_cast<GenCtx*>(genctx);
}

// Answers yes only if every selected part is present. Parts that do not apply to the type are not
// held against it, so domain parameters matter for EC alone.
int key_has(const void* keydata, int selection) {
  const auto* key = static_cast<const Key*>(keydata);
  if (key == nullptr) return 0;
  if ((selection & OSSL_KEYMGMT_SELECT_PUBLIC_KEY) != 0 && key->public_key.empty()) return 0;
  if ((selection & OSSL_KEYMGMT_SELECT_PRIVATE_KEY) != 0 && !key->has_private()) return 0;
  if ((selection & OSSL_KEYMGMT_SELECT_DOMAIN_PARAMETERS) != 0 && key->type == KeyType::Ec && key->curve == nullptr) {
    return 0;
  }
  return 1;
}

// Type and curve have to agree whatever is selected. For key pairs only the public encodings are
// compared, byte by byte; private halves are not looked at, so a private key matches a
// certificate's public key.
int key_match(const void* a, const void* b, int selection) {
  const auto* x = static_cast<const Key*>(a);
  const auto* y = static_cast<const Key*>(b);
  if (x->type != y->type || x->curve != y->curve) return 0;
  if ((selection & OSSL_KEYMGMT_SELECT_KEYPAIR) != 0) return x->public_key == y->public_key ? 1 : 0;
  return 1;
}

// Only the public half is checked, and a selection without it passes. EC points and X25519 keys go
// through the parsers of the crypto interface, while RSA and Ed25519 keys merely have to be there.
int key_validate(const void* keydata, int selection, int /*checktype*/) {
  count(Family::Keymgmt);
  const auto* key = static_cast<const Key*>(keydata);
  if ((selection & OSSL_KEYMGMT_SELECT_PUBLIC_KEY) == 0) return 1;
  switch (key->type) {
    case KeyType::Ec:
      return key->curve != nullptr &&
                     crypto::ec::encoding::parse_ec_public_key(key->public_key, key->curve->nid).has_value()
                 ? 1
                 : 0;
    case KeyType::X25519: return agreement::try_parse_x25519_public_key_bytes(key->public_key).has_value() ? 1 : 0;
    // Only the total of 1216 bytes is checked here. The ML-KEM part is parsed when
    // EncapsulationKey::create reads it during encapsulation.
    case KeyType::X25519MlKem768: return key->public_key.size() == kMlKemEncapsulationKeyLen + kX25519Len ? 1 : 0;
    default: return key->public_key.empty() ? 0 : 1;
  }
}

unsigned key_bits(const Key& key) {
  switch (key.type) {
    case KeyType::Ec: return key.curve != nullptr ? key.curve->bits : 0;
    case KeyType::Rsa: return key.rsa_bits;
    case KeyType::X25519: return 253;
    case KeyType::Ed25519: return 256;
    case KeyType::X25519MlKem768: return 253;
  }
  return 0;
}

// Half the key size, but at least 128: X25519 has 253 / 2 = 126 and is reported as 128, while
// P-384 gives 192. RSA strength does not follow that rule and has its own table, and the hybrid
// has a fixed value.
unsigned key_security_bits(const Key& key) {
  if (key.type == KeyType::Rsa) return rsa_security_bits(key.rsa_bits);
  if (key.type == KeyType::X25519MlKem768) return 192;
  return key_bits(key) / 2 < 128 ? 128 : key_bits(key) / 2;
}

// The largest output an operation with this key can produce. sig_verify_init stores it, and sign()
// returns it when asked for a size, so it must not be smaller than a real signature.
std::size_t key_max_size(const Key& key) {
  switch (key.type) {
    // Each of the two numbers takes the field width, two header bytes and perhaps a leading zero,
    // and the outer SEQUENCE header takes up to three bytes, hence 2 * 3 + 3 = 9. P-256 gives 2 *
    // 32 + 9 = 73, P-521 gives 2 * 66 + 9 = 141. Real signatures are often shorter.
    case KeyType::Ec: return key.curve != nullptr ? 2 * ((key.curve->bits + 7) / 8) + 9 : 0;  // DER ECDSA signature
    case KeyType::Rsa: return (key.rsa_bits + 7) / 8;
    case KeyType::X25519: return kX25519Len;
    case KeyType::Ed25519: return 64;
    case KeyType::X25519MlKem768: return kMlKemCiphertextLen + kX25519Len;
  }
  return 0;
}

// Answers just the parameters the caller put in the array; one that does not apply to the key type
// is left untouched. The first value that cannot be written ends the call with 0.
int key_get_params(void* keydata, OSSL_PARAM params[]) {
  const auto* key = static_cast<const Key*>(keydata);
  if (OSSL_PARAM* p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_BITS)) {
    if (OSSL_PARAM_set_int(p, static_cast<int>(key_bits(*key))) == 0) return 0;
  }
  if (OSSL_PARAM* p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_SECURITY_BITS)) {
    if (OSSL_PARAM_set_int(p, static_cast<int>(key_security_bits(*key))) == 0) return 0;
  }
  if (OSSL_PARAM* p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_MAX_SIZE)) {
    if (OSSL_PARAM_set_int(p, static_cast<int>(key_max_size(*key))) == 0) return 0;
  }
  // RSA is left out because its public_key is a DER document; callers get the modulus and exponent
  // as numbers further down. For the other types both parameter names return the same bytes.
  if (key->type != KeyType::Rsa && !key->public_key.empty()) {
    for (const char* name : {OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, OSSL_PKEY_PARAM_PUB_KEY}) {
      if (OSSL_PARAM* p = OSSL_PARAM_locate(params, name)) {
        if (OSSL_PARAM_set_octet_string(p, key->public_key.data(), key->public_key.size()) == 0) return 0;
      }
    }
  }
  if (key->type == KeyType::Ec && key->curve != nullptr) {
    if (OSSL_PARAM* p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_GROUP_NAME)) {
      if (OSSL_PARAM_set_utf8_string(p, key->curve->names[0].data()) == 0) return 0;
    }
    if (OSSL_PARAM* p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT)) {
      if (OSSL_PARAM_set_utf8_string(p, "uncompressed") == 0) return 0;
    }
    // Only named curves are ever held (the verifier refuses explicit parameters).
    if (OSSL_PARAM* p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_EC_DECODED_FROM_EXPLICIT_PARAMS)) {
      if (OSSL_PARAM_set_int(p, 0) == 0) return 0;
    }
  }
  if (key->type == KeyType::Rsa) {
    const std::pair<const char*, const Bytes*> numbers[] = {{OSSL_PKEY_PARAM_RSA_N, &key->rsa_n},
                                                            {OSSL_PKEY_PARAM_RSA_E, &key->rsa_e}};
    for (auto [name, value] : numbers) {
      if (OSSL_PARAM* p = OSSL_PARAM_locate(params, name)) {
        // Stored big-endian, wanted in native order, so the bytes are copied in reverse.
        Bytes native(value->rbegin(), value->rend());
        if (p->data_type != OSSL_PARAM_UNSIGNED_INTEGER) return 0;
        // The size is set before the buffer is looked at, so a caller may pass a null buffer to
        // learn the length, and one whose buffer is too small still sees what is needed.
        p->return_size = native.size();
        if (p->data != nullptr) {
          if (p->data_size < native.size()) return 0;
          // In little-endian order the high bytes come last. Clearing the whole buffer first makes
          // any room beyond the number read as leading zeros instead of old memory.
          std::memset(p->data, 0, p->data_size);
          std::memcpy(p->data, native.data(), native.size());
        }
      }
    }
  }
  if (OSSL_PARAM* p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_DEFAULT_DIGEST)) {
    if (OSSL_PARAM_set_utf8_string(p, key->type == KeyType::Ed25519 ? "" : "SHA256") == 0) return 0;
  }
  return 1;
}

const OSSL_PARAM* key_gettable(void* /*provctx*/) {
  static const OSSL_PARAM params[] = {
      OSSL_PARAM_int(OSSL_PKEY_PARAM_BITS, nullptr),
      OSSL_PARAM_int(OSSL_PKEY_PARAM_SECURITY_BITS, nullptr),
      OSSL_PARAM_int(OSSL_PKEY_PARAM_MAX_SIZE, nullptr),
      OSSL_PARAM_octet_string(OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, nullptr, 0),
      OSSL_PARAM_octet_string(OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0),
      OSSL_PARAM_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, nullptr, 0),
      OSSL_PARAM_utf8_string(OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT, nullptr, 0),
      OSSL_PARAM_int(OSSL_PKEY_PARAM_EC_DECODED_FROM_EXPLICIT_PARAMS, nullptr),
      OSSL_PARAM_BN(OSSL_PKEY_PARAM_RSA_N, nullptr, 0),
      OSSL_PARAM_BN(OSSL_PKEY_PARAM_RSA_E, nullptr, 0),
      OSSL_PARAM_utf8_string(OSSL_PKEY_PARAM_DEFAULT_DIGEST, nullptr, 0),
      OSSL_PARAM_END,
  };
  return params;
}

// Stores a peer's key share in a key created without material. Only the encoded public key is
// acted on; other parameters are ignored and the call still succeeds.
int key_set_params(void* keydata, const OSSL_PARAM params[]) {
  auto* key = static_cast<Key*>(keydata);
  if (params == nullptr) return 1;
  if (auto encoded = octets(params, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY)) {
    // X25519 and hybrid shares have one legal length each and are refused here if it differs. An
    // EC point is only required to be non-empty and to have a known curve; its contents are left
    // to the agreement, which is given the bytes as an unparsed key.
    if (key->type == KeyType::X25519 && encoded->size() != kX25519Len) return 0;
    if (key->type == KeyType::X25519MlKem768 && encoded->size() != kMlKemEncapsulationKeyLen + kX25519Len) return 0;
    if (key->type == KeyType::Ec && (key->curve == nullptr || encoded->empty())) return 0;
    key->public_key.assign(encoded->begin(), encoded->end());
  }
  return 1;
}

const OSSL_PARAM* key_settable(void* /*provctx*/) {
  static const OSSL_PARAM params[] = {OSSL_PARAM_octet_string(OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, nullptr, 0),
                                      OSSL_PARAM_END};
  return params;
}

// Builds a client identity's signing key from imported private parameters,
// through the DER documents the crypto interface parses.
bool import_rsa_private(Key& key, const OSSL_PARAM params[]) {
  // The order is that of the RSAPrivateKey structure after modulus and exponent: private exponent,
  // two primes, two reduced exponents, coefficient. The loop below writes them in this order, so
  // rearranging the list yields a document with the numbers in the wrong fields.
  const char* names[] = {OSSL_PKEY_PARAM_RSA_D,         OSSL_PKEY_PARAM_RSA_FACTOR1,
                         OSSL_PKEY_PARAM_RSA_FACTOR2,   OSSL_PKEY_PARAM_RSA_EXPONENT1,
                         OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
  crypto::SecretBytes body;
  // Room for all the numbers and their headers at the usual proportions, so the buffer need not
  // grow, and copy secret bytes to a new place, while it is filled.
  body.reserve(8 * key.rsa_n.size() + 64);
  // The version field, a zero that der_integer writes as 02 01 00. Modulus and exponent follow
  // from the Key itself, so key_import has to store them before calling here.
  der_integer(body, std::span<const std::uint8_t>(Bytes{0}));
  der_integer(body, key.rsa_n);
  der_integer(body, key.rsa_e);
  for (const char* name : names) {
    auto value = secret_big_endian(OSSL_PARAM_locate_const(params, name));
    // All six numbers are needed. If only the private exponent is supplied the import fails, since
    // nothing here recomputes the primes.
    if (!value) return false;
    der_integer(body, *value);
  }
  auto pair = crypto::rsa::KeyPair::from_der(der_wrap(std::uint8_t{0x30}, body));
  if (!pair) return false;
  key.rsa_signer = std::make_shared<const crypto::rsa::KeyPair>(std::move(*pair));
  return true;
}

// Each curve signs with one digest. import_ec_private builds the key pair with this choice and
// sign() uses it again to check the requested digest, so both stay in agreement by going through
// this function.
const sig::EcdsaSigningAlgorithm& ecdsa_signing_for(const Curve& curve) {
  switch (curve.ecdsa) {
    case sig::EcdsaCurve::P384: return sig::ECDSA_P384_SHA384_ASN1_SIGNING;
    case sig::EcdsaCurve::P521: return sig::ECDSA_P521_SHA512_ASN1_SIGNING;
    default: return sig::ECDSA_P256_SHA256_ASN1_SIGNING;
  }
}

// Turns the private number into an EC key document and has it parsed. The curve is dereferenced
// without a check, which relies on key_import having refused EC keys without one.
bool import_ec_private(Key& key, const OSSL_PARAM params[]) {
  static const std::uint8_t p256[] = {0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};
  static const std::uint8_t p384[] = {0x06, 0x05, 0x2b, 0x81, 0x04, 0x00, 0x22};
  static const std::uint8_t p521[] = {0x06, 0x05, 0x2b, 0x81, 0x04, 0x00, 0x23};
  auto scalar = secret_big_endian(OSSL_PARAM_locate_const(params, OSSL_PKEY_PARAM_PRIV_KEY));
  // Rounded up to whole bytes: 521 bits need 66.
  std::size_t width = (key.curve->bits + 7) / 8;
  if (!scalar) return false;
  auto first = std::find_if(scalar->begin(), scalar->end(), [](std::uint8_t b) { return b != 0; });
  // Leading zeros are skipped before measuring, because the number may arrive in a wider buffer.
  // The check also protects the subtraction that follows, which would wrap around to a huge size
  // if the scalar were longer than the width.
  if (static_cast<std::size_t>(scalar->end() - first) > width) return false;
  // RFC 5915: version 1, the scalar at the field's width, the curve.
  crypto::SecretBytes padded(width - static_cast<std::size_t>(scalar->end() - first), 0);
  // A scalar with fewer significant bytes gets its zeros back in front: 31 bytes on P-256 become
  // one zero byte plus the 31.
  padded.insert(padded.end(), first, scalar->end());
  std::span<const std::uint8_t> oid = key.curve->nid == 715   ? std::span<const std::uint8_t>(p384)
                                      : key.curve->nid == 716 ? std::span<const std::uint8_t>(p521)
                                                              : std::span<const std::uint8_t>(p256);
  // The body starts with the version, an INTEGER of value 1. The scalar follows as an OCTET STRING
  // (tag 0x04) and the curve's identifier inside the context tag 0xa0.
  crypto::SecretBytes body{0x02, 0x01, 0x01};
  auto octets_der = der_wrap(std::uint8_t{0x04}, padded);
  body.insert(body.end(), octets_der.begin(), octets_der.end());
  auto params_der = der_wrap(std::uint8_t{0xa0}, crypto::SecretBytes(oid.begin(), oid.end()));
  body.insert(body.end(), params_der.begin(), params_der.end());
  auto pair =
      crypto::ec::EcdsaKeyPair::from_private_key_der(ecdsa_signing_for(*key.curve), der_wrap(std::uint8_t{0x30}, body));
  if (!pair) return false;
  key.ecdsa_signer = std::make_shared<const crypto::ec::EcdsaKeyPair>(std::move(*pair));
  // A public key that came with the import is kept. When only the private part was supplied, the
  // public key is taken from the parsed pair, so key_has and key_match work for such a key too.
  if (key.public_key.empty())
    key.public_key.assign(key.ecdsa_signer->public_key().begin(), key.ecdsa_signer->public_key().end());
  return true;
}

bool import_ed25519_private(Key& key, std::span<const std::uint8_t> seed) {
  // PKCS #8 version 1 around the 32-byte seed (RFC 8410).
  crypto::SecretBytes der{0x30, 0x2e, 0x02, 0x01, 0x00, 0x30, 0x05, 0x06,
                          0x03, 0x2b, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20};
  // The header above carries fixed lengths, so it describes a seed of exactly 32 bytes and nothing
  // else may be appended to it.
  if (seed.size() != 32) return false;
  der.insert(der.end(), seed.begin(), seed.end());
  auto pair = crypto::ed25519::Ed25519KeyPair::from_pkcs8_maybe_unchecked(der);
  if (!pair) return false;
  key.ed25519_signer = std::make_shared<const crypto::ed25519::Ed25519KeyPair>(std::move(*pair));
  if (key.public_key.empty())
    key.public_key.assign(key.ed25519_signer->public_key().begin(), key.ed25519_signer->public_key().end());
  return true;
}

// Public keys arrive from the certificate decoders, private keys of client
// identities from the key decoders.
int key_import(void* keydata, int selection, const OSSL_PARAM params[]) {
  count(Family::Keymgmt);
  auto* key = static_cast<Key*>(keydata);
  if (key->type == KeyType::Ec) {
    // A group name in the parameters replaces the current curve. If there is none, the key keeps
    // the curve it has, and an EC key that still has no curve is refused.
    if (auto name = utf8(params, OSSL_PKEY_PARAM_GROUP_NAME)) key->curve = curve_by_name(*name);
    if (key->curve == nullptr) return 0;
  }
  // The private bit alone is not enough: one of the private parameters must be present too. A
  // request for a whole key pair that carries only public data is therefore handled as a public
  // import.
  bool want_private = (selection & OSSL_KEYMGMT_SELECT_PRIVATE_KEY) != 0 &&
                      (OSSL_PARAM_locate_const(params, OSSL_PKEY_PARAM_PRIV_KEY) != nullptr ||
                       OSSL_PARAM_locate_const(params, OSSL_PKEY_PARAM_RSA_D) != nullptr);
  // A private import passes through here even if the public half was not selected, because the RSA
  // private document needs the modulus and exponent.
  if ((selection & OSSL_KEYMGMT_SELECT_PUBLIC_KEY) != 0 || want_private) {
    if (key->type == KeyType::Rsa) {
      auto n = big_endian(OSSL_PARAM_locate_const(params, OSSL_PKEY_PARAM_RSA_N));
      auto e = big_endian(OSSL_PARAM_locate_const(params, OSSL_PKEY_PARAM_RSA_E));
      if (!n || !e) return 0;
      // Bits and DER are computed before the numbers are moved into the key, since the moves leave
      // n and e without their contents.
      key->rsa_bits = significant_bits(*n);
      key->public_key = rsa_public_key_der(*n, *e);
      key->rsa_n = std::move(*n);
      key->rsa_e = std::move(*e);
    } else if (auto pub = octets(params, OSSL_PKEY_PARAM_PUB_KEY)) {
      key->public_key.assign(pub->begin(), pub->end());
    } else if (!want_private) {
      return 0;
    }
  }
  if (!want_private) return 1;
  switch (key->type) {
    case KeyType::Rsa: return import_rsa_private(*key, params) ? 1 : 0;
    case KeyType::Ec: return import_ec_private(*key, params) ? 1 : 0;
    case KeyType::Ed25519: {
      // The Ed25519 private key is an octet string, whereas the EC one is read as an unsigned
      // number; both use the same parameter name.
      auto seed = octets(params, OSSL_PKEY_PARAM_PRIV_KEY);
      return seed && import_ed25519_private(*key, *seed) ? 1 : 0;
    }
    // X25519 and hybrid private keys cannot be imported; they come only from make_keypair.
    default: return 0;
  }
}

// The three lists below describe parameters by key type and ignore the selection. KeyTable uses
// each of them for both import and export, so the names have to fit what key_export writes.
const OSSL_PARAM* import_types_ec(int /*selection*/) {
  static const OSSL_PARAM params[] = {OSSL_PARAM_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, nullptr, 0),
                                      OSSL_PARAM_octet_string(OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0), OSSL_PARAM_END};
  return params;
}
const OSSL_PARAM* import_types_raw(int /*selection*/) {
  static const OSSL_PARAM params[] = {OSSL_PARAM_octet_string(OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0), OSSL_PARAM_END};
  return params;
}
const OSSL_PARAM* import_types_rsa(int /*selection*/) {
  static const OSSL_PARAM params[] = {OSSL_PARAM_BN(OSSL_PKEY_PARAM_RSA_N, nullptr, 0),
                                      OSSL_PARAM_BN(OSSL_PKEY_PARAM_RSA_E, nullptr, 0), OSSL_PARAM_END};
  return params;
}

// Hands the public parts to the callback as parameters. Any selection that includes the private
// key is refused outright rather than answered with the public part alone.
int key_export(void* keydata, int selection, OSSL_CALLBACK* cb, void* cbarg) {
  auto* key = static_cast<Key*>(keydata);
  if ((selection & OSSL_KEYMGMT_SELECT_PRIVATE_KEY) != 0) return 0;
  // Three entries are the most that are used: group name, public key and end marker for EC, or
  // modulus, exponent and end marker for RSA.
  OSSL_PARAM params[4];
  std::size_t n = 0;
  // These copies in native byte order are declared at function level because the parameters only
  // point at them, and they have to stay alive until the callback has returned.
  Bytes native_n(key->rsa_n.rbegin(), key->rsa_n.rend());
  Bytes native_e(key->rsa_e.rbegin(), key->rsa_e.rend());
  if (key->type == KeyType::Ec && key->curve != nullptr) {
    params[n++] =
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>(key->curve->names[0].data()), 0);
  }
  if ((selection & OSSL_KEYMGMT_SELECT_PUBLIC_KEY) != 0 && !key->public_key.empty()) {
    if (key->type == KeyType::Rsa) {
      params[n++] = OSSL_PARAM_construct_BN(OSSL_PKEY_PARAM_RSA_N, native_n.data(), native_n.size());
      params[n++] = OSSL_PARAM_construct_BN(OSSL_PKEY_PARAM_RSA_E, native_e.data(), native_e.size());
    } else {
      params[n++] =
          OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, key->public_key.data(), key->public_key.size());
    }
  }
  params[n] = OSSL_PARAM_construct_end();
  return cb(params, cbarg);
}

// Copies the public half and the curve; a private half is never copied.
void* key_dup(const void* keydata, int selection) {
  const auto* key = static_cast<const Key*>(keydata);
  // An ephemeral or decapsulation key exists once and is not duplicated, so a copy that asks for
  // it fails instead of coming back without its private half.
  if ((selection & OSSL_KEYMGMT_SELECT_PRIVATE_KEY) != 0 && (key->ephemeral || key->decapsulation)) return nullptr;
  // Key contains a mutex and so has no copy constructor; the fields are carried over one by one. A
  // field added to Key needs a line here, or copies will lack it.
  auto copy = std::make_unique<Key>(key->type);
  copy->curve = key->curve;
  if ((selection & OSSL_KEYMGMT_SELECT_PRIVATE_KEY) != 0) {
    // Only the shared pointers are copied. Both keys then refer to the same immutable signing key,
    // which lives until the last of them is gone.
    copy->rsa_signer = key->rsa_signer;
    copy->ecdsa_signer = key->ecdsa_signer;
    copy->ed25519_signer = key->ed25519_signer;
  }
  if ((selection & OSSL_KEYMGMT_SELECT_PUBLIC_KEY) != 0) {
    copy->public_key = key->public_key;
    copy->rsa_bits = key->rsa_bits;
    copy->rsa_n = key->rsa_n;
    copy->rsa_e = key->rsa_e;
  }
  return copy.release();
}

// The key type is called EC, but its operations are registered as ECDH and ECDSA in keyexchs() and
// signatures(). This gives OpenSSL the name to look up for each operation.
const char* query_ec(int operation_id) {
  switch (operation_id) {
    case OSSL_OP_KEYEXCH: return "ECDH";
    case OSSL_OP_SIGNATURE: return "ECDSA";
    default: return nullptr;
  }
}

// One dispatch table per key type. Most entries are shared; the template parameter chooses the
// constructor, the generation start and the parameter lists. For types other than EC the
// QUERY_OPERATION_NAME slot becomes {0, nullptr}, which ends the table there, so nothing may be
// placed after that slot.
template <KeyType T>
struct KeyTable {
  static inline const OSSL_DISPATCH functions[] = {
      entry(OSSL_FUNC_KEYMGMT_NEW, key_new<T>),
      entry(OSSL_FUNC_KEYMGMT_FREE, key_free),
      entry(OSSL_FUNC_KEYMGMT_GEN_INIT, gen_init<T>),
      entry(OSSL_FUNC_KEYMGMT_GEN_SET_TEMPLATE, gen_set_template),
      entry(OSSL_FUNC_KEYMGMT_GEN_SET_PARAMS, gen_set_params),
      entry(OSSL_FUNC_KEYMGMT_GEN_SETTABLE_PARAMS, gen_settable),
      entry(OSSL_FUNC_KEYMGMT_GEN, gen),
      entry(OSSL_FUNC_KEYMGMT_GEN_CLEANUP, gen_cleanup),
      entry(OSSL_FUNC_KEYMGMT_HAS, key_has),
      entry(OSSL_FUNC_KEYMGMT_MATCH, key_match),
      entry(OSSL_FUNC_KEYMGMT_VALIDATE, key_validate),
      entry(OSSL_FUNC_KEYMGMT_GET_PARAMS, key_get_params),
      entry(OSSL_FUNC_KEYMGMT_GETTABLE_PARAMS, key_gettable),
      entry(OSSL_FUNC_KEYMGMT_SET_PARAMS, key_set_params),
      entry(OSSL_FUNC_KEYMGMT_SETTABLE_PARAMS, key_settable),
      entry(OSSL_FUNC_KEYMGMT_IMPORT, key_import),
      entry(OSSL_FUNC_KEYMGMT_IMPORT_TYPES, T == KeyType::Ec    ? import_types_ec
                                            : T == KeyType::Rsa ? import_types_rsa
                                                                : import_types_raw),
      entry(OSSL_FUNC_KEYMGMT_EXPORT, key_export),
      entry(OSSL_FUNC_KEYMGMT_EXPORT_TYPES, T == KeyType::Ec    ? import_types_ec
                                            : T == KeyType::Rsa ? import_types_rsa
                                                                : import_types_raw),
      entry(OSSL_FUNC_KEYMGMT_DUP, key_dup),
      T == KeyType::Ec ? entry(OSSL_FUNC_KEYMGMT_QUERY_OPERATION_NAME, query_ec) : OSSL_DISPATCH{0, nullptr},
      {0, nullptr},
  };
};

// ---- key exchange ------------------------------------------------------------

struct ExchCtx {
  // Both pointers are borrowed. exch_free does not delete the keys, so they have to outlive the
  // context.
  Key* key = nullptr;
  Key* peer = nullptr;
};

void* exch_new(void* /*provctx*/) {
  count(Family::Keyexch);
  return new ExchCtx;
}
void exch_free(void* ctx) {
  delete static_cast<ExchCtx*>(ctx);
}
// The copy points to the same two keys. Since a derivation uses up the ephemeral key, only one of
// the original and the copy can derive.
void* exch_dup(void* ctx) {
  return new ExchCtx(*static_cast<ExchCtx*>(ctx));
}
int exch_init(void* ctx, void* provkey, const OSSL_PARAM* /*params*/) {
  count(Family::Keyexch);
  static_cast<ExchCtx*>(ctx)->key = static_cast<Key*>(provkey);
  return 1;
}
int exch_set_peer(void* ctx, void* provkey) {
  static_cast<ExchCtx*>(ctx)->peer = static_cast<Key*>(provkey);
  return 1;
}

// The agreement consumes the ephemeral private key: a key exchange key
// derives once.
std::optional<crypto::SecretBytes> agree(Key& own, std::span<const std::uint8_t> peer_public) {
  std::optional<agreement::EphemeralPrivateKey> ephemeral;
  {
    // The lock covers just the handover. Of two threads using the same key one takes the private
    // half and the other finds it gone, and the computation itself runs outside the lock.
    std::lock_guard guard(own.lock);
    if (!own.ephemeral) return std::nullopt;
    ephemeral.emplace(std::move(*own.ephemeral));
    // Moving the value out leaves the optional engaged with an emptied object, so it is reset
    // explicitly; the check above depends on that. The key stays spent even if the agreement then
    // fails, for instance on a malformed peer key.
    own.ephemeral.reset();
  }
  const agreement::Algorithm& alg = ephemeral->algorithm();
  // The algorithm comes from the private key, and the peer's bytes are interpreted under it. The
  // callback copies the raw secret into SecretBytes, which is what the caller receives.
  auto secret = agreement::agree_ephemeral(
      std::move(*ephemeral), agreement::UnparsedPublicKey(alg, peer_public),
      [](std::span<const std::uint8_t> s) { return crypto::SecretBytes(s.begin(), s.end()); });
  if (!secret) return std::nullopt;
  return std::move(*secret);
}

// Gives the shared secret, or only its length when no buffer is passed. The length query does not
// touch the private key, so it can come before the real call.
int exch_derive(void* ctx, unsigned char* secret, size_t* secretlen, size_t outlen) {
  count(Family::Keyexch);
  auto* c = static_cast<ExchCtx*>(ctx);
  if (c->key == nullptr || c->peer == nullptr) return 0;
  std::size_t len = c->key->type == KeyType::Ec && c->key->curve != nullptr
                        ? c->key->curve->agreement->shared_secret_len
                        : kX25519Len;
  if (secret == nullptr) {
    *secretlen = len;
    return 1;
  }
  // Checked before agree(), so a buffer that is too small fails without using up the key.
  if (outlen < len) return 0;
  auto shared = agree(*c->key, c->peer->public_key);
  if (!shared) return 0;
  std::copy(shared->begin(), shared->end(), secret);
  *secretlen = shared->size();
  return 1;
}

const OSSL_DISPATCH exch_functions[] = {
    entry(OSSL_FUNC_KEYEXCH_NEWCTX, exch_new),
    entry(OSSL_FUNC_KEYEXCH_INIT, exch_init),
    entry(OSSL_FUNC_KEYEXCH_DERIVE, exch_derive),
    entry(OSSL_FUNC_KEYEXCH_SET_PEER, exch_set_peer),
    entry(OSSL_FUNC_KEYEXCH_FREECTX, exch_free),
    entry(OSSL_FUNC_KEYEXCH_DUPCTX, exch_dup),
    {0, nullptr},
};

// ---- the hybrid key encapsulation ----------------------------------------------
// Shares and ciphertexts put the ML-KEM part first and the X25519 part last;
// the shared secret is the ML-KEM secret followed by the X25519 secret.

struct KemCtx {
  // Borrowed like the keys of ExchCtx: kem_free leaves it alone, and copies of the context share
  // it.
  Key* key = nullptr;
};

void* kem_new(void* /*provctx*/) {
  count(Family::Kem);
  return new KemCtx;
}
void kem_free(void* ctx) {
  delete static_cast<KemCtx*>(ctx);
}
void* kem_dup(void* ctx) {
  return new KemCtx(*static_cast<KemCtx*>(ctx));
}
int kem_init(void* ctx, void* provkey, const OSSL_PARAM* /*params*/) {
  count(Family::Kem);
  static_cast<KemCtx*>(ctx)->key = static_cast<Key*>(provkey);
  return 1;
}

// 32 bytes from ML-KEM plus 32 from X25519, 64 in all.
constexpr std::size_t kHybridSecretLen = 32 + kX25519Len;

// The sender's side: encapsulates to the ML-KEM part of the peer's share, makes a fresh X25519 key
// for the other part, and joins the results. With a null output it reports 1120 and 64 bytes.
// Nothing is written to the output buffers until every cryptographic step has succeeded.
int kem_encapsulate(void* ctx, unsigned char* out, size_t* outlen, unsigned char* secret, size_t* secretlen) {
  count(Family::Kem);
  auto* c = static_cast<KemCtx*>(ctx);
  if (out == nullptr) {
    if (outlen != nullptr) *outlen = kMlKemCiphertextLen + kX25519Len;
    if (secretlen != nullptr) *secretlen = kHybridSecretLen;
    return 1;
  }
  // The exact size makes the split at 1184 below valid and leaves 32 bytes for the X25519 part.
  if (c->key == nullptr || c->key->public_key.size() != kMlKemEncapsulationKeyLen + kX25519Len) return 0;
  // The lengths on entry are the room the caller has.
  if (secret == nullptr || outlen == nullptr || secretlen == nullptr || *outlen < kMlKemCiphertextLen + kX25519Len ||
      *secretlen < kHybridSecretLen) {
    return 0;
  }
  std::span<const std::uint8_t> share(c->key->public_key);
  auto ek = kem::EncapsulationKey::create(kem::ML_KEM_768, share.first(kMlKemEncapsulationKeyLen));
  if (!ek) return 0;
  auto encapsulated = ek->encapsulate();
  if (!encapsulated) return 0;
  // A one-time X25519 key that lives only for this call. Its public half goes out as the tail of
  // the ciphertext, so the other side can compute the same X25519 secret.
  Key own(KeyType::X25519);
  if (!make_keypair(own)) return 0;
  Bytes own_public = own.public_key;
  auto x25519 = agree(own, share.subspan(kMlKemEncapsulationKeyLen));
  if (!x25519) return 0;
  auto ct = encapsulated->ciphertext.as_bytes();
  std::copy(ct.begin(), ct.end(), out);
  std::copy(own_public.begin(), own_public.end(), out + ct.size());
  *outlen = ct.size() + own_public.size();
  auto ss = encapsulated->secret.as_bytes();
  std::copy(ss.begin(), ss.end(), secret);
  std::copy(x25519->begin(), x25519->end(), secret + ss.size());
  *secretlen = ss.size() + x25519->size();
  return 1;
}

// The receiver's side, mirroring kem_encapsulate with the private halves made by make_keypair.
// With a null output it reports the secret's length. A ciphertext must be exactly 1120 bytes.
int kem_decapsulate(void* ctx, unsigned char* out, size_t* outlen, const unsigned char* in, size_t inlen) {
  count(Family::Kem);
  auto* c = static_cast<KemCtx*>(ctx);
  if (out == nullptr) {
    *outlen = kHybridSecretLen;
    return 1;
  }
  if (c->key == nullptr || !c->key->decapsulation || inlen != kMlKemCiphertextLen + kX25519Len ||
      *outlen < kHybridSecretLen) {
    return 0;
  }
  std::span<const std::uint8_t> ciphertext(in, inlen);
  // ML-KEM runs first and leaves its key in place; agree() then consumes the X25519 half. If this
  // step fails the X25519 key is still unspent, but after agree() has run the key cannot
  // decapsulate again.
  auto ss = c->key->decapsulation->decapsulate(kem::Ciphertext::view(ciphertext.first(kMlKemCiphertextLen)));
  if (!ss) return 0;
  auto x25519 = agree(*c->key, ciphertext.subspan(kMlKemCiphertextLen));
  if (!x25519) return 0;
  std::copy(ss->as_bytes().begin(), ss->as_bytes().end(), out);
  std::copy(x25519->begin(), x25519->end(), out + ss->as_bytes().size());
  *outlen = kHybridSecretLen;
  return 1;
}

const OSSL_DISPATCH kem_functions[] = {
    entry(OSSL_FUNC_KEM_NEWCTX, kem_new),
    entry(OSSL_FUNC_KEM_ENCAPSULATE_INIT, kem_init),
    entry(OSSL_FUNC_KEM_ENCAPSULATE, kem_encapsulate),
    entry(OSSL_FUNC_KEM_DECAPSULATE_INIT, kem_init),
    entry(OSSL_FUNC_KEM_DECAPSULATE, kem_decapsulate),
    entry(OSSL_FUNC_KEM_FREECTX, kem_free),
    entry(OSSL_FUNC_KEM_DUPCTX, kem_dup),
    {0, nullptr},
};

// ---- signature verification ---------------------------------------------------

enum class Pad { Pkcs1, Pss };

// Everything an operation needs is copied or shared from the Key at init, so the context does not
// refer to the Key afterwards. The curve pointer stays valid because it points into the static
// table.
struct SigCtx {
  Bytes public_key;
  KeyType type = KeyType::Rsa;
  const Curve* curve = nullptr;
  // Null means that no digest was named. That is required for Ed25519 and refused for RSA and
  // ECDSA. Digests are compared by address throughout.
  const crypto::digest::Algorithm* digest = nullptr;
  Pad pad = Pad::Pkcs1;
  int salt_len = -1;  // negative: as long as the digest
  // Null means that MGF1 uses the message digest; only a different digest named here makes PSS
  // fail.
  const crypto::digest::Algorithm* mgf1 = nullptr;
  // Collects the data of the update calls. The verify and sign calls of the crypto interface take
  // the complete message, so nothing is hashed until the final call.
  Bytes message;
  std::shared_ptr<const crypto::rsa::KeyPair> rsa_signer;
  std::shared_ptr<const crypto::ec::EcdsaKeyPair> ecdsa_signer;
  std::shared_ptr<const crypto::ed25519::Ed25519KeyPair> ed25519_signer;
  std::size_t max_signature = 0;
};

void* sig_new(void* /*provctx*/, const char* /*propq*/) {
  count(Family::Signature);
  return new SigCtx;
}
void sig_free(void* ctx) {
  delete static_cast<SigCtx*>(ctx);
}
// The buffered message is copied too, so after this both contexts can take different data. The
// signing keys are shared.
void* sig_dup(void* ctx) {
  return new SigCtx(*static_cast<SigCtx*>(ctx));
}

// Changes only the settings present in the array. It runs at the end of initialisation and can
// also be called separately, before the final step reads the settings.
int sig_set_ctx_params(void* ctx, const OSSL_PARAM params[]) {
  auto* c = static_cast<SigCtx*>(ctx);
  if (params == nullptr) return 1;
  if (auto name = utf8(params, OSSL_SIGNATURE_PARAM_DIGEST)) {
    c->digest = digest_by_name(*name);
    if (c->digest == nullptr) return 0;
  }
  if (const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, OSSL_SIGNATURE_PARAM_PAD_MODE)) {
    int mode = 0;
    // The padding may come as text or as an integer, so the type is looked at before the value is
    // read.
    if (p->data_type == OSSL_PARAM_UTF8_STRING) {
      // Read within the stated size: the text need not end in a NUL byte.
      auto named = utf8(params, OSSL_SIGNATURE_PARAM_PAD_MODE);
      if (!named) return 0;
      std::string_view text = *named;
      if (text == "pss")
        c->pad = Pad::Pss;
      else if (text == "pkcs1")
        c->pad = Pad::Pkcs1;
      else
        return 0;
    } else if (OSSL_PARAM_get_int(p, &mode) != 0) {
      // 6 and 1 are OpenSSL's RSA_PKCS1_PSS_PADDING and RSA_PKCS1_PADDING. Any other mode is
      // refused.
      if (mode == 6)
        c->pad = Pad::Pss;
      else if (mode == 1)
        c->pad = Pad::Pkcs1;
      else
        return 0;
    } else {
      return 0;
    }
  }
  if (const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, OSSL_SIGNATURE_PARAM_PSS_SALTLEN)) {
    int len = 0;
    if (p->data_type == OSSL_PARAM_UTF8_STRING) {
      auto named = utf8(params, OSSL_SIGNATURE_PARAM_PSS_SALTLEN);
      if (!named) return 0;
      std::string text(*named);
      // All three words lead to a salt as long as the digest, the only length record_for and
      // rsa_encoding_for accept. Digits are taken as a number, so "32" passes later with SHA-256,
      // whose output is 32 bytes, and fails with SHA-384.
      if (text == "digest" || text == "auto" || text == "max") {
        len = -1;
      } else if (!text.empty() &&
                 std::all_of(text.begin(), text.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
        len = std::atoi(text.c_str());
      } else {
        return 0;
      }
    } else if (OSSL_PARAM_get_int(p, &len) == 0) {
      return 0;
    }
    c->salt_len = len;
  }
  if (auto mgf1 = utf8(params, OSSL_SIGNATURE_PARAM_MGF1_DIGEST)) c->mgf1 = digest_by_name(*mgf1);
  return 1;
}

const OSSL_PARAM* sig_settable(void* /*ctx*/, void* /*provctx*/) {
  static const OSSL_PARAM params[] = {
      OSSL_PARAM_utf8_string(OSSL_SIGNATURE_PARAM_DIGEST, nullptr, 0),
      OSSL_PARAM_utf8_string(OSSL_SIGNATURE_PARAM_PAD_MODE, nullptr, 0),
      OSSL_PARAM_utf8_string(OSSL_SIGNATURE_PARAM_PSS_SALTLEN, nullptr, 0),
      OSSL_PARAM_utf8_string(OSSL_SIGNATURE_PARAM_MGF1_DIGEST, nullptr, 0),
      OSSL_PARAM_END,
  };
  return params;
}

// Starts an operation and is also the first half of sig_sign_init. Every setting and the buffered
// message are reset, so a reused context keeps nothing from its last run.
int sig_verify_init(void* ctx, const char* mdname, void* provkey, const OSSL_PARAM params[]) {
  count(Family::Signature);
  auto* c = static_cast<SigCtx*>(ctx);
  const auto* key = static_cast<const Key*>(provkey);
  if (key == nullptr) return 0;
  c->public_key = key->public_key;
  c->type = key->type;
  c->curve = key->curve;
  c->rsa_signer = key->rsa_signer;
  c->ecdsa_signer = key->ecdsa_signer;
  c->ed25519_signer = key->ed25519_signer;
  c->max_signature = key_max_size(*key);
  c->message.clear();
  c->pad = Pad::Pkcs1;
  c->salt_len = -1;
  c->mgf1 = nullptr;
  c->digest = nullptr;
  if (mdname != nullptr && mdname[0] != '\0') {
    c->digest = digest_by_name(mdname);
    if (c->digest == nullptr) return 0;
  }
  // Parameters are applied last, so that they override the defaults and the digest named in
  // mdname.
  return sig_set_ctx_params(ctx, params);
}

// The verification record for the key, digest and padding; none when the
// crypto interface has no such combination.
const sig::VerificationAlgorithm* record_for(const SigCtx& c) {
  namespace sha = crypto::digest::sha;
  const auto* d = c.digest;
  switch (c.type) {
    // Ed25519 takes the message itself, so naming a digest for it is an error.
    case KeyType::Ed25519: return d == nullptr ? &sig::ED25519 : nullptr;
    case KeyType::Rsa:
      if (c.pad == Pad::Pss) {
        // The crypto interface checks PSS with MGF1 over the message digest and
        // a salt as long as that digest; other parameters are refused.
        if (d == nullptr || (c.mgf1 != nullptr && c.mgf1 != d)) return nullptr;
        // A negative length stands for the digest's own and passes. An explicit one must be equal
        // to it, for example 48 for SHA-384.
        if (c.salt_len >= 0 && static_cast<std::size_t>(c.salt_len) != d->output_len) return nullptr;
        return d == &sha::SHA256   ? &sig::RSA_PSS_2048_8192_SHA256
               : d == &sha::SHA384 ? &sig::RSA_PSS_2048_8192_SHA384
               : d == &sha::SHA512 ? &sig::RSA_PSS_2048_8192_SHA512
                                   : nullptr;
      }
      return d == &sha::SHA256   ? &sig::RSA_PKCS1_2048_8192_SHA256
             : d == &sha::SHA384 ? &sig::RSA_PKCS1_2048_8192_SHA384
             : d == &sha::SHA512 ? &sig::RSA_PKCS1_2048_8192_SHA512
                                 : nullptr;
    case KeyType::Ec: {
      if (c.curve == nullptr) return nullptr;
      // Rows are curves and columns are SHA-256, SHA-384 and SHA-512. A null entry marks a pair
      // that is refused, such as P-256 with SHA-512.
      const sig::EcdsaVerificationAlgorithm* table[][3] = {
          {&sig::ECDSA_P256_SHA256_ASN1, &sig::ECDSA_P256_SHA384_ASN1, nullptr},
          {&sig::ECDSA_P384_SHA256_ASN1, &sig::ECDSA_P384_SHA384_ASN1, nullptr},
          {&sig::ECDSA_P521_SHA256_ASN1, &sig::ECDSA_P521_SHA384_ASN1, &sig::ECDSA_P521_SHA512_ASN1},
      };
      int column = d == &sha::SHA256 ? 0 : d == &sha::SHA384 ? 1 : d == &sha::SHA512 ? 2 : -1;
      if (column < 0) return nullptr;
      // The row is the numeric value of the curve's enumerator, so the rows have to follow the
      // order of EcdsaCurve. P-384 with SHA-256 reads row 1, column 0.
      return table[static_cast<int>(c.curve->ecdsa)][column];
    }
    default: return nullptr;
  }
}

// Both ways of verifying end here. An unsupported combination and a signature that does not fit
// both return 0, so the caller cannot tell them apart.
int verify(SigCtx& c, std::span<const std::uint8_t> signature, std::span<const std::uint8_t> message) {
  count(Family::Signature);
  const auto* record = record_for(c);
  if (record == nullptr) return 0;
  return record->verify_sig(c.public_key, message, signature).has_value() ? 1 : 0;
}

// Appends to the buffer and does no cryptographic work. The dispatch table uses it for signing as
// well as for verifying.
int sig_digest_verify_update(void* ctx, const unsigned char* data, size_t datalen) {
  auto* c = static_cast<SigCtx*>(ctx);
  c->message.insert(c->message.end(), data, data + datalen);
  return 1;
}
int sig_digest_verify_final(void* ctx, const unsigned char* sig, size_t siglen) {
  auto* c = static_cast<SigCtx*>(ctx);
  return verify(*c, {sig, siglen}, c->message);
}
// Checks a message passed in one piece. The bytes go directly to verify(), without the buffer that
// the update calls fill.
int sig_digest_verify(void* ctx, const unsigned char* sig, size_t siglen, const unsigned char* tbs, size_t tbslen) {
  return verify(*static_cast<SigCtx*>(ctx), {sig, siglen}, {tbs, tbslen});
}

int sig_get_ctx_params(void* ctx, OSSL_PARAM params[]) {
  auto* c = static_cast<SigCtx*>(ctx);
  if (OSSL_PARAM* p = OSSL_PARAM_locate(params, OSSL_SIGNATURE_PARAM_DIGEST)) {
    // Asking for the digest when none is set is an error, which is the normal state for Ed25519.
    if (c->digest == nullptr || OSSL_PARAM_set_utf8_string(p, c->digest->debug_string().data()) == 0) return 0;
  }
  return 1;
}
const OSSL_PARAM* sig_gettable(void* /*ctx*/, void* /*provctx*/) {
  static const OSSL_PARAM params[] = {OSSL_PARAM_utf8_string(OSSL_SIGNATURE_PARAM_DIGEST, nullptr, 0), OSSL_PARAM_END};
  return params;
}

// Signing needs the same preparation as verifying, and in addition a signing key. A key imported
// from public data alone has none and is refused here, before any message is taken in.
int sig_sign_init(void* ctx, const char* mdname, void* provkey, const OSSL_PARAM params[]) {
  if (sig_verify_init(ctx, mdname, provkey, params) == 0) return 0;
  const auto* c = static_cast<SigCtx*>(ctx);
  return c->rsa_signer || c->ecdsa_signer || c->ed25519_signer ? 1 : 0;
}

// The signing counterpart of the RSA part of record_for, with the same limits on MGF1 and salt.
// The two should be changed together, so that a signature made with some settings can also be
// verified with them.
const sig::RsaSignatureEncoding* rsa_encoding_for(const SigCtx& c) {
  namespace sha = crypto::digest::sha;
  const auto* d = c.digest;
  if (c.pad == Pad::Pss) {
    if (d == nullptr || (c.mgf1 != nullptr && c.mgf1 != d)) return nullptr;
    if (c.salt_len >= 0 && static_cast<std::size_t>(c.salt_len) != d->output_len) return nullptr;
    return d == &sha::SHA256   ? &sig::RSA_PSS_SHA256
           : d == &sha::SHA384 ? &sig::RSA_PSS_SHA384
           : d == &sha::SHA512 ? &sig::RSA_PSS_SHA512
                               : nullptr;
  }
  return d == &sha::SHA256   ? &sig::RSA_PKCS1_SHA256
         : d == &sha::SHA384 ? &sig::RSA_PKCS1_SHA384
         : d == &sha::SHA512 ? &sig::RSA_PKCS1_SHA512
                             : nullptr;
}

// Signs with whichever private key the context holds. Without an output buffer it reports an upper
// bound; after signing, outlen holds the real length, which for ECDSA is often smaller since DER
// drops leading zeros.
int sign(SigCtx& c, unsigned char* out, size_t* outlen, size_t outsize, std::span<const std::uint8_t> message) {
  count(Family::Signature);
  if (out == nullptr) {
    *outlen = c.max_signature;
    return 1;
  }
  crypto::rand::SystemRandom rng;
  std::optional<sig::Signature> made;
  if (c.rsa_signer) {
    const auto* encoding = rsa_encoding_for(c);
    std::size_t len = c.rsa_signer->public_modulus_len();
    // An RSA signature is always as long as the modulus, so room can be checked in advance and the
    // result written straight into the caller's buffer. A 2048-bit key needs 256 bytes.
    if (encoding == nullptr || outsize < len) return 0;
    if (!c.rsa_signer->sign(*encoding, rng, message, {out, len})) return 0;
    *outlen = len;
    return 1;
  }
  if (c.ecdsa_signer) {
    // The key pair signs with its curve's digest only.
    const auto& expected = ecdsa_signing_for(*c.curve).verification->digest();
    // Compared by address with the digest belonging to the curve. P-384 with SHA-256 can be
    // verified by record_for but is refused for signing.
    if (c.digest != &expected) return 0;
    auto signature = c.ecdsa_signer->sign(rng, message);
    if (signature) made = *signature;
  } else if (c.ed25519_signer) {
    if (c.digest != nullptr) return 0;
    auto signature = c.ed25519_signer->sign(message);
    if (signature) made = *signature;
  }
  // Catches a failed signature, a context without any signing key and a buffer that is too small,
  // before a byte is copied. The length of an ECDSA signature is known only now.
  if (!made || outsize < made->as_bytes().size()) return 0;
  std::copy(made->as_bytes().begin(), made->as_bytes().end(), out);
  *outlen = made->as_bytes().size();
  return 1;
}

int sig_digest_sign_final(void* ctx, unsigned char* sig, size_t* siglen, size_t sigsize) {
  auto* c = static_cast<SigCtx*>(ctx);
  return sign(*c, sig, siglen, sigsize, c->message);
}
int sig_digest_sign(void* ctx, unsigned char* sig, size_t* siglen, size_t sigsize, const unsigned char* tbs,
                    size_t tbslen) {
  return sign(*static_cast<SigCtx*>(ctx), sig, siglen, sigsize, {tbs, tbslen});
}

// One table serves RSA, ECDSA and Ed25519; the type copied from the key at init selects the
// behaviour. Signing shares its update function with verification, as both merely collect the
// message.
const OSSL_DISPATCH sig_functions[] = {
    entry(OSSL_FUNC_SIGNATURE_DIGEST_SIGN_INIT, sig_sign_init),
    entry(OSSL_FUNC_SIGNATURE_DIGEST_SIGN_UPDATE, sig_digest_verify_update),
    entry(OSSL_FUNC_SIGNATURE_DIGEST_SIGN_FINAL, sig_digest_sign_final),
    entry(OSSL_FUNC_SIGNATURE_DIGEST_SIGN, sig_digest_sign),
    entry(OSSL_FUNC_SIGNATURE_NEWCTX, sig_new),
    entry(OSSL_FUNC_SIGNATURE_DIGEST_VERIFY_INIT, sig_verify_init),
    entry(OSSL_FUNC_SIGNATURE_DIGEST_VERIFY_UPDATE, sig_digest_verify_update),
    entry(OSSL_FUNC_SIGNATURE_DIGEST_VERIFY_FINAL, sig_digest_verify_final),
    entry(OSSL_FUNC_SIGNATURE_DIGEST_VERIFY, sig_digest_verify),
    entry(OSSL_FUNC_SIGNATURE_FREECTX, sig_free),
    entry(OSSL_FUNC_SIGNATURE_DUPCTX, sig_dup),
    entry(OSSL_FUNC_SIGNATURE_SET_CTX_PARAMS, sig_set_ctx_params),
    entry(OSSL_FUNC_SIGNATURE_SETTABLE_CTX_PARAMS, sig_settable),
    entry(OSSL_FUNC_SIGNATURE_GET_CTX_PARAMS, sig_get_ctx_params),
    entry(OSSL_FUNC_SIGNATURE_GETTABLE_CTX_PARAMS, sig_gettable),
    {0, nullptr},
};

// ---- TLS groups -----------------------------------------------------------------

struct Group {
  // The name under which the group is known in TLS configuration.
  const char* name;
  // The name used when a key for the group is generated. For the EC rows it must be one that
  // curve_by_name recognises.
  const char* internal;
  // The key type to fetch, which has to be among the names listed by keymgmts().
  const char* algorithm;
  unsigned id;
  unsigned security_bits;
  int min_tls;
  // 1 makes libssl use encapsulation and decapsulation for the group instead of a key exchange
  // derivation. The hybrid group sets it and requires TLS 1.3.
  unsigned is_kem;
};

// Offered in this order.
Group groups[] = {
    {"x25519", "X25519", "X25519", 0x001d, 128, TLS1_VERSION, 0},
    {"secp256r1", "prime256v1", "EC", 0x0017, 128, TLS1_VERSION, 0},
    {"secp384r1", "secp384r1", "EC", 0x0018, 192, TLS1_VERSION, 0},
    {"X25519MLKEM768", "X25519MLKEM768", "X25519MLKEM768", 0x11ec, 192, TLS1_3_VERSION, 1},
};

}  // namespace

// Reports each group to the callback as one parameter array. A callback that returns 0 stops the
// listing, and the failure is passed on. The numbers are passed by address and the constructors
// take non-const pointers, which is why the group table is not const.
int tls_group_capabilities(OSSL_CALLBACK* cb, void* arg) {
  for (auto& g : groups) {
    // In this capability 0 means that there is no upper version limit, and -1 for the DTLS bounds
    // means that the group is not available in DTLS.
    int max_tls = 0;
    int dtls = -1;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_CAPABILITY_TLS_GROUP_NAME, const_cast<char*>(g.name), 0),
        OSSL_PARAM_construct_utf8_string(OSSL_CAPABILITY_TLS_GROUP_NAME_INTERNAL, const_cast<char*>(g.internal), 0),
        OSSL_PARAM_construct_utf8_string(OSSL_CAPABILITY_TLS_GROUP_ALG, const_cast<char*>(g.algorithm), 0),
        OSSL_PARAM_construct_uint(OSSL_CAPABILITY_TLS_GROUP_ID, &g.id),
        OSSL_PARAM_construct_uint(OSSL_CAPABILITY_TLS_GROUP_SECURITY_BITS, &g.security_bits),
        OSSL_PARAM_construct_int(OSSL_CAPABILITY_TLS_GROUP_MIN_TLS, &g.min_tls),
        OSSL_PARAM_construct_int(OSSL_CAPABILITY_TLS_GROUP_MAX_TLS, &max_tls),
        OSSL_PARAM_construct_int(OSSL_CAPABILITY_TLS_GROUP_MIN_DTLS, &dtls),
        OSSL_PARAM_construct_int(OSSL_CAPABILITY_TLS_GROUP_MAX_DTLS, &dtls),
        OSSL_PARAM_construct_uint(OSSL_CAPABILITY_TLS_GROUP_IS_KEM, &g.is_kem),
        OSSL_PARAM_construct_end(),
    };
    if (cb(params, arg) == 0) return 0;
  }
  return 1;
}

// The names in one entry are separated by colons and are aliases, including the object identifier
// by which a decoded certificate key finds its type. The array is static because OpenSSL keeps
// using it after the call returns.
const OSSL_ALGORITHM* keymgmts() {
  static const OSSL_ALGORITHM table[] = {
      {"X25519:1.3.101.110", kProperties, KeyTable<KeyType::X25519>::functions, nullptr},
      {"EC:id-ecPublicKey:1.2.840.10045.2.1", kProperties, KeyTable<KeyType::Ec>::functions, nullptr},
      {"RSA:rsaEncryption:1.2.840.113549.1.1.1", kProperties, KeyTable<KeyType::Rsa>::functions, nullptr},
      // libssl offers the rsa_pss_rsae schemes only where this key type exists.
      {"RSA-PSS:RSASSA-PSS:1.2.840.113549.1.1.10", kProperties, KeyTable<KeyType::Rsa>::functions, nullptr},
      {"ED25519:1.3.101.112", kProperties, KeyTable<KeyType::Ed25519>::functions, nullptr},
      {"X25519MLKEM768", kProperties, KeyTable<KeyType::X25519MlKem768>::functions, nullptr},
      {nullptr, nullptr, nullptr, nullptr},
  };
  return table;
}

// Both names lead to the same functions, because the agreement algorithm is taken from the private
// key. "ECDH" has to stay equal to what query_ec returns.
const OSSL_ALGORITHM* keyexchs() {
  static const OSSL_ALGORITHM table[] = {
      {"X25519:1.3.101.110", kProperties, exch_functions, nullptr},
      {"ECDH", kProperties, exch_functions, nullptr},
      {nullptr, nullptr, nullptr, nullptr},
  };
  return table;
}

// "ECDSA" is the name query_ec gives for EC keys; RSA and Ed25519 are listed under the same names
// as their key types in keymgmts().
const OSSL_ALGORITHM* signatures() {
  static const OSSL_ALGORITHM table[] = {
      {"RSA:rsaEncryption:1.2.840.113549.1.1.1", kProperties, sig_functions, nullptr},
      {"ECDSA", kProperties, sig_functions, nullptr},
      {"ED25519:1.3.101.112", kProperties, sig_functions, nullptr},
      {nullptr, nullptr, nullptr, nullptr},
  };
  return table;
}

// The name equals the hybrid key type's name in keymgmts(). That type has no query function, so
// its operation is looked up under the key type's own name.
const OSSL_ALGORITHM* kems() {
  static const OSSL_ALGORITHM table[] = {
      {"X25519MLKEM768", kProperties, kem_functions, nullptr},
      {nullptr, nullptr, nullptr, nullptr},
  };
  return table;
}

}  // namespace quillon::tls::provider
