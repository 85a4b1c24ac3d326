// Point encodings of SEC 1 and X9.62: infinity, compressed, uncompressed and
// hybrid octet strings.
#include "crypto/ec/internal.h"
#include "crypto/err/err.h"
#include "crypto/mem/mem.h"

#include <string.h>

namespace {

size_t field_len(const EC_GROUP* group) {
  return BN_num_bytes(&group->field.N);
}

// x at in[1..L], y at in[L+1..2L], then the curve check; len is checked by
// the caller.
int decode_x_and_y(const EC_GROUP* group, EC_AFFINE_POINT* out, const uint8_t* in) {
  const size_t len = field_len(group);
  EC_FIELD_ELEMENT x, y;
  return ec_felem_from_bytes(group, &x, in + 1, len) && ec_felem_from_bytes(group, &y, in + 1 + len, len) &&
         ec_point_set_affine_coordinates(group, out, &x, &y);
}

}  // namespace

// An unknown form queues an error and returns 0, which is no valid length, so callers can test for
// it. With a 32-byte field the lengths are 33 and 65.
size_t ec_point_byte_len(const EC_GROUP* group, point_conversion_form_t form) {
  const size_t len = field_len(group);
  switch (form) {
    case POINT_CONVERSION_COMPRESSED: return 1 + len;
    case POINT_CONVERSION_UNCOMPRESSED:
    case POINT_CONVERSION_HYBRID: return 1 + 2 * len;
  }
  OPENSSL_PUT_ERROR(EC, EC_R_INVALID_FORM);
  return 0;
}

// Takes an affine point, so infinity has to be handled before this call. The size is checked
// before the first write.
size_t ec_point_to_bytes(const EC_GROUP* group, const EC_AFFINE_POINT* point, point_conversion_form_t form,
                         uint8_t* out, size_t max_out) {
  const size_t out_len = ec_point_byte_len(group, form);
  if (out_len == 0) return 0;
  if (max_out < out_len) {
    OPENSSL_PUT_ERROR(EC, EC_R_BUFFER_TOO_SMALL);
    return 0;
  }
  const size_t len = field_len(group);
  size_t written;
  ec_felem_to_bytes(group, out + 1, &written, &point->X);
  YWK_ASSERT(written == len);
  if (form == POINT_CONVERSION_UNCOMPRESSED) {
    ec_felem_to_bytes(group, out + 1 + len, &written, &point->Y);
    YWK_ASSERT(written == len);
    out[0] = static_cast<uint8_t>(form);
    return out_len;
  }
  // Compressed output has no room for Y, so Y goes to a local buffer first and is copied out for
  // the hybrid form.
  uint8_t y[EC_MAX_BYTES];
  ec_felem_to_bytes(group, y, &written, &point->Y);
  // The last byte of the big-endian Y holds its parity. Adding that bit to the form gives 2 or 3
  // for compressed and 6 or 7 for hybrid, the values the decoder tests for.
  out[0] = static_cast<uint8_t>(form + (y[written - 1] & 1));
  if (form == POINT_CONVERSION_HYBRID) memcpy(out + 1 + len, y, len);
  return out_len;
}

// A null out asks for the length alone. Infinity is the exception to the form's length: it takes a
// single zero byte whatever the form.
size_t EC_POINT_point2oct(const EC_GROUP* group, const EC_POINT* point, point_conversion_form_t form, uint8_t* out,
                          size_t max_out, BN_CTX*) {
  if (EC_GROUP_cmp(group, point->group, nullptr) != 0) {
    OPENSSL_PUT_ERROR(EC, EC_R_INCOMPATIBLE_OBJECTS);
    return 0;
  }
  if (ec_GFp_simple_is_at_infinity(group, &point->coords)) {
    if (out != nullptr) {
      if (max_out < 1) {
        OPENSSL_PUT_ERROR(EC, EC_R_BUFFER_TOO_SMALL);
        return 0;
      }
      out[0] = 0;
    }
    return 1;
  }
  if (out == nullptr) return ec_point_byte_len(group, form);
  EC_AFFINE_POINT affine;
  if (!ec_jacobian_to_affine(group, &affine, &point->coords)) return 0;
  return ec_point_to_bytes(group, &affine, form, out, max_out);
}

int ec_point_from_uncompressed(const EC_GROUP* group, EC_AFFINE_POINT* out, const uint8_t* in, size_t len) {
  // The length is tested first, so in[0] is not read from an empty input.
  if (len != 1 + 2 * field_len(group) || in[0] != POINT_CONVERSION_UNCOMPRESSED) {
    OPENSSL_PUT_ERROR(EC, EC_R_INVALID_ENCODING);
    return 0;
  }
  return decode_x_and_y(group, out, in);
}

int ec_GFp_simple_oct2point(const EC_GROUP* group, EC_POINT* point, const uint8_t* in, size_t len, BN_CTX* ctx) {
  if (len == 0) {
    OPENSSL_PUT_ERROR(EC, EC_R_BUFFER_TOO_SMALL);
    return 0;
  }
  const uint8_t first = in[0];
  const size_t field = field_len(group);
  if (first == 0) {
    if (len != 1) {
      OPENSSL_PUT_ERROR(EC, EC_R_INVALID_ENCODING);
      return 0;
    }
    ec_GFp_simple_point_set_to_infinity(group, &point->coords);
    return 1;
  }
  // 5 is no valid form, but it shares this branch: ec_point_from_uncompressed refuses it, and the
  // point is then reset like after any other failure here.
  if (first == 4 || first == 5 || first == 6 || first == 7) {
    EC_AFFINE_POINT affine;
    int ok;
    if (first == 6 || first == 7) {
      // The hybrid form carries Y and its parity together, so the low bit of the last octet has to
      // agree with the low bit of the form byte.
      ok = len == 1 + 2 * field && (in[len - 1] & 1) == (first & 1);
      if (!ok)
        OPENSSL_PUT_ERROR(EC, EC_R_INVALID_ENCODING);
      else
        ok = decode_x_and_y(group, &affine, in);
    } else {
      ok = ec_point_from_uncompressed(group, &affine, in, len);
    }
    // A rejected encoding leaves the generator, never a half-decoded point.
    if (!ok) {
      ec_set_to_safe_point(group, &point->coords);
      return 0;
    }
    ec_affine_to_jacobian(group, &point->coords, &affine);
    return 1;
  }
  if (first != 2 && first != 3) {
    OPENSSL_PUT_ERROR(EC, EC_R_INVALID_ENCODING);
    return 0;
  }
  if (len != 1 + field) {
    OPENSSL_PUT_ERROR(EC, EC_R_INVALID_ENCODING);
    return 0;
  }
  // A context made here is freed here, while a caller's context is just bracketed by start and
  // end. In that case scratch stays null, and freeing null does nothing.
  BN_CTX* scratch = nullptr;
  if (ctx == nullptr) {
    ctx = scratch = BN_CTX_new();
    if (ctx == nullptr) return 0;
  }
  int ret = 0;
  BN_CTX_start(ctx);
  BIGNUM* x = BN_CTX_get(ctx);
  if (x != nullptr && BN_bin2bn(in + 1, field, x) != nullptr) {
    // Without this test, x and x + p could both decode to the same point whenever x + p still fits
    // in the field's bytes.
    if (BN_ucmp(x, &group->field.N) >= 0)
      OPENSSL_PUT_ERROR(EC, EC_R_INVALID_ENCODING);
    else
      ret = EC_POINT_set_compressed_coordinates_GFp(group, point, x, first & 1, ctx);
  }
  BN_CTX_end(ctx);
  BN_CTX_free(scratch);
  return ret;
}

int EC_POINT_oct2point(const EC_GROUP* group, EC_POINT* point, const uint8_t* in, size_t len, BN_CTX* ctx) {
  if (EC_GROUP_cmp(group, point->group, nullptr) != 0) {
    OPENSSL_PUT_ERROR(EC, EC_R_INCOMPATIBLE_OBJECTS);
    return 0;
  }
  return ec_GFp_simple_oct2point(group, point, in, len, ctx);
}

// Solves y^2 = x^3 + a·x + b and keeps the root whose parity matches y_bit. An x outside [0, p) is
// refused up front, so the modular steps start from a reduced value.
int EC_POINT_set_compressed_coordinates_GFp(const EC_GROUP* group, EC_POINT* point, const BIGNUM* x, int y_bit,
                                            BN_CTX* ctx) {
  if (EC_GROUP_cmp(group, point->group, nullptr) != 0) {
    OPENSSL_PUT_ERROR(EC, EC_R_INCOMPATIBLE_OBJECTS);
    return 0;
  }
  const BIGNUM* field = &group->field.N;
  if (BN_is_negative(x) || BN_cmp(x, field) >= 0) {
    OPENSSL_PUT_ERROR(EC, EC_R_INVALID_COMPRESSED_POINT);
    return 0;
  }
  // Normalised to 0 or 1 because it is compared directly with BN_is_odd below.
  y_bit = y_bit != 0;

  BN_CTX* scratch = nullptr;
  if (ctx == nullptr) {
    ctx = scratch = BN_CTX_new();
    if (ctx == nullptr) return 0;
  }
  int ret = 0;
  BN_CTX_start(ctx);
  BIGNUM* a = BN_CTX_get(ctx);
  BIGNUM* b = BN_CTX_get(ctx);
  BIGNUM* rhs = BN_CTX_get(ctx);
  BIGNUM* t = BN_CTX_get(ctx);
  BIGNUM* y = BN_CTX_get(ctx);
  // Testing the last BN_CTX_get is enough: once one call fails, the later ones fail too.
  if (y == nullptr || !EC_GROUP_get_curve_GFp(group, nullptr, a, b, ctx)) goto end;

  // rhs = x^3 + a·x + b
  if (!BN_mod_sqr(rhs, x, field, ctx) || !BN_mod_mul(rhs, rhs, x, field, ctx)) goto end;
  // For a = -3 the term is 3·x, made by a doubling and an addition and then subtracted, which
  // avoids a multiplication.
  if (group->a_equals_minus_three) {
    if (!bn_mod_lshift1_consttime(t, x, field, ctx) || !bn_mod_add_consttime(t, t, x, field, ctx) ||
        !bn_mod_sub_consttime(rhs, rhs, t, field, ctx))
      goto end;
  } else {
    if (!BN_mod_mul(t, a, x, field, ctx) || !bn_mod_add_consttime(rhs, rhs, t, field, ctx)) goto end;
  }
  if (!bn_mod_add_consttime(rhs, rhs, b, field, ctx)) goto end;

  {
    // Errors queued before this call stay; only the square root's own
    // failure is replaced by this library's reason.
    ERR_set_mark();
    if (BN_mod_sqrt(y, rhs, field, ctx) == nullptr) {
      // A missing root means that no curve point has this x, which is an input error. Other
      // failures are reported as bignum library errors.
      const uint32_t err = ERR_peek_last_error();
      if (ERR_GET_LIB(err) == ERR_LIB_BN && ERR_GET_REASON(err) == BN_R_NOT_A_SQUARE) {
        ERR_pop_to_mark();
        OPENSSL_PUT_ERROR(EC, EC_R_INVALID_COMPRESSED_POINT);
      } else {
        OPENSSL_PUT_ERROR(EC, ERR_R_BN_LIB);
      }
      goto end;
    }
    ERR_pop_to_mark();  // drops only the mark itself
  }
  // The two roots are y and p - y, and p is odd, so their parities differ: with p = 23 they could
  // be 5 and 18. y = 0 is its own negative and even, so a request for an odd root cannot be met.
  if (y_bit != BN_is_odd(y)) {
    if (BN_is_zero(y)) {
      OPENSSL_PUT_ERROR(EC, EC_R_INVALID_COMPRESSION_BIT);
      goto end;
    }
    if (!BN_usub(y, field, y)) goto end;
  }
  if (y_bit != BN_is_odd(y)) {
    OPENSSL_PUT_ERROR(EC, ERR_R_INTERNAL_ERROR);
    goto end;
  }
  ret = EC_POINT_set_affine_coordinates_GFp(group, point, x, y, ctx);

end:
  BN_CTX_end(ctx);
  BN_CTX_free(scratch);
  return ret;
}
