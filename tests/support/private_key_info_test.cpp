/*
 * Checks PKCS#8 DER encoding of private keys, from an EC scalar and from RSA numbers, against
 * expected bytes made by another library. The encoding tests feed constants decoded from hex to
 * the encoder, then copy the result out of its SecretVec with bytes_of and compare it byte for
 * byte. The other tests cover scalars that must be refused, a null key, and the texts, causes and
 * retry flag of error values built directly, with no key operation behind them. The tests share
 * only constants, so they can run in any order.
 */
#include "support/openssl/private_key_info.hpp"

#include "support/openssl/private_key_info_encode.hpp"
#include "tests/support/test_hex.hpp"

#include <gtest/gtest.h>

namespace quillon::support {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::hex;

// The begin and end iterators come from two separate inner_secret() calls, so both calls have to
// refer to the same storage.
Bytes bytes_of(const SecretVec& v) {
  return {v.inner_secret().begin(), v.inner_secret().end()};
}

// python3 cryptography: derive_private_key(scalar, SECP256R1()).private_bytes(DER, PKCS8, NoEncryption()).
const Bytes kEcScalar = hex("1d2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6e7f809");
// The outer length 0x87 is 135, which with its 3 header bytes makes 138 in all. After the scalar,
// a1 44 03 42 00 introduces the uncompressed public point 04 8c 82 …, although the test supplies
// the scalar alone: the point has to be calculated from it.
const Bytes kEcPkcs8 = hex(
    "308187020100301306072a8648ce3d020106082a8648ce3d030107046d306b02010104201d2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d5e"
    "6f708192a3b4c5d6e7f809a144034200048c8211ca87961c9dbce17b6b733a67dc6dda51343bf8441960a8a9b915b1e2e9a1fed06282687"
    "29d7b263d8ff15842418486c182b294b0d5c3639b5f3f5d7b56");

TEST(EcPrivateKey, EncodesANamedCurvePkcs8LikeTheOracle) {
  auto key = EcPrivateKey::create(EcKeyCurve(CurveId::Prime256v1), kEcScalar);
  ASSERT_TRUE(key) << key.error().to_string();
  // The encoding is called on an rvalue and may consume the key, so nothing reads key after this.
  auto der = std::move(*key).into_private_key_info_der_encoding();
  ASSERT_TRUE(der) << der.error().to_string();
  // The slice compared below starts at 6 because the outer header (30 81 87) and the version (02
  // 01 00) take 3 bytes each. The algorithm identifier is 30 13 plus 0x13 = 19 bytes, 21 in all,
  // so it ends at 27.
  EXPECT_EQ(bytes_of(*der), kEcPkcs8);
  // id-ecPublicKey with the named-curve OID 1.2.840.10045.3.1.7 as parameters.
  EXPECT_EQ(Bytes(kEcPkcs8.begin() + 6, kEcPkcs8.begin() + 27), hex("301306072a8648ce3d020106082a8648ce3d030107"));
}

TEST(EcPrivateKey, ScalarsTheKeyCheckRejectsNeverMakeAKey) {
  const Bytes order = hex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");
  // A usable scalar lies between 1 and order - 1. Zero and the order itself sit just outside the
  // two ends; the others are an empty input and a value of 33 bytes, one more than the order has.
  for (const Bytes& scalar : {Bytes{}, Bytes(32, 0), order, Bytes(33, 0xff)}) {
    auto key = EcPrivateKey::create(EcKeyCurve(CurveId::Prime256v1), scalar);
    ASSERT_FALSE(key.has_value()) << scalar.size();
    // The stage that refuses a scalar may differ from row to row, so three error cases are
    // accepted, but whichever it is must carry an underlying cause.
    EXPECT_TRUE(key.error().is<pkcs8_cases::PrivateKeyCreation>() ||
                key.error().is<pkcs8_cases::PrivateKeyVerification>() ||
                key.error().is<pkcs8_cases::PublicKeyPointCalculation>())
        << key.error().debug_string();
    EXPECT_TRUE(key.error().error_cause());
  }
}

// python3 cryptography: a 1024-bit RSA key, its numbers and its PKCS#8.
const Bytes kN = hex(
    "c3dd458753fcc68e4fee9703ded20b61eebd312d5273cf945f72fa10845634f774a430e551b33a60514f616a34ad33a0b57e614b0a7dcd3c02"
    "1efe7ec79defa3fec6673bee3b3861673ef55c919b48a1a45ebfb87baa972bdeced1e3f24d9f7f93c665d37652a85da2c6f714630170235a"
    "767ca6a3c667a5eb5f88ddfdde258f");
const Bytes kE = hex("010001");
const Bytes kD = hex(
    "79b78d58bef9cc0e6e5fefdb08e2710e68058c8504c351917c0b8099391435903e1d37019b570d05042297801fc22ede454b877cd1c54200"
    "73b4fd249e3a68cbe215ded42cd87699f0eaa47f1427abdecd3981f8875b4b8947139e709e91dae79b83f31246d16803ade1400a1dd48680"
    "38b990586c2d48cab62c84891005c621");
const Bytes kP = hex(
    "fab946c7e45d0cd1d941f1c324640eeb943f4fdb4b117a9a6afed5c6277b77b12d4cd66f246b66e57653e5931ab0a2e88a7a4ccb23d595848"
    "1119ed69136051f");
const Bytes kQ = hex(
    "c7fc7381b64d0debbe9c7cc587993ecfef3f10cf828d8a49eaa86b45ae7e8bb0b760148c4440af2afc36897c378c27ef4e77ebef01e9c319e"
    "f777700969be191");
const Bytes kDp = hex(
    "f2333ad1eca38ab7c9053013cfbaacc31c2190f6096d681f758e9959e3581d46d5b8ed48ce48c64c91e2f7da04257029ed63b97d5f2f7b515"
    "6117c7c50287c07");
const Bytes kDq = hex(
    "b5d210321e4c701ba57120ff76091dd26ef22796825bad1f06f9988e01d78ba95f0f3b9f4b6e83d3d0fac484eafbc2531044777d158032a1a"
    "1d63b9b8d52ac01");
const Bytes kQinv = hex(
    "ae6a242f1f62dbc218c0ef1f7c2e851de903c7430a7f41e341e5c6629b6fdc35ac4035aaaa401469d870e28c79088e754f8d0f353cdb79d97"
    "10ffc85cbffee30");
// DER integers are signed, so a number whose first byte is 0x80 or more gains a leading zero. kN
// starts with c3 and its 128 bytes become 129 (02 81 81 00 c3), while kD starts with 79 and stays
// at 128 (02 81 80 79). The component constants leave that zero out, so the encoder has to add it.
const Bytes kRsaPkcs8 = hex(
    "30820278020100300d06092a864886f70d0101010500048202623082025e02010002818100c3dd458753fcc68e4fee9703ded20b61eebd31"
    "2d5273cf945f72fa10845634f774a430e551b33a60514f616a34ad33a0b57e614b0a7dcd3c021efe7ec79defa3fec6673bee3b3861673ef5"
    "5c919b48a1a45ebfb87baa972bdeced1e3f24d9f7f93c665d37652a85da2c6f714630170235a767ca6a3c667a5eb5f88ddfdde258f02030100"
    "0102818079b78d58bef9cc0e6e5fefdb08e2710e68058c8504c351917c0b8099391435903e1d37019b570d05042297801fc22ede454b877cd1"
    "c5420073b4fd249e3a68cbe215ded42cd87699f0eaa47f1427abdecd3981f8875b4b8947139e709e91dae79b83f31246d16803ade1400a1dd4"
    "868038b990586c2d48cab62c84891005c621024100fab946c7e45d0cd1d941f1c324640eeb943f4fdb4b117a9a6afed5c6277b77b12d4cd66f"
    "246b66e57653e5931ab0a2e88a7a4ccb23d5958481119ed69136051f024100c7fc7381b64d0debbe9c7cc587993ecfef3f10cf828d8a49eaa8"
    "6b45ae7e8bb0b760148c4440af2afc36897c378c27ef4e77ebef01e9c319ef777700969be191024100f2333ad1eca38ab7c9053013cfbaacc3"
    "1c2190f6096d681f758e9959e3581d46d5b8ed48ce48c64c91e2f7da04257029ed63b97d5f2f7b5156117c7c50287c07024100b5d210321e4c"
    "701ba57120ff76091dd26ef22796825bad1f06f9988e01d78ba95f0f3b9f4b6e83d3d0fac484eafbc2531044777d158032a1a1d63b9b8d52ac"
    "01024100ae6a242f1f62dbc218c0ef1f7c2e851de903c7430a7f41e341e5c6629b6fdc35ac4035aaaa401469d870e28c79088e754f8d0f353c"
    "db79d9710ffc85cbffee30");

TEST(RsaPrivateKeyInfo, EncodesTheComponentsLikeTheOracle) {
  // The braces are positional, and kDp, kDq and kQinv depend on kP coming before kQ.
  auto der = from_rsa_private_key_components_to_private_key_info_der_encoding({kN, kE, kD, kP, kQ, kDp, kDq, kQinv});
  ASSERT_TRUE(der) << der.error().to_string();
  EXPECT_EQ(bytes_of(*der), kRsaPkcs8);
}

TEST(RsaPrivateKeyInfo, ComponentsThatDoNotBelongTogetherStillEncode) {
  // kQ and kP trade places while the values derived from them stay put. Both are 64 bytes with the
  // top bit set, so each still encodes as 65 bytes and the total stays at 636; only the contents
  // differ. Success here pins down that the encoder does not check the numbers against each other.
  auto der = from_rsa_private_key_components_to_private_key_info_der_encoding({kN, kE, kD, kQ, kP, kDp, kDq, kQinv});
  ASSERT_TRUE(der) << der.error().to_string();
  EXPECT_EQ(der->size(), kRsaPkcs8.size());
  EXPECT_NE(bytes_of(*der), kRsaPkcs8);
}

TEST(PrivateKeyInfoEncoding, NullKeyAndErrorTexts) {
  // A null key must come back as an error value, and one without a cause, since no deeper
  // operation failed.
  auto null_key = detail::from_pkey_ptr_to_private_key_info_der_encoding(nullptr);
  ASSERT_FALSE(null_key);
  EXPECT_EQ(null_key.error().to_string(), "Null pkey provided for encoding operation not permitted.");
  EXPECT_FALSE(null_key.error().error_cause());

  PrivateKeyInfoEncodingError slice{pkcs8_cases::ReadBioSlice{ExtractionError::InvalidLengthForNullPointer{3}}};
  EXPECT_EQ(slice.to_string(), "Length for null pointer is expected to be 0. Found `3`");
  EXPECT_FALSE(slice.error_cause());
  PrivateKeyInfoEncodingError length{pkcs8_cases::ReadBioLength{-1}};
  EXPECT_EQ(length.to_string(), "Failed to convert data length -1 to u64.");
  EXPECT_TRUE(length.retryable());
  // A wrapper repeats the inner text unchanged, yet reports a cause, unlike the slice error above,
  // which has none.
  RsaPrivateKeyInfoEncodingError wrapped{pkcs8_cases::Encoding{length}};
  EXPECT_EQ(wrapped.to_string(), length.to_string());
  EXPECT_TRUE(wrapped.error_cause());
  EXPECT_EQ(EcKeyCurveInitError(ec_key_curve_cases::EcParamToNid{}).to_string(),
            "Ec parameter attribute conversion to NID failed.");
}

}  // namespace
}  // namespace quillon::support
