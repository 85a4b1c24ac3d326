/* The elliptic-curve code's internal types: fixed-width field elements,
 * scalars and points, the method table every curve implementation fills, and
 * the group and point records. Nothing here allocates; widths are public,
 * word contents may be secret. */
#ifndef QUILLON_CRYPTO_EC_INTERNAL_H
#define QUILLON_CRYPTO_EC_INTERNAL_H

#include "crypto/bn/internal.h"
#include "crypto/ec/ec.h"

/* Ties a curve together from a group record, which holds the constants, and a method table, which
   holds the arithmetic. Field elements, scalars and bare points carry neither their width nor
   their form, so nearly every routine takes the group and reads both from it. Names such as
   ec_felem_to_bytes dispatch through group->method, while the ec_GFp_simple_ and ec_GFp_mont_
   routines are implementations that a table can point at. Mixing elements of two groups, or plain
   and Montgomery values, is not detected by the types. */
YWK_BEGIN_DECLS

#define EC_MAX_BYTES 66
#define EC_MAX_FIELD_WORDS 9

/* Only the group's field (or order) width of words is meaningful. */
typedef struct {
  /* Least significant word first. With 64-bit words, nine hold 576 bits, enough for the 528 bits
     of EC_MAX_BYTES. */
  BN_ULONG words[EC_MAX_FIELD_WORDS];
} EC_FIELD_ELEMENT;

/* Laid out like a field element but a separate type, so the compiler rejects passing a value mod n
   where one mod p is wanted. Crossing over takes an explicit word copy, as in
   ec_GFp_mont_cmp_x_coordinate. */
typedef struct {
  BN_ULONG words[EC_MAX_FIELD_WORDS];
} EC_SCALAR_VALUE;

/* (X/Z^2, Y/Z^3); Z = 0 is the point at infinity. */
typedef struct {
  /* One point has many triples: (2, 3, 1) and (8, 24, 2) both mean (2, 3), as 8/4 = 2 and 24/8 =
     3. Comparing coordinates directly is therefore wrong. */
  EC_FIELD_ELEMENT X, Y, Z;
} EC_JACOBIAN_POINT;

/* Without a Z there is no way to express infinity, so conversions into this type can fail. */
typedef struct {
  EC_FIELD_ELEMENT X, Y;
} EC_AFFINE_POINT;

/* Comb table of a point P with 5 teeth, stride s = (degree + 4) / 5: entry
 * k - 1 is the sum of 2^(j·s)·P over the bits j set in k. */
#define EC_MONT_PRECOMP_COMB_SIZE 5
/* The empty combination k = 0 has no entry; it would be infinity, which an affine point cannot
   hold. */
typedef struct ywk_ec_comb_table {
  /* 31 entries. For a 256-bit degree s = 260 / 5 = 52, so comb[4], where k = 5 has bits 0 and 2
     set, is P + 2^104·P. */
  EC_AFFINE_POINT comb[(1 << EC_MONT_PRECOMP_COMB_SIZE) - 1];
} EC_COMB_TABLE;

/* One curve implementation. Field elements are in the method's own
 * representation (Montgomery form, or plain for some backends). */
struct ywk_ec_method {
  /* Returns 0 at infinity. In the Montgomery version x or y may be null when only one is wanted. */
  int (*point_get_affine_coordinates)(const EC_GROUP*, const EC_JACOBIAN_POINT*, EC_FIELD_ELEMENT* x,
                                      EC_FIELD_ELEMENT* y);
  /* All or nothing: one point at infinity fails the whole batch. The Montgomery version accepts
     num = 0 and returns 1. */
  int (*jacobian_to_affine_batch)(const EC_GROUP*, EC_AFFINE_POINT* out, const EC_JACOBIAN_POINT* in, size_t num);
  /* A complete addition in the Montgomery version: infinity, equal and opposite inputs all give
     the right sum, and r may be a or b. */
  void (*add)(const EC_GROUP*, EC_JACOBIAN_POINT* r, const EC_JACOBIAN_POINT* a, const EC_JACOBIAN_POINT* b);
  void (*dbl)(const EC_GROUP*, EC_JACOBIAN_POINT* r, const EC_JACOBIAN_POINT* a);
  /* The void multiplication slots cannot report a failure; the int-returning dispatchers declared
     below do that. */
  void (*mul)(const EC_GROUP*, EC_JACOBIAN_POINT* r, const EC_JACOBIAN_POINT* p, const EC_SCALAR_VALUE* scalar);
  void (*mul_base)(const EC_GROUP*, EC_JACOBIAN_POINT* r, const EC_SCALAR_VALUE* scalar);
  void (*mul_batch)(const EC_GROUP*, EC_JACOBIAN_POINT* r, const EC_JACOBIAN_POINT* p0, const EC_SCALAR_VALUE* s0,
                    const EC_JACOBIAN_POINT* p1, const EC_SCALAR_VALUE* s1, const EC_JACOBIAN_POINT* p2,
                    const EC_SCALAR_VALUE* s2);
  /* Null in the Montgomery table, which fills mul_public_batch instead, so a caller has to test
     this slot before using it. */
  void (*mul_public)(const EC_GROUP*, EC_JACOBIAN_POINT* r, const EC_SCALAR_VALUE* g_scalar, const EC_JACOBIAN_POINT* p,
                     const EC_SCALAR_VALUE* p_scalar);
  int (*mul_public_batch)(const EC_GROUP*, EC_JACOBIAN_POINT* r, const EC_SCALAR_VALUE* g_scalar,
                          const EC_JACOBIAN_POINT* points, const EC_SCALAR_VALUE* scalars, size_t num);
  /* Fills the table that mul_precomp takes; its entries must belong to the same group. */
  int (*init_precomp)(const EC_GROUP*, EC_COMB_TABLE* out, const EC_JACOBIAN_POINT* p);
  void (*mul_precomp)(const EC_GROUP*, EC_JACOBIAN_POINT* r, const EC_COMB_TABLE* t0, const EC_SCALAR_VALUE* s0,
                      const EC_COMB_TABLE* t1, const EC_SCALAR_VALUE* s1, const EC_COMB_TABLE* t2,
                      const EC_SCALAR_VALUE* s2);
  /* The P-224 table leaves this and the other arithmetic slots null and fills only the
     conversions, the scalar inversions and the x comparison. */
  void (*felem_mul)(const EC_GROUP*, EC_FIELD_ELEMENT* r, const EC_FIELD_ELEMENT* a, const EC_FIELD_ELEMENT* b);
  void (*felem_sqr)(const EC_GROUP*, EC_FIELD_ELEMENT* r, const EC_FIELD_ELEMENT* a);
  /* Writes big-endian bytes at the full length of p, leading zeros included, and stores that
     length in *out_len. */
  void (*felem_to_bytes)(const EC_GROUP*, uint8_t* out, size_t* out_len, const EC_FIELD_ELEMENT* in);
  /* The simple and Montgomery versions both demand exactly the byte length of p and refuse values
     of p or more. */
  int (*felem_from_bytes)(const EC_GROUP*, EC_FIELD_ELEMENT* out, const uint8_t* in, size_t len);
  /* Brings a wide value below p and into the method's form. The Montgomery version takes up to
     twice the field width, so at most 8 words for a 4-word field. */
  void (*felem_reduce)(const EC_GROUP*, EC_FIELD_ELEMENT* out, const BN_ULONG* words, size_t num);
  /* Base and result are in the method's form; exp is an ordinary integer of num_exp words. */
  void (*felem_exp)(const EC_GROUP*, EC_FIELD_ELEMENT* out, const EC_FIELD_ELEMENT* a, const BN_ULONG* exp,
                    size_t num_exp);
  /* The Montgomery and P-224 tables both install the ec_simple_ versions here and in the next
     slot, so scalar inversion does not depend on how field elements are represented. */
  void (*scalar_inv0_montgomery)(const EC_GROUP*, EC_SCALAR_VALUE* out, const EC_SCALAR_VALUE* in);
  int (*scalar_to_montgomery_inv_vartime)(const EC_GROUP*, EC_SCALAR_VALUE* out, const EC_SCALAR_VALUE* in);
  /* Compares the affine x mod n with r. As x can be n or more, a match may come from r + n as well
     as from r. */
  int (*cmp_x_coordinate)(const EC_GROUP*, const EC_JACOBIAN_POINT* p, const EC_SCALAR_VALUE* r);
};

/* Pairs coordinates with their group, which the bare Jacobian type lacks. */
struct ywk_ec_point {
  /* For a built-in group, the static group itself. */
  EC_GROUP* group;
  /* In the form used by the group's method, so the words mean nothing under another method. */
  EC_JACOBIAN_POINT coords;
};

struct ywk_ec_group {
  /* Must be set before a, b or the generator are converted, since ec_bignum_to_felem reaches the
     decoder through it. */
  const EC_METHOD* method;
  /* Its group link points back at this group; Z is the method's one. */
  EC_POINT generator;
  /* Context for n; order.N.width is the word count of a scalar. */
  BN_MONT_CTX order;
  /* Context for p. field.N.width sets how many words the field routines touch, and the byte length
     of field.N is the length of an encoded element. */
  BN_MONT_CTX field;
  /* Stored in the method's form, because the point formulas multiply by a directly. */
  EC_FIELD_ELEMENT a, b;
  const char* comment;
  int curve_name;
  uint8_t oid[9];
  uint8_t oid_len;
  /* Selects the shorter doubling formula. Set for another a it would give wrong points; left at 0
     for a = -3 it only costs speed. */
  int a_equals_minus_three;
  int has_order;
  /* Tells that p is larger than n, so a scalar is a valid field element and x can wrap past n.
     When it is 0, ec_GFp_mont_cmp_x_coordinate falls back to the simple comparison. */
  int field_exceeds_order;
  int encoding_form;
  /* 0 for the static built-in groups, which are never copied or freed. */
  int is_mutable;
};

/* Field elements (width = field.N.width; values below p). */
const EC_FIELD_ELEMENT* ec_felem_one(const EC_GROUP* group) YWK_SYM(ec_felem_one);
/* out may be a or b, here and in ec_felem_sub, and the result is again below p. */
void ec_felem_add(const EC_GROUP* group, EC_FIELD_ELEMENT* out, const EC_FIELD_ELEMENT* a, const EC_FIELD_ELEMENT* b)
    YWK_SYM(ec_felem_add);
void ec_felem_sub(const EC_GROUP* group, EC_FIELD_ELEMENT* out, const EC_FIELD_ELEMENT* a, const EC_FIELD_ELEMENT* b)
    YWK_SYM(ec_felem_sub);
/* Returns a mask ready for ec_felem_select, so a choice can be made without a branch. */
BN_ULONG ec_felem_non_zero_mask(const EC_GROUP* group, const EC_FIELD_ELEMENT* a) YWK_SYM(ec_felem_non_zero_mask);
void ec_felem_neg(const EC_GROUP* group, EC_FIELD_ELEMENT* out, const EC_FIELD_ELEMENT* a) YWK_SYM(ec_felem_neg);
/* An all-ones mask picks a and 0 picks b; another value would mix the bits of both. */
void ec_felem_select(const EC_GROUP* group, EC_FIELD_ELEMENT* out, BN_ULONG mask, const EC_FIELD_ELEMENT* a,
                     const EC_FIELD_ELEMENT* b) YWK_SYM(ec_felem_select);
/* Returns 1 or 0, not a mask, so it cannot be passed to ec_felem_select as it is. */
int ec_felem_equal(const EC_GROUP* group, const EC_FIELD_ELEMENT* a, const EC_FIELD_ELEMENT* b) YWK_SYM(ec_felem_equal);
/* A buffer of EC_MAX_BYTES is large enough for every supported field. */
void ec_felem_to_bytes(const EC_GROUP* group, uint8_t* out, size_t* out_len, const EC_FIELD_ELEMENT* in)
    YWK_SYM(ec_felem_to_bytes);
int ec_felem_from_bytes(const EC_GROUP* group, EC_FIELD_ELEMENT* out, const uint8_t* in, size_t len)
    YWK_SYM(ec_felem_from_bytes);
/* Leaves the method's form on the way, so the BIGNUM holds the ordinary integer. Returns 0 if the
   BIGNUM cannot be filled. */
int ec_felem_to_bignum(const EC_GROUP* group, BIGNUM* out, const EC_FIELD_ELEMENT* in) YWK_SYM(ec_felem_to_bignum);
int ec_bignum_to_felem(const EC_GROUP* group, EC_FIELD_ELEMENT* out, const BIGNUM* in) YWK_SYM(ec_bignum_to_felem);

/* The plain and Montgomery field routines that fill method slots 12 to 17. */
void ec_GFp_simple_felem_to_bytes(const EC_GROUP* group, uint8_t* out, size_t* out_len, const EC_FIELD_ELEMENT* in)
    YWK_SYM(ec_GFp_simple_felem_to_bytes);
int ec_GFp_simple_felem_from_bytes(const EC_GROUP* group, EC_FIELD_ELEMENT* out, const uint8_t* in, size_t len)
    YWK_SYM(ec_GFp_simple_felem_from_bytes);
void ec_GFp_mont_felem_to_bytes(const EC_GROUP* group, uint8_t* out, size_t* out_len, const EC_FIELD_ELEMENT* in)
    YWK_SYM(ec_GFp_mont_felem_to_bytes);
/* Takes plain bytes and yields Montgomery form; ec_GFp_mont_felem_to_bytes undoes it. */
int ec_GFp_mont_felem_from_bytes(const EC_GROUP* group, EC_FIELD_ELEMENT* out, const uint8_t* in, size_t len)
    YWK_SYM(ec_GFp_mont_felem_from_bytes);
void ec_GFp_mont_felem_mul(const EC_GROUP* group, EC_FIELD_ELEMENT* r, const EC_FIELD_ELEMENT* a,
                           const EC_FIELD_ELEMENT* b) YWK_SYM(ec_GFp_mont_felem_mul);
void ec_GFp_mont_felem_sqr(const EC_GROUP* group, EC_FIELD_ELEMENT* r, const EC_FIELD_ELEMENT* a)
    YWK_SYM(ec_GFp_mont_felem_sqr);
void ec_GFp_mont_felem_reduce(const EC_GROUP* group, EC_FIELD_ELEMENT* out, const BN_ULONG* words, size_t num)
    YWK_SYM(ec_GFp_mont_felem_reduce);
void ec_GFp_mont_felem_exp(const EC_GROUP* group, EC_FIELD_ELEMENT* out, const EC_FIELD_ELEMENT* a, const BN_ULONG* exp,
                           size_t num_exp) YWK_SYM(ec_GFp_mont_felem_exp);

/* Scalars (width = order.N.width; values below n). */
int ec_bignum_to_scalar(const EC_GROUP* group, EC_SCALAR_VALUE* out, const BIGNUM* in) YWK_SYM(ec_bignum_to_scalar);
int ec_scalar_equal_vartime(const EC_GROUP* group, const EC_SCALAR_VALUE* a, const EC_SCALAR_VALUE* b)
    YWK_SYM(ec_scalar_equal_vartime);
int ec_scalar_is_zero(const EC_GROUP* group, const EC_SCALAR_VALUE* a) YWK_SYM(ec_scalar_is_zero);
void ec_scalar_add(const EC_GROUP* group, EC_SCALAR_VALUE* r, const EC_SCALAR_VALUE* a, const EC_SCALAR_VALUE* b)
    YWK_SYM(ec_scalar_add);
/* Montgomery form here is relative to n, so it has nothing to do with the form of the group's
   field elements. */
void ec_scalar_to_montgomery(const EC_GROUP* group, EC_SCALAR_VALUE* r, const EC_SCALAR_VALUE* a)
    YWK_SYM(ec_scalar_to_montgomery);
void ec_scalar_from_montgomery(const EC_GROUP* group, EC_SCALAR_VALUE* r, const EC_SCALAR_VALUE* a)
    YWK_SYM(ec_scalar_from_montgomery);
/* Computes a·b·R^-1 mod n, so a plain factor times one in Montgomery form gives a plain product. */
void ec_scalar_mul_montgomery(const EC_GROUP* group, EC_SCALAR_VALUE* r, const EC_SCALAR_VALUE* a,
                              const EC_SCALAR_VALUE* b) YWK_SYM(ec_scalar_mul_montgomery);
void ec_scalar_inv0_montgomery(const EC_GROUP* group, EC_SCALAR_VALUE* r, const EC_SCALAR_VALUE* a)
    YWK_SYM(ec_scalar_inv0_montgomery);
void ec_simple_scalar_inv0_montgomery(const EC_GROUP* group, EC_SCALAR_VALUE* r, const EC_SCALAR_VALUE* a)
    YWK_SYM(ec_simple_scalar_inv0_montgomery);
int ec_scalar_to_montgomery_inv_vartime(const EC_GROUP* group, EC_SCALAR_VALUE* r, const EC_SCALAR_VALUE* a)
    YWK_SYM(ec_scalar_to_montgomery_inv_vartime);
int ec_simple_scalar_to_montgomery_inv_vartime(const EC_GROUP* group, EC_SCALAR_VALUE* r, const EC_SCALAR_VALUE* a)
    YWK_SYM(ec_simple_scalar_to_montgomery_inv_vartime);

/* Points. */
void ec_affine_to_jacobian(const EC_GROUP* group, EC_JACOBIAN_POINT* out, const EC_AFFINE_POINT* in)
    YWK_SYM(ec_affine_to_jacobian);
int ec_jacobian_to_affine(const EC_GROUP* group, EC_AFFINE_POINT* out, const EC_JACOBIAN_POINT* in)
    YWK_SYM(ec_jacobian_to_affine);
/* For several points this is cheaper than separate conversions, as the Montgomery version inverts
   once for the whole batch. */
int ec_jacobian_to_affine_batch(const EC_GROUP* group, EC_AFFINE_POINT* out, const EC_JACOBIAN_POINT* in, size_t num)
    YWK_SYM(ec_jacobian_to_affine_batch);
void ec_point_select(const EC_GROUP* group, EC_JACOBIAN_POINT* out, BN_ULONG mask, const EC_JACOBIAN_POINT* a,
                     const EC_JACOBIAN_POINT* b) YWK_SYM(ec_point_select);
int ec_get_x_coordinate_as_bytes(const EC_GROUP* group, uint8_t* out, size_t* out_len, size_t max_out,
                                 const EC_JACOBIAN_POINT* p) YWK_SYM(ec_get_x_coordinate_as_bytes);
/* Scalars are below n but x is only below p, so different x values can give the same scalar. */
int ec_get_x_coordinate_as_scalar(const EC_GROUP* group, EC_SCALAR_VALUE* out, const EC_JACOBIAN_POINT* p)
    YWK_SYM(ec_get_x_coordinate_as_scalar);

void ec_GFp_simple_point_init(EC_JACOBIAN_POINT* point) YWK_SYM(ec_GFp_simple_point_init);
void ec_GFp_simple_point_set_to_infinity(const EC_GROUP* group, EC_JACOBIAN_POINT* point)
    YWK_SYM(ec_GFp_simple_point_set_to_infinity);
void ec_GFp_simple_point_copy(EC_JACOBIAN_POINT* dest, const EC_JACOBIAN_POINT* src) YWK_SYM(ec_GFp_simple_point_copy);
void ec_set_to_safe_point(const EC_GROUP* group, EC_JACOBIAN_POINT* out) YWK_SYM(ec_set_to_safe_point);
int ec_point_set_affine_coordinates(const EC_GROUP* group, EC_AFFINE_POINT* out, const EC_FIELD_ELEMENT* x,
                                    const EC_FIELD_ELEMENT* y) YWK_SYM(ec_point_set_affine_coordinates);
int ec_GFp_simple_group_get_curve(const EC_GROUP* group, BIGNUM* p, BIGNUM* a, BIGNUM* b)
    YWK_SYM(ec_GFp_simple_group_get_curve);

/* Point arithmetic of the generic Montgomery method and the predicates every
 * method shares. */
void ec_GFp_mont_dbl(const EC_GROUP* group, EC_JACOBIAN_POINT* r, const EC_JACOBIAN_POINT* a) YWK_SYM(ec_GFp_mont_dbl);
void ec_GFp_mont_add(const EC_GROUP* group, EC_JACOBIAN_POINT* r, const EC_JACOBIAN_POINT* a,
                     const EC_JACOBIAN_POINT* b) YWK_SYM(ec_GFp_mont_add);
/* Needs a field inversion, so converting many points one by one is costly; the batch version
   shares it. */
int ec_GFp_mont_point_get_affine_coordinates(const EC_GROUP* group, const EC_JACOBIAN_POINT* p, EC_FIELD_ELEMENT* x,
                                             EC_FIELD_ELEMENT* y) YWK_SYM(ec_GFp_mont_point_get_affine_coordinates);
int ec_GFp_mont_jacobian_to_affine_batch(const EC_GROUP* group, EC_AFFINE_POINT* out, const EC_JACOBIAN_POINT* in,
                                         size_t num) YWK_SYM(ec_GFp_mont_jacobian_to_affine_batch);
int ec_GFp_simple_is_at_infinity(const EC_GROUP* group, const EC_JACOBIAN_POINT* p)
    YWK_SYM(ec_GFp_simple_is_at_infinity);
int ec_GFp_simple_is_on_curve(const EC_GROUP* group, const EC_JACOBIAN_POINT* p) YWK_SYM(ec_GFp_simple_is_on_curve);
/* Points with different Z can still be equal, so the words of the two triples cannot simply be
   compared. */
int ec_GFp_simple_points_equal(const EC_GROUP* group, const EC_JACOBIAN_POINT* a, const EC_JACOBIAN_POINT* b)
    YWK_SYM(ec_GFp_simple_points_equal);
void ec_GFp_simple_invert(const EC_GROUP* group, EC_JACOBIAN_POINT* p) YWK_SYM(ec_GFp_simple_invert);
int ec_cmp_x_coordinate(const EC_GROUP* group, const EC_JACOBIAN_POINT* p, const EC_SCALAR_VALUE* r)
    YWK_SYM(ec_cmp_x_coordinate);
/* The general path, which ec_GFp_mont_cmp_x_coordinate also uses when p does not exceed n or the
   word counts differ. */
int ec_GFp_simple_cmp_x_coordinate(const EC_GROUP* group, const EC_JACOBIAN_POINT* p, const EC_SCALAR_VALUE* r)
    YWK_SYM(ec_GFp_simple_cmp_x_coordinate);
int ec_GFp_mont_cmp_x_coordinate(const EC_GROUP* group, const EC_JACOBIAN_POINT* p, const EC_SCALAR_VALUE* r)
    YWK_SYM(ec_GFp_mont_cmp_x_coordinate);

/* Scalar multiplication. The dispatchers check a secret-scalar result against
 * the curve equation (a computation fault reports reason 68). */
int ec_point_mul_scalar(const EC_GROUP* group, EC_JACOBIAN_POINT* r, const EC_JACOBIAN_POINT* p,
                        const EC_SCALAR_VALUE* scalar) YWK_SYM(ec_point_mul_scalar);
int ec_point_mul_scalar_base(const EC_GROUP* group, EC_JACOBIAN_POINT* r, const EC_SCALAR_VALUE* scalar)
    YWK_SYM(ec_point_mul_scalar_base);
int ec_point_mul_scalar_public(const EC_GROUP* group, EC_JACOBIAN_POINT* r, const EC_SCALAR_VALUE* g_scalar,
                               const EC_JACOBIAN_POINT* p, const EC_SCALAR_VALUE* p_scalar)
    YWK_SYM(ec_point_mul_scalar_public);

void ec_GFp_mont_mul(const EC_GROUP* group, EC_JACOBIAN_POINT* r, const EC_JACOBIAN_POINT* p,
                     const EC_SCALAR_VALUE* scalar) YWK_SYM(ec_GFp_mont_mul);
void ec_GFp_mont_mul_base(const EC_GROUP* group, EC_JACOBIAN_POINT* r, const EC_SCALAR_VALUE* scalar)
    YWK_SYM(ec_GFp_mont_mul_base);
void ec_GFp_mont_mul_batch(const EC_GROUP* group, EC_JACOBIAN_POINT* r, const EC_JACOBIAN_POINT* p0,
                           const EC_SCALAR_VALUE* s0, const EC_JACOBIAN_POINT* p1, const EC_SCALAR_VALUE* s1,
                           const EC_JACOBIAN_POINT* p2, const EC_SCALAR_VALUE* s2) YWK_SYM(ec_GFp_mont_mul_batch);
int ec_GFp_mont_init_precomp(const EC_GROUP* group, EC_COMB_TABLE* out, const EC_JACOBIAN_POINT* p)
    YWK_SYM(ec_GFp_mont_init_precomp);
void ec_GFp_mont_mul_precomp(const EC_GROUP* group, EC_JACOBIAN_POINT* r, const EC_COMB_TABLE* t0,
                             const EC_SCALAR_VALUE* s0, const EC_COMB_TABLE* t1, const EC_SCALAR_VALUE* s1,
                             const EC_COMB_TABLE* t2, const EC_SCALAR_VALUE* s2) YWK_SYM(ec_GFp_mont_mul_precomp);
int ec_GFp_mont_mul_public_batch(const EC_GROUP* group, EC_JACOBIAN_POINT* r, const EC_SCALAR_VALUE* g_scalar,
                                 const EC_JACOBIAN_POINT* points, const EC_SCALAR_VALUE* scalars, size_t num)
    YWK_SYM(ec_GFp_mont_mul_public_batch);
/* Signed digits (each 0 or odd, |d| < 2^w) of a public scalar below 2^bits,
 * bits + 1 of them; 0 < w <= 7. */
void ec_compute_wNAF(int8_t* out, const EC_SCALAR_VALUE* scalar, size_t bits, int w) YWK_SYM(ec_compute_wNAF);
/* A 6-bit window to (sign, digit 0..16), without branches. */
void ec_GFp_nistp_recode_scalar_bits(BN_ULONG* sign, BN_ULONG* digit, BN_ULONG in)
    YWK_SYM(ec_GFp_nistp_recode_scalar_bits);

/* Point encoding. */
size_t ec_point_byte_len(const EC_GROUP* group, point_conversion_form_t form) YWK_SYM(ec_point_byte_len);
size_t ec_point_to_bytes(const EC_GROUP* group, const EC_AFFINE_POINT* point, point_conversion_form_t form,
                         uint8_t* out, size_t max_out) YWK_SYM(ec_point_to_bytes);
int ec_point_from_uncompressed(const EC_GROUP* group, EC_AFFINE_POINT* out, const uint8_t* in, size_t len)
    YWK_SYM(ec_point_from_uncompressed);
int ec_GFp_simple_oct2point(const EC_GROUP* group, EC_POINT* point, const uint8_t* in, size_t len, BN_CTX* ctx)
    YWK_SYM(ec_GFp_simple_oct2point);

#define EC_WNAF_STACK_POINTS 3
/* One digit more than the 528 bits, matching the bits + 1 digits of ec_compute_wNAF. Signed digits
   can carry past the top: 15 written as 16 - 1 needs five digits for four bits. */
#define EC_WNAF_MAX_DIGITS (EC_MAX_BYTES * 8 + 1)

YWK_END_DECLS

#endif
