// RSA on whole messages: PKCS#1 v1.5 and PSS signatures, raw padded
// operations, and encryption with PKCS#1 v1.5 type 2, OAEP or no padding.
#include "crypto/bn/internal.h"
#include "crypto/err/err.h"
#include "crypto/mem/mem.h"
#include "crypto/rand/rand.h"
#include "crypto/rsa/internal.h"

#include <limits.h>
#include <string.h>

namespace {

// m = s^e mod n with the key's shared Montgomery context; all data public.
int public_op(RSA* rsa, uint8_t* out, size_t len, const uint8_t* in, size_t in_len, int reason_if_large) {
  BN_CTX* ctx = BN_CTX_new();
  if (ctx == nullptr) return 0;
  int ret = 0;
  BN_CTX_start(ctx);
  BIGNUM* f = BN_CTX_get(ctx);
  BIGNUM* result = BN_CTX_get(ctx);
  // Once BN_CTX_get fails, later calls on that context fail too, so testing the last of the two
  // results covers both.
  if (result == nullptr || BN_bin2bn(in, in_len, f) == nullptr) goto err;
  // An input equal to or above n would be reduced and so stand for the same result as a smaller
  // one. It is refused, with the reason chosen by the caller.
  if (BN_ucmp(f, rsa->n) >= 0) {
    OPENSSL_PUT_ERROR(RSA, reason_if_large);
    goto err;
  }
  // The Montgomery values for n are kept on the key and set up under its lock, so threads sharing
  // the key can call this at the same time and later calls reuse them.
  if (!BN_MONT_CTX_set_locked(&rsa->mont_n, &rsa->lock, rsa->n, ctx) ||
      !BN_mod_exp_mont(result, f, rsa->e, rsa->n, ctx, rsa->mont_n)) {
    goto err;
  }
  // The result is left-padded with zeros to len bytes, so a small number still fills the whole
  // block.
  if (!BN_bn2bin_padded(out, len, result)) {
    OPENSSL_PUT_ERROR(RSA, ERR_R_INTERNAL_ERROR);
    goto err;
  }
  ret = 1;
err:
  // Success falls through to here as well. BN_CTX_end gives back f and result, which belong to the
  // context and must not be freed singly.
  BN_CTX_end(ctx);
  BN_CTX_free(ctx);
  return ret;
}

// Builds 00 02, random nonzero bytes, 00, message. The checker below finds the message by the
// first zero after the header, which is why no padding byte may be zero.
int padding_add_PKCS1_type_2(uint8_t* to, size_t to_len, const uint8_t* from, size_t from_len) {
  if (!rsa_pkcs1_frame(to, to_len, from_len, 2)) return 0;
  // The subtraction is unsigned and relies on the frame call above having refused a message that
  // is too long. With to_len 256 and from_len 32 the padding is 221 bytes: 2 + 221 + 1 + 32 = 256.
  const size_t padding_len = to_len - 3 - from_len;
  RAND_bytes(to + 2, padding_len);
  // Redraws each zero byte until it is nonzero; a zero left here would be taken for the separator
  // and cut the message in the wrong place.
  for (size_t i = 0; i < padding_len; i++) {
    while (to[2 + i] == 0) RAND_bytes(to + 2 + i, 1);
  }
  to[2 + padding_len] = 0;
  memcpy(to + to_len - from_len, from, from_len);
  return 1;
}

// Constant time in the block's contents.
int padding_check_PKCS1_type_2(uint8_t* out, size_t* out_len, size_t max_out, const uint8_t* from, size_t from_len) {
  if (max_out == 0) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_DIGEST_TOO_BIG_FOR_RSA_KEY);
    return 0;
  }
  // Two header bytes, eight padding bytes and the separator make 11, the shortest block that can
  // hold even an empty message. This also keeps the reads of from[0] and from[1] in range.
  if (from_len < 11) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_KEY_SIZE_TOO_SMALL);
    return 0;
  }
  const BN_ULONG first_byte_is_zero = constant_time_eq_w(from[0], 0);
  const BN_ULONG second_byte_is_two = constant_time_eq_w(from[1], 2);
  // Both are masks or values updated without branching. looking_for_index stays all ones until the
  // first zero byte has been seen.
  BN_ULONG zero_index = 0, looking_for_index = ~BN_ULONG{0};
  for (size_t i = 2; i < from_len; i++) {
    const BN_ULONG equals0 = constant_time_is_zero_w(from[i]);
    // Must run before looking_for_index is cleared below: the old mask lets the first zero record
    // its index and keeps later zeros, which may be message bytes, from replacing it. The loop has
    // no early exit, so its length doesn't show where the separator lies.
    zero_index = constant_time_select_w(looking_for_index & equals0, i, zero_index);
    looking_for_index = constant_time_select_w(equals0, 0, looking_for_index);
  }
  BN_ULONG valid_index = first_byte_is_zero & second_byte_is_two & ~looking_for_index;
  // The padding starts at index 2 and needs at least 8 bytes, so a separator at index 9 (7 bytes)
  // fails and one at index 10 passes.
  valid_index &= ~constant_time_lt_w(zero_index, 2 + 8);
  // The header, separator and padding length tests are merged into one bit before the first
  // branch, so the branch tells valid from invalid but not which test failed.
  if (!constant_time_declassify_int(static_cast<int>(valid_index & 1))) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_PKCS_DECODING_ERROR);
    return 0;
  }
  // Steps past the separator. With from_len 256 and the separator at 223, the message starts at
  // 224 and msg_len is 32. A separator in the last byte gives an empty message.
  zero_index++;
  const size_t msg_len = from_len - zero_index;
  if (msg_len > max_out) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_PKCS_DECODING_ERROR);
    return 0;
  }
  memcpy(out, &from[zero_index], msg_len);
  *out_len = msg_len;
  return 1;
}

// Runs a replaced operation slot: its result is the output length, negative on failure.
int call_slot(int (*slot)(int, const uint8_t*, uint8_t*, RSA*, int), RSA* rsa, size_t* out_len, uint8_t* out,
              size_t max_out, const uint8_t* in, int padding) {
  const int r = slot(static_cast<int>(max_out), in, out, rsa, padding);
  // Zero counts as success with empty output; just negative values are failures.
  if (r < 0) {
    *out_len = 0;
    return 0;
  }
  *out_len = static_cast<size_t>(r);
  return 1;
}

}  // namespace

// Pads the input to the size of the modulus, then applies the private key to the block. It doesn't
// look at meth->sign_raw itself; RSA_sign and RSA_sign_raw test that slot before coming here.
int rsa_default_sign_raw(RSA* rsa, size_t* out_len, uint8_t* out, size_t max_out, const uint8_t* in, size_t in_len,
                         int padding) {
  const unsigned rsa_size = RSA_size(rsa);
  // The signature has the full modulus length whatever the input length, for example 256 bytes for
  // a 2048-bit key.
  if (max_out < rsa_size) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_OUTPUT_BUFFER_TOO_SMALL);
    return 0;
  }
  uint8_t* buf = static_cast<uint8_t*>(OPENSSL_malloc(rsa_size));
  if (buf == nullptr) return 0;
  int ret = 0;
  int i;
  switch (padding) {
    case RSA_PAD_PKCS1: i = RSA_padding_add_PKCS1_type_1(buf, rsa_size, in, in_len); break;
    case RSA_PAD_NONE: i = RSA_padding_add_none(buf, rsa_size, in, in_len); break;
    default:
      OPENSSL_PUT_ERROR(RSA, RSA_R_UNKNOWN_PADDING_TYPE);
      // Zero marks failure, as with the padding calls, so the transform is skipped and buf is
      // still freed below.
      i = 0;
      break;
  }
  if (i && rsa_private_transform(rsa, out, buf, rsa_size)) {
    *out_len = rsa_size;
    ret = 1;
  }
  OPENSSL_free(buf);
  return ret;
}

// RSA_sign_pss_mgf1 also signs through here, so a replaced slot receives its finished blocks with
// RSA_PAD_NONE.
int RSA_sign_raw(RSA* rsa, size_t* out_len, uint8_t* out, size_t max_out, const uint8_t* in, size_t in_len,
                 int padding) {
  if (rsa->meth->sign_raw != nullptr) return call_slot(rsa->meth->sign_raw, rsa, out_len, out, max_out, in, padding);
  return rsa_default_sign_raw(rsa, out_len, out, max_out, in, in_len, padding);
}

int RSA_verify_raw(RSA* rsa, size_t* out_len, uint8_t* out, size_t max_out, const uint8_t* in, size_t in_len,
                   int padding) {
  if (rsa->meth->verify_raw != nullptr)
    return call_slot(rsa->meth->verify_raw, rsa, out_len, out, max_out, in, padding);
  // Has to precede the key check and RSA_size, which work on these components.
  if (rsa->n == nullptr || rsa->e == nullptr) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_VALUE_MISSING);
    return 0;
  }
  if (!is_public_component_of_rsa_key_good(rsa)) return 0;
  const unsigned rsa_size = RSA_size(rsa);
  if (max_out < rsa_size) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_OUTPUT_BUFFER_TOO_SMALL);
    return 0;
  }
  // The length must match exactly. For a 256-byte modulus a 255-byte signature is refused, even if
  // just a leading zero was dropped.
  if (in_len != rsa_size) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_DATA_LEN_NOT_EQUAL_TO_MOD_LEN);
    return 0;
  }
  // Without padding the recovered block is the result and goes straight to out. Otherwise it goes
  // to a scratch buffer, and the padding check copies the payload to out.
  uint8_t* buf = out;
  if (padding != RSA_PAD_NONE) {
    buf = static_cast<uint8_t*>(OPENSSL_malloc(rsa_size));
    if (buf == nullptr) return 0;
  }
  int ret = 0;
  if (public_op(rsa, buf, rsa_size, in, in_len, RSA_R_DATA_TOO_LARGE_FOR_MODULUS)) {
    switch (padding) {
      case RSA_PAD_PKCS1:
        // rsa_size can serve as the capacity of out because max_out was checked against it above.
        ret = RSA_padding_check_PKCS1_type_1(out, out_len, rsa_size, buf, rsa_size);
        if (!ret) OPENSSL_PUT_ERROR(RSA, RSA_R_PADDING_CHECK_FAILED);
        break;
      case RSA_PAD_NONE:
        *out_len = rsa_size;
        ret = 1;
        break;
      default: OPENSSL_PUT_ERROR(RSA, RSA_R_UNKNOWN_PADDING_TYPE); break;
    }
  }
  // buf may be the caller's own out, which must not be freed.
  if (buf != out) OPENSSL_free(buf);
  return ret;
}

// Takes one of three routes: the method's whole sign operation, its raw operation on the prefixed
// digest, or the built-in raw signing. No capacity is passed for out, so the caller must provide
// at least RSA_size(rsa) bytes.
int RSA_sign(int hash_nid, const uint8_t* digest, size_t digest_len, uint8_t* out, unsigned* out_len, RSA* rsa) {
  if (rsa->meth->sign != nullptr) {
    if (!rsa_check_digest_size(hash_nid, digest_len)) return 0;
    // The bound makes the cast to unsigned below lossless.
    YWK_ASSERT(digest_len <= EVP_MAX_MD_SIZE);
    return rsa->meth->sign(hash_nid, digest, static_cast<unsigned>(digest_len), out, out_len, rsa);
  }
  const unsigned rsa_size = RSA_size(rsa);
  int ret = 0;
  uint8_t* signed_msg = nullptr;
  size_t signed_msg_len = 0;
  int signed_msg_is_alloced = 0;
  size_t size_t_out_len;
  // Puts the digest in the form that gets padded. signed_msg_is_alloced tells whether the result
  // is a new buffer that must be freed at err.
  if (!RSA_add_pkcs1_prefix(&signed_msg, &signed_msg_len, &signed_msg_is_alloced, hash_nid, digest, digest_len)) {
    goto err;
  }
  if (rsa->meth->sign_raw != nullptr) {
    const int r = rsa->meth->sign_raw(static_cast<int>(rsa_size), signed_msg, out, rsa, RSA_PAD_PKCS1);
    if (r < 0) goto err;
    *out_len = static_cast<unsigned>(r);
    ret = 1;
    // Success leaves through err too, with ret already 1, so that signed_msg is released.
    goto err;
  }
  if (!rsa_default_sign_raw(rsa, &size_t_out_len, out, rsa_size, signed_msg, signed_msg_len, RSA_PAD_PKCS1)) {
    goto err;
  }
  if (size_t_out_len > UINT_MAX) {
    OPENSSL_PUT_ERROR(RSA, ERR_R_OVERFLOW);
    goto err;
  }
  *out_len = static_cast<unsigned>(size_t_out_len);
  ret = 1;
err:
  if (signed_msg_is_alloced) OPENSSL_free(signed_msg);
  return ret;
}

// Recovers the signed payload, builds the payload expected for this digest with the same prefix
// call that RSA_sign uses, and compares the two byte for byte. The recovered bytes are never
// parsed as a structure.
int RSA_verify(int hash_nid, const uint8_t* digest, size_t digest_len, const uint8_t* sig, size_t sig_len, RSA* rsa) {
  if (rsa->n == nullptr || rsa->e == nullptr) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_VALUE_MISSING);
    return 0;
  }
  // NID_md5_sha1 stands for an MD5 digest followed by a SHA-1 digest: 16 + 20 = 36 bytes.
  if (hash_nid == NID_md5_sha1 && digest_len != 36) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_INVALID_MESSAGE_LENGTH);
    return 0;
  }
  const size_t rsa_size = RSA_size(rsa);
  uint8_t* buf = static_cast<uint8_t*>(OPENSSL_malloc(rsa_size));
  if (buf == nullptr) return 0;
  int ret = 0;
  uint8_t* signed_msg = nullptr;
  size_t signed_msg_len = 0, len;
  int signed_msg_is_alloced = 0;
  // If the raw step fails, the prefix call is skipped and signed_msg_is_alloced is still 0, so the
  // cleanup frees just buf.
  if (!RSA_verify_raw(rsa, &len, buf, rsa_size, sig, sig_len, RSA_PAD_PKCS1) ||
      !RSA_add_pkcs1_prefix(&signed_msg, &signed_msg_len, &signed_msg_is_alloced, hash_nid, digest, digest_len)) {
    goto out;
  }
  // Equal lengths are needed before memcmp, which reads len bytes from both buffers. It also
  // rejects a payload with extra trailing bytes.
  if (len != signed_msg_len) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_BAD_SIGNATURE);
    goto out;
  }
  if (memcmp(buf, signed_msg, len) != 0) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_MISMATCHED_SIGNATURE);
    goto out;
  }
  ret = 1;
out:
  OPENSSL_free(buf);
  if (signed_msg_is_alloced) OPENSSL_free(signed_msg);
  return ret;
}

int RSA_sign_pss_mgf1(RSA* rsa, size_t* out_len, uint8_t* out, size_t max_out, const uint8_t* digest, size_t digest_len,
                      const EVP_MD* md, const EVP_MD* mgf1_md, int salt_len) {
  // The padding call below gets the digest without a length, so the length must be known to fit md
  // here.
  if (digest_len != EVP_MD_size(md)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_INVALID_MESSAGE_LENGTH);
    return 0;
  }
  const size_t padded_len = RSA_size(rsa);
  uint8_t* padded = static_cast<uint8_t*>(OPENSSL_malloc(padded_len));
  if (padded == nullptr) return 0;
  // The PSS block already fills the modulus size, hence RSA_PAD_NONE. If padding fails, && keeps
  // the private key operation from running.
  const int ret = RSA_padding_add_PKCS1_PSS_mgf1(rsa, padded, digest, md, mgf1_md, salt_len) &&
                  RSA_sign_raw(rsa, out_len, out, max_out, padded, padded_len, RSA_PAD_NONE);
  OPENSSL_free(padded);
  return ret;
}

// Undoes the public operation without removing padding, then checks the encoded block em against
// the digest.
int RSA_verify_pss_mgf1(RSA* rsa, const uint8_t* digest, size_t digest_len, const EVP_MD* md, const EVP_MD* mgf1_md,
                        int salt_len, const uint8_t* sig, size_t sig_len) {
  if (digest_len != EVP_MD_size(md)) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_INVALID_MESSAGE_LENGTH);
    return 0;
  }
  const size_t em_len = RSA_size(rsa);
  uint8_t* em = static_cast<uint8_t*>(OPENSSL_malloc(em_len));
  if (em == nullptr) return 0;
  int ret = 0;
  size_t len;
  if (RSA_verify_raw(rsa, &len, em, em_len, sig, sig_len, RSA_PAD_NONE)) {
    // A replaced verify_raw slot reports its own length; the PSS check takes em without a length
    // and needs a full block.
    if (len != em_len) {
      OPENSSL_PUT_ERROR(RSA, ERR_R_INTERNAL_ERROR);
    } else {
      ret = RSA_verify_PKCS1_PSS_mgf1(rsa, digest, md, mgf1_md, em, salt_len);
    }
  }
  OPENSSL_free(em);
  return ret;
}

// Pads the message into a scratch block, then raises it to the public exponent. The ciphertext has
// the modulus length for each of the padding modes.
int RSA_encrypt(RSA* rsa, size_t* out_len, uint8_t* out, size_t max_out, const uint8_t* in, size_t in_len,
                int padding) {
  if (rsa->meth->encrypt != nullptr) return call_slot(rsa->meth->encrypt, rsa, out_len, out, max_out, in, padding);
  if (rsa->n == nullptr || rsa->e == nullptr) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_VALUE_MISSING);
    return 0;
  }
  if (!is_public_component_of_rsa_key_good(rsa)) return 0;
  const unsigned rsa_size = RSA_size(rsa);
  if (max_out < rsa_size) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_OUTPUT_BUFFER_TOO_SMALL);
    return 0;
  }
  uint8_t* buf = static_cast<uint8_t*>(OPENSSL_malloc(rsa_size));
  if (buf == nullptr) return 0;
  int i;
  switch (padding) {
    case RSA_PAD_PKCS1: i = padding_add_PKCS1_type_2(buf, rsa_size, in, in_len); break;
    case RSA_PAD_OAEP:
      // No label is given and both digests are left null. RSA_decrypt passes the same values, and
      // the two calls must stay in step or decryption fails.
      i = RSA_padding_add_PKCS1_OAEP_mgf1(buf, rsa_size, in, in_len, nullptr, 0, nullptr, nullptr);
      break;
    case RSA_PAD_NONE: i = RSA_padding_add_none(buf, rsa_size, in, in_len); break;
    default:
      OPENSSL_PUT_ERROR(RSA, RSA_R_UNKNOWN_PADDING_TYPE);
      i = 0;
      break;
  }
  int ret = 0;
  // With RSA_PAD_NONE the block comes from the caller and can be as large as the modulus or
  // larger; public_op then fails.
  if (i && public_op(rsa, out, rsa_size, buf, rsa_size, RSA_R_DATA_TOO_LARGE_FOR_MODULUS)) {
    *out_len = rsa_size;
    ret = 1;
  }
  OPENSSL_free(buf);
  return ret;
}

int RSA_decrypt(RSA* rsa, size_t* out_len, uint8_t* out, size_t max_out, const uint8_t* in, size_t in_len,
                int padding) {
  if (rsa->meth->decrypt != nullptr) return call_slot(rsa->meth->decrypt, rsa, out_len, out, max_out, in, padding);
  const unsigned rsa_size = RSA_size(rsa);
  // Full modulus size is required even when the message inside the padding is much shorter, since
  // the checks below are given rsa_size as the capacity.
  if (max_out < rsa_size) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_OUTPUT_BUFFER_TOO_SMALL);
    return 0;
  }
  uint8_t* buf = out;
  // Scratch space keeps the padded block out of the caller's buffer; with RSA_PAD_NONE the whole
  // block is the result.
  if (padding != RSA_PAD_NONE) {
    buf = static_cast<uint8_t*>(OPENSSL_malloc(rsa_size));
    if (buf == nullptr) return 0;
  }
  int ret = 0;
  if (in_len != rsa_size) {
    OPENSSL_PUT_ERROR(RSA, RSA_R_DATA_LEN_NOT_EQUAL_TO_MOD_LEN);
    goto err;
  }
  if (!rsa_private_transform(rsa, buf, in, rsa_size)) goto err;
  switch (padding) {
    case RSA_PAD_PKCS1: ret = padding_check_PKCS1_type_2(out, out_len, rsa_size, buf, rsa_size); break;
    case RSA_PAD_OAEP:
      ret = RSA_padding_check_PKCS1_OAEP_mgf1(out, out_len, rsa_size, buf, rsa_size, nullptr, 0, nullptr, nullptr);
      break;
    case RSA_PAD_NONE:
      *out_len = rsa_size;
      ret = 1;
      break;
    // Jumps past the padding error below, as no padding was checked.
    default: OPENSSL_PUT_ERROR(RSA, RSA_R_UNKNOWN_PADDING_TYPE); goto err;
  }
  // Adds the same error for PKCS#1 and OAEP failures, on top of what the check itself reported.
  if (!ret) OPENSSL_PUT_ERROR(RSA, RSA_R_PADDING_CHECK_FAILED);
err:
  if (buf != out) OPENSSL_free(buf);
  return ret;
}
