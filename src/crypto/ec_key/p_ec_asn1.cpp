// The EC key's encoding record: key life, sizes and parameter handling
// through the EC key accessors.
#include "crypto/ec_key/ec_key.h"
#include "crypto/ecdsa/ecdsa.h"
#include "crypto/evp/methods.h"

namespace {

// Fills the method record through which the generic key layer reaches an EC key: comparison,
// sizes, curve handling and release. The handlers cast the key object's untyped key pointer to an
// EC key and go on through the EC key accessors. Comparisons answer 1 for equal, 0 for different
// and -2 when they cannot decide.
const EC_KEY* key_of(const EVP_PKEY* pkey) {
  return static_cast<const EC_KEY*>(pkey->key);
}

int eckey_pub_cmp(const EVP_PKEY* a, const EVP_PKEY* b) {
  const EC_GROUP* group = EC_KEY_get0_group(key_of(b));
  const EC_POINT* pa = EC_KEY_get0_public_key(key_of(a));
  const EC_POINT* pb = EC_KEY_get0_public_key(key_of(b));
  if (group == nullptr || pa == nullptr || pb == nullptr) return -2;
  const int r = EC_POINT_cmp(group, pa, pb, nullptr);
  // The point comparison gives 0 for equal and 1 for different, so the sense is turned round here;
  // its other results become -2.
  return r == 0 ? 1 : r == 1 ? 0 : -2;
}

int eckey_opaque(const EVP_PKEY* pkey) {
  return EC_KEY_is_opaque(key_of(pkey));
}

int int_ec_size(const EVP_PKEY* pkey) {
  return static_cast<int>(ECDSA_size(key_of(pkey)));
}

int ec_bits(const EVP_PKEY* pkey) {
  const EC_GROUP* group = EC_KEY_get0_group(key_of(pkey));
  return group == nullptr ? 0 : EC_GROUP_order_bits(group);
}

int ec_missing_parameters(const EVP_PKEY* pkey) {
  return pkey->key == nullptr || EC_KEY_get0_group(key_of(pkey)) == nullptr;
}

int ec_copy_parameters(EVP_PKEY* to, const EVP_PKEY* from) {
  const EC_GROUP* group = from->key != nullptr ? EC_KEY_get0_group(key_of(from)) : nullptr;
  if (group == nullptr) return 0;
  // A destination without a key gets an empty one, which it owns from here on even if setting the
  // group then fails. A destination that already has a curve accepts only the same one.
  if (to->key == nullptr) {
    EC_KEY* key = EC_KEY_new();
    if (key == nullptr) return 0;
    to->key = key;
  }
  return EC_KEY_set_group(static_cast<EC_KEY*>(to->key), group);
}

int ec_cmp_parameters(const EVP_PKEY* a, const EVP_PKEY* b) {
  const EC_GROUP* ga = EC_KEY_get0_group(key_of(a));
  const EC_GROUP* gb = EC_KEY_get0_group(key_of(b));
  if (ga == nullptr || gb == nullptr) return -2;
  return EC_GROUP_cmp(ga, gb, nullptr) == 0;
}

void int_ec_free(EVP_PKEY* pkey) {
  EC_KEY_free(static_cast<EC_KEY*>(pkey->key));
  pkey->key = nullptr;
}

// Value-initialization leaves the slots not assigned below null.
constexpr EVP_PKEY_ASN1_METHOD make_ec_asn1() {
  EVP_PKEY_ASN1_METHOD m{};
  m.pkey_id = EVP_PKEY_EC;
  const uint8_t oid[] = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01};
  for (int i = 0; i < 7; i++) m.oid[i] = oid[i];
  m.oid_len = 7;
  m.name = "EC";
  m.info = "OpenSSL EC algorithm";
  m.pub_cmp = eckey_pub_cmp;
  m.opaque = eckey_opaque;
  m.size = int_ec_size;
  m.bits = ec_bits;
  m.param_missing = ec_missing_parameters;
  m.param_copy = ec_copy_parameters;
  m.param_cmp = ec_cmp_parameters;
  m.free = int_ec_free;
  return m;
}

}  // namespace

const EVP_PKEY_ASN1_METHOD ec_asn1_meth = make_ec_asn1();
