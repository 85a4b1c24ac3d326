// The registries and the records of the key types. The record of EC carries its
// identity (type, OID, names) here; its operations are filled in by the code of
// the key type as it is added to the library. A key type that is complete
// defines its records in its own folder (crypto/rsa, crypto/dh, crypto/dsa,
// crypto/kem, crypto/pqdsa, crypto/curve25519).
#include "crypto/evp/methods.h"

namespace {

constexpr EVP_PKEY_ASN1_METHOD identity(int pkey_id, const uint8_t (&oid)[11], uint8_t oid_len, const char* name,
                                        const char* info) {
  EVP_PKEY_ASN1_METHOD m{};
  m.pkey_id = pkey_id;
  for (int i = 0; i < 11; i++) m.oid[i] = oid[i];
  m.oid_len = oid_len;
  m.name = name;
  m.info = info;
  return m;
}

constexpr uint8_t kEcOid[11] = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01};

constexpr EVP_PKEY_METHOD operations(int pkey_id) {
  EVP_PKEY_METHOD m{};
  m.pkey_id = pkey_id;
  return m;
}

EVP_PKEY_METHOD g_ec_pkey_meth;
CRYPTO_once_t g_ec_once = CRYPTO_ONCE_INIT;

}  // namespace

const EVP_PKEY_ASN1_METHOD ec_asn1_meth = identity(EVP_PKEY_EC, kEcOid, 7, "EC", "OpenSSL EC algorithm");

#define YWK_PKEY_METH_GETTER(getter, storage, once, id)   \
  const EVP_PKEY_METHOD* getter(void) {                   \
    CRYPTO_once(&once, [] { storage = operations(id); }); \
    return &storage;                                      \
  }

YWK_PKEY_METH_GETTER(EVP_PKEY_ec_pkey_meth, g_ec_pkey_meth, g_ec_once, EVP_PKEY_EC)

namespace {

const EVP_PKEY_ASN1_METHOD* const asn1_evp_pkey_methods[ASN1_EVP_PKEY_METHODS] = {
    &rsa_asn1_meth,   &rsa_pss_asn1_meth, &ec_asn1_meth,   &dsa_asn1_meth, &ed25519_asn1_meth,   &x25519_asn1_meth,
    &pqdsa_asn1_meth, &kem_asn1_meth,     &hmac_asn1_meth, &dh_asn1_meth,  &ed25519ph_asn1_meth,
};

const EVP_PKEY_METHOD* const non_fips_pkey_evp_methods[NON_FIPS_EVP_PKEY_METHODS] = {
    &x25519_pkey_meth,
    &dh_pkey_meth,
    &dsa_pkey_meth,
};

}  // namespace

const EVP_PKEY_ASN1_METHOD* const* ROZUZ_non_fips_pkey_evp_asn1_methods(void) {
  return asn1_evp_pkey_methods;
}
const EVP_PKEY_METHOD* const* ROZUZ_non_fips_pkey_evp_methods(void) {
  return non_fips_pkey_evp_methods;
}

const EVP_PKEY_ASN1_METHOD* PQDSA_find_asn1_by_nid(int nid) {
  switch (nid) {
    case 994:
    case 995:
    case 996: return &pqdsa_asn1_meth;
    default: return nullptr;
  }
}

void BN_GENCB_set(BN_GENCB* cb, int (*callback)(int event, int n, BN_GENCB* cb), void* arg) {
  cb->type = BN_GENCB_GENERATED;
  cb->callback = callback;
  cb->arg = arg;
}

void* BN_GENCB_get_arg(const BN_GENCB* cb) {
  return cb->arg;
}
