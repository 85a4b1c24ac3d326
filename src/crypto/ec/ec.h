/* Prime-field elliptic curves: the five built-in groups (P-224, P-256, P-384,
 * P-521, secp256k1) and points on them. Groups are static objects built on
 * first use and never freed, so pointers to them are shared freely. */
#ifndef QUILLON_CRYPTO_EC_EC_H
#define QUILLON_CRYPTO_EC_EC_H

#include "crypto/base.h"
#include "crypto/bn/bn.h"

YWK_BEGIN_DECLS

typedef struct ywk_ec_group EC_GROUP;
typedef struct ywk_ec_point EC_POINT;
typedef struct ywk_ec_method EC_METHOD;

#define NID_secp224r1 713
#define NID_X9_62_prime256v1 415
#define NID_secp384r1 715
#define NID_secp521r1 716
#define NID_secp256k1 714

/* Reasons of library 15. */
#define EC_R_BUFFER_TOO_SMALL 100
#define EC_R_COORDINATES_OUT_OF_RANGE 101
#define EC_R_INCOMPATIBLE_OBJECTS 106
#define EC_R_INVALID_COMPRESSED_POINT 107
#define EC_R_INVALID_COMPRESSION_BIT 108
#define EC_R_INVALID_ENCODING 109
#define EC_R_INVALID_FORM 111
#define EC_R_POINT_AT_INFINITY 119
#define EC_R_POINT_IS_NOT_ON_CURVE 120
#define EC_R_UNKNOWN_GROUP 123
#define EC_R_DECODE_ERROR 128
#define EC_R_INVALID_SCALAR 133

const EC_METHOD* EC_GFp_mont_method(void) YWK_SYM(EC_GFp_mont_method);
const EC_METHOD* EC_GFp_nistp224_method(void) YWK_SYM(EC_GFp_nistp224_method);
const EC_METHOD* EC_GFp_nistz256_method(void) YWK_SYM(EC_GFp_nistz256_method);
const EC_METHOD* EC_GFp_nistp384_method(void) YWK_SYM(EC_GFp_nistp384_method);
const EC_METHOD* EC_GFp_nistp521_method(void) YWK_SYM(EC_GFp_nistp521_method);

const EC_GROUP* EC_group_p224(void) YWK_SYM(EC_group_p224);
const EC_GROUP* EC_group_p256(void) YWK_SYM(EC_group_p256);
const EC_GROUP* EC_group_p384(void) YWK_SYM(EC_group_p384);
const EC_GROUP* EC_group_p521(void) YWK_SYM(EC_group_p521);
const EC_GROUP* EC_group_secp256k1(void) YWK_SYM(EC_group_secp256k1);

/* The static group of a curve NID; nothing is allocated (EC_GROUP_free on it
 * does nothing). NULL with reason 123 for any other NID. */
EC_GROUP* EC_GROUP_new_by_curve_name(int nid) YWK_SYM(EC_GROUP_new_by_curve_name);
/* "P-224", "P-256", "P-384", "P-521" (exact case) to their NIDs; else 0. */
int EC_curve_nist2nid(const char* name) YWK_SYM(EC_curve_nist2nid);
void EC_GROUP_free(EC_GROUP* group) YWK_SYM(EC_GROUP_free);
EC_GROUP* EC_GROUP_dup(const EC_GROUP* group) YWK_SYM(EC_GROUP_dup);
/* 0 when the groups are the same curve, 1 otherwise. */
int EC_GROUP_cmp(const EC_GROUP* a, const EC_GROUP* b, BN_CTX* ignored) YWK_SYM(EC_GROUP_cmp);
const EC_POINT* EC_GROUP_get0_generator(const EC_GROUP* group) YWK_SYM(EC_GROUP_get0_generator);
const BIGNUM* EC_GROUP_get0_order(const EC_GROUP* group) YWK_SYM(EC_GROUP_get0_order);
int EC_GROUP_order_bits(const EC_GROUP* group) YWK_SYM(EC_GROUP_order_bits);
unsigned EC_GROUP_get_degree(const EC_GROUP* group) YWK_SYM(EC_GROUP_get_degree);
int EC_GROUP_get_curve_name(const EC_GROUP* group) YWK_SYM(EC_GROUP_get_curve_name);
/* p, a and b as plain numbers; each output may be NULL. */
int EC_GROUP_get_curve_GFp(const EC_GROUP* group, BIGNUM* out_p, BIGNUM* out_a, BIGNUM* out_b, BN_CTX* ignored)
    YWK_SYM(EC_GROUP_get_curve_GFp);

/* Points. Every function that takes a group with a point fails with reason 106
 * when the point belongs to another group. A fresh point is at infinity. */
EC_POINT* EC_POINT_new(const EC_GROUP* group) YWK_SYM(EC_POINT_new);
void EC_POINT_free(EC_POINT* point) YWK_SYM(EC_POINT_free);
int EC_POINT_copy(EC_POINT* dest, const EC_POINT* src) YWK_SYM(EC_POINT_copy);
EC_POINT* EC_POINT_dup(const EC_POINT* src, const EC_GROUP* group) YWK_SYM(EC_POINT_dup);
int EC_POINT_is_at_infinity(const EC_GROUP* group, const EC_POINT* point) YWK_SYM(EC_POINT_is_at_infinity);
int EC_POINT_is_on_curve(const EC_GROUP* group, const EC_POINT* point, BN_CTX* ignored) YWK_SYM(EC_POINT_is_on_curve);
/* 0 when equal, 1 when different, -1 when a point is of another group. */
int EC_POINT_cmp(const EC_GROUP* group, const EC_POINT* a, const EC_POINT* b, BN_CTX* ignored) YWK_SYM(EC_POINT_cmp);
int EC_POINT_get_affine_coordinates_GFp(const EC_GROUP* group, const EC_POINT* point, BIGNUM* x, BIGNUM* y,
                                        BN_CTX* ignored) YWK_SYM(EC_POINT_get_affine_coordinates_GFp);
/* On failure after the argument checks the point holds the generator, never
 * the rejected coordinates. */
int EC_POINT_set_affine_coordinates_GFp(const EC_GROUP* group, EC_POINT* point, const BIGNUM* x, const BIGNUM* y,
                                        BN_CTX* ignored) YWK_SYM(EC_POINT_set_affine_coordinates_GFp);

/* Point encodings (SEC 1): 00 for infinity, 02/03 ‖ x, 04 ‖ x ‖ y, 06/07 ‖ x ‖ y. */
typedef enum {
  POINT_CONVERSION_COMPRESSED = 2,
  POINT_CONVERSION_UNCOMPRESSED = 4,
  POINT_CONVERSION_HYBRID = 6,
} point_conversion_form_t;

/* The bytes written, or with a NULL out the bytes needed; 0 on failure. */
size_t EC_POINT_point2oct(const EC_GROUP* group, const EC_POINT* point, point_conversion_form_t form, uint8_t* out,
                          size_t max_out, BN_CTX* ignored) YWK_SYM(EC_POINT_point2oct);
/* On a failure of the uncompressed or hybrid forms the point holds the
 * generator; on an early failure of the compressed form it is unchanged. */
int EC_POINT_oct2point(const EC_GROUP* group, EC_POINT* point, const uint8_t* in, size_t len, BN_CTX* ctx)
    YWK_SYM(EC_POINT_oct2point);
int EC_POINT_set_compressed_coordinates_GFp(const EC_GROUP* group, EC_POINT* point, const BIGNUM* x, int y_bit,
                                            BN_CTX* ctx) YWK_SYM(EC_POINT_set_compressed_coordinates_GFp);

YWK_END_DECLS

#endif
