// The built-in groups and the public group and point functions.
#include "crypto/ec/internal.h"
#include "crypto/err/err.h"
#include "crypto/mem/mem.h"
#include "crypto/thread/thread.h"

#include <string.h>

namespace {

#include "crypto/ec/curves.inc"

// Builds the five built-in prime-field groups from constant tables and implements the group and
// point functions over them. Each getter runs init_group once under its own once-flag and returns
// the same static object, which duplication and freeing then pass through untouched, while other
// groups are deep-copied and released. A point holds its own group pointer, and functions given a
// group and a point compare the two before using the coordinates. The arithmetic itself is left to
// the group's method and to the ec_felem and ec_GFp_simple helpers.
struct CurveData {
  int nid;
  const char* comment;
  uint8_t oid[9];
  // Number of bytes of oid in use; the rest of the array is zero.
  uint8_t oid_len;
  // Length in BN_ULONG words of the number arrays below, apart from the two n0 values, of which
  // one word is read. P-521 needs 9 words, as 8 words of 64 bits hold only 512.
  size_t width;
  const BN_ULONG *field, *field_rr, *field_n0, *order, *order_rr, *order_n0, *gx, *gy, *b, *one;
  const EC_METHOD* (*method)(void);
  // When 0, init_group leaves the coefficient a at zero, as secp256k1 requires.
  int a_equals_minus_three;
};

// Expands to ten initializers in the exact order of the pointer members of CurveData, so the two
// must change together. The second argument goes into the generator and b names only: (P256, Mont)
// gives kP256MontGX, while (P224, ) gives kP224GX.
#define YWK_CURVE(prefix, g)                                                                                          \
  k##prefix##Field, k##prefix##FieldRR, k##prefix##FieldN0, k##prefix##Order, k##prefix##OrderRR, k##prefix##OrderN0, \
      k##prefix##g##GX, k##prefix##g##GY, k##prefix##g##B, k##prefix##FieldOne

const CurveData kP224 = {713, "NIST P-224",      {0x2b, 0x81, 0x04, 0x00, 0x21}, 5,
                         4,   YWK_CURVE(P224, ), EC_GFp_nistp224_method,         1};
const CurveData kP256 = {415,
                         "NIST P-256",
                         {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07},
                         8,
                         4,
                         YWK_CURVE(P256, Mont),
                         EC_GFp_nistz256_method,
                         1};
const CurveData kP384 = {715, "NIST P-384",          {0x2b, 0x81, 0x04, 0x00, 0x22}, 5,
                         6,   YWK_CURVE(P384, Mont), EC_GFp_nistp384_method,         1};
const CurveData kP521 = {716, "NIST P-521",      {0x2b, 0x81, 0x04, 0x00, 0x23}, 5,
                         9,   YWK_CURVE(P521, ), EC_GFp_nistp521_method,         1};
const CurveData kSecp256k1 = {
    714, "secp256k1", {0x2b, 0x81, 0x04, 0x00, 0x0a}, 5, 4, YWK_CURVE(secp256k1, Mont), EC_GFp_mont_method, 0};

#undef YWK_CURVE

// Relies on group being zeroed static storage: only the used words are copied, so the higher words
// of each element, and a when it is not -3, keep their zeros.
void init_group(EC_GROUP* group, const CurveData& c) {
  group->comment = c.comment;
  group->curve_name = c.nid;
  memcpy(group->oid, c.oid, c.oid_len);
  group->oid_len = c.oid_len;

  // The moduli refer to the constant tables instead of allocated memory, which suits groups that
  // are never cleaned up.
  bn_set_static_words(&group->field.N, c.field, c.width);
  bn_set_static_words(&group->field.RR, c.field_rr, c.width);
  group->field.n0[0] = c.field_n0[0];
  bn_set_static_words(&group->order.N, c.order, c.width);
  bn_set_static_words(&group->order.RR, c.order_rr, c.width);
  group->order.n0[0] = c.order_n0[0];

  // Set before the field element helpers below are called, since they work through the group.
  group->method = c.method();

  group->generator.group = group;
  memcpy(group->generator.coords.X.words, c.gx, c.width * sizeof(BN_ULONG));
  memcpy(group->generator.coords.Y.words, c.gy, c.width * sizeof(BN_ULONG));
  // Z = 1 makes the Jacobian generator equal to its affine point (X, Y).
  memcpy(group->generator.coords.Z.words, c.one, c.width * sizeof(BN_ULONG));
  memcpy(group->b.words, c.b, c.width * sizeof(BN_ULONG));

  group->a_equals_minus_three = c.a_equals_minus_three;
  if (c.a_equals_minus_three) {
    // a = -3 in the method's representation: 0 - one - one - one.
    const EC_FIELD_ELEMENT* one = ec_felem_one(group);
    // Starts at -1; the two subtractions that follow bring it to -2 and then -3.
    ec_felem_neg(group, &group->a, one);
    ec_felem_sub(group, &group->a, &group->a, one);
    ec_felem_sub(group, &group->a, &group->a, one);
  }
  group->has_order = 1;
  // Holds for all five curves, whose order is smaller than the field prime.
  group->field_exceeds_order = 1;
  // Same value as POINT_CONVERSION_UNCOMPRESSED.
  group->encoding_form = 4;
  group->is_mutable = 0;
}

// Static storage starts zeroed, which init_group depends on. One flag per curve means that using
// one group does not build the others.
EC_GROUP g_p224, g_p256, g_p384, g_p521, g_secp256k1;
CRYPTO_once_t g_p224_once = CRYPTO_ONCE_INIT, g_p256_once = CRYPTO_ONCE_INIT, g_p384_once = CRYPTO_ONCE_INIT,
              g_p521_once = CRYPTO_ONCE_INIT, g_secp256k1_once = CRYPTO_ONCE_INIT;

// Decides ownership for EC_GROUP_free and EC_GROUP_dup: a named group that is not mutable is
// shared and never freed, and anything else is treated as a heap object.
bool is_static(const EC_GROUP* group) {
  return group->curve_name != 0 && !group->is_mutable;
}

// Point functions refuse a point of another group before doing anything.
bool same_group(const EC_GROUP* group, const EC_POINT* point) {
  if (EC_GROUP_cmp(group, point->group, nullptr) != 0) {
    OPENSSL_PUT_ERROR(EC, EC_R_INCOMPATIBLE_OBJECTS);
    return false;
  }
  return true;
}

// The curve-equation and equality tests need the method's field products.
bool has_field_arithmetic(const EC_GROUP* group) {
  if (group->method->felem_mul == nullptr || group->method->felem_sqr == nullptr) {
    OPENSSL_PUT_ERROR(EC, ERR_R_NOT_AVAILABLE);
    return false;
  }
  return true;
}

}  // namespace

const EC_GROUP* EC_group_p224(void) {
  // Concurrent first callers wait until the group is complete, so the returned pointer never shows
  // a half-built group.
  CRYPTO_once(&g_p224_once, [] { init_group(&g_p224, kP224); });
  return &g_p224;
}
const EC_GROUP* EC_group_p256(void) {
  CRYPTO_once(&g_p256_once, [] { init_group(&g_p256, kP256); });
  return &g_p256;
}
const EC_GROUP* EC_group_p384(void) {
  CRYPTO_once(&g_p384_once, [] { init_group(&g_p384, kP384); });
  return &g_p384;
}
const EC_GROUP* EC_group_p521(void) {
  CRYPTO_once(&g_p521_once, [] { init_group(&g_p521, kP521); });
  return &g_p521;
}
const EC_GROUP* EC_group_secp256k1(void) {
  CRYPTO_once(&g_secp256k1_once, [] { init_group(&g_secp256k1, kSecp256k1); });
  return &g_secp256k1;
}

EC_GROUP* EC_GROUP_new_by_curve_name(int nid) {
  const EC_GROUP* group;
  switch (nid) {
    case NID_X9_62_prime256v1: group = EC_group_p256(); break;
    case NID_secp224r1: group = EC_group_p224(); break;
    case NID_secp256k1: group = EC_group_secp256k1(); break;
    case NID_secp384r1: group = EC_group_p384(); break;
    case NID_secp521r1: group = EC_group_p521(); break;
    default: OPENSSL_PUT_ERROR(EC, EC_R_UNKNOWN_GROUP); return nullptr;
  }
  // The static groups are never written or freed through this pointer.
  return const_cast<EC_GROUP*>(group);
}

// name must not be null, since it goes straight to strcmp. secp256k1 is not in the table and gives
// 0.
int EC_curve_nist2nid(const char* name) {
  static const struct {
    const char* name;
    int nid;
  } kNames[] = {
      {"P-224", NID_secp224r1}, {"P-256", NID_X9_62_prime256v1}, {"P-384", NID_secp384r1}, {"P-521", NID_secp521r1}};
  for (const auto& entry : kNames)
    if (strcmp(name, entry.name) == 0) return entry.nid;
  return 0;
}

void EC_GROUP_free(EC_GROUP* group) {
  if (group == nullptr || is_static(group)) return;
  bn_mont_ctx_cleanup(&group->order);
  bn_mont_ctx_cleanup(&group->field);
  OPENSSL_free(group);
}

// A static group is returned as is, so the result may be the argument itself; a caller can still
// pass it to EC_GROUP_free in either case.
EC_GROUP* EC_GROUP_dup(const EC_GROUP* group) {
  if (group == nullptr) return nullptr;
  if (is_static(group)) return const_cast<EC_GROUP*>(group);
  EC_GROUP* copy = static_cast<EC_GROUP*>(OPENSSL_malloc(sizeof(EC_GROUP)));
  if (copy == nullptr) return nullptr;
  memcpy(copy, group, sizeof(EC_GROUP));
  // The byte copy left this pointing at the source group, which may be freed before the copy.
  copy->generator.group = copy;
  // Both contexts are reset before either is copied. The byte copy duplicated the source's word
  // pointers, and without the reset a failure would make EC_GROUP_free release memory that the
  // source still owns.
  bn_mont_ctx_init(&copy->field);
  bn_mont_ctx_init(&copy->order);
  if (BN_MONT_CTX_copy(&copy->field, &group->field) == nullptr ||
      BN_MONT_CTX_copy(&copy->order, &group->order) == nullptr) {
    EC_GROUP_free(copy);
    return nullptr;
  }
  return copy;
}

// Two groups with the same nonzero curve name count as equal without looking at their numbers.
// Unnamed groups are compared by method, field, coefficients and, when set, order and generator.
int EC_GROUP_cmp(const EC_GROUP* a, const EC_GROUP* b, BN_CTX*) {
  if (a == b) return 0;
  if (a->curve_name != b->curve_name) return 1;
  if (a->curve_name != 0) return 0;
  if (a->method != b->method || a->has_order != b->has_order || BN_cmp(&a->field.N, &b->field.N) != 0 ||
      !ec_felem_equal(a, &a->a, &b->a) || !ec_felem_equal(a, &a->b, &b->b))
    return 1;
  // The has_order flags are known to match by now, so this means neither group has an order or
  // generator to compare.
  if (!a->has_order || !b->has_order) return 0;
  if (BN_cmp(&a->order.N, &b->order.N) != 0) return 1;
  return ec_GFp_simple_points_equal(a, &a->generator.coords, &b->generator.coords) ? 0 : 1;
}

const EC_POINT* EC_GROUP_get0_generator(const EC_GROUP* group) {
  return group->has_order ? &group->generator : nullptr;
}

const BIGNUM* EC_GROUP_get0_order(const EC_GROUP* group) {
  // Callers must make sure the group has an order; EC_GROUP_get0_generator returns null in that
  // situation instead.
  YWK_ASSERT(group->has_order);
  return &group->order.N;
}

int EC_GROUP_order_bits(const EC_GROUP* group) {
  return static_cast<int>(BN_num_bits(&group->order.N));
}

unsigned EC_GROUP_get_degree(const EC_GROUP* group) {
  return BN_num_bits(&group->field.N);
}

int EC_GROUP_get_curve_name(const EC_GROUP* group) {
  return group->curve_name;
}

int EC_GROUP_get_curve_GFp(const EC_GROUP* group, BIGNUM* out_p, BIGNUM* out_a, BIGNUM* out_b, BN_CTX*) {
  return ec_GFp_simple_group_get_curve(group, out_p, out_a, out_b);
}

EC_POINT* EC_POINT_new(const EC_GROUP* group) {
  if (group == nullptr) {
    OPENSSL_PUT_ERROR(EC, ERR_R_NULL_ARGUMENT);
    return nullptr;
  }
  EC_POINT* point = static_cast<EC_POINT*>(OPENSSL_malloc(sizeof(EC_POINT)));
  if (point == nullptr) return nullptr;
  // The point owns this reference and EC_POINT_free releases it. For a static group it is the
  // shared pointer, for any other group a separate copy.
  point->group = EC_GROUP_dup(group);
  if (point->group == nullptr) {
    OPENSSL_free(point);
    return nullptr;
  }
  ec_GFp_simple_point_init(&point->coords);
  return point;
}

void EC_POINT_free(EC_POINT* point) {
  if (point == nullptr) return;
  EC_GROUP_free(point->group);
  OPENSSL_free(point);
}

int EC_POINT_copy(EC_POINT* dest, const EC_POINT* src) {
  if (EC_GROUP_cmp(dest->group, src->group, nullptr) != 0) {
    OPENSSL_PUT_ERROR(EC, EC_R_INCOMPATIBLE_OBJECTS);
    return 0;
  }
  // Only the coordinates move; dest keeps its own group.
  if (dest != src) ec_GFp_simple_point_copy(&dest->coords, &src->coords);
  return 1;
}

EC_POINT* EC_POINT_dup(const EC_POINT* src, const EC_GROUP* group) {
  if (src == nullptr) return nullptr;
  EC_POINT* point = EC_POINT_new(group);
  // A group that differs from the source's makes EC_POINT_copy fail, and the new point is freed.
  if (point == nullptr || !EC_POINT_copy(point, src)) {
    EC_POINT_free(point);
    return nullptr;
  }
  return point;
}

int EC_POINT_is_at_infinity(const EC_GROUP* group, const EC_POINT* point) {
  // A foreign point also gives 0, the same as a point that is not at infinity; only the error
  // queue tells them apart.
  if (!same_group(group, point)) return 0;
  return ec_GFp_simple_is_at_infinity(group, &point->coords);
}

int EC_POINT_is_on_curve(const EC_GROUP* group, const EC_POINT* point, BN_CTX*) {
  if (!same_group(group, point) || !has_field_arithmetic(group)) return 0;
  return ec_GFp_simple_is_on_curve(group, &point->coords);
}

int EC_POINT_cmp(const EC_GROUP* group, const EC_POINT* a, const EC_POINT* b, BN_CTX*) {
  if (!same_group(group, a) || !same_group(group, b)) return -1;
  // A method without field products gives -1 as well, so -1 means the points could not be
  // compared.
  if (!has_field_arithmetic(group)) return -1;
  return ec_GFp_simple_points_equal(group, &a->coords, &b->coords) ? 0 : 1;
}

int EC_POINT_get_affine_coordinates_GFp(const EC_GROUP* group, const EC_POINT* point, BIGNUM* x, BIGNUM* y, BN_CTX*) {
  if (group->method->point_get_affine_coordinates == nullptr) {
    OPENSSL_PUT_ERROR(EC, ERR_R_NOT_AVAILABLE);
    return 0;
  }
  if (!same_group(group, point)) return 0;
  EC_FIELD_ELEMENT x_felem, y_felem;
  // Either output may be null; the method is then told to skip that coordinate.
  if (!group->method->point_get_affine_coordinates(group, &point->coords, x == nullptr ? nullptr : &x_felem,
                                                   y == nullptr ? nullptr : &y_felem))
    return 0;
  if (x != nullptr && !ec_felem_to_bignum(group, x, &x_felem)) return 0;
  if (y != nullptr && !ec_felem_to_bignum(group, y, &y_felem)) return 0;
  return 1;
}

int EC_POINT_set_affine_coordinates_GFp(const EC_GROUP* group, EC_POINT* point, const BIGNUM* x, const BIGNUM* y,
                                        BN_CTX*) {
  if (!same_group(group, point)) return 0;
  if (x == nullptr || y == nullptr) {
    OPENSSL_PUT_ERROR(EC, ERR_R_NULL_ARGUMENT);
    return 0;
  }
  EC_FIELD_ELEMENT x_felem, y_felem;
  EC_AFFINE_POINT affine;
  // The checks run on local values, so the caller's point is written only once the outcome is
  // known: with the converted coordinates on success, or the safe point on failure.
  if (!has_field_arithmetic(group) || !ec_bignum_to_felem(group, &x_felem, x) ||
      !ec_bignum_to_felem(group, &y_felem, y) || !ec_point_set_affine_coordinates(group, &affine, &x_felem, &y_felem)) {
    ec_set_to_safe_point(group, &point->coords);
    return 0;
  }
  // Goes through the affine type, which ec_point_set_affine_coordinates has filled successfully by
  // this point.
  ec_affine_to_jacobian(group, &point->coords, &affine);
  return 1;
}
