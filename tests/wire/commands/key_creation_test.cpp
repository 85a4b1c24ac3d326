// The commands that create keys: import (key-data encryption, wrapped-key
// import, public-key creation), key-pair and secret-key generation, SP
// 800-108 and ECDH derivation, and EC point multiplication.
#include "support/openssl/ec_curve.hpp"
#include "tests/wire/commands/reply_fixture.hpp"
#include "tests/wire/request_body.hpp"
#include "wire/key_mgmt/key_derivation.hpp"
#include "wire/key_mgmt/key_generation.hpp"
#include "wire/key_mgmt/key_import.hpp"

#include <gtest/gtest.h>

namespace quillon::wire {
namespace {

using core::Attribute;
using namespace wire::testing;
using quillon::testing::LogCapture;

ByteVec text(std::string_view s) {
  return ByteVec(s.begin(), s.end());
}
ByteVec key_creation_params(support::CurveId curve) {
  auto p = support::curve_ec_params(curve);
  return ByteVec(p.begin(), p.end());
}
ByteVec handle_reply(std::uint32_t code, std::uint64_t handle) {
  return concat({sub_header(code), be64(handle)});
}

std::vector<Attribute> secret_template(core::KeyType type, std::uint64_t size) {
  return {Attribute::ObjectClass(core::ObjectClass::SecretKey), Attribute::KeyType(type), Attribute::Size(size),
          Attribute::Token(true)};
}

// --- import ---------------------------------------------------------------------

TEST(KeyDataEncryption, PaddedPlaintextGoesIntoTheLockedBody) {
  using key_data_encryption::EncryptPlaintextKeyForImportRequest;
  auto request = EncryptPlaintextKeyForImportRequest::create_request(2, support::SecretVec(ByteVec(13, 0x42)));
  ASSERT_TRUE(request) << request.error().to_string();
  EXPECT_EQ(request->header().opcode, 227);
  EXPECT_EQ(request->payload_slice().size(), 16u + 112u);
  auto body = decode_body(request->payload_slice());
  const auto& block = body.input_bytes.at(0);
  EXPECT_EQ(be32(block, 8), 0x1092u);
  EXPECT_EQ(be64(block, 24), 4u);
  EXPECT_EQ(be32(block, 32), 1u) << "wrap direction";
  EXPECT_EQ(be32(block, 36), 16u);
  EXPECT_EQ(be64(block, 40), 0xA6A6A6A6A6A6A6A6u);
  EXPECT_EQ(body.input_bytes.at(1), concat({ByteVec(13, 0x42), ByteVec(3, 3)}));
  EXPECT_EQ(body.output_sizes(), (std::vector<std::uint16_t>{16, 24}));

  auto too_long = EncryptPlaintextKeyForImportRequest::create_request(2, support::SecretVec(ByteVec(8192, 1)));
  ASSERT_FALSE(too_long) << "8200 padded bytes exceed the encoder's 8192";
  EXPECT_EQ(too_long.error().to_string(), "Unhandled return code received from qv1_api. Code: 4000021C.");
}

TEST(KeyDataEncryption, ReplyDataLengthFromTheSubHeader) {
  using key_data_encryption::EncryptPlaintextKeyForImportRequest;
  const ByteVec data(32, 0x5C);
  auto ok = EncryptPlaintextKeyForImportRequest::process_response(
      reply(0, concat({sub_header(0, 0, 0, 32), data, zeros(12)})));
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, data);
  auto short_data = EncryptPlaintextKeyForImportRequest::process_response(
      reply(0, concat({sub_header(0, 0, 0, 32), ByteVec(31, 1)})));
  ASSERT_FALSE(short_data);
  EXPECT_EQ(short_data.error().debug_string(), "PayloadMissingResponsePayload(47, 48)");
  auto no_header = EncryptPlaintextKeyForImportRequest::process_response(reply(0, zeros(15)));
  ASSERT_FALSE(no_header.has_value());
  EXPECT_EQ(no_header.error().debug_string(), "PayloadMissingResponseHeader(15)");
  auto refused = EncryptPlaintextKeyForImportRequest::process_response(reply(0, sub_header(0x9F)));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().case_name(), "FirmwareError");

  korv_msg_fixed header{};
  auto secret = EncryptPlaintextKeyForImportRequest::process_secret_response(
      SecretHsmResponse(header, support::SecretVec(concat({sub_header(0, 0, 0, 32), data}))));
  ASSERT_TRUE(secret);
  EXPECT_EQ(ByteVec(secret->inner_secret().begin(), secret->inner_secret().end()), data);
}

TEST(ImportEncryptedKey, TemplateAndFormat) {
  using import_encrypted_key::ImportEncryptedKey;
  const ByteVec wrapped(24, 0x77);
  auto request = ImportEncryptedKey::create_request_for_rsa_private_key_with_no_crt_components(
      2, wrapped,
      {Attribute::ObjectClass(core::ObjectClass::PrivateKey), Attribute::KeyType(core::KeyType::Rsa),
       Attribute::PublicExponent(core::BigEndianUnsignedBigInteger(hex("01 00 01")))},
      {});
  ASSERT_TRUE(request) << request.error().to_string();
  EXPECT_EQ(request->header().opcode, 226);
  auto body = decode_body(request->payload_slice());
  EXPECT_EQ(be32(body.input_bytes.at(0), 8), 1u) << "format 2 travels halved";
  EXPECT_EQ(be64(body.input_bytes.at(0), 24), 4u);
  EXPECT_EQ(be32(body.input_bytes.at(0), 20), 0x1092u);
  EXPECT_EQ(body.input_bytes.at(2), wrapped);
  EXPECT_EQ(body.input_bytes.at(4), hex("00000000 00000002 33 0A 00000100 00000002 30 0A 00000122 00000004 00010001 "
                                        "00000171 00000002 31 0A"))
      << "a 4-byte exponent, then the access entry";
  EXPECT_EQ(body.input_bytes.at(5), ByteVec(8, 0xA6));

  struct Bad {
    std::vector<Attribute> attributes;
    std::string text;
  };
  for (const auto& b : std::vector<Bad>{
           {{Attribute::Token(true)}, "Key type is not specified for import operation."},
           {{Attribute::KeyType(core::KeyType::Rsa),
             Attribute::PublicExponent(core::BigEndianUnsignedBigInteger(hex("01 00 00 00 00")))},
            "Invalid attribute for Qv1. Attribute: PublicExponent, Error: Invalid number of bytes for u32. Expected 0 "
            "to "
            "4 bytes. Found 5"},
           {{Attribute::KeyType(core::KeyType::Aes), Attribute::Issuer({})},
            "Unsupported attribute for Qv1. Attribute: Issuer"},
       }) {
    auto refused = ImportEncryptedKey::create_request_for_symmetric_keys(2, wrapped, b.attributes, {});
    ASSERT_FALSE(refused) << b.text;
    EXPECT_EQ(refused.error().to_string(), b.text);
  }
}

TEST(ImportPublicKey, TemplateByKeyType) {
  using import_public_key::ImportPublicKey;
  const ByteVec key_data(65, 4);
  auto ec = ImportPublicKey::create_request(
      2, key_data,
      {Attribute::ObjectClass(core::ObjectClass::PublicKey), Attribute::KeyType(core::KeyType::Ec),
       Attribute::EcParams(key_creation_params(support::CurveId::Prime256v1))},
      {});
  ASSERT_TRUE(ec) << ec.error().to_string();
  EXPECT_EQ(ec->header().opcode, 15);
  auto body = decode_body(ec->payload_slice());
  const ByteVec expected_template =
      hex("00000000 00000002 32 0A 00000100 00000002 33 0A 00000121 00000004 343135 0A 00000171 00000002 31 0A");
  EXPECT_EQ(body.input_bytes.at(2), expected_template);
  EXPECT_EQ(body.input_bytes.at(3), be32(65));
  EXPECT_EQ(body.input_bytes.at(4), key_data);

  auto aes = ImportPublicKey::create_request(2, key_data, {Attribute::KeyType(core::KeyType::Aes)}, {});
  ASSERT_FALSE(aes);
  EXPECT_EQ(aes.error().debug_string(), "InvalidKeyType(31)");
  EXPECT_EQ(aes.error().to_string(), "Invalid key type specified for public key import.");
  auto no_type = ImportPublicKey::create_request(2, key_data, {}, {});
  ASSERT_FALSE(no_type.has_value());
  EXPECT_EQ(no_type.error().debug_string(), "KeyTypeNotSpecified");
}

TEST(ImportReplies, ExactlyTwentyFourBytes) {
  using import_encrypted_key::ImportEncryptedKey;
  using import_public_key::ImportPublicKey;
  EXPECT_EQ(ImportEncryptedKey::process_response(reply(0, handle_reply(0, 0x20005))).value(), 0x20005u);
  EXPECT_EQ(ImportPublicKey::process_response(reply(0, handle_reply(0, 6))).value(), 6u);
  auto short_reply = ImportEncryptedKey::process_response(reply(0, zeros(23)));
  ASSERT_FALSE(short_reply.has_value());
  EXPECT_EQ(short_reply.error().to_string(), "Payload is missing the encrypt response header. Payload length: 23");
  auto short_public = ImportPublicKey::process_response(reply(0, zeros(23)));
  ASSERT_FALSE(short_public.has_value());
  EXPECT_EQ(short_public.error().to_string(), "Payload is missing the response header. Payload length: 23");
  auto long_reply = ImportEncryptedKey::process_response(reply(0, zeros(32)));
  ASSERT_FALSE(long_reply.has_value());
  EXPECT_EQ(long_reply.error().case_name(), "ResponseProcessingFailed");
  auto refused = ImportPublicKey::process_response(reply(0, handle_reply(0x9F, 6)));
  ASSERT_FALSE(refused);
  auto status_9f = from_u32_to_firmware_error(0x9F);
  ASSERT_FALSE(status_9f.has_value());
  const auto firmware = status_9f.error();
  EXPECT_EQ(refused.error().error_cause(), firmware.error_cause());
  EXPECT_EQ(refused.error().retryable(), firmware.retryable());
}

// --- generation -----------------------------------------------------------------

TEST(KeyPairGeneration, RequestCarriesBothTemplates) {
  const std::vector<Attribute> public_template{Attribute::ObjectClass(core::ObjectClass::PublicKey),
                                               Attribute::KeyType(core::KeyType::Rsa), Attribute::ModulusBits(2048)};
  const std::vector<Attribute> private_template{Attribute::ObjectClass(core::ObjectClass::PrivateKey),
                                                Attribute::KeyType(core::KeyType::Rsa)};
  auto request = key_pair_generation::create_generate_key_pair_request(
      2, core::KeyType::Rsa, public_template, {}, private_template, {}, std::vector<std::uint16_t>{});
  ASSERT_TRUE(request) << request.error().to_string();
  EXPECT_EQ(request->header().opcode, 25);
  auto body = decode_body(request->payload_slice());
  ASSERT_EQ(body.input_bytes.size(), 5u);
  const auto public_bytes = body.input_bytes[2];
  const auto private_bytes = body.input_bytes[4];
  EXPECT_EQ(body.input_sizes(), (std::vector<std::uint16_t>{28, 12, static_cast<std::uint16_t>(public_bytes.size()), 12,
                                                            static_cast<std::uint16_t>(private_bytes.size())}));
  EXPECT_EQ(body.output_sizes(), (std::vector<std::uint16_t>{984}));
  EXPECT_EQ(be32(body.input_bytes[0], 20), 10u);
  EXPECT_EQ(be32(body.input_bytes[0], 24), 0u) << "templates shorter than 65524 bytes";
  const ByteVec share_entry = hex("80000000 00000008 75 73 65 72 73 3A 00 00");
  EXPECT_TRUE(std::equal(share_entry.rbegin(), share_entry.rend(), public_bytes.rbegin()));
  EXPECT_TRUE(std::equal(share_entry.rbegin(), share_entry.rend(), private_bytes.rbegin()));

  auto aes = key_pair_generation::create_generate_key_pair_request(2, core::KeyType::Aes, public_template, {},
                                                                   private_template, {}, std::nullopt);
  ASSERT_FALSE(aes);
  EXPECT_EQ(aes.error().to_string(), "Unsupported Key Type Aes");
  auto empty_private = key_pair_generation::create_generate_key_pair_request(2, core::KeyType::Rsa, public_template, {},
                                                                             {}, {}, std::nullopt);
  ASSERT_FALSE(empty_private) << "a template of the access entry alone names no object class";
  EXPECT_EQ(empty_private.error().to_string(), "Unhandled return code received from qv1_api. Error: 0x4000021C.");
}

TEST(KeyPairGeneration, Reply) {
  ByteVec payload = concat({sub_header(0), be64(0x20005), be64(7), zeros(984 - 32)});
  auto handles = key_pair_generation::process_generate_key_pair_response(reply(0, payload));
  ASSERT_TRUE(handles);
  EXPECT_EQ(*handles, (std::pair<std::uint64_t, std::uint64_t>{7, 0x20005}));
  for (std::size_t size : {983u, 985u}) {
    auto wrong = key_pair_generation::process_generate_key_pair_response(reply(0, zeros(size)));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), FirmwareErrorKind::HsmResponseProcessing);
  }
}

TEST(SymmetricKeyGeneration, RequestAndRefusals) {
  auto request = symmetric_key_generation::create_generate_symmetric_key_pkcs_request(
      2, secret_template(core::KeyType::Aes, 32), {}, std::nullopt);
  ASSERT_TRUE(request) << request.error().to_string();
  EXPECT_EQ(request->header().opcode, 23);
  auto body = decode_body(request->payload_slice());
  EXPECT_EQ(body.input_sizes().size(), 3u);
  EXPECT_EQ(be32(body.input_bytes.at(0), 20), 0x1080u);
  EXPECT_EQ(body.output_sizes(), (std::vector<std::uint16_t>{24}));

  struct Bad {
    std::vector<Attribute> attributes;
    std::string text;
  };
  for (const auto& b : std::vector<Bad>{
           {{}, "Key type is not specified for create symmetric key operation."},
           {{Attribute::KeyType(core::KeyType::Aes)}, "Key size is not specified for create symmetric key operation."},
           {{Attribute::KeyType(core::KeyType::Aes), Attribute::Size(std::uint64_t{1} << 32)},
            "Failed to convert key size to u32."},
           {{Attribute::KeyType(core::KeyType::Ec), Attribute::Size(32)},
            "Invalid key type KEY_TYPE_ECDSA specified for create symmetric key operation."},
           {{Attribute::KeyType(core::KeyType::Des3), Attribute::KeyType(core::KeyType::Rsa), Attribute::Size(24)},
            "Unhandled return code received from qv1_api. Code: 4000021C."},
       }) {
    auto refused =
        symmetric_key_generation::create_generate_symmetric_key_pkcs_request(2, b.attributes, {}, std::nullopt);
    ASSERT_FALSE(refused) << b.text;
    EXPECT_EQ(refused.error().to_string(), b.text);
  }

  EXPECT_EQ(symmetric_key_generation::process_generate_symmetric_key_response(
                reply(0, concat({sub_header(0), hex("00 00 00 00 00 02 00 05")})))
                .value(),
            0x20005u);
  for (std::size_t size : {23u, 25u}) {
    EXPECT_FALSE(symmetric_key_generation::process_generate_symmetric_key_response(reply(0, zeros(size))));
  }
}

TEST(ResponseCodes, ReadBigEndianLikeEverySubHeader) {
  // 183 big-endian is the size answer; read little-endian it would be a
  // code no firmware table knows.
  const ByteVec payload = concat({hex("000000B7"), zeros(12), be64(1)});
  auto generated = symmetric_key_generation::process_generate_symmetric_key_response(reply(0, payload));
  ASSERT_FALSE(generated);
  EXPECT_EQ(generated.error(), FirmwareErrorKind::InvalidLength);
  auto derived = ecdh_with_key_derivation::process_ecdh_with_kdf_response(reply(0, payload));
  ASSERT_FALSE(derived.has_value());
  EXPECT_EQ(derived.error(), FirmwareErrorKind::InvalidLength);
  auto sp800 = sp800_108_key_derivation::Qv1Sp800_108KeyDerivation::process_response(reply(0, payload));
  ASSERT_FALSE(sp800.has_value());
  EXPECT_EQ(sp800.error(), FirmwareErrorKind::InvalidLength);
  auto pair =
      key_pair_generation::process_generate_key_pair_response(reply(0, concat({hex("000000B7"), zeros(984 - 4)})));
  ASSERT_FALSE(pair.has_value());
  EXPECT_EQ(pair.error(), FirmwareErrorKind::InvalidLength);
}

// --- derivation ----------------------------------------------------------------

TEST(Sp800_108, RequestAndRefusals) {
  using sp800_108_key_derivation::Qv1Sp800_108KeyDerivation;
  core::Sp800_108DataType data{core::Sp800_108DataType::LabelAndContext{text("label"), text("ctx"), 32, 32, 0}};
  auto request =
      Qv1Sp800_108KeyDerivation::create_request(2, 0x55, 2, data, secret_template(core::KeyType::Aes, 32), {});
  ASSERT_TRUE(request) << request.error().to_string();
  EXPECT_EQ(request->header().opcode, 69);
  auto body = decode_body(request->payload_slice());
  EXPECT_EQ(be32(body.input_bytes.at(0), 20), 0x251u) << "HMAC with SHA-256";
  EXPECT_EQ(be64(body.input_bytes.at(0), 24), 0x55u);
  EXPECT_EQ(be32(body.input_bytes.at(2), 4), 5u) << "four attributes and the access entry";

  core::Sp800_108DataType bad_width{core::Sp800_108DataType::LabelAndContext{text("l"), text("c"), 12, 32, 0}};
  auto refused = Qv1Sp800_108KeyDerivation::create_request(2, 0x55, 2, bad_width, {Attribute::Issuer({})}, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().case_name(), "DeriveSymKeyArgsCreation") << "before the template is built";
  auto unsupported = Qv1Sp800_108KeyDerivation::create_request(2, 0x55, 2, data, {Attribute::Issuer({})}, {});
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(unsupported.error().to_string(), "Unsupported attribute for Qv1. Attribute: Issuer");

  core::Sp800_108DataType mixed{core::Sp800_108DataType::FixedInputData{ByteVec(9000, 1), 32, 0}};
  auto invalid =
      Qv1Sp800_108KeyDerivation::create_request(2, 0x55, 2, mixed, secret_template(core::KeyType::Aes, 32), {});
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().to_string(),
            "The provided SP800-108 PRF data provided is invalid with error code: 0x4000021C");
  EXPECT_FALSE(invalid.error().error_cause());

  EXPECT_EQ(Qv1Sp800_108KeyDerivation::process_response(reply(0, handle_reply(0, 9))).value(), 9u);
  for (std::size_t size : {16u, 32u}) {
    auto short_derivation = Qv1Sp800_108KeyDerivation::process_response(reply(0, zeros(size)));
    ASSERT_FALSE(short_derivation.has_value());
    EXPECT_EQ(short_derivation.error(), FirmwareErrorKind::HsmResponseProcessing);
  }
}

TEST(EcdhWithKdf, DerivationData) {
  const ByteVec point = concat({hex("04"), ByteVec(64, 0x21)});
  auto request = ecdh_with_key_derivation::create_ecdh_with_key_derivation_request(
      2, 0x66, 0, 2, secret_template(core::KeyType::Aes, 16), {}, point, std::nullopt);
  ASSERT_TRUE(request) << request.error().to_string();
  auto body = decode_body(request->payload_slice());
  const auto template_length = static_cast<std::uint16_t>(body.input_bytes.at(3).size());
  EXPECT_EQ(request->header().in_len, 227 + template_length);
  EXPECT_EQ(body.output_sizes(), (std::vector<std::uint16_t>{24}));
  EXPECT_EQ(be32(body.input_bytes.at(0), 20), 0xE0000006u);
  EXPECT_EQ(be32(body.input_bytes.at(0), 32), 105u);
  EXPECT_EQ(body.input_bytes.at(1).size(), 105u);
  EXPECT_EQ(ByteVec(body.input_bytes[1].begin() + 32, body.input_bytes[1].begin() + 40), hex("00000005 00000041"));

  const ByteVec shared(16, 0x5E);
  auto with_shared = ecdh_with_key_derivation::create_ecdh_with_key_derivation_request(
      2, 0x66, 0, 2, secret_template(core::KeyType::Aes, 16), {}, point, std::span<const std::uint8_t>(shared));
  ASSERT_TRUE(with_shared.has_value());
  auto data = decode_body(with_shared->payload_slice()).input_bytes.at(1);
  ASSERT_EQ(data.size(), 129u);
  EXPECT_EQ(ByteVec(data.begin() + 32, data.begin() + 56), concat({hex("00000001 00000010"), shared}));
  EXPECT_EQ(ByteVec(data.begin() + 56, data.begin() + 64), hex("00000005 00000041"));

  const ByteVec none;
  auto empty_shared = ecdh_with_key_derivation::create_ecdh_with_key_derivation_request(
      2, 0x66, 0, 2, secret_template(core::KeyType::Aes, 16), {}, point, std::span<const std::uint8_t>(none));
  ASSERT_TRUE(empty_shared.has_value());
  EXPECT_EQ(wire_bytes(*empty_shared), wire_bytes(*request)) << "empty shared data is sent as none";

  auto no_point = ecdh_with_key_derivation::create_ecdh_with_key_derivation_request(
      2, 0x66, 0, 2, {Attribute::Issuer({})}, {}, ByteVec{}, std::nullopt);
  ASSERT_FALSE(no_point);
  EXPECT_EQ(no_point.error().to_string(), "Failed to derive symmetric key args.");
  auto unsupported = ecdh_with_key_derivation::create_ecdh_with_key_derivation_request(
      2, 0x66, 0, 2, {Attribute::Issuer({})}, {}, point, std::nullopt);
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(unsupported.error().case_name(), "InvalidAttribute");
  auto too_big = ecdh_with_key_derivation::create_ecdh_with_key_derivation_request(
      2, 0x66, 0, 2, {Attribute::ObjectClass(core::ObjectClass::SecretKey), Attribute::Value(ByteVec(8800, 1))}, {},
      point, std::nullopt);
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().to_string(),
            "Unhandled return code received when creating key derivation request. Error: 4000021C.");
  EXPECT_TRUE(too_big.error().error_cause());
  EXPECT_FALSE(too_big.error().retryable());

  EXPECT_EQ(ecdh_with_key_derivation::process_ecdh_with_kdf_response(reply(0, handle_reply(0, 42))).value(), 42u);
  LogCapture logs;
  auto short_ecdh = ecdh_with_key_derivation::process_ecdh_with_kdf_response(reply(0, zeros(23)));
  ASSERT_FALSE(short_ecdh.has_value());
  EXPECT_EQ(short_ecdh.error(), FirmwareErrorKind::HsmResponseProcessing);
  EXPECT_TRUE(logged(logs, log::Level::Error, "Failed to process response of key derivation."));
}

TEST(EcPointMultiplication, SlotsAndReply) {
  const ByteVec x(66, 0x0A), y(66, 0x0B), prime(66, 0x0C);
  auto request =
      ec_point_mult::create_ec_point_multiplication_request(2, 0x1234, support::CurveId::Secp521r1, prime, {x, y});
  ASSERT_TRUE(request);
  EXPECT_EQ(request->header().in_len, 300);
  EXPECT_EQ(request->header().out_len, 144);
  EXPECT_EQ(request->header().opcode, 0x201E);
  auto body = decode_body(request->payload_slice());
  EXPECT_EQ(body.input_bytes.at(0), concat({x, zeros(6)}));
  EXPECT_EQ(body.input_bytes.at(1), concat({y, zeros(6)}));
  EXPECT_EQ(body.input_bytes.at(2), be64(0x1234));
  EXPECT_EQ(body.input_bytes.at(3), concat({prime, zeros(6)}));
  EXPECT_EQ(body.output_sizes(), (std::vector<std::uint16_t>{72, 72}));

  auto k1 = ec_point_mult::create_ec_point_multiplication_request(2, 1, support::CurveId::Secp256k1, ByteVec(32, 1),
                                                                  {ByteVec(32, 2), ByteVec(32, 3)});
  ASSERT_TRUE(k1);
  EXPECT_EQ(k1->header().opcode, 0x201E);
  auto k1_body = decode_body(k1->payload_slice());
  EXPECT_EQ(k1_body.param1, 2);
  EXPECT_EQ(k1_body.param2, 0x4000);

  auto wrong = ec_point_mult::create_ec_point_multiplication_request(2, 1, support::CurveId::Prime256v1, ByteVec(31, 1),
                                                                     {ByteVec(32, 2), ByteVec(32, 3)});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().to_string(),
            "Unhandled return code received when creating ec point multiplication request. Error: 40000206.");

  // The product is a shared secret: its reply is read as a secret one.
  auto product = [](std::uint32_t status, ByteVec payload) {
    return ec_point_mult::process_ec_point_multiplication_response(
        reply(status, std::move(payload)).into_secret_response());
  };
  auto bytes = [](const support::SecretVec& half) {
    return ByteVec(half.inner_secret().begin(), half.inner_secret().end());
  };
  auto point = product(0, concat({ByteVec(32, 1), ByteVec(32, 2)}));
  ASSERT_TRUE(point);
  EXPECT_EQ(bytes(point->x), ByteVec(32, 1));
  EXPECT_EQ(bytes(point->y), ByteVec(32, 2));
  auto empty = product(0, {});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->x.empty() && empty->y.empty());
  auto odd = product(0, zeros(65));
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().to_string(), "Expected payload length to be divisible by 2.");
  auto refused = product(0x9F, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().case_name(), "Firmware");
}

}  // namespace
}  // namespace quillon::wire
