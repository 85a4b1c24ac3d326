// The DER form of ECDSA signatures and their size bounds.
#include "crypto/ec/internal.h"
#include "crypto/ecdsa/ecdsa.h"
#include "crypto/err/err.h"
#include "crypto/mem/mem.h"

namespace {

// Bytes of a DER length field for a content of len bytes (0 on overflow).
size_t ecdsa_der_len_len(size_t len) {
  // Lengths up to 127 fit in a single byte. Longer ones take a count byte plus the length's own
  // bytes, so 200 needs 2 and 300 needs 3.
  if (len < 128) return 1;
  size_t bytes = 0;
  for (size_t v = len; v != 0; v >>= 8) bytes++;
  return 1 + bytes;
}

bool add_overflow(size_t a, size_t b, size_t* out) {
  return __builtin_add_overflow(a, b, out);
}

}  // namespace

// Reads one SEQUENCE and leaves whatever follows it in cbs, so a caller that wants exact input
// must test the remainder itself. Extra elements inside the SEQUENCE are an error. The caller owns
// the result.
ECDSA_SIG* ECDSA_SIG_parse(CBS* cbs) {
  ECDSA_SIG* sig = ECDSA_SIG_new();
  if (sig == nullptr) return nullptr;
  CBS child;
  if (!CBS_get_asn1(cbs, &child, CBS_ASN1_SEQUENCE) || !BN_parse_asn1_unsigned(&child, sig->r) ||
      !BN_parse_asn1_unsigned(&child, sig->s) || CBS_len(&child) != 0) {
    OPENSSL_PUT_ERROR(ECDSA, ECDSA_R_BAD_SIGNATURE);
    ECDSA_SIG_free(sig);
    return nullptr;
  }
  return sig;
}

ECDSA_SIG* ECDSA_SIG_from_bytes(const uint8_t* in, size_t in_len) {
  CBS cbs;
  CBS_init(&cbs, in, in_len);
  ECDSA_SIG* sig = ECDSA_SIG_parse(&cbs);
  if (sig == nullptr || CBS_len(&cbs) != 0) {
    // A failed parse has already queued its error, so this one is added for trailing bytes alone.
    if (sig != nullptr) OPENSSL_PUT_ERROR(ECDSA, ECDSA_R_BAD_SIGNATURE);
    ECDSA_SIG_free(sig);
    return nullptr;
  }
  return sig;
}

// The closing CBB_flush fills in the SEQUENCE's length and makes the child's bytes part of cbb.
int ECDSA_SIG_marshal(CBB* cbb, const ECDSA_SIG* sig) {
  CBB child;
  if (!CBB_add_asn1(cbb, &child, CBS_ASN1_SEQUENCE) || !BN_marshal_asn1(&child, sig->r) ||
      !BN_marshal_asn1(&child, sig->s) || !CBB_flush(cbb)) {
    OPENSSL_PUT_ERROR(ECDSA, ECDSA_R_ENCODE_ERROR);
    return 0;
  }
  return 1;
}

int ECDSA_SIG_to_bytes(uint8_t** out, size_t* out_len, const ECDSA_SIG* sig) {
  CBB cbb;
  // Zeroing first lets the failure path call CBB_cleanup even if CBB_init failed.
  CBB_zero(&cbb);
  if (!CBB_init(&cbb, 0) || !ECDSA_SIG_marshal(&cbb, sig) || !CBB_finish(&cbb, out, out_len)) {
    OPENSSL_PUT_ERROR(ECDSA, ECDSA_R_ENCODE_ERROR);
    CBB_cleanup(&cbb);
    return 0;
  }
  return 1;
}

// For a 32-byte order the INTEGER content is 33 bytes, 35 with tag and length; two make 70, and
// the SEQUENCE header brings the result to 72. A sum that overflows gives 0.
size_t ECDSA_SIG_max_len(size_t order_len) {
  // Each INTEGER: tag, length, a possible leading zero byte, the value.
  size_t integer_len, value_len, ret;
  if (add_overflow(order_len, 1, &integer_len)) return 0;
  // Taken now because the next line overwrites integer_len with the size of the whole INTEGER.
  const size_t integer_len_len = ecdsa_der_len_len(integer_len);
  if (add_overflow(1 + integer_len_len, integer_len, &integer_len)) return 0;
  if (add_overflow(integer_len, integer_len, &value_len)) return 0;
  if (add_overflow(1 + ecdsa_der_len_len(value_len), value_len, &ret)) return 0;
  return ret;
}

size_t ECDSA_size(const EC_KEY* key) {
  if (key == nullptr) return 0;
  const EC_GROUP* group = EC_KEY_get0_group(key);
  if (group == nullptr) return 0;
  return ECDSA_SIG_max_len(BN_num_bytes(EC_GROUP_get0_order(group)));
}
