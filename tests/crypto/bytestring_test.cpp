// The DER builder and reader.
#include "crypto/bytestring/bytestring.h"

#include "crypto/mem/mem.h"
#include "tests/crypto/test_util.hpp"

#include <gtest/gtest.h>

using namespace crypto_test;

namespace {

// A successful CBB_finish hands over a heap buffer, which is released here once it has been turned
// into hex. "FAILED" is not a hex string, so a failed finish can never equal an expected encoding.
std::string finish(CBB* cbb) {
  uint8_t* data = nullptr;
  size_t len = 0;
  if (!CBB_finish(cbb, &data, &len)) return "FAILED";
  std::string hex = to_hex(data, len);
  OPENSSL_free(data);
  return hex;
}

}  // namespace

TEST(ByteBuilder, GrowsByDoubling) {
  CBB cbb;
  // Starting from capacity 0 makes the first byte allocate. The third byte finds 2 bytes full and
  // doubles to 4, although 3 would do.
  ASSERT_TRUE(CBB_init(&cbb, 0));
  size_t capacities[3];
  for (int i = 0; i < 3; i++) {
    ASSERT_TRUE(CBB_add_u8(&cbb, static_cast<uint8_t>(i)));
    capacities[i] = cbb.u.buffer.capacity;
  }
  EXPECT_EQ(capacities[0], 1u);
  EXPECT_EQ(capacities[1], 2u);
  EXPECT_EQ(capacities[2], 4u);
  EXPECT_EQ(finish(&cbb), "000102");
}

TEST(ByteBuilder, FixedBufferFailsWhenFullAndStaysFailed) {
  uint8_t buf[4];
  CBB cbb;
  CBB_init_fixed(&cbb, buf, sizeof(buf));
  const uint8_t four[4] = {1, 2, 3, 4};
  // Four bytes fill the buffer exactly, so only the fifth overflows. The failure sticks:
  // CBB_finish is refused too, even though the first four bytes were accepted.
  EXPECT_TRUE(CBB_add_bytes(&cbb, four, 4));
  EXPECT_FALSE(CBB_add_u8(&cbb, 5));
  expect_error(ERR_LIB_CRYPTO, ERR_R_OVERFLOW);
  uint8_t* out = nullptr;
  size_t len = 0;
  EXPECT_FALSE(CBB_finish(&cbb, &out, &len));
  CBB_cleanup(&cbb);
}

TEST(ByteBuilder, DerLengthsAndTags) {
  struct Case {
    size_t contents;
    const char* prefix;
  };
  // DER uses one length byte up to 127 (7f). From 128 a first byte of 0x80 plus the count of
  // length bytes comes ahead of the length: 81 80, 82 0100, 83 010000.
  for (const Case& c : {Case{127, "307f"}, Case{128, "308180"}, Case{256, "30820100"}, Case{65536, "3083010000"}}) {
    CBB cbb;
    CBB child;
    ASSERT_TRUE(CBB_init(&cbb, 0));
    ASSERT_TRUE(CBB_add_asn1(&cbb, &child, CBS_ASN1_SEQUENCE));
    Bytes body = pattern(c.contents, 1);
    ASSERT_TRUE(CBB_add_bytes(&child, body.data(), body.size()));
    const std::string hex = finish(&cbb);
    EXPECT_EQ(hex.substr(0, strlen(c.prefix)), c.prefix) << c.contents;
    // The length is known only after the contents are written, so the body is compared as well, to
    // show that a header of any size leaves it whole.
    EXPECT_EQ(hex.substr(strlen(c.prefix)), to_hex(body)) << c.contents;
  }
  struct TagCase {
    CBS_ASN1_TAG tag;
    const char* hex;
  };
  // Tag number 31 is the first that does not fit the low five bits, so 1f announces a separate
  // number in groups of seven bits: 201 = 1 * 128 + 73 gives 81 49. The child stays empty, hence
  // the final 00 length.
  for (const TagCase& c : {TagCase{31, "1f1f00"}, TagCase{CBS_ASN1_CONTEXT_SPECIFIC | 31, "9f1f00"},
                           TagCase{CBS_ASN1_CONTEXT_SPECIFIC | 201, "9f814900"}}) {
    CBB cbb;
    CBB child;
    ASSERT_TRUE(CBB_init(&cbb, 0));
    ASSERT_TRUE(CBB_add_asn1(&cbb, &child, c.tag));
    EXPECT_EQ(finish(&cbb), c.hex);
  }
}

TEST(ByteBuilder, IntegersAndBooleans) {
  struct Case {
    uint64_t value;
    const char* hex;
  };
  // 128 is 0x80, whose top bit would read as a minus sign, so a 00 byte goes in front. For the
  // same reason UINT64_MAX takes nine bytes.
  for (const Case& c :
       {Case{0, "020100"}, Case{127, "02017f"}, Case{128, "02020080"}, Case{UINT64_MAX, "020900ffffffffffffffff"}}) {
    CBB cbb;
    ASSERT_TRUE(CBB_init(&cbb, 0));
    ASSERT_TRUE(CBB_add_asn1_uint64(&cbb, c.value));
    EXPECT_EQ(finish(&cbb), c.hex);
  }
  CBB cbb;
  ASSERT_TRUE(CBB_init(&cbb, 0));
  // Any true value must come out as ff, the one DER encoding of TRUE, so 5 is not copied through.
  ASSERT_TRUE(CBB_add_asn1_bool(&cbb, 5));
  EXPECT_EQ(finish(&cbb), "0101ff");
}

TEST(ByteBuilder, WritingToTheParentClosesTheChild) {
  CBB cbb;
  CBB child;
  ASSERT_TRUE(CBB_init(&cbb, 0));
  ASSERT_TRUE(CBB_add_asn1(&cbb, &child, CBS_ASN1_OCTETSTRING));
  ASSERT_TRUE(CBB_add_u8(&child, 0xaa));
  // This write fixes the child's length at 01 and detaches it. The refused write of bb must not
  // spoil the parent, which still finishes with its own 05 after the child.
  ASSERT_TRUE(CBB_add_u8(&cbb, 0x05));
  EXPECT_FALSE(CBB_add_u8(&child, 0xbb));
  EXPECT_FALSE(CBB_finish(&child, nullptr, nullptr));
  expect_error(ERR_LIB_CRYPTO, ERR_R_NOT_AVAILABLE);
  EXPECT_EQ(finish(&cbb), "0401aa05");
}

TEST(ByteReader, RefusesNonDerElements) {
  // Among these, 3080 is an indefinite length, 308105 uses the long form for a length below 128,
  // 1f1e00 spells tag 30 in the multi-byte form, and 1f800100 pads its tag number with a zero
  // group.
  for (const char* hex :
       {"3080", "30810500000000", "3082008000", "30850000000001", "3003", "1f1e00", "1f800100", "0000", "1f"}) {
    Bytes in = from_hex(hex);
    CBS cbs;
    CBS_init(&cbs, in.data(), in.size());
    EXPECT_FALSE(CBS_get_any_asn1_element(&cbs, nullptr, nullptr, nullptr)) << hex;
    // A refused element must leave the cursor where it was.
    EXPECT_EQ(CBS_len(&cbs), in.size()) << hex;
  }
}

TEST(ByteReader, IntegersAndBooleans) {
  struct Case {
    const char* hex;
    bool ok;
    uint64_t value;
  };
  // The refusals are 2^64, which needs a 65th bit, a negative number (80), a needless leading 00
  // before 7f, and an integer with no contents.
  for (const Case& c :
       {Case{"020900ffffffffffffffff", true, UINT64_MAX}, Case{"0209010000000000000000", false, 0},
        Case{"020180", false, 0}, Case{"0202007f", false, 0}, Case{"0200", false, 0}, Case{"020100", true, 0}}) {
    Bytes in = from_hex(c.hex);
    CBS cbs;
    CBS_init(&cbs, in.data(), in.size());
    uint64_t v = 0;
    EXPECT_EQ(CBS_get_asn1_uint64(&cbs, &v) == 1, c.ok) << c.hex;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.hex;
    }
  }
  struct SignedCase {
    const char* hex;
    bool ok;
    int64_t value;
  };
  // The nine-byte value is a valid positive integer but exceeds INT64_MAX. The same byte 80 is
  // -128 alone and 128 behind a 00.
  for (const SignedCase& c : {SignedCase{"0201ff", true, -1}, SignedCase{"020180", true, -128},
                              SignedCase{"020900ffffffffffffffff", false, 0}, SignedCase{"02020080", true, 128}}) {
    Bytes in = from_hex(c.hex);
    CBS cbs;
    CBS_init(&cbs, in.data(), in.size());
    int64_t v = 0;
    EXPECT_EQ(CBS_get_asn1_int64(&cbs, &v) == 1, c.ok) << c.hex;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.hex;
    }
  }
  // Only 00 and ff are booleans in DER; 01 is refused although it is nonzero.
  for (const auto& [hex, ok] : std::vector<std::pair<const char*, bool>>{
           {"010100", true}, {"0101ff", true}, {"010101", false}, {"01020000", false}}) {
    Bytes in = from_hex(hex);
    CBS cbs;
    CBS_init(&cbs, in.data(), in.size());
    int v = 0;
    EXPECT_EQ(CBS_get_asn1_bool(&cbs, &v) == 1, ok) << hex;
  }
}

TEST(ByteReader, CursorPositionAfterTypedAndOptionalReads) {
  Bytes in = from_hex("040100020105");
  CBS cbs;
  CBS_init(&cbs, in.data(), in.size());
  CBS contents;
  // The odd starting value shows that an absent element really writes 0.
  int present = 7;
  EXPECT_TRUE(CBS_get_optional_asn1(&cbs, &contents, &present, CBS_ASN1_INTEGER));
  EXPECT_EQ(present, 0);
  EXPECT_EQ(CBS_len(&cbs), 6u);
  // Unlike the optional read, a typed read that meets another tag fails and still steps over the
  // element, so the cursor is now at the INTEGER.
  EXPECT_FALSE(CBS_get_asn1(&cbs, &contents, CBS_ASN1_INTEGER));
  EXPECT_EQ(to_hex(CBS_data(&cbs), CBS_len(&cbs)), "020105");
  uint64_t v = 0;
  EXPECT_TRUE(CBS_get_asn1_uint64(&cbs, &v));
  EXPECT_EQ(v, 5u);
  expect_no_error();
}

TEST(ByteReader, StowReplacesTheCopy) {
  Bytes in = from_hex("a1b2");
  CBS cbs;
  CBS_init(&cbs, in.data(), in.size());
  // The old copy comes from OPENSSL_malloc because CBS_stow takes over the pointer it is given and
  // replaces it.
  uint8_t* copy = static_cast<uint8_t*>(OPENSSL_malloc(3));
  size_t len = 3;
  ASSERT_TRUE(CBS_stow(&cbs, &copy, &len));
  EXPECT_EQ(to_hex(copy, len), "a1b2");
  CBS empty;
  CBS_init(&empty, nullptr, 0);
  ASSERT_TRUE(CBS_stow(&empty, &copy, &len));
  // Stowing nothing leaves a null pointer and length 0, so there is no copy left to free.
  EXPECT_EQ(copy, nullptr);
  EXPECT_EQ(len, 0u);
  EXPECT_TRUE(CBS_mem_equal(&cbs, in.data(), 2));
  EXPECT_FALSE(CBS_mem_equal(&cbs, in.data(), 1));
}
