// The registries of the key types. Each key type defines its records in its
// own folder (crypto/rsa, crypto/dh, crypto/dsa, crypto/ec_key, crypto/kem,
// crypto/pqdsa, crypto/curve25519).
#include "crypto/evp/methods.h"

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
