#include "support/gcc_access_warnings.hpp"
#include "tests/wire/request_body.hpp"
#include "wire/encoders/attribute_template.hpp"
#include "wire/encoders/key_derivation.hpp"
#include "wire/encoders/key_generation.hpp"
#include "wire/encoders/key_wrap.hpp"
#include "wire/return_values.hpp"

#include <gtest/gtest.h>

namespace quillon::wire {
namespace {

namespace at = attribute_type;
using testing::be32;
using testing::be64;
using testing::code_of;
using testing::decode_body;
using testing::encode;

// GCC 12 misreads growing the vector here as an access past its old block (a false positive).
QUILLON_GCC_ACCESS_WARNINGS_OFF
std::vector<std::uint8_t> entry(std::uint32_t type, std::string_view value) {
  std::vector<std::uint8_t> out(8, 0);
  out[0] = static_cast<std::uint8_t>(type >> 24);
  out[1] = static_cast<std::uint8_t>(type >> 16);
  out[2] = static_cast<std::uint8_t>(type >> 8);
  out[3] = static_cast<std::uint8_t>(type);
  out[7] = static_cast<std::uint8_t>(value.size());
  out.insert(out.end(), value.begin(), value.end());
  return out;
}
QUILLON_GCC_ACCESS_WARNINGS_ON

std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const auto kSecretTemplate =
    concat({entry(at::CKA_CLASS, "4"), entry(at::CKA_KEY_TYPE, "31"), entry(at::CKA_VALUE_LEN, "32")});
const auto kPublicTemplate = concat({entry(at::CKA_CLASS, "2"), entry(at::CKA_KEY_TYPE, "3")});
const auto kPrivateTemplate =
    concat({entry(at::CKA_CLASS, "3"), entry(at::CKA_KEY_TYPE, "3"), entry(at::CKA_SENSITIVE, "1")});

TEST(KeyGeneration, SymmetricKeyMechanismByType) {
  for (auto [type, mechanism] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
           {31, 0x1080}, {19, 0}, {16, 0x350}, {18, 0x110}, {21, 0x131}}) {
    SCOPED_TRACE(type);
    auto request = encode([&](encoded_request* r) {
      return Qox2GenerateSymmetricKeyPkcs(0x40000002, type, ByteSpan(kSecretTemplate), ReplyBuffer::Absent, nullptr, r);
    });
    ASSERT_TRUE(request);
    auto body = decode_body(request->payload_slice());
    EXPECT_EQ(request->header().opcode, 23);
    const auto& block = body.input_bytes[0];
    EXPECT_EQ(block.size(), 24u);
    EXPECT_EQ(be32(block, 0), 0u);
    EXPECT_EQ(be32(block, 12), 2u);
    EXPECT_EQ(be32(block, 16), 0x00040000u);
    EXPECT_EQ(be32(block, 20), mechanism);
    EXPECT_EQ(body.input_bytes[1], (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0,
                                                              static_cast<std::uint8_t>(kSecretTemplate.size() + 12)}));
    EXPECT_EQ(kSecretTemplate.size(), 29u);
    EXPECT_EQ(body.input_bytes[2], kSecretTemplate);
    EXPECT_EQ(body.input_length, kSecretTemplate.size() + 36);
    EXPECT_EQ(body.output_sizes(), (std::vector<std::uint16_t>{24}));
  }
  const std::uint32_t handle_length = 8;
  auto with_return = encode([&](encoded_request* r) {
    return Qox2GenerateSymmetricKeyPkcs(1, 31, ByteSpan(kSecretTemplate), ReplyBuffer::Given, &handle_length, r);
  });
  ASSERT_TRUE(with_return.has_value());
  EXPECT_EQ(be32(decode_body(with_return->payload_slice()).input_bytes[0], 0), 1u);
  EXPECT_EQ(decode_body(with_return->payload_slice()).output_sizes(), (std::vector<std::uint16_t>{24, 8}));
  const std::vector<std::uint8_t> empty;
  EXPECT_EQ(code_of([&](encoded_request* r) {
              return Qox2GenerateSymmetricKeyPkcs(1, 31, ByteSpan(empty), ReplyBuffer::Absent, nullptr, r);
            }),
            codes::ERR_INVALID_INPUT_PARAMS);
  const auto insensitive = concat({kSecretTemplate, entry(at::CKA_SENSITIVE, "0")});
  EXPECT_EQ(code_of([&](encoded_request* r) {
              return Qox2GenerateSymmetricKeyPkcs(1, 31, ByteSpan(insensitive), ReplyBuffer::Absent, nullptr, r);
            }),
            codes::ERR_INVALID_INPUT_PARAMS);
}

TEST(KeyGeneration, EcKeyPair) {
  auto request = encode([&](encoded_request* r) {
    return Qox2GenerateKeyPairPkcs(1, 3, ByteSpan(kPublicTemplate), ByteSpan(kPrivateTemplate), ReplyBuffer::Absent,
                                   nullptr, r);
  });
  ASSERT_TRUE(request);
  auto body = decode_body(request->payload_slice());
  EXPECT_EQ(request->header().opcode, 25);
  EXPECT_EQ(body.reserved_word, 1080u);
  EXPECT_EQ(be32(body.input_bytes[0], 20), 0x1040u);
  EXPECT_EQ(body.input_sizes(), (std::vector<std::uint16_t>{28, 12, static_cast<std::uint16_t>(kPublicTemplate.size()),
                                                            12, static_cast<std::uint16_t>(kPrivateTemplate.size())}));
  EXPECT_EQ(body.input_length, kPublicTemplate.size() + kPrivateTemplate.size() + 52);
  EXPECT_EQ(body.output_sizes(), (std::vector<std::uint16_t>{984}));
  EXPECT_EQ(be32(body.input_bytes[0], 24), 0u);
  EXPECT_EQ(code_of([&](encoded_request* r) {
              return Qox2GenerateKeyPairPkcs(1, 16, ByteSpan(kPublicTemplate), ByteSpan(kPrivateTemplate),
                                             ReplyBuffer::Absent, nullptr, r);
            }),
            codes::ERR_INVALID_INPUT_PARAMS);
  auto rsa = encode([&](encoded_request* r) {
    return Qox2GenerateKeyPairPkcs(1, 0, ByteSpan(kPublicTemplate), ByteSpan(kPrivateTemplate), ReplyBuffer::Absent,
                                   nullptr, r);
  });
  ASSERT_TRUE(rsa.has_value());
  EXPECT_EQ(be32(decode_body(rsa->payload_slice()).input_bytes[0], 20), 0xAu);
}

TEST(KeyGeneration, CreatePublicKey) {
  const std::vector<std::uint8_t> key(65, 4);
  const std::uint64_t handle = 0;
  auto request = encode([&](encoded_request* r) {
    return Qox2CreatePublicKeyPkcs(1, ByteSpan(key), ByteSpan(kPublicTemplate), &handle, ReplyBuffer::Absent, nullptr,
                                   r);
  });
  ASSERT_TRUE(request);
  auto body = decode_body(request->payload_slice());
  EXPECT_EQ(request->header().opcode, 15);
  EXPECT_EQ(body.input_sizes(),
            (std::vector<std::uint16_t>{20, 12, static_cast<std::uint16_t>(kPublicTemplate.size()), 4, 65}));
  EXPECT_EQ(be32(body.input_bytes[3], 0), 65u);
  EXPECT_EQ(body.input_length, kPublicTemplate.size() + 36 + 65);
  EXPECT_EQ(code_of([&](encoded_request* r) {
              return Qox2CreatePublicKeyPkcs(1, ByteSpan(key), ByteSpan(kPublicTemplate), nullptr, ReplyBuffer::Absent,
                                             nullptr, r);
            }),
            codes::ERR_INVALID_INPUT_PARAMS);
}

TEST(KeyWrap, WrapBlockAndIvRules) {
  const std::uint64_t capacity = 8192;
  auto rsa = encode([&](encoded_request* r) {
    return Qox2WrapKey5(1, 0x10, 0x20, std::nullopt, 1, 3, ReplyBuffer::Given, &capacity, 1, r);
  });
  ASSERT_TRUE(rsa);
  auto body = decode_body(rsa->payload_slice());
  EXPECT_EQ(rsa->header().opcode, 225);
  EXPECT_EQ(be32(body.input_bytes[0], 16), 0x2003u);
  EXPECT_EQ(be32(body.input_bytes[0], 20), 9u);
  EXPECT_EQ(be64(body.input_bytes[0], 24), 0x10u);
  EXPECT_EQ(be64(body.input_bytes[0], 32), 0x20u);
  EXPECT_EQ(body.key_handle, 0x20u);
  EXPECT_EQ(body.input_sizes(), (std::vector<std::uint16_t>{40}));
  EXPECT_EQ(body.output_sizes(), (std::vector<std::uint16_t>{20, 8192}));

  auto aes_kw = encode([&](encoded_request* r) {
    return Qox2WrapKey5(1, 0x10, 0x20, std::nullopt, 0x1092, 0xFFFFFFFF, ReplyBuffer::Given, &capacity, 1, r);
  });
  ASSERT_TRUE(aes_kw.has_value());
  auto kb = decode_body(aes_kw->payload_slice());
  EXPECT_EQ(be32(kb.input_bytes[0], 16), 0xFFu);
  EXPECT_EQ(kb.input_bytes[1], std::vector<std::uint8_t>(8, 0));

  std::vector<std::uint8_t> iv(8, 0);
  iv[2] = 1;
  EXPECT_EQ(code_of([&](encoded_request* r) {
              return Qox2WrapKey5(1, 0x10, 0x20, ByteSpan(iv), 0x1091, 0xFF, ReplyBuffer::Given, &capacity, 1, r);
            }),
            codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(code_of([&](encoded_request* r) {
              return Qox2WrapKey5(1, 0x10, 0x20, std::nullopt, 0x1082, 0xFF, ReplyBuffer::Given, &capacity, 1, r);
            }),
            codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(code_of([&](encoded_request* r) {
              return Qox2WrapKey5(1, 0x10, 0x20, std::nullopt, 0x1092, 0xFF, ReplyBuffer::Given, &capacity, 0, r);
            }),
            codes::ERR_TEMPLATE_GET);
  EXPECT_EQ(code_of([&](encoded_request* r) {
              return Qox2WrapKey5(1, 0x10, 0x20, std::nullopt, 0x1234, 0xFF, ReplyBuffer::Given, &capacity, 1, r);
            }),
            codes::ERR_INVALID_INPUT_PARAMS);
}

TEST(KeyWrap, AesGcmExtendedWrap) {
  const std::uint64_t capacity = 4096;
  const std::vector<std::uint8_t> iv(16, 0x11), aad(5, 0xAA), tag(16, 0);
  WrapExtendedParameters parameters;
  parameters.aad = ByteSpan(aad);
  parameters.iv = ByteSpan(iv);
  parameters.tag = ByteSpan(tag);
  parameters.tag_length = 16;
  auto request = encode([&](encoded_request* r) {
    return Qox2WrapWithTemplateExtended(1, 1, 0x1087, 0x10, 0x20, ReplyBuffer::Given, &capacity, &parameters, r);
  });
  ASSERT_TRUE(request);
  auto body = decode_body(request->payload_slice());
  EXPECT_EQ(body.input_sizes(), (std::vector<std::uint16_t>{40, 16, 5}));
  EXPECT_EQ(body.output_sizes(), (std::vector<std::uint16_t>{20, 16, 16, 4096}));
  parameters.kdf_type = 7;
  EXPECT_EQ(code_of([&](encoded_request* r) {
              return Qox2WrapWithTemplateExtended(1, 1, 0x1087, 0x10, 0x20, ReplyBuffer::Given, &capacity, &parameters,
                                                  r);
            }),
            codes::ERR_INVALID_INPUT_PARAMS);
}

TEST(KeyUnwrap, WrappedLengthAndLayout) {
  const std::uint64_t handle = 0;
  const auto tmpl = kSecretTemplate;
  auto unwrap = [&](std::size_t size) {
    std::vector<std::uint8_t> wrapped(size, 0x5A);
    return code_of([&](encoded_request* r) {
      return Qox2UnWrapWithTemplate2(1, ByteSpan(wrapped), 0x30, std::nullopt, 0x1092, 0xFF, ByteSpan(tmpl), &handle,
                                     ReplyBuffer::Absent, nullptr, r);
    });
  };
  EXPECT_EQ(unwrap(0), codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(unwrap(8193), codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(unwrap(8192), 0u);

  const std::vector<std::uint8_t> wrapped(40, 0x5A), iv(8, 0);
  auto request = encode([&](encoded_request* r) {
    return Qox2ImportKeyPkcs(1, 1, ByteSpan(wrapped), ByteSpan(iv), 0x1092, ByteSpan(tmpl), 4, &handle,
                             ReplyBuffer::Absent, nullptr, r);
  });
  ASSERT_TRUE(request);
  auto body = decode_body(request->payload_slice());
  EXPECT_EQ(request->header().opcode, 226);
  EXPECT_EQ(body.key_handle, 4u);
  const auto& block = body.input_bytes[0];
  EXPECT_EQ(be32(block, 0), 0u);
  EXPECT_EQ(be32(block, 8), 0u);
  EXPECT_EQ(be32(block, 16), 0x04FFu);
  EXPECT_EQ(be32(block, 20), 0x1092u);
  EXPECT_EQ(be64(block, 24), 4u);
  EXPECT_EQ(body.input_sizes(),
            (std::vector<std::uint16_t>{40, 4, 40, 12, static_cast<std::uint16_t>(tmpl.size()), 8}));
  EXPECT_EQ(body.input_bytes[1], (std::vector<std::uint8_t>{0, 0, 0, 40}));
  EXPECT_EQ(body.output_sizes(), (std::vector<std::uint16_t>{24}));
  const auto bad_template = concat({entry(at::CKA_CLASS, "1")});
  EXPECT_EQ(code_of([&](encoded_request* r) {
              return Qox2ImportKeyPkcs(1, 1, ByteSpan(wrapped), ByteSpan(iv), 0x1092, ByteSpan(bad_template), 4,
                                       &handle, ReplyBuffer::Absent, nullptr, r);
            }),
            codes::ERR_INVALID_INPUT_PARAMS);
}

TEST(AesBufferWrap, DirectionAndLengthRules) {
  const std::uint64_t capacity = 64;
  auto call = [&](std::size_t size, std::uint8_t direction, std::uint32_t mechanism = 0x1092,
                  std::uint64_t iv = 0xA6A6A6A6A6A6A6A6u) {
    std::vector<std::uint8_t> data(size, 1);
    return code_of([&](encoded_request* r) {
      return Qox2AesWrapUnwrapBufferCommon(1, 4, ByteSpan(data), iv, ReplyBuffer::Given, &capacity, direction,
                                           mechanism, r);
    });
  };
  EXPECT_EQ(call(12, 0), codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(call(12, 1), 0u);
  EXPECT_EQ(call(16, 0), 0u);
  EXPECT_EQ(call(0, 1), codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(call(8193, 1), codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(call(16, 2), codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(call(16, 1, 0x1091), codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(call(16, 1, 0x1091, 0), 0u);

  // Plaintext key bytes: whoever builds this request declares its body secret.
  const std::vector<std::uint8_t> key(32, 0x6B);
  auto request = HsmRequest::from_qox2_fn(BodySecrecy::Secret, [&](encoded_request* r) {
    return Qox2AesWrapUnwrapBufferCommon(0x40000001, 4, ByteSpan(key), 0xA6A6A6A6A6A6A6A6u, ReplyBuffer::Given,
                                         &capacity, 1, 0x1092, r);
  });
  ASSERT_TRUE(request);
  auto body = decode_body(request->payload_slice());
  EXPECT_EQ(request->header().opcode, 227);
  const auto& block = body.input_bytes[0];
  EXPECT_EQ(be32(block, 8), 0x1092u);
  EXPECT_EQ(be32(block, 12), 1u);
  EXPECT_EQ(be64(block, 24), 4u);
  EXPECT_EQ(be32(block, 32), 1u);
  EXPECT_EQ(be32(block, 36), 32u);
  EXPECT_EQ(be64(block, 40), 0xA6A6A6A6A6A6A6A6u);
  EXPECT_EQ(body.input_bytes[1], key);
  EXPECT_EQ(body.output_sizes(), (std::vector<std::uint16_t>{16, 64}));
  EXPECT_EQ(body.key_handle, 4u);
  EXPECT_NE(request->debug_string().find("[redacted; "), std::string::npos);
}

TEST(DerivationArguments, Sp800_108CounterMode) {
  using E = DeriveSymKeyArgsWithSp800_108DataFromSp800_108KeyDerivationError;
  core::Sp800_108DataType::LabelAndContext data{{'l'}, {'c', 'c'}, 24, 32, 1};
  auto args = DeriveSymKeyArgsWithSp800_108Data::new_from_sp800_108_key_derivation(1, 2, 2, data);
  ASSERT_TRUE(args);
  EXPECT_EQ(args->args.mechanism, 0x251u);
  EXPECT_EQ(args->args.dkm_method, 2u);
  EXPECT_EQ(args->args.counter_width, 24u);

  for (auto [prf, mechanism] : std::vector<std::pair<std::uint8_t, std::uint32_t>>{
           {0, 0x221}, {1, 0x256}, {2, 0x251}, {3, 0x261}, {4, 0x271}}) {
    EXPECT_EQ(
        DeriveSymKeyArgsWithSp800_108Data::new_from_sp800_108_key_derivation(1, 2, prf, data).value().args.mechanism,
        mechanism);
  }
  auto cmac = DeriveSymKeyArgsWithSp800_108Data::new_from_sp800_108_key_derivation(1, 2, 5, data);
  ASSERT_FALSE(cmac);
  EXPECT_EQ(cmac.error().to_string(), "KDF type AesCmac is not supported for this operation.");
  EXPECT_EQ(cmac.error().debug_string(), "UnsupportedKdfType(AesCmac)");

  auto width20 = data;
  width20.counter_bits = 20;
  auto bad_counter = DeriveSymKeyArgsWithSp800_108Data::new_from_sp800_108_key_derivation(1, 2, 2, width20);
  ASSERT_FALSE(bad_counter.has_value());
  EXPECT_EQ(bad_counter.error(), E::CounterWidthError(20));
  EXPECT_EQ(bad_counter.error().to_string(),
            "Counter width provided was 20. The supported widths are: 8, 16, 24 and 32");
  auto dkm = data;
  dkm.length_bits = 8;
  auto dkm_width = DeriveSymKeyArgsWithSp800_108Data::new_from_sp800_108_key_derivation(1, 2, 2, dkm);
  ASSERT_FALSE(dkm_width.has_value());
  EXPECT_EQ(dkm_width.error().to_string(), "DKM width provided was 8. The supported widths are: 16, 32 and 64.");
  // The PRF is checked before the widths.
  auto bad_prf = DeriveSymKeyArgsWithSp800_108Data::new_from_sp800_108_key_derivation(1, 2, 5, width20);
  ASSERT_FALSE(bad_prf.has_value());
  EXPECT_EQ(bad_prf.error().kind(), E::Kind::UnsupportedKdfType);
  EXPECT_EQ(E::LabelLengthToU32(5000000000).to_string(), "Failed to convert Label length 5000000000 from usize to u32");
  EXPECT_EQ(E::ContextLengthToU32(7).to_string(), "Failed to convert Context length 7 from usize to u32");
  EXPECT_EQ(E::EncInfoLengthToU32(7).to_string(),
            "Failed to convert encoded fixed info data length 7 from usize to u32");
}

TEST(DerivationArguments, FixedInputAndEcdh) {
  core::Sp800_108DataType::FixedInputData fixed{{1, 2, 3}, 32, -1};
  auto cmac = DeriveSymKeyArgsWithSp800_108FixedInputData::new_from_sp800_108_key_derivation(1, 2, 5, fixed);
  ASSERT_TRUE(cmac);
  EXPECT_EQ(cmac->args.mechanism, 0x90000000u);
  EXPECT_EQ(cmac->args.fixed_input_position, 0xFFFFFFFFu);
  fixed.counter_bits = 12;
  auto fixed_counter = DeriveSymKeyArgsWithSp800_108FixedInputData::new_from_sp800_108_key_derivation(1, 2, 0, fixed);
  ASSERT_FALSE(fixed_counter.has_value());
  EXPECT_EQ(fixed_counter.error().kind(),
            DeriveSymKeyArgsWithSp800_108DataFromSp800_108KeyDerivationError::Kind::CounterWidthError);

  const std::vector<std::uint8_t> point(65, 4), shared{9, 9};
  auto empty = DeriveSymKeyArgsWithEcdhKdf::new_from_ecdh_with_kdf_derivation(1, 2, 2, {}, std::nullopt);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().to_string(), "Public Key cannot be empty");
  EXPECT_EQ(EcdhWithKeyDerivationError::TypeConversionToU32(9).to_string(),
            "Failed to convert shared data length 9 from usize to u32");
  for (auto [digest, mechanism] : std::vector<std::pair<std::uint8_t, std::uint32_t>>{
           {0, 0xE0000002}, {1, 0xE0000005}, {2, 0xE0000006}, {3, 0xE0000007}, {4, 0xE0000008}}) {
    auto args = DeriveSymKeyArgsWithEcdhKdf::new_from_ecdh_with_kdf_derivation(1, 2, digest, point, ByteSpan(shared));
    ASSERT_TRUE(args);
    EXPECT_EQ(args->args.mechanism, mechanism);
  }
}

TEST(Derive, ParameterAreaLayout) {
  core::Sp800_108DataType::LabelAndContext data{{'L', 'L'}, {'C', 'C', 'C'}, 32, 64, 0};
  auto args = DeriveSymKeyArgsWithSp800_108Data::new_from_sp800_108_key_derivation(0x40000005, 0x77, 2, data);
  auto request = encode([&](encoded_request* r) {
    return Qox2DeriveKeyHmacKdfpkcs(&args.value().args, ByteSpan(kSecretTemplate), 3, r);
  });
  ASSERT_TRUE(request);
  auto body = decode_body(request->payload_slice());
  EXPECT_EQ(request->header().opcode, 69);
  EXPECT_EQ(body.key_handle, 0x77u);
  const auto& block = body.input_bytes[0];
  EXPECT_EQ(be32(block, 12), 5u);
  EXPECT_EQ(be32(block, 20), 0x251u);
  EXPECT_EQ(be64(block, 24), 0x77u);
  const std::vector<std::uint8_t> area{1, 0, 0, 0, 0,   0,   0, 0, 0, 0, 0, 0, 0, 0,  0,   32,  0,  0,
                                       0, 1, 1, 0, 0,   0,   0, 0, 0, 0, 0, 0, 0, 64, 0,   0,   0,  1,
                                       0, 0, 0, 2, 'L', 'L', 0, 0, 0, 2, 0, 0, 0, 3,  'C', 'C', 'C'};
  EXPECT_EQ(body.input_bytes[1], area);
  EXPECT_EQ(be32(block, 32), area.size());
  EXPECT_EQ(body.input_sizes().size(), 4u);
  EXPECT_EQ(body.output_sizes(), (std::vector<std::uint16_t>{24}));

  core::Sp800_108DataType::FixedInputData fixed{{7, 7}, 16, 3};
  auto fixed_args = DeriveSymKeyArgsWithSp800_108FixedInputData::new_from_sp800_108_key_derivation(1, 2, 2, fixed);
  auto fixed_request = encode([&](encoded_request* r) {
    return Qox2DeriveKeyHmacKdfpkcs(&fixed_args.value().args, ByteSpan(kSecretTemplate), 3, r);
  });
  ASSERT_TRUE(fixed_request.has_value());
  const auto fixed_area = decode_body(fixed_request->payload_slice()).input_bytes[1];
  EXPECT_EQ(std::vector<std::uint8_t>(fixed_area.begin() + 32, fixed_area.end()),
            (std::vector<std::uint8_t>{0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0, 3, 0, 0, 0, 3, 0, 0, 0, 2, 7, 7}));

  // Fixed input may not come with a label; a counter width of 64 is refused.
  ASSERT_TRUE(fixed_args.has_value());
  auto mixed = fixed_args->args;
  mixed.label = ByteSpan(fixed.data);
  EXPECT_EQ(
      code_of([&](encoded_request* r) { return Qox2DeriveKeyHmacKdfpkcs(&mixed, ByteSpan(kSecretTemplate), 3, r); }),
      codes::ERR_INVALID_INPUT_PARAMS);
  ASSERT_TRUE(args.has_value());
  auto wide = args->args;
  wide.counter_width = 64;
  EXPECT_EQ(
      code_of([&](encoded_request* r) { return Qox2DeriveKeyHmacKdfpkcs(&wide, ByteSpan(kSecretTemplate), 3, r); }),
      codes::ERR_INVALID_ARGUMENTS);
  // The data limit: 96 + template + (length + 8) per item may not pass 8856.
  const std::vector<std::uint8_t> big_label(8856 - 96 - kSecretTemplate.size() - 8 - 11, 1),
      one_more(big_label.size() + 1, 1);
  core::Sp800_108DataType::LabelAndContext fits{big_label, {'C', 'C', 'C'}, 32, 64, 0};
  core::Sp800_108DataType::LabelAndContext too_much{one_more, {'C', 'C', 'C'}, 32, 64, 0};
  auto fits_args = DeriveSymKeyArgsWithSp800_108Data::new_from_sp800_108_key_derivation(1, 2, 2, fits);
  auto too_much_args = DeriveSymKeyArgsWithSp800_108Data::new_from_sp800_108_key_derivation(1, 2, 2, too_much);
  EXPECT_EQ(code_of([&](encoded_request* r) {
              return Qox2DeriveKeyHmacKdfpkcs(&fits_args.value().args, ByteSpan(kSecretTemplate), 3, r);
            }),
            0u);
  EXPECT_EQ(code_of([&](encoded_request* r) {
              return Qox2DeriveKeyHmacKdfpkcs(&too_much_args.value().args, ByteSpan(kSecretTemplate), 3, r);
            }),
            codes::ERR_INVALID_INPUT_PARAMS);

  // ECDH: shared info as the label item, the public key as item 5.
  const std::vector<std::uint8_t> point(65, 4), shared{9};
  auto ecdh = DeriveSymKeyArgsWithEcdhKdf::new_from_ecdh_with_kdf_derivation(1, 2, 2, point, ByteSpan(shared));
  auto ecdh_request = encode([&](encoded_request* r) {
    return Qox2DeriveKeyWithTemplate(&ecdh.value().args, ByteSpan(kSecretTemplate), 3, r);
  });
  ASSERT_TRUE(ecdh_request);
  const auto ecdh_area = decode_body(ecdh_request->payload_slice()).input_bytes[1];
  EXPECT_EQ(ecdh_area.size(), 32u + 9 + 8 + 65);
  EXPECT_EQ(be32(ecdh_area, 32), 1u);
  EXPECT_EQ(be32(ecdh_area, 41), 5u);
}

// Whole packet heads of the generation, wrap and derivation encoders, worked
// out by hand from their layouts.
TEST(KeyGenerationWrapAndDerivationEncoders, WholePacketHeads) {
  static const std::uint64_t wrap_capacity = 8192, buffer_capacity = 40;
  static const std::vector<std::uint8_t> key_material(24, 5), point(65, 4), shared{9};
  // The argument records point into these: they live as long as the test.
  static const core::Sp800_108DataType::LabelAndContext label_and_context{{'L', 'L'}, {'C', 'C', 'C'}, 32, 64, 0};
  static const auto sp800 =
      DeriveSymKeyArgsWithSp800_108Data::new_from_sp800_108_key_derivation(0x40000005, 0x77, 2, label_and_context);
  static const auto ecdh =
      DeriveSymKeyArgsWithEcdhKdf::new_from_ecdh_with_kdf_derivation(1, 2, 2, point, ByteSpan(shared));
  ASSERT_TRUE(sp800 && ecdh);
  const testing::PacketHeadGolden goldens[] = {
      {"generate an AES key",
       [](encoded_request* r) {
         return Qox2GenerateSymmetricKeyPkcs(0x40000002, 31, ByteSpan(kSecretTemplate), ReplyBuffer::Absent, nullptr,
                                             r);
       },
       "00000000 00000000 02000000 00000000 8100 1800 1700 0000 0000000000000000 ffffffffffffffff 0000000000000000 "
       "56 00 00 00 00 00 00 00",
       "00 03 01 00 4100 1800 4100 1800 0000 0000 00000000 78000000 0000000000000000 0000000000000000"},
      {"generate an EC key pair",
       [](encoded_request* r) {
         return Qox2GenerateKeyPairPkcs(1, 3, ByteSpan(kPublicTemplate), ByteSpan(kPrivateTemplate),
                                        ReplyBuffer::Absent, nullptr, r);
       },
       "00000000 00000000 01000000 00000000 ad00 d803 1900 0000 0000000000000000 ffffffffffffffff 0000000000000000 "
       "56 00 00 00 00 00 00 00",
       "00 05 01 00 6100 d803 6100 d803 0000 0000 00000000 38040000 0000000000000000 0000000000000000"},
      {"wrap with AES key wrap",
       [](encoded_request* r) {
         return Qox2WrapKey5(1, 0x10, 0x20, std::nullopt, 0x1092, 0xFFFFFFFF, ReplyBuffer::Given, &wrap_capacity, 1, r);
       },
       "00000000 00000000 01000000 00000000 7000 1420 e100 0000 0000000000000000 ffffffffffffffff 0000000000000000 "
       "56 00 00 00 00 00 00 00",
       "00 02 02 00 3000 1420 3000 1420 0000 0000 00000000 78000000 0000000000000000 2000000000000000"},
      {"AES-wrap a buffer",
       [](encoded_request* r) {
         return Qox2AesWrapUnwrapBufferCommon(0x40000001, 4, ByteSpan(key_material), 0xA6A6A6A6A6A6A6A6u,
                                              ReplyBuffer::Given, &buffer_capacity, 1, 0x1092, r);
       },
       "00000000 00000000 01000000 00000000 8800 3800 e300 0000 0000000000000000 ffffffffffffffff 0000000000000000 "
       "56 00 00 00 00 00 00 00",
       "00 02 02 00 4800 3800 4800 3800 0000 0000 00000000 78000000 0000000000000000 0400000000000000"},
      {"derive SP 800-108",
       [](encoded_request* r) { return Qox2DeriveKeyHmacKdfpkcs(&sp800->args, ByteSpan(kSecretTemplate), 3, r); },
       "00000000 00000000 05000000 00000000 cc00 1800 4500 0000 0000000000000000 ffffffffffffffff 0000000000000000 "
       "56 00 00 00 00 00 00 00",
       "00 04 01 00 8600 1800 8600 1800 0000 0000 00000000 78000000 0000000000000000 7700000000000000"},
      {"derive ECDH",
       [](encoded_request* r) { return Qox2DeriveKeyWithTemplate(&ecdh->args, ByteSpan(kSecretTemplate), 3, r); },
       "00000000 00000000 01000000 00000000 0901 1800 4500 0000 0000000000000000 ffffffffffffffff 0000000000000000 "
       "56 00 00 00 00 00 00 00",
       "00 04 01 00 c300 1800 c300 1800 0000 0000 00000000 78000000 0000000000000000 0200000000000000"},
  };
  testing::expect_packet_heads(goldens);
}

}  // namespace
}  // namespace quillon::wire
