// RSA and ECDSA requests and replies: length checks, opcodes and hash ids
// the arguments fix, the length-value replies, the probes' output lengths,
// the ECDSA signature blocks and the errors' texts and answers.
#include "tests/wire/commands/reply_fixture.hpp"
#include "tests/wire/request_body.hpp"
#include "wire/crypto/aes.hpp"
#include "wire/crypto/ecdsa.hpp"
#include "wire/crypto/mac_random.hpp"
#include "wire/crypto/rsa.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace quillon::wire {
namespace {

using namespace wire::testing;
using namespace rsa;
using namespace ecdsa::sign_verify;
using quillon::testing::LogCapture;

constexpr std::uint64_t kKey = 0x0102030405060708;
constexpr std::uint32_t kSession = 9;

TEST(RsaPkcs, BuilderLimitsAndOpcodes) {
  // 65535 bytes pass the builder's check; the packet cannot hold them with
  // the key handle, so the request step refuses them instead.
  auto longest = rsa_pkcs::PrivateKeyRsaPkcsSign::create_sign_request(kSession, kKey, ByteVec(65535), 256);
  ASSERT_FALSE(longest);
  EXPECT_EQ(longest.error().case_name(), "Internal");
  // One byte more no longer fits a 16-bit length, so the builder's own check answers with its own
  // text and no cause, unlike the Internal case above.
  auto too_long = rsa_pkcs::PrivateKeyRsaPkcsSign::create_sign_request(kSession, kKey, ByteVec(65536), 256);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().to_string(), "Data buffer too large for Rsa Pkcs sign request.");
  EXPECT_FALSE(too_long.error().error_cause());

  // Together with the two successes below this fixes the accepted signature length at 129 to 512
  // bytes, both ends included.
  for (std::size_t length : {128u, 513u}) {
    auto verify = rsa_pkcs::PublicKeyRsaPkcsVerify::create_request(kSession, kKey, ByteVec(length));
    ASSERT_FALSE(verify);
    EXPECT_EQ(verify.error().debug_string(), fmt::format("InvalidDataLength({})", length));
  }
  EXPECT_TRUE(rsa_pkcs::PublicKeyRsaPkcsVerify::create_request(kSession, kKey, ByteVec(129)));
  EXPECT_TRUE(rsa_pkcs::PublicKeyRsaPkcsVerify::create_request(kSession, kKey, ByteVec(512)));

  struct Case {
    const char* name;
    // The builders return different error types, so the table keeps the error as text and one row
    // type fits them all.
    std::expected<HsmRequest, std::string> request;
    std::uint16_t opcode;
    std::uint16_t mode;
  };
  // Takes the result by value so that the request can be moved out of it.
  auto text = [](auto result) -> std::expected<HsmRequest, std::string> {
    if (!result) return std::unexpected(result.error().to_string());
    return std::move(result.value());
  };
  const ByteVec digest_info(51, 3);
  // Rows are appended one at a time because a braced list holds const elements, and filling the
  // vector from it would copy every request instead of moving it.
  std::vector<Case> cases;
  cases.push_back(
      {"sign", text(rsa_pkcs::PrivateKeyRsaPkcsSign::create_sign_request(kSession, kKey, digest_info, 256)), 0x402, 0});
  cases.push_back(
      {"encrypt", text(rsa_pkcs::RsaPkcsEncrypt::create_request(kSession, kKey, ByteVec(10), 256)), 0x302, 1});
  // The encrypt probe shares opcode 0x402 with signing, so the opcode alone does not name the
  // operation; the mode, 1 here and 0 for signing, tells them apart.
  cases.push_back(
      {"encrypt probe", text(rsa_pkcs::RsaPkcsEncryptInit::create_encrypt_init_request(kSession, kKey)), 0x402, 1});
  cases.push_back(
      {"verify", text(rsa_pkcs::PublicKeyRsaPkcsVerify::create_request(kSession, kKey, ByteVec(256))), 0x102, 0});
  cases.push_back(
      {"decrypt", text(rsa_pkcs::RsaPkcsDecrypt::create_request(kSession, kKey, ByteVec(128), 128)), 0x204, 1});
  // Again an opcode is not enough: this probe is 0x104 where the real verify request is 0x102, yet
  // the decrypt probe has the same 0x204 as a real decrypt.
  cases.push_back(
      {"verify probe", text(rsa_pkcs::PublicKeyRsaPkcsVerifyInit::create_request(kSession, kKey)), 0x104, 0});
  cases.push_back(
      {"decrypt probe", text(rsa_pkcs::RsaPkcsDecryptInit::create_decrypt_init_request(kSession, kKey)), 0x204, 1});
  for (const auto& c : cases) {
    ASSERT_TRUE(c.request) << c.name << ": " << c.request.error();
    EXPECT_EQ(c.request->header().opcode, c.opcode) << c.name;
    // The mode is read back from param2 of the decoded body: 0 for sign and verify, 1 for encrypt
    // and decrypt, probes included.
    EXPECT_EQ(decode_body(c.request->payload_slice()).param2, c.mode) << c.name;
  }
  // The checks from here on pick rows by position: 0 is sign, 1 encrypt, 2 the encrypt probe and 5
  // the verify probe. Inserting or reordering rows above shifts them.
  auto sign_body = decode_body(cases[0].request.value().payload_slice());
  EXPECT_EQ(sign_body.input_sizes(), (std::vector<std::uint16_t>{8, 51}));
  // Two output slots: two bytes for the length that precedes the signature, then room for the
  // 256-byte signature itself.
  EXPECT_EQ(sign_body.output_sizes(), (std::vector<std::uint16_t>{2, 256}));
  // A probe asks for the two length bytes and leaves out the data slot, since it wants to learn
  // the size and not a result.
  EXPECT_EQ(decode_body(cases[2].request.value().payload_slice()).output_sizes(), (std::vector<std::uint16_t>{2}));
  // The verify probe still sends a second input, 50 zero bytes standing in for data.
  EXPECT_EQ(decode_body(cases[5].request.value().payload_slice()).input_bytes.at(1), ByteVec(50, 0));
  EXPECT_EQ(cases[1].request.value().body_secrecy(), BodySecrecy::Secret);

  // The capture has to exist before the call whose log line is checked.
  LogCapture logs;
  // Sixteen bytes do not match a modulus of 128, and the encoder refuses them. The same code
  // appears in two notations: 1073742208 in the log is 40000180 in hexadecimal, which the error
  // text prints without a prefix.
  auto refused = rsa_pkcs::RsaPkcsDecrypt::create_request(kSession, kKey, ByteVec(16), 128);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "Unhandled return code received from qv1_api. Code: 40000180.");
  EXPECT_TRUE(logs.contains(log::Level::Error, "HsmRequestFfiError: FfiUnhandledRc(1073742208)"));
  // 65536 is the smallest modulus whose low 16 bits are all zero, so cutting it would ask for an
  // output of 0 bytes.
  auto modulus = rsa_pkcs::PrivateKeyRsaPkcsSign::create_sign_request(kSession, kKey, digest_info, 65536);
  ASSERT_FALSE(modulus.has_value());
  EXPECT_EQ(modulus.error().to_string(), "Modulus provided 65536 is too larger for Rsa Pkcs sign request.")
      << "the encoder keeps 16 bits of it: refused, never cut";
}

TEST(RsaPkcs, RepliesAndProbes) {
  // The two-byte prefix says 3, so three bytes are returned and the trailing DD is dropped. Extra
  // bytes are allowed, missing ones are not.
  EXPECT_EQ(rsa_pkcs::PrivateKeyRsaPkcsSign::process_response(reply(0, hex("00 03 AA BB CC DD"))).value(),
            hex("AA BB CC"));
  // A single byte cannot hold the two-byte prefix, so the expected length in the text is that of
  // the prefix.
  auto one_byte = rsa_pkcs::RsaPkcsEncrypt::process_response(reply(0, hex("00")));
  ASSERT_FALSE(one_byte);
  EXPECT_EQ(one_byte.error().to_string(), "Payload length 1 is smaller than expected 2.");
  EXPECT_FALSE(one_byte.error().retryable());
  // Here the prefix was readable, and both numbers count what follows it: one byte present, five
  // announced.
  auto short_payload = rsa_pkcs::RsaPkcsDecrypt::process_response(reply(0, hex("00 05 AA")));
  ASSERT_FALSE(short_payload.has_value());
  EXPECT_EQ(short_payload.error().to_string(), "Payload length 1 is smaller than expected 5.");
  // The payload is well formed, yet the status is looked at first and the data never comes back.
  auto refused = rsa_pkcs::PublicKeyRsaPkcsVerify::process_response(reply(129, hex("00 01 AA")));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().debug_string(), "FirmwareError(InvalidInputData(129))");

  // For a probe, status 183 is the good answer and its payload is the big-endian output length: 01
  // 00 is 256, 00 80 is 128.
  EXPECT_EQ(rsa_pkcs::PrivateKeyRsaPkcsSignInit::process_response(reply(183, hex("01 00"))).value(), 256u);
  EXPECT_EQ(rsa_pkcs::RsaPkcsDecryptInit::process_response(reply(183, hex("00 80"))).value(), 128u);
  // Status 0 is an error for a probe. The four probes word it separately, so each text is checked.
  auto sign_init = rsa_pkcs::PrivateKeyRsaPkcsSignInit::process_response(reply(0, {}));
  ASSERT_FALSE(sign_init.has_value());
  EXPECT_EQ(sign_init.error().to_string(), "Unexpected success code received for sign.");
  auto verify_init = rsa_pkcs::PublicKeyRsaPkcsVerifyInit::process_response(reply(0, {}));
  ASSERT_FALSE(verify_init.has_value());
  EXPECT_EQ(verify_init.error().to_string(), "Unexpected success code received for verify.");
  auto encrypt_init = rsa_pkcs::RsaPkcsEncryptInit::process_encrypt_init_response(reply(0, {}));
  ASSERT_FALSE(encrypt_init.has_value());
  EXPECT_EQ(encrypt_init.error().to_string(), "Unexpected success code received for encryption.");
  // Even with the expected status the length must be complete. The pair reads actual length first,
  // then the length needed.
  auto decrypt_init = rsa_pkcs::RsaPkcsDecryptInit::process_response(reply(183, hex("01")));
  ASSERT_FALSE(decrypt_init.has_value());
  EXPECT_EQ(decrypt_init.error().debug_string(), "PayloadProcessing(PayloadLengthInvalid(1, 2))");
  auto refused_init = rsa_pkcs::RsaPkcsEncryptInit::process_encrypt_init_response(reply(281, {}));
  ASSERT_FALSE(refused_init.has_value());
  EXPECT_EQ(refused_init.error().debug_string(), "Firmware(KeyNotPermitted)");
}

TEST(RsaOther, RawOaepPssAndUnwrap) {
  auto raw = rsa_no_padding::PrivateKeyRsaNoPaddingEncrypt::create_request(kSession, kKey, ByteVec(256, 1));
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->header().opcode, 0x804);
  // Raw RSA declares a single output of 256 bytes with no length slot before it.
  EXPECT_EQ(decode_body(raw->payload_slice()).output_sizes(), (std::vector<std::uint16_t>{256}));
  // Accordingly the reply is taken whole, with no prefix to strip. The OAEP reply further down
  // does carry one: 00 02 announces the two bytes that are returned.
  EXPECT_EQ(rsa_no_padding::PrivateKeyRsaNoPaddingEncrypt::process_response(reply(0, ByteVec(256, 5))).value(),
            ByteVec(256, 5));
  auto public_raw = rsa_no_padding::PublicKeyRsaNoPaddingEncrypt::create_request(kSession, kKey, ByteVec(100), 65536);
  ASSERT_FALSE(public_raw.has_value());
  EXPECT_EQ(public_raw.error().to_string(),
            "Modulus size provided: 65536 is too large for Rsa No Padding encrypt request.");

  LogCapture logs;
  // The key handle comes before the session here, the reverse of the other builders in this test.
  // Both are integers, so swapped arguments would still compile.
  auto oaep = rsa_pkcs_oaep::create_rsa_pkcs_oaep_encryption_request(kKey, kSession, ByteVec(10),
                                                                     core::HashAlgorithm::Sha256, 256);
  ASSERT_TRUE(oaep);
  // The hash id sits above the two lowest bits: 3 << 2 is 0x0C, and with 0x8002 the mode is
  // 0x800E.
  EXPECT_EQ(decode_body(oaep->payload_slice()).param2, (3 << 2) | 0x8002) << "hash id 3";
  // 65536 is one more than a 16-bit length can hold; the refusal is logged with the same text as
  // it is returned.
  auto long_oaep = rsa_pkcs_oaep::create_rsa_pkcs_oaep_encryption_request(kKey, kSession, ByteVec(65536),
                                                                          core::HashAlgorithm::Sha256, 256);
  ASSERT_FALSE(long_oaep.has_value());
  EXPECT_EQ(long_oaep.error().to_string(), "Failed to convert plaintext length 65536 into u16");
  EXPECT_TRUE(logs.contains(log::Level::Error, "Failed to convert plaintext length 65536 into u16"));
  EXPECT_EQ(rsa_pkcs_oaep::process_rsa_pkcs_oaep_decryption_response(reply(0, hex("00 02 01 02"))).value(),
            hex("01 02"));
  auto oaep_refused = rsa_pkcs_oaep::process_rsa_pkcs_oaep_encryption_response(reply(129, {}));
  ASSERT_FALSE(oaep_refused.has_value());
  // The inner part is taken from FirmwareError itself, so a change to its wording does not break
  // the test; the outer prefix is what is being checked.
  EXPECT_EQ(oaep_refused.error().to_string(),
            "Unexpected result from HSM, " + FirmwareError(FirmwareErrorKind::InvalidInputData, 129).to_string());

  auto pss = rsa_pkcs_pss::PrivateKeyRsaPkcsPssSign::create_request(kSession, kKey, ByteVec(32),
                                                                    core::HashAlgorithm::Sha256, 32, 256);
  ASSERT_TRUE(pss);
  EXPECT_EQ(pss->header().opcode, 0x804);
  // Same layout as for OAEP with a different base: 0x0C with 0x8003 gives 0x800F.
  EXPECT_EQ(decode_body(pss->payload_slice()).param2, (3 << 2) | 0x8003);
  // 4294967296 is 2 to the 32nd, one past the largest 32-bit value. The builder takes the salt
  // length in a wider type so that it can refuse it instead of wrapping it to 0.
  auto salt = rsa_pkcs_pss::PrivateKeyRsaPkcsPssSign::create_request(kSession, kKey, ByteVec(32),
                                                                     core::HashAlgorithm::Sha256, 4294967296, 256);
  ASSERT_FALSE(salt.has_value());
  EXPECT_EQ(salt.error().to_string(), "Salt length provided 4294967296 is too larger for Rsa PkcsPss sign request.");
  // Three arguments are out of range at once: a 32-byte digest for SHA-384, a signature of 70000
  // bytes and a salt of 2 to the 32nd. One error comes back, and its text shows which check runs
  // first.
  auto digest = rsa_pkcs_pss::PublicKeyRsaPkcsPssVerify::create_request(kSession, kKey, ByteVec(32), ByteVec(70000),
                                                                        core::HashAlgorithm::Sha384, 4294967296);
  ASSERT_FALSE(digest.has_value());
  EXPECT_EQ(digest.error().to_string(), "Digested data length 32 does not match the expected length 48.")
      << "the digest check comes first";
  auto verify = rsa_pkcs_pss::PublicKeyRsaPkcsPssVerify::create_request(kSession, kKey, ByteVec(48), ByteVec(256),
                                                                        core::HashAlgorithm::Sha384, 48);
  ASSERT_TRUE(verify);
  EXPECT_EQ(verify->header().opcode, 0x004);
  // For verification the status is the whole answer: three stray payload bytes do not turn success
  // into failure.
  EXPECT_TRUE(rsa_pkcs_pss::PublicKeyRsaPkcsPssVerify::process_response(reply(0, ByteVec(3))));
  EXPECT_FALSE(rsa_pkcs_pss::PublicKeyRsaPkcsPssVerify::process_response(reply(129, {})));

  // The same attributes go into the two unwrap requests and the two common ones they are compared
  // with, so a difference in the bytes can only come from how each builder fills in the rest.
  const std::vector<core::Attribute> attributes{core::Attribute::ObjectClass(core::ObjectClass::SecretKey),
                                                core::Attribute::KeyType(core::KeyType::Aes)};
  auto pkcs = rsa_pkcs::RsaPkcsUnwrapKey::create_request(kSession, ByteVec(256), 0x30, attributes, {}, std::nullopt);
  auto rsa_aes = rsa_aes::RsaAesUnwrapKey::create_request(kSession, ByteVec(256), 0x30, core::HashAlgorithm::Sha1,
                                                          attributes, {}, std::nullopt);
  ASSERT_TRUE(pkcs && rsa_aes);
  // Each kind is the common unwrap request with its mechanism and hash.
  auto common_pkcs = unwrap::create_request_inner(kSession, ByteVec(256), 0x30, unwrap::kNoHash, 1, std::nullopt,
                                                  attributes, {}, std::nullopt);
  // The RSA-AES kind passes its hash and mechanism 0x1054, while the PKCS kind above has no hash
  // to give and uses kNoHash with mechanism 1.
  auto common_rsa_aes = unwrap::create_request_with_hash_algorithm_and_mechanism_type(
      kSession, ByteVec(256), 0x30, core::HashAlgorithm::Sha1, 0x1054, attributes, {}, std::nullopt);
  ASSERT_TRUE(common_pkcs && common_rsa_aes);
  // Comparing whole requests catches a difference in any field without naming the fields here.
  EXPECT_EQ(wire_bytes(*pkcs), wire_bytes(*common_pkcs));
  EXPECT_EQ(wire_bytes(*rsa_aes), wire_bytes(*common_rsa_aes));
  // The low byte of the word at offset 16 of the first input carries the hash id, so the rest of
  // the word is masked off. SHA-1 is 2 where SHA-256 was 3 above.
  EXPECT_EQ(be32(decode_body(rsa_aes->payload_slice()).input_bytes.at(0), 16) & 0xFF, 2u) << "SHA-1";
}

TEST(Ecdsa, DigestLengths) {
  // Size and hash length are separate checks: 65536 bytes are too many, while 65535 pass that
  // limit and then fail because no supported digest is that long.
  auto too_long = EcdsaSign::create_request(kSession, kKey, ByteVec(65536), 32);
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error().debug_string(), "DataBufferTooLarge");
  auto refused = EcdsaSign::create_request(kSession, kKey, ByteVec(65535), 32);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().debug_string(), "DataBufferLengthInvalid");
  // These are the digest lengths accepted for signing and verifying alike. The prime length stays
  // 32 throughout, so a digest may be shorter or longer than the prime.
  for (std::size_t length : {16u, 20u, 28u, 32u, 48u, 64u}) {
    EXPECT_TRUE(EcdsaSign::create_request(kSession, kKey, ByteVec(length), 32)) << length;
    EXPECT_TRUE(EcdsaVerify::create_request(kSession, kKey, ByteVec(length), ByteVec(32), ByteVec(32), 32)) << length;
  }
  auto odd_sign = EcdsaSign::create_request(kSession, kKey, ByteVec(33), 32);
  ASSERT_FALSE(odd_sign.has_value());
  EXPECT_EQ(odd_sign.error().to_string(), "Length of data buffer is not a valid Hash length for ECDSA sign");
  auto odd_verify = EcdsaVerify::create_request(kSession, kKey, ByteVec(33), ByteVec(32), ByteVec(32), 32);
  ASSERT_FALSE(odd_verify.has_value());
  EXPECT_EQ(odd_verify.error().to_string(), "Length of data buffer is not a valid Hash length for ECDSA Verify");
  // The digest is fine here; the prime length of 81 gets past the builder's own cases and is
  // reported as Internal.
  auto big_prime = EcdsaSign::create_request(kSession, kKey, ByteVec(32), 81);
  ASSERT_FALSE(big_prime);
  EXPECT_EQ(big_prime.error().case_name(), "Internal");

  // Different fill bytes make a swap of the two components visible in the checks below.
  ByteVec r(32, 0xAA), s(32, 0xBB);
  auto verify = EcdsaVerify::create_request(kSession, kKey, ByteVec(32, 1), r, s, 32);
  ASSERT_TRUE(verify);
  auto inputs = decode_body(verify->payload_slice()).input_bytes;
  EXPECT_EQ(inputs.at(1), s) << "s travels before r";
  EXPECT_EQ(inputs.at(2), r);
}

TEST(Ecdsa, SignReplies) {
  // The leading two bytes give twice the prime length, so 64 means components of 32 bytes each.
  ByteVec p256 = concat({be16(64), ByteVec(32, 1), ByteVec(32, 2)});
  auto signature = EcdsaSign::process_response(reply(0, p256));
  ASSERT_TRUE(signature);
  EXPECT_EQ(signature->prime_length(), 32);
  EXPECT_EQ(signature->debug_string(), "Qv1EcdsaSignature { prime_length: 32 }");
  // Splitting consumes the signature, which is why its length and debug string are checked
  // beforehand.
  auto [r, s] = std::move(*signature).into_r_and_s();
  EXPECT_EQ(r, ByteVec(32, 1));
  EXPECT_EQ(s, ByteVec(32, 2));

  // P-521 in the encoder's 72-byte blocks: the padding after each component goes.
  ByteVec r_block = concat({ByteVec(66, 3), ByteVec(6, 0xEE)}), s_block = concat({ByteVec(66, 4), ByteVec(6, 0xEE)});
  // The prefix 132 gives a prime length of 66, while 144 bytes follow and make two blocks of 72.
  // The block size comes from the data and not from the prefix, so the first 66 bytes of each
  // block are kept and six dropped.
  auto p521 = EcdsaSign::process_response(reply(0, concat({be16(132), r_block, s_block})));
  ASSERT_TRUE(p521);
  auto concatenated = std::move(*p521).into_concatenated_non_der_encoded_byte_array();
  ASSERT_TRUE(concatenated.has_value());
  EXPECT_EQ(*concatenated, concat({ByteVec(66, 3), ByteVec(66, 4)}));

  struct Bad {
    ByteVec payload;
    std::string text;
  };
  // Each payload trips another check: 62 bytes split into halves of 31, below the 32 needed; a
  // double length of 65 is odd; 63 remaining bytes cannot be halved; and one byte is too short for
  // the prefix.
  for (const auto& b : std::vector<Bad>{
           {concat({be16(64), ByteVec(62)}),
            "Unexpected failure: Length of first signature (r) 31 is smaller than expected 32"},
           {concat({be16(65), ByteVec(64)}),
            "Unexpected failure: HSM returned double prime length 65 which is not divided by 2"},
           {concat({be16(64), ByteVec(63)}),
            "Unexpected failure: Expected length of HSM response signatures without prime length 63 to be even"},
           {hex("00"), "Failed to process HSM response payload: Payload length 1 is smaller than expected 2."}}) {
    auto result = EcdsaSign::process_response(reply(0, b.payload));
    ASSERT_FALSE(result) << b.text;
    EXPECT_EQ(result.error().to_string(), b.text);
  }
}

TEST(Ecdsa, DerFormIsMinimal) {
  // The two values cover both DER rules for integers: r is 5 behind 31 zero bytes that must go,
  // and s has its top bit set and needs a zero in front to stay positive.
  ByteVec r(32, 0), s(32, 0);
  r[31] = 0x05;
  s[0] = 0x80;
  s[31] = 0x01;
  auto signature = EcdsaSign::process_response(reply(0, concat({be16(64), r, s})));
  ASSERT_TRUE(signature);
  auto der = std::move(*signature).into_concatenated_der_encoded_byte_array();
  ASSERT_TRUE(der);
  // r becomes 02 01 05, three bytes, and s becomes 02 21 00 and its 32 bytes, 35 in all. Their sum
  // of 38 is the 26 after the sequence tag.
  ByteVec expected = concat({hex("30 26 02 01 05 02 21 00"), s});
  EXPECT_EQ(*der, expected);
}

TEST(Ecdsa, Probes) {
  struct Case {
    std::uint32_t status;
    ByteVec payload;
    std::string outcome;
  };
  // The sign probe reports a double length as well: 00 84 is 132 and yields 66, while 00 85 is 133
  // and cannot be halved. Status 0 is an error even without a payload.
  for (const auto& c : std::vector<Case>{{183, hex("00 84"), "66"},
                                         {183, hex("00 85"), "OddDoublePrimeLength(133)"},
                                         {183, hex("01"), "LengthRead(PayloadLengthInvalid(1, 2))"},
                                         {0, {}, "UnexpectedSignSuccess"},
                                         {129, {}, "FirmwareError(KeySize)"},
                                         {281, {}, "FirmwareError(KeyNotPermitted)"}}) {
    auto result = EcdsaSignInit::process_response_and_get_prime_length(reply(c.status, c.payload));
    EXPECT_EQ(result ? std::to_string(*result) : result.error().debug_string(), c.outcome) << c.status;
  }
  // The verify probe returns no length, so its payload does not matter and two statuses, 291 and
  // 183, count as good. Status 0 is refused as it is for signing.
  for (const auto& c : std::vector<Case>{{291, {}, "ok"},
                                         {183, {}, "ok"},
                                         {0, {}, "Unexpected success received for EC verify init"},
                                         {129, {}, "Incorrect key length."}}) {
    auto result = EcdsaVerifyInit::process_response(reply(c.status, c.payload));
    EXPECT_EQ(result ? std::string("ok") : result.error().to_string(), c.outcome) << c.status;
  }
  auto probe = EcdsaSignInit::create_request(kSession, kKey);
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->header().opcode, 0x601E);
  // Two output bytes, matching the length the sign probe reads from its reply.
  EXPECT_EQ(decode_body(probe->payload_slice()).output_sizes(), (std::vector<std::uint16_t>{2}));
  EXPECT_TRUE(EcdsaVerifyInit::create_request(kSession, kKey));
}

// Texts and answers of cases no builder above reaches.
TEST(CryptoCommandErrors, TextsAndAnswers) {
  const HsmRequestFfiError malloc_failed{HsmRequestFfiError::CApiMallocFailed{}};
  struct Row {
    // Held through the common base class, so that unrelated error types can share one table and
    // are read through its virtual interface.
    std::shared_ptr<const core::QuillonInnerError> error;
    std::string text;
    bool cause;
    bool retry;
  };
  // Takes the error by value, which makes decltype(e) the concrete type; a reference parameter
  // would not name a type make_shared can build.
  auto make = [](auto e) -> std::shared_ptr<const core::QuillonInnerError> {
    return std::make_shared<decltype(e)>(std::move(e));
  };
  using aes_encrypt_decrypt::aes_cbc::CreateEncryptAesCbcRequestError;
  using aes_encrypt_decrypt::common::CreateEncryptInitRequestError;
  // The first row wraps an encoder failure twice: each layer puts its own sentence in front, and
  // the innermost error still decides that a retry is allowed. Where a text ends in two full
  // stops, one belongs to the inner error and one to the wrapper. Cause and retry are independent:
  // the unhandled random-generation code has a cause but is not retryable, while the wrapped
  // Throttled error answers yes to both.
  const std::vector<Row> rows{
      {make(CreateEncryptInitRequestError(
           CreateEncryptInitRequestError::Internal{core::box_error(CreateEncryptAesCbcRequestError(
               CreateEncryptAesCbcRequestError::Internal{core::box_error(malloc_failed)}))})),
       "Failed to create encrypt init request. Error: Failed to create encrypt Aes-Cbc request. Error: C library "
       "malloc "
       "failed.",
       true, true},
      {make(rsa_pkcs::CreatePrivateKeyRsaPkcsSignRequestError(
           rsa_pkcs::CreatePrivateKeyRsaPkcsSignRequestError::Internal{
               core::box_error(HsmRequestFfiError(HsmRequestFfiError::CApiInvalidParameters{}))})),
       "Rsa Pkcs sign request creation failed with Passed invalid parameters to the qv1_api..", true, true},
      {make(rsa_pkcs::CreatePublicKeyRsaPkcsVerifyRequestError(
           rsa_pkcs::CreatePublicKeyRsaPkcsVerifyRequestError::PlaintextLengthTooLarge{7})),
       "UX000: Plaintext length is too large (0).", true, false},
      {make(rsa_no_padding::CreatePrivateKeyRsaNoPaddingDecryptRequestError(
           rsa_no_padding::CreatePrivateKeyRsaNoPaddingDecryptRequestError::Internal{core::box_error(malloc_failed)})),
       "Rsa NoPadding decrypt request creation failed with C library malloc failed..", true, true},
      {make(rsa_pkcs_oaep::RsaPkcsOaepDecryptionRequestError(rsa_pkcs_oaep::RsaPkcsOaepDecryptionRequestError::FfiError{
           core::box_error(HsmRequestFfiError(HsmRequestFfiError::FfiUnhandledRc{5}))})),
       "Failed to create Qox2 request packet. Unahndled response code received from qv1_api. Response code: 5", false,
       false},
      {make(CreateEcdsaVerifyRequestError(CreateEcdsaVerifyRequestError::DataBufferTooLarge{70000})),
       "Data buffer 70000 is too large for ECDSA Verify", false, false},
      {make(hmac::CreateHmacRequestError(hmac::CreateHmacRequestError::UnsupportedAlgorithm{"Md5"})),
       "Unsupported Hmac Algorithm: Md5", false, false},
      {make(cmac::sign_verify::CreateCmacVerifyRequestError(
           cmac::sign_verify::CreateCmacVerifyRequestError::SignatureBufferTooLarge{4294967296})),
       "Could not convert signature length 4294967296 to u32 type.", false, false},
      {make(generate_random::CreateRandomGenerationRequestError(
           generate_random::CreateRandomGenerationRequestError::FfiUnhandledRc{"ondrix_api Return Code: 7"})),
       "Unhandled return code received from ondrix_api. Error: \"ondrix_api Return Code: 7\".", true, false},
      {make(aes_encrypt_decrypt::aes_gcm::DecryptAesGcmCommandError(
           aes_encrypt_decrypt::aes_gcm::DecryptAesGcmCommandError::HsmOperationFailed{
               core::box_error(FirmwareError(FirmwareErrorKind::Throttled))})),
       "HSM returned error. Error: The HSM could not queue the request for processing.", true, true},
  };
  for (const auto& row : rows) {
    // The debug string labels a failure here because the text itself is what may be wrong; the two
    // checks below can use the text.
    EXPECT_EQ(row.error->to_string(), row.text) << row.error->debug_string();
    EXPECT_EQ(row.error->error_cause(), row.cause) << row.text;
    EXPECT_EQ(row.error->retryable(), row.retry) << row.text;
  }
}

}  // namespace
}  // namespace quillon::wire
