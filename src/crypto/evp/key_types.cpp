// The registries and the records of the key types. The records of RSA, RSA-PSS,
// DSA, DH, EC and the Curve25519 types carry their identity
// (type, OID, names) here; their operations are filled in by the code of each
// key type as it is added to the library.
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

constexpr uint8_t kRsaOid[11] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01};
constexpr uint8_t kRsaPssOid[11] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0a};
constexpr uint8_t kEcOid[11] = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01};
constexpr uint8_t kDsaOid[11] = {0x2a, 0x86, 0x48, 0xce, 0x38, 0x04, 0x01};
constexpr uint8_t kEd25519Oid[11] = {0x2b, 0x65, 0x70};
constexpr uint8_t kX25519Oid[11] = {0x2b, 0x65, 0x6e};
constexpr uint8_t kDhOid[11] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x03, 0x01};
constexpr uint8_t kNoOid[11] = {0xff};

constexpr EVP_PKEY_METHOD operations(int pkey_id) {
  EVP_PKEY_METHOD m{};
  m.pkey_id = pkey_id;
  return m;
}

EVP_PKEY_METHOD g_rsa_pkey_meth;
EVP_PKEY_METHOD g_rsa_pss_pkey_meth;
EVP_PKEY_METHOD g_ec_pkey_meth;
EVP_PKEY_METHOD g_ed25519_pkey_meth;
EVP_PKEY_METHOD g_ed25519ph_pkey_meth;
CRYPTO_once_t g_rsa_once = CRYPTO_ONCE_INIT;
CRYPTO_once_t g_rsa_pss_once = CRYPTO_ONCE_INIT;
CRYPTO_once_t g_ec_once = CRYPTO_ONCE_INIT;
CRYPTO_once_t g_ed25519_once = CRYPTO_ONCE_INIT;
CRYPTO_once_t g_ed25519ph_once = CRYPTO_ONCE_INIT;

}  // namespace

const EVP_PKEY_ASN1_METHOD rsa_asn1_meth = identity(EVP_PKEY_RSA, kRsaOid, 9, "RSA", "OpenSSL RSA method");
const EVP_PKEY_ASN1_METHOD rsa_pss_asn1_meth =
    identity(EVP_PKEY_RSA_PSS, kRsaPssOid, 9, "RSA-PSS", "OpenSSL RSA-PSS method");
const EVP_PKEY_ASN1_METHOD ec_asn1_meth = identity(EVP_PKEY_EC, kEcOid, 7, "EC", "OpenSSL EC algorithm");
const EVP_PKEY_ASN1_METHOD dsa_asn1_meth = identity(EVP_PKEY_DSA, kDsaOid, 7, "DSA", "OpenSSL DSA method");
const EVP_PKEY_ASN1_METHOD ed25519_asn1_meth =
    identity(EVP_PKEY_ED25519, kEd25519Oid, 3, "ED25519", "OpenSSL ED25519 algorithm");
const EVP_PKEY_ASN1_METHOD x25519_asn1_meth =
    identity(EVP_PKEY_X25519, kX25519Oid, 3, "X25519", "OpenSSL X25519 algorithm");
const EVP_PKEY_ASN1_METHOD dh_asn1_meth = identity(EVP_PKEY_DH, kDhOid, 9, "DH", "OpenSSL PKCS#3 DH method");
const EVP_PKEY_ASN1_METHOD ed25519ph_asn1_meth =
    identity(EVP_PKEY_ED25519PH, kNoOid, 0, "ED25519ph", "OpenSSL ED25519ph algorithm");

const EVP_PKEY_METHOD x25519_pkey_meth = operations(EVP_PKEY_X25519);
const EVP_PKEY_METHOD dh_pkey_meth = operations(EVP_PKEY_DH);
const EVP_PKEY_METHOD dsa_pkey_meth = operations(EVP_PKEY_DSA);

#define YWK_PKEY_METH_GETTER(getter, storage, once, id)   \
  const EVP_PKEY_METHOD* getter(void) {                   \
    CRYPTO_once(&once, [] { storage = operations(id); }); \
    return &storage;                                      \
  }

YWK_PKEY_METH_GETTER(EVP_PKEY_rsa_pkey_meth, g_rsa_pkey_meth, g_rsa_once, EVP_PKEY_RSA)
YWK_PKEY_METH_GETTER(EVP_PKEY_rsa_pss_pkey_meth, g_rsa_pss_pkey_meth, g_rsa_pss_once, EVP_PKEY_RSA_PSS)
YWK_PKEY_METH_GETTER(EVP_PKEY_ec_pkey_meth, g_ec_pkey_meth, g_ec_once, EVP_PKEY_EC)
YWK_PKEY_METH_GETTER(EVP_PKEY_ed25519_pkey_meth, g_ed25519_pkey_meth, g_ed25519_once, EVP_PKEY_ED25519)
YWK_PKEY_METH_GETTER(EVP_PKEY_ed25519ph_pkey_meth, g_ed25519ph_pkey_meth, g_ed25519ph_once, EVP_PKEY_ED25519PH)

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
