// AES, triple-DES, HMAC, CMAC and random-number requests and replies: the
// 16-bit length checks before the encoder, the encoder's refusals, what each
// request carries, the probes' reading of the HSM's refusals and the parsing
// of the replies.
#include "tests/wire/commands/reply_fixture.hpp"
#include "tests/wire/request_body.hpp"
#include "wire/crypto/aes.hpp"
#include "wire/crypto/des3.hpp"
#include "wire/crypto/mac_random.hpp"

#include <gtest/gtest.h>

namespace quillon::wire {
namespace {

using namespace wire::testing;
using namespace aes_encrypt_decrypt;
using quillon::testing::LogCapture;

constexpr std::uint64_t kSymmetricCryptoCommandsKey = 0x1122334455667788;
constexpr std::uint32_t kSymmetricCryptoCommandsSession = 0xC0000007;

TEST(AesCbcEcb, LengthChecksComeBeforeTheEncoder) {
  LogCapture logs;
  auto too_long = aes_cbc::create_encrypt_aes_cbc_request(kSymmetricCryptoCommandsKey, kSymmetricCryptoCommandsSession,
                                                          Iv{}, ByteVec(65536, 1), 0);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().debug_string(), "TypeConversion");
  EXPECT_FALSE(too_long.error().error_cause());
  EXPECT_TRUE(logs.contains(log::Level::Error, "Failed to convert plaintext length 65536 into u16"));
  EXPECT_FALSE(logged(logs, log::Level::Trace, "Invoking Qox2 API.")) << "no encoder ran";

  auto long_output = aes_cbc::create_decrypt_aes_cbc_request(
      kSymmetricCryptoCommandsKey, kSymmetricCryptoCommandsSession, Iv{}, ByteVec(16, 1), 65536);
  ASSERT_FALSE(long_output) << "an output length the encoder would cut to 0 is refused";
  EXPECT_EQ(long_output.error().debug_string(), "TypeConversion");
  auto des3_output = des3_encrypt_decrypt::des3_cbc::create_encrypt_des3_cbc_request(
      kSymmetricCryptoCommandsKey, kSymmetricCryptoCommandsSession, {}, ByteVec(8), 65544, false);
  ASSERT_FALSE(des3_output);
  EXPECT_EQ(des3_output.error().to_string(), "Failed to convert expected output length 65544 into u16");

  auto ecb = aes_ecb::Qv1AesEcbDecryption::create_request(kSymmetricCryptoCommandsSession, kSymmetricCryptoCommandsKey,
                                                          ByteVec(65536, 1));
  ASSERT_FALSE(ecb);
  EXPECT_EQ(ecb.error().to_string(), "Failed to convert ciphertext length into u16");

  // Longer than the encoders take, but within 16 bits: the encoder refuses.
  auto refused = aes_cbc::create_encrypt_aes_cbc_request(kSymmetricCryptoCommandsKey, kSymmetricCryptoCommandsSession,
                                                         Iv{}, ByteVec(32768, 1), 32768);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "Unhandled return code received from qv1_api. Code: 40000188.");
  EXPECT_TRUE(refused.error().error_cause());
  EXPECT_TRUE(logs.contains(log::Level::Error,
                            "Encrypt Aes Cbc received HsmRequestFfiError. Error: FfiUnhandledRc(1073742216)"));
  auto ecb_refused = aes_ecb::Qv1AesEcbDecryption::create_request(kSymmetricCryptoCommandsSession,
                                                                  kSymmetricCryptoCommandsKey, ByteVec(32768, 1));
  ASSERT_FALSE(ecb_refused.has_value());
  EXPECT_EQ(ecb_refused.error().to_string(),
            "Unhandled code received from QV1 provider when generating AES-ECB decryption request. Error: 40000188.");
  auto odd_blocks = aes_cbc::create_decrypt_aes_cbc_request(kSymmetricCryptoCommandsKey,
                                                            kSymmetricCryptoCommandsSession, Iv{}, ByteVec(20, 1), 20);
  ASSERT_FALSE(odd_blocks);
  EXPECT_EQ(odd_blocks.error().debug_string(), "FfiUnhandledRc(1073742208)") << "0x40000180";
}

TEST(AesCbcEcb, RequestsCarryIvKeyAndData) {
  Iv iv{};
  iv[0] = 0xA5;
  auto without_output = aes_cbc::create_encrypt_aes_cbc_request(kSymmetricCryptoCommandsKey,
                                                                kSymmetricCryptoCommandsSession, iv, ByteVec(32, 7), 0);
  ASSERT_TRUE(without_output);
  EXPECT_EQ(without_output->header().opcode, 0x60E);
  EXPECT_EQ(without_output->header().session_handle, kSymmetricCryptoCommandsSession & 0x3FFFFFFF);
  EXPECT_EQ(without_output->body_secrecy(), BodySecrecy::Secret) << "an encrypt request holds plaintext";
  auto body = decode_body(without_output->payload_slice());
  EXPECT_EQ(body.input_sizes(), (std::vector<std::uint16_t>{16, 8, 32}));
  EXPECT_TRUE(body.outputs.empty());
  EXPECT_EQ(body.input_bytes.at(0), ByteVec(iv.begin(), iv.end()));
  EXPECT_EQ(body.input_bytes.at(1), be64(kSymmetricCryptoCommandsKey));
  EXPECT_EQ(body.key_handle, kSymmetricCryptoCommandsKey);

  auto with_output = aes_cbc::create_decrypt_aes_cbc_request(kSymmetricCryptoCommandsKey,
                                                             kSymmetricCryptoCommandsSession, iv, ByteVec(32, 7), 32);
  ASSERT_TRUE(with_output);
  EXPECT_EQ(with_output->header().opcode, 0x70E);
  EXPECT_EQ(with_output->header().out_len, 32);
  EXPECT_EQ(with_output->body_secrecy(), BodySecrecy::Plain);

  auto ecb =
      aes_ecb::create_encrypt_aes_ecb_request(kSymmetricCryptoCommandsKey, kSymmetricCryptoCommandsSession, ByteVec{});
  ASSERT_TRUE(ecb);
  auto ecb_body = decode_body(ecb->payload_slice());
  EXPECT_EQ(ecb_body.param1, 16);
  EXPECT_EQ(ecb_body.output_sizes(), (std::vector<std::uint16_t>{0})) << "an empty output is still announced";
}

TEST(AesCbcEcb, RepliesAreTheWholePayload) {
  const ByteVec payload(48, 0x3C);
  EXPECT_EQ(aes_cbc::process_cbc_encrypt_response(reply(0, payload)).value(), payload);
  EXPECT_EQ(aes_cbc::process_cbc_decrypt_response(reply(149, payload)).value(), payload);
  EXPECT_EQ(aes_ecb::process_ecb_encrypt_response(reply(156, payload)).value(), payload);
  auto refused = aes_ecb::Qv1AesEcbDecryption::process_response(reply(281, payload));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), FirmwareErrorKind::KeyNotPermitted);
}

TEST(AesKeyProbes, RequestAndAnswers) {
  auto request =
      common::create_encrypt_init_request_for_aes_key(kSymmetricCryptoCommandsKey, kSymmetricCryptoCommandsSession);
  ASSERT_TRUE(request);
  auto body = decode_body(request->payload_slice());
  EXPECT_EQ(body.input_bytes.at(0), ByteVec(16, 0));
  EXPECT_EQ(body.input_bytes.at(2), ByteVec(16, 0));
  EXPECT_TRUE(body.outputs.empty());

  LogCapture logs;
  EXPECT_TRUE(common::process_encrypt_init_response_for_aes_key(reply(183, be16(16))));
  EXPECT_TRUE(
      logs.contains(log::Level::Trace, "Received invalid length error from firmware. Key can be used for encryption."));
  EXPECT_TRUE(common::process_decrypt_init_response_for_aes_key(reply(183, {})));
  auto success = common::process_encrypt_init_response_for_aes_key(reply(0, {}));
  ASSERT_FALSE(success);
  EXPECT_EQ(success.error().to_string(), "Unexpected success code received for encryption.");
  EXPECT_TRUE(success.error().error_cause());
  auto decrypt_success = common::process_decrypt_init_response_for_aes_key(reply(0, {}));
  ASSERT_FALSE(decrypt_success.has_value());
  EXPECT_EQ(decrypt_success.error().to_string(), "Unexpected success code received for decryption.");
  auto refused = common::process_decrypt_init_response_for_aes_key(reply(281, {}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().debug_string(), "FirmwareError(KeyNotPermitted)");
}

TEST(AesCtr, LengthsAndRequestLayout) {
  LogCapture logs;
  auto too_long = aes_ctr::create_aes_ctr_encrypt_request(kSymmetricCryptoCommandsKey, kSymmetricCryptoCommandsSession,
                                                          {}, ByteVec(65536, 0));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().to_string(), "Failed to convert plaintext length 65536 into u16");
  EXPECT_FALSE(logged(logs, log::Level::Error, "Failed to convert")) << "the CTR builders do not log it";
  auto decrypt_too_long = aes_ctr::create_aes_ctr_decrypt_request(
      kSymmetricCryptoCommandsKey, kSymmetricCryptoCommandsSession, {}, ByteVec(70000, 0));
  ASSERT_FALSE(decrypt_too_long.has_value());
  EXPECT_EQ(decrypt_too_long.error().to_string(), "Failed to convert ciphertext length 70000 into u16");

  auto refused = aes_ctr::create_aes_ctr_encrypt_request(kSymmetricCryptoCommandsKey, kSymmetricCryptoCommandsSession,
                                                         {}, ByteVec(32753, 0));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "Unhandled return code received from qv1_api. Code: 40000188.");
  auto largest = aes_ctr::create_aes_ctr_encrypt_request(kSymmetricCryptoCommandsKey, kSymmetricCryptoCommandsSession,
                                                         {}, ByteVec(32752, 0));
  ASSERT_TRUE(largest);
  EXPECT_EQ(largest->header().in_len, 32840);
  EXPECT_EQ(largest->header().out_len, 32752);

  aes_ctr::CounterBlock counter{};
  for (std::size_t i = 0; i < counter.size(); ++i) counter[i] = static_cast<std::uint8_t>(0xF0 + i);
  auto chunk = aes_ctr::create_aes_ctr_decrypt_request(kSymmetricCryptoCommandsKey, kSymmetricCryptoCommandsSession,
                                                       counter, ByteVec(20, 9));
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->header().opcode, 0x118);
  auto body = decode_body(chunk->payload_slice());
  EXPECT_EQ(body.param1, 20);
  EXPECT_EQ(body.input_length, 44);
  EXPECT_EQ(body.output_length, 20);
  EXPECT_EQ(body.input_bytes.at(0), ByteVec(counter.begin(), counter.end())) << "the counter block, unchanged";

  auto empty = aes_ctr::create_aes_ctr_encrypt_request(kSymmetricCryptoCommandsKey, kSymmetricCryptoCommandsSession,
                                                       counter, {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(decode_body(empty->payload_slice()).output_sizes(), (std::vector<std::uint16_t>{0}));
  EXPECT_EQ(aes_ctr::process_ctr_encrypt_response(reply(0, ByteVec(20, 4))).value(), ByteVec(20, 4));
  auto ctr_refused = aes_ctr::process_ctr_decrypt_response(reply(129, ByteVec(20, 4)));
  ASSERT_FALSE(ctr_refused.has_value());
  EXPECT_EQ(ctr_refused.error(), FirmwareErrorKind::InvalidInputData);
}

TEST(AesGcm, BuilderChecks) {
  LogCapture logs;
  for (std::size_t iv_length : {0u, 11u, 13u, 16u}) {
    auto encrypt = aes_gcm::create_encrypt_aes_gcm_request(kSymmetricCryptoCommandsKey, kSymmetricCryptoCommandsSession,
                                                           ByteVec(iv_length), {}, ByteVec(4), 16);
    ASSERT_FALSE(encrypt);
    EXPECT_EQ(encrypt.error().to_string(), fmt::format("Invalid IV length {}, expect 12 bytes", iv_length));
    auto decrypt = aes_gcm::create_decrypt_aes_gcm_request(kSymmetricCryptoCommandsKey, kSymmetricCryptoCommandsSession,
                                                           ByteVec(iv_length), {}, ByteVec(4), ByteVec(16));
    ASSERT_FALSE(decrypt);
    EXPECT_EQ(decrypt.error().debug_string(), fmt::format("InvalidIvLength({}, 12)", iv_length));
  }
  EXPECT_TRUE(logs.events().empty());

  auto absent = aes_gcm::create_encrypt_aes_gcm_request(kSymmetricCryptoCommandsKey, kSymmetricCryptoCommandsSession,
                                                        ByteVec(12, 1), std::nullopt, ByteVec(4), 16);
  auto empty = aes_gcm::create_encrypt_aes_gcm_request(kSymmetricCryptoCommandsKey, kSymmetricCryptoCommandsSession,
                                                       ByteVec(12, 1), ByteVec{}, ByteVec(4), 16);
  ASSERT_TRUE(absent && empty);
  EXPECT_EQ(wire_bytes(*absent), wire_bytes(*empty));

  // 65535 bytes pass the builder's check (the packet then cannot hold them).
  auto longest_aad = aes_gcm::create_encrypt_aes_gcm_request(
      kSymmetricCryptoCommandsKey, kSymmetricCryptoCommandsSession, ByteVec(12, 1), ByteVec(65535), ByteVec(4), 16);
  ASSERT_FALSE(longest_aad);
  EXPECT_NE(longest_aad.error().case_name(), "TypeConversion");
  auto long_aad = aes_gcm::create_encrypt_aes_gcm_request(kSymmetricCryptoCommandsKey, kSymmetricCryptoCommandsSession,
                                                          ByteVec(12, 1), ByteVec(65536), ByteVec(4), 16);
  ASSERT_FALSE(long_aad);
  EXPECT_EQ(long_aad.error().debug_string(), "TypeConversion");
  EXPECT_TRUE(logs.contains(log::Level::Error, "Failed to convert AAD length 65536 into u16"));

  auto no_plaintext = aes_gcm::create_encrypt_aes_gcm_request(
      kSymmetricCryptoCommandsKey, kSymmetricCryptoCommandsSession, ByteVec(12, 1), {}, {}, 12);
  ASSERT_TRUE(no_plaintext);
  EXPECT_EQ(decode_body(no_plaintext->payload_slice()).param2, 0x8021);
  EXPECT_EQ(decode_body(no_plaintext->payload_slice()).output_sizes(), (std::vector<std::uint16_t>{2, 16, 16}));

  auto too_long = aes_gcm::create_encrypt_aes_gcm_request(kSymmetricCryptoCommandsKey, kSymmetricCryptoCommandsSession,
                                                          ByteVec(12, 1), {}, ByteVec(32753), 16);
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error().to_string(), "Unhandled return code received from qv1_api. Code: 40000188.");
}

TEST(AesGcm, DecryptTagLengthsAndFlags) {
  struct Case {
    std::size_t tag;
    std::size_t ciphertext;
    std::optional<std::uint16_t> flags;
  };
  for (const auto& c : std::vector<Case>{{16, 8, 0x38},
                                         {12, 8, 0x30},
                                         {8, 8, 0x28},
                                         {16, 0, 0x8038},
                                         {12, 0, 0x8030},
                                         {8, 0, 0x8028},
                                         {6, 8, std::nullopt},
                                         {0, 8, std::nullopt}}) {
    auto request =
        aes_gcm::create_decrypt_aes_gcm_request(kSymmetricCryptoCommandsKey, kSymmetricCryptoCommandsSession,
                                                ByteVec(12, 2), {}, ByteVec(c.ciphertext, 3), ByteVec(c.tag, 4));
    if (!c.flags) {
      ASSERT_FALSE(request) << c.tag;
      EXPECT_EQ(request.error().debug_string(), "FfiUnhandledRc(1073742364)") << "0x4000021C";
      continue;
    }
    ASSERT_TRUE(request) << c.tag;
    EXPECT_EQ(request->header().opcode, 0x90E);
    EXPECT_EQ(decode_body(request->payload_slice()).param2, *c.flags) << c.tag << "/" << c.ciphertext;
  }
}

TEST(AesGcm, EncryptReplySplitsIvAndSealedData) {
  ByteVec payload(40);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i);
  auto slice = [&](std::size_t from, std::size_t to) { return ByteVec(payload.begin() + from, payload.begin() + to); };
  auto full = aes_gcm::process_encrypt_response(reply(0, payload), 16);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->first, slice(0, 12));
  EXPECT_EQ(full->second, slice(16, 40));
  EXPECT_EQ(aes_gcm::process_encrypt_response(reply(0, payload), 12).value().second, slice(16, 36));
  EXPECT_EQ(
      aes_gcm::process_encrypt_response(reply(0, ByteVec(payload.begin(), payload.begin() + 32)), 8).value().second,
      slice(16, 24))
      << "no ciphertext: the tag alone";

  LogCapture logs;
  auto short_tag = aes_gcm::process_encrypt_response(reply(0, ByteVec(31)), 16);
  ASSERT_FALSE(short_tag.has_value());
  EXPECT_EQ(short_tag.error(), FirmwareErrorKind::HsmResponseProcessing);
  EXPECT_TRUE(logs.contains(log::Level::Error, "Tag index should be at least 16, got 15"));
  auto no_tag = aes_gcm::process_encrypt_response(reply(0, ByteVec(10)), 16);
  ASSERT_FALSE(no_tag.has_value());
  EXPECT_EQ(no_tag.error(), FirmwareErrorKind::HsmResponseProcessing);
  auto long_tag = aes_gcm::process_encrypt_response(reply(129, payload), 17);
  ASSERT_FALSE(long_tag.has_value());
  EXPECT_EQ(long_tag.error(), FirmwareErrorKind::HsmResponseProcessing)
      << "the tag length is checked before the status";
  auto refused_gcm = aes_gcm::process_encrypt_response(reply(129, payload), 16);
  ASSERT_FALSE(refused_gcm.has_value());
  EXPECT_EQ(refused_gcm.error(), FirmwareErrorKind::InvalidInputData);
  EXPECT_EQ(aes_gcm::process_decrypt_response(reply(0, {})).value(), ByteVec{});
}

TEST(Des3, ExtendedHeaderAndLengths) {
  auto plain = des3_encrypt_decrypt::des3_cbc::create_encrypt_des3_cbc_request(
      kSymmetricCryptoCommandsKey, kSymmetricCryptoCommandsSession, {}, ByteVec(16, 1), 16, false);
  auto extended = des3_encrypt_decrypt::des3_cbc::create_encrypt_des3_cbc_request(
      kSymmetricCryptoCommandsKey, kSymmetricCryptoCommandsSession, {}, ByteVec(16, 1), 16, true);
  ASSERT_TRUE(plain && extended);
  EXPECT_TRUE(plain->extended_header_slice().empty());
  EXPECT_EQ(plain->header().opcode, 0x40E);
  const auto ext = extended->extended_header_slice();
  ASSERT_EQ(ext.size(), 20u);
  EXPECT_EQ(le64(ext, 12), kSymmetricCryptoCommandsKey);
  EXPECT_EQ(extended->header().in_len, 20 + extended->payload_slice().size());
  EXPECT_EQ(wire_bytes(*extended)[0x35] & 0x10, 0x10);
  EXPECT_EQ(wire_bytes(*plain)[0x35] & 0x10, 0);

  auto too_long = des3_encrypt_decrypt::des3_cbc::create_encrypt_des3_cbc_request(
      kSymmetricCryptoCommandsKey, kSymmetricCryptoCommandsSession, {}, ByteVec(65536), 0, false);
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error().to_string(), "Failed to convert plaintext length 65536 into u16");
  auto ecb = des3_encrypt_decrypt::des3_ecb::create_decrypt_des3_ecb_request(
      kSymmetricCryptoCommandsKey, kSymmetricCryptoCommandsSession, ByteVec(70000), true);
  ASSERT_FALSE(ecb.has_value());
  EXPECT_EQ(ecb.error().to_string(), "Failed to convert ciphertext length 70000 into u16");
  auto ecb_request = des3_encrypt_decrypt::des3_ecb::create_decrypt_des3_ecb_request(
      kSymmetricCryptoCommandsKey, kSymmetricCryptoCommandsSession, ByteVec(8), true);
  ASSERT_TRUE(ecb_request);
  EXPECT_EQ(ecb_request->header().opcode, 0x50E);
  EXPECT_EQ(decode_body(ecb_request->payload_slice()).param1, 16);

  EXPECT_EQ(des3_encrypt_decrypt::common::process_des3_response(reply(0, ByteVec(24, 6))).value(), ByteVec(24, 6));
}

TEST(Des3, KeyProbes) {
  auto probe = des3_encrypt_decrypt::common::create_encrypt_init_request_for_des3_key(
      kSymmetricCryptoCommandsKey, kSymmetricCryptoCommandsSession, false);
  ASSERT_TRUE(probe);
  auto body = decode_body(probe->payload_slice());
  EXPECT_EQ(body.input_bytes.at(0), ByteVec(8, 0));
  EXPECT_EQ(body.input_bytes.at(2), ByteVec(8, 0));
  EXPECT_TRUE(body.outputs.empty());
  auto decrypt_probe = des3_encrypt_decrypt::common::create_decrypt_init_request_for_des3_key(
      kSymmetricCryptoCommandsKey, kSymmetricCryptoCommandsSession, true);
  ASSERT_TRUE(decrypt_probe);
  EXPECT_EQ(decrypt_probe->header().opcode, 0x50E);
  EXPECT_EQ(decrypt_probe->extended_header_slice().size(), 20u);

  EXPECT_TRUE(des3_encrypt_decrypt::common::process_encrypt_init_response_for_des3_key(reply(183, {})));
  EXPECT_TRUE(des3_encrypt_decrypt::common::process_decrypt_init_response_for_des3_key(reply(183, {})));
  auto success = des3_encrypt_decrypt::common::process_encrypt_init_response_for_des3_key(reply(0, {}));
  ASSERT_FALSE(success);
  EXPECT_FALSE(core::unbox(success.error()).to_string().empty());
  auto refused = des3_encrypt_decrypt::common::process_decrypt_init_response_for_des3_key(reply(168, {}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(core::unbox(refused.error()).debug_string(),
            FirmwareError(FirmwareErrorKind::InvalidObject, 168).debug_string());
}

TEST(Hmac, RequestAndResult) {
  auto longest = hmac::create_hmac_request(kSymmetricCryptoCommandsSession, kSymmetricCryptoCommandsKey, ByteVec(65535),
                                           core::HashAlgorithm::Sha256);
  ASSERT_FALSE(longest) << "the packet cannot hold it";
  EXPECT_NE(longest.error().case_name(), "DataBufferTooLarge");
  auto too_long = hmac::create_hmac_request(kSymmetricCryptoCommandsSession, kSymmetricCryptoCommandsKey,
                                            ByteVec(65536), core::HashAlgorithm::Sha256);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().debug_string(), "DataBufferTooLarge");
  EXPECT_TRUE(too_long.error().retryable());

  struct Case {
    core::HashAlgorithm hash;
    std::uint16_t id;
    std::uint16_t mac;
  };
  for (const auto& c : {Case{core::HashAlgorithm::Sha224, 6, 28}, Case{core::HashAlgorithm::Sha256, 3, 32},
                        Case{core::HashAlgorithm::Sha512, 5, 64}}) {
    auto request =
        hmac::create_hmac_request(kSymmetricCryptoCommandsSession, kSymmetricCryptoCommandsKey, ByteVec(5, 1), c.hash);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->header().opcode, 0x607);
    EXPECT_EQ(request->body_secrecy(), BodySecrecy::Secret);
    auto body = decode_body(request->payload_slice());
    EXPECT_EQ(body.param1, 8);
    EXPECT_EQ(body.param2, c.id);
    EXPECT_EQ(body.output_sizes(), (std::vector<std::uint16_t>{c.mac}));
  }
  EXPECT_EQ(hmac::get_hmac_result(reply(0, ByteVec(7, 1))).value(), ByteVec(7, 1)) << "no length check";
}

TEST(Cmac, RequestsRepliesAndProbes) {
  auto too_long = cmac::sign_verify::create_cmac_sign_request(kSymmetricCryptoCommandsSession,
                                                              kSymmetricCryptoCommandsKey, ByteVec(16001));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().to_string(), "Unhandled return code received from qv1_api. Code: 4000020F.");
  auto sign_probe =
      cmac::sign_verify::CmacSignInit::create_request(kSymmetricCryptoCommandsSession, kSymmetricCryptoCommandsKey);
  auto verify_probe =
      cmac::sign_verify::CmacVerifyInit::create_request(kSymmetricCryptoCommandsSession, kSymmetricCryptoCommandsKey);
  ASSERT_TRUE(sign_probe && verify_probe);
  EXPECT_EQ(decode_body(sign_probe->payload_slice()).param1, 10);
  EXPECT_EQ(decode_body(verify_probe->payload_slice()).param1, 11);
  auto verify = cmac::sign_verify::CmacVerify::create_request(kSymmetricCryptoCommandsSession,
                                                              kSymmetricCryptoCommandsKey, ByteVec(3), ByteVec(16, 2));
  ASSERT_TRUE(verify);
  EXPECT_EQ(decode_body(verify->payload_slice()).param1, 9);
  auto long_mac = cmac::sign_verify::CmacVerify::create_request(
      kSymmetricCryptoCommandsSession, kSymmetricCryptoCommandsKey, ByteVec(3), ByteVec(17, 2));
  ASSERT_FALSE(long_mac.has_value());
  EXPECT_EQ(long_mac.error().debug_string(), "FfiUnhandledRc(1073742342)");

  EXPECT_EQ(cmac::sign_verify::process_cmac_sign_response(reply(0, ByteVec(16, 1))).value(), ByteVec(16, 1));
  EXPECT_TRUE(cmac::sign_verify::process_cmac_sign_response(reply(0, {})));
  auto long_reply = cmac::sign_verify::process_cmac_sign_response(reply(0, ByteVec(17)));
  ASSERT_FALSE(long_reply.has_value());
  EXPECT_EQ(long_reply.error().to_string(),
            "Unexpected failure: Expected signature to be at most 16 bytes but got 17 bytes");
  EXPECT_TRUE(cmac::sign_verify::CmacVerify::process_response(reply(0, {})));
  auto verify_payload = cmac::sign_verify::CmacVerify::process_response(reply(0, ByteVec(1)));
  ASSERT_FALSE(verify_payload.has_value());
  EXPECT_EQ(verify_payload.error().to_string(),
            "Unexpected failure: Expected verification payload to be 0 length, but found length: 1");

  EXPECT_TRUE(cmac::sign_verify::CmacSignInit::process_response(reply(291, {})));
  EXPECT_TRUE(cmac::sign_verify::CmacVerifyInit::process_response(reply(291, {})));
  auto sign_init = cmac::sign_verify::CmacSignInit::process_response(reply(0, {}));
  ASSERT_FALSE(sign_init.has_value());
  EXPECT_EQ(sign_init.error().to_string(), "Unexpected success received for Cmac sign init");
  auto verify_init = cmac::sign_verify::CmacVerifyInit::process_response(reply(0, {}));
  ASSERT_FALSE(verify_init.has_value());
  EXPECT_EQ(verify_init.error().to_string(), "Unexpected success received for Cmac verify init");
  auto sign_init_183 = cmac::sign_verify::CmacSignInit::process_response(reply(183, {}));
  ASSERT_FALSE(sign_init_183.has_value());
  EXPECT_EQ(sign_init_183.error().debug_string(), "FirmwareError(InvalidLength(183))")
      << "a refusal for length proves nothing here";
}

TEST(Random, RequestAndReply) {
  auto nothing = generate_random::create_generate_random_request(kSymmetricCryptoCommandsSession, 0);
  ASSERT_TRUE(nothing);
  EXPECT_EQ(nothing->header().opcode, 5);
  EXPECT_EQ(nothing->header().msg_type, 0x59);
  auto some = generate_random::create_generate_random_request(kSymmetricCryptoCommandsSession, 48);
  ASSERT_TRUE(some);
  EXPECT_EQ(decode_body(some->payload_slice()).output_sizes(), (std::vector<std::uint16_t>{48}));
  EXPECT_EQ(generate_random::get_generate_random_response(reply(0, ByteVec(3, 9))).value(), ByteVec(3, 9));
}

}  // namespace
}  // namespace quillon::wire
