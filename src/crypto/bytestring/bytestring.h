/* CBS, a read cursor over DER and other bytes, and CBB, a byte builder that
 * writes DER elements through child builders. */
#ifndef QUILLON_CRYPTO_BYTESTRING_BYTESTRING_H
#define QUILLON_CRYPTO_BYTESTRING_BYTESTRING_H

#include "crypto/base.h"

/* Declares a reader that walks over bytes it does not own and a writer that nests elements in one
   shared buffer. Both sides use the same 32-bit tag values, so a tag passed to CBB_add_asn1 can be
   matched later with CBS_get_asn1. Functions that return int give 1 on success and 0 on failure,
   apart from the predicates, where 0 means no. A top-level CBB is set up with CBB_init or
   CBB_init_fixed and ended with CBB_finish or CBB_cleanup. */
YWK_BEGIN_DECLS

typedef struct ywk_cbs {
  /* Borrowed: the bytes must outlive this cursor and the ones split off from it. */
  const uint8_t* data;
  size_t len;
} CBS;

/* ASN.1 tag values: class in bits 30-31, constructed in bit 29, number below. */
typedef uint32_t CBS_ASN1_TAG;
/* Moves the top three bits of a DER identifier octet above a 29-bit number. Context-specific
   constructed tag 0, octet 0xa0, becomes 0xa0000000. */
#define CBS_ASN1_TAG_SHIFT 24
#define CBS_ASN1_CONSTRUCTED (0x20u << CBS_ASN1_TAG_SHIFT)
#define CBS_ASN1_UNIVERSAL (0u << CBS_ASN1_TAG_SHIFT)
#define CBS_ASN1_APPLICATION (0x40u << CBS_ASN1_TAG_SHIFT)
#define CBS_ASN1_CONTEXT_SPECIFIC (0x80u << CBS_ASN1_TAG_SHIFT)
#define CBS_ASN1_PRIVATE (0xc0u << CBS_ASN1_TAG_SHIFT)
#define CBS_ASN1_CLASS_MASK (0xc0u << CBS_ASN1_TAG_SHIFT)
#define CBS_ASN1_TAG_NUMBER_MASK ((1u << (5 + CBS_ASN1_TAG_SHIFT)) - 1)

#define CBS_ASN1_BOOLEAN 0x1u
#define CBS_ASN1_INTEGER 0x2u
#define CBS_ASN1_BITSTRING 0x3u
#define CBS_ASN1_OCTETSTRING 0x4u
#define CBS_ASN1_NULL 0x5u
#define CBS_ASN1_OBJECT 0x6u
/* Equals 0x20000010 and is written as the single octet 0x30. */
#define CBS_ASN1_SEQUENCE (0x10u | CBS_ASN1_CONSTRUCTED)

struct ywk_cbb_buffer {
  uint8_t* bytes;
  size_t len;
  size_t capacity;
  unsigned can_grow : 1;
  /* Sticky: once set, CBB_flush fails for the top-level builder and for its attached children. */
  unsigned failed : 1;
};

struct ywk_cbb_child {
  struct ywk_cbb_buffer* base;
  /* Index of the length placeholder, not a pointer, because growing the buffer may move the bytes. */
  size_t offset;
  uint8_t pending_len_len;
};

typedef struct ywk_cbb {
  /* The open child, or null. It points to a CBB in the caller's storage, which must stay put until
     it is flushed. */
  struct ywk_cbb* child;
  uint8_t is_child;
  /* is_child tells which member is valid. */
  union {
    struct ywk_cbb_buffer buffer;
    struct ywk_cbb_child child;
  } u;
} CBB;

void CBS_init(CBS* cbs, const uint8_t* data, size_t len) YWK_SYM(CBS_init);
const uint8_t* CBS_data(const CBS* cbs) YWK_SYM(CBS_data);
size_t CBS_len(const CBS* cbs) YWK_SYM(CBS_len);
int CBS_skip(CBS* cbs, size_t len) YWK_SYM(CBS_skip);
int CBS_get_u8(CBS* cbs, uint8_t* out) YWK_SYM(CBS_get_u8);
int CBS_get_bytes(CBS* cbs, CBS* out, size_t len) YWK_SYM(CBS_get_bytes);
int CBS_copy_bytes(CBS* cbs, uint8_t* out, size_t len) YWK_SYM(CBS_copy_bytes);
int CBS_mem_equal(const CBS* cbs, const uint8_t* data, size_t len) YWK_SYM(CBS_mem_equal);
int CBS_stow(const CBS* cbs, uint8_t** out_ptr, size_t* out_len) YWK_SYM(CBS_stow);
int CBS_get_any_asn1_element(CBS* cbs, CBS* out, CBS_ASN1_TAG* out_tag, size_t* out_header_len)
    YWK_SYM(CBS_get_any_asn1_element);
int CBS_get_asn1(CBS* cbs, CBS* out, CBS_ASN1_TAG tag) YWK_SYM(CBS_get_asn1);
int CBS_peek_asn1_tag(const CBS* cbs, CBS_ASN1_TAG tag) YWK_SYM(CBS_peek_asn1_tag);
int CBS_get_optional_asn1(CBS* cbs, CBS* out, int* out_present, CBS_ASN1_TAG tag) YWK_SYM(CBS_get_optional_asn1);
int CBS_get_asn1_bool(CBS* cbs, int* out) YWK_SYM(CBS_get_asn1_bool);
int CBS_is_valid_asn1_integer(const CBS* cbs, int* out_is_negative) YWK_SYM(CBS_is_valid_asn1_integer);
int CBS_is_unsigned_asn1_integer(const CBS* cbs) YWK_SYM(CBS_is_unsigned_asn1_integer);
int CBS_get_asn1_int64(CBS* cbs, int64_t* out) YWK_SYM(CBS_get_asn1_int64);
int CBS_get_asn1_uint64(CBS* cbs, uint64_t* out) YWK_SYM(CBS_get_asn1_uint64);

void CBB_zero(CBB* cbb) YWK_SYM(CBB_zero);
int CBB_init(CBB* cbb, size_t initial_capacity) YWK_SYM(CBB_init);
int CBB_init_fixed(CBB* cbb, uint8_t* buf, size_t len) YWK_SYM(CBB_init_fixed);
void CBB_cleanup(CBB* cbb) YWK_SYM(CBB_cleanup);
int CBB_flush(CBB* cbb) YWK_SYM(CBB_flush);
int CBB_finish(CBB* cbb, uint8_t** out_data, size_t* out_len) YWK_SYM(CBB_finish);
const uint8_t* CBB_data(const CBB* cbb) YWK_SYM(CBB_data);
size_t CBB_len(const CBB* cbb) YWK_SYM(CBB_len);
int CBB_add_space(CBB* cbb, uint8_t** out_data, size_t len) YWK_SYM(CBB_add_space);
int CBB_add_bytes(CBB* cbb, const uint8_t* data, size_t len) YWK_SYM(CBB_add_bytes);
int CBB_add_u8(CBB* cbb, uint8_t value) YWK_SYM(CBB_add_u8);
int CBB_add_asn1(CBB* cbb, CBB* out_contents, CBS_ASN1_TAG tag) YWK_SYM(CBB_add_asn1);
int CBB_add_asn1_uint64_with_tag(CBB* cbb, uint64_t value, CBS_ASN1_TAG tag) YWK_SYM(CBB_add_asn1_uint64_with_tag);
int CBB_add_asn1_uint64(CBB* cbb, uint64_t value) YWK_SYM(CBB_add_asn1_uint64);
int CBB_add_asn1_bool(CBB* cbb, int value) YWK_SYM(CBB_add_asn1_bool);

YWK_END_DECLS

#endif
