// Key wrap and unwrap requests and replies, AES key-wrap unwrap, PKCS#5
// padding of secrets and the two steps of private-key export.
#include "wire/key_mgmt/wrap_unwrap.hpp"

#include "tests/wire/commands/reply_fixture.hpp"
#include "tests/wire/request_body.hpp"
#include "wire/crypto/cases.hpp"
#include "wire/key_mgmt/aes_key_unwrap.hpp"
#include "wire/key_mgmt/private_key_export.hpp"

#include <gtest/gtest.h>

#include <tuple>

namespace quillon::wire {
namespace {

using namespace wire::testing;
using quillon::testing::LogCapture;
using wrap_key::WrapKeyMechanism;

support::SecretVec wrap_unwrap_secret(ByteVec bytes) {
  return support::SecretVec(std::move(bytes));
}
// Copies the bytes out of the secret so that they can be compared with a ByteVec.
ByteVec plain(const support::SecretVec& s) {
  return ByteVec(s.inner_secret().begin(), s.inner_secret().end());
}
const std::vector<core::Attribute> kTemplate{core::Attribute::ObjectClass(core::ObjectClass::SecretKey),
                                             core::Attribute::KeyType(core::KeyType::Aes)};

TEST(WrapKey, IvRulesAndWrapBlock) {
  // An empty refused_length means the request must be built; otherwise it is the IV length that
  // the error has to report.
  struct Case {
    WrapKeyMechanism mechanism;
    std::optional<ByteVec> iv;
    std::optional<std::uint64_t> refused_length;
  };
  // AesPkcsPad accepts a missing IV or one of 8 bytes and refuses 16. RsaOaep takes an empty IV as
  // no IV, but refuses a single byte.
  for (const auto& c : std::vector<Case>{{WrapKeyMechanism::AesPkcsPad, ByteVec(16, 1), 16},
                                         {WrapKeyMechanism::AesPkcsPad, std::nullopt, std::nullopt},
                                         {WrapKeyMechanism::AesPkcsPad, ByteVec(8, 0xA6), std::nullopt},
                                         {WrapKeyMechanism::RsaOaep, ByteVec{}, std::nullopt},
                                         {WrapKeyMechanism::RsaOaep, ByteVec(1, 1), 1}}) {
    auto request =
        wrap_key::create_wrap_key_request(2, 0x10, 0x20, c.mechanism, core::HashAlgorithm::Sha256, 8192, c.iv, false);
    if (c.refused_length) {
      ASSERT_FALSE(request);
      EXPECT_EQ(request.error().debug_string(), fmt::format("InvalidIVLength({})", *c.refused_length));
      EXPECT_FALSE(request.error().error_cause());
    } else {
      ASSERT_TRUE(request) << request.error().to_string();
      EXPECT_EQ(request->header().opcode, 225);
    }
  }
  // RsaPkcs is built with neither a hash nor an IV, so both may be left out for it.
  auto pkcs = wrap_key::create_wrap_key_request(2, 0x10, 0x20, WrapKeyMechanism::RsaPkcs, std::nullopt, 8192,
                                                std::nullopt, false);
  ASSERT_TRUE(pkcs);
  auto body = decode_body(pkcs->payload_slice());
  // Given bytes and an offset, be64 reads a big-endian number; given a single value, as in the
  // reply tests, it encodes one. The two key handles sit side by side at offsets 24 and 32.
  EXPECT_EQ(be64(body.input_bytes.at(0), 24), 0x10u);
  EXPECT_EQ(be64(body.input_bytes.at(0), 32), 0x20u);
  // The first output holds the 16-byte sub-header and the 4-byte blob length; the second is the
  // 8192 passed in by the caller.
  EXPECT_EQ(body.output_sizes(), (std::vector<std::uint16_t>{20, 8192}));
  // The ids do not follow digest size: Sha224 is 6, above Sha512 at 5. Just the first pair spells
  // out its type, and the others take it from there.
  for (auto [hash, id] : {std::pair{core::HashAlgorithm::Sha1, 2u},
                          {core::HashAlgorithm::Sha224, 6u},
                          {core::HashAlgorithm::Sha512, 5u}}) {
    EXPECT_EQ(vendor_hash_id(hash), id);
  }
  // A missing hash is sent as all ones, not as 0.
  EXPECT_EQ(vendor_hash_id(std::nullopt), 0xFFFFFFFFu);
}

// Every digest's vendor hash id and the digest length the crypto builders
// derive from it.
TEST(WrapKey, VendorHashIdOfEveryDigest) {
  const std::tuple<core::HashAlgorithm, std::uint32_t, std::size_t> cases[] = {
      {core::HashAlgorithm::Sha1, 2, 20},   {core::HashAlgorithm::Sha224, 6, 28}, {core::HashAlgorithm::Sha256, 3, 32},
      {core::HashAlgorithm::Sha384, 4, 48}, {core::HashAlgorithm::Sha512, 5, 64},
  };
  for (auto [hash, id, length] : cases) {
    // Adds the digest's name to a failure message, since the loop would otherwise not tell which
    // row failed.
    SCOPED_TRACE(core::hash_algorithm_name(hash));
    EXPECT_EQ(vendor_hash_id(hash), id);
    EXPECT_EQ(crypto::hash_id(hash), id);
    EXPECT_EQ(crypto::digest_length(hash), length);
  }
}

TEST(WrapKey, ReplyBlob) {
  auto blob = [](ByteVec payload) { return wrap_key::process_wrap_key_response_blob(reply(0, std::move(payload))); };
  // Twelve bytes follow but the length word says 10, so the result is cut to 10 and the surplus is
  // dropped.
  EXPECT_EQ(blob(concat({sub_header(0), be32(10), ByteVec(12, 7)})).value(), ByteVec(10, 7));
  // The capture has to exist before the calls whose log lines are checked below.
  LogCapture logs;
  auto short_blob = blob(concat({sub_header(0), be32(10), ByteVec(9, 7)}));
  ASSERT_FALSE(short_blob);
  EXPECT_EQ(short_blob.error(), FirmwareErrorKind::HsmResponseProcessing);
  EXPECT_TRUE(logs.contains(
      log::Level::Error,
      "Expect variable-sized section of response from wrap key to be at least 10 bytes; it's actually 9"));
  // 19 bytes is one short of the 16-byte sub-header plus the 4-byte length word.
  auto no_header = blob(zeros(19));
  ASSERT_FALSE(no_header.has_value());
  EXPECT_EQ(no_header.error(), FirmwareErrorKind::HsmResponseProcessing);
  // A code in the sub-header is reported as its own firmware error and logged, so callers can tell
  // a refusal by the HSM from a malformed reply.
  auto refused = blob(concat({sub_header(0x9F), be32(0)}));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error(), FirmwareErrorKind::HsmResponseProcessing);
  EXPECT_TRUE(logged(logs, log::Level::Error, "HSM failed to wrap key: "));
}

TEST(AesGcm, WrapReplySplitsIvAndBlob) {
  // The reply reserves 16 bytes for the IV, of which the first 12 are the IV; the other four must
  // not appear in the result.
  const ByteVec iv_field = hex("000102030405060708090A0B 0C0D0E0F");
  const ByteVec tag = hex("A0A1A2A3A4A5A6A7A8A9AAABACADAEAF");
  // A wrapped length of 0 is accepted. With a tag length of 12, the blob is just the first 12 of
  // the 16 tag bytes.
  auto exact = aes_gcm_wrap_unwrap::process_aes_gcm_wrap_response_blob(
      reply(0, concat({sub_header(0), be32(0), iv_field, tag})), 12);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->first, ByteVec(iv_field.begin(), iv_field.begin() + 12));
  EXPECT_EQ(exact->second, ByteVec(tag.begin(), tag.begin() + 12));

  // The reply carries the tag before the wrapped key, while the returned blob has the key first
  // and the tag after it, the order the unwrap request takes apart again.
  auto with_key = aes_gcm_wrap_unwrap::process_aes_gcm_wrap_response_blob(
      reply(0, concat({sub_header(0), be32(3), iv_field, tag, hex("01 02 03")})), 16);
  ASSERT_TRUE(with_key);
  EXPECT_EQ(with_key->second, concat({hex("01 02 03"), tag}));
  // The length word says 4 but three bytes follow, so the reply is refused.
  auto short_key = aes_gcm_wrap_unwrap::process_aes_gcm_wrap_response_blob(
      reply(0, concat({sub_header(0), be32(4), iv_field, tag, hex("01 02 03")})), 16);
  EXPECT_FALSE(short_key);
  // The fixed part is 16 + 4 + 16 + 16 = 52 bytes, and 51 falls one short.
  EXPECT_FALSE(aes_gcm_wrap_unwrap::process_aes_gcm_wrap_response_blob(reply(0, zeros(51)), 16));
}

TEST(AesGcm, UnwrapRequestChecksTagAndBlob) {
  const ByteVec iv(16, 0);
  auto unwrap = [&](ByteVec blob, std::size_t tag_length) {
    aes_gcm_wrap_unwrap::AesGcmUnwrapKeySpec spec;
    spec.tag_length = tag_length;
    spec.attributes = kTemplate;
    return aes_gcm_wrap_unwrap::create_aes_gcm_unwrap_key_request(2, std::move(blob), 0x30, iv, std::nullopt,
                                                                  std::move(spec));
  };
  // The 32-byte blob splits into 16 bytes of wrapped key and 16 of tag. The length sent in input 1
  // is therefore 16, not 32, and the tag length travels as the single byte 0x10 in input 3.
  auto accepted = unwrap(ByteVec(32, 5), 16);
  ASSERT_TRUE(accepted) << accepted.error().to_string();
  EXPECT_EQ(accepted->header().opcode, 226);
  auto body = decode_body(accepted->payload_slice());
  EXPECT_EQ(body.input_bytes.at(1), be32(16)) << "the blob without its tag";
  EXPECT_EQ(body.input_bytes.at(3), hex("10"));
  EXPECT_EQ(body.input_bytes.at(4), ByteVec(16, 5));

  // The blob is long enough for a 17-byte tag, so the refusal comes from the 16-byte limit alone.
  auto long_tag = unwrap(ByteVec(40, 5), 17);
  ASSERT_FALSE(long_tag);
  EXPECT_EQ(long_tag.error().to_string(),
            "Invalid tag length. Reason: Expect tag length to be at maximum of 16 bytes, but got 17 bytes");
  // Eight bytes cannot hold a 12-byte tag, and splitting them would give a negative key length.
  auto short_blob = unwrap(ByteVec(8, 5), 12);
  ASSERT_FALSE(short_blob);
  EXPECT_EQ(short_blob.error().to_string(),
            "Invalid wrapped key length. Reason: Expect wrapped key data to be at least 12 bytes");
}

TEST(Unwrap, CommonRequestAndExactReply) {
  const ByteVec wrapped(24, 9);
  auto request = unwrap::create_request_with_hash_algorithm_and_mechanism_type(
      2, wrapped, 0x30, core::HashAlgorithm::Sha384, 0x1054, kTemplate, {}, std::nullopt);
  ASSERT_TRUE(request) << request.error().to_string();
  auto body = decode_body(request->payload_slice());
  // Just the low byte of this word is compared with the hash id; the mask leaves the other three
  // bytes out of the check.
  EXPECT_EQ(be32(body.input_bytes.at(0), 16) & 0xFF, 4u) << "SHA-384";
  EXPECT_EQ(be32(body.input_bytes.at(0), 20), 0x1054u);
  EXPECT_EQ(be64(body.input_bytes.at(0), 24), 0x30u);
  // A missing IV still takes up a place in the input list, as an empty last entry.
  EXPECT_EQ(body.input_bytes.back(), ByteVec{}) << "no IV";

  auto cbc = aes_cbc_wrap_unwrap::AesCbcNoPaddingUnwrapKey::create_request(2, wrapped, 0x30, {}, kTemplate, {});
  ASSERT_TRUE(cbc);
  EXPECT_EQ(be32(decode_body(cbc->payload_slice()).input_bytes.at(0), 20), 0x1082u);
  // No IV bytes are written out in the call, yet the last input holds sixteen zeros, one AES
  // block.
  EXPECT_EQ(decode_body(cbc->payload_slice()).input_bytes.back(), ByteVec(16, 0));

  // This template holds an attribute that cannot be written to the request buffer, so building
  // fails before there is anything to send.
  auto bad = unwrap::create_request_inner(2, wrapped, 0x30, 0xFFFFFFFF, 0x1054, std::nullopt,
                                          {core::Attribute::Copyable(true)}, {}, std::nullopt);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().case_name(), "AttributesToBuffer");

  EXPECT_EQ(unwrap::process_unwrap_key_response_common(reply(0, concat({sub_header(0), be64(0x2002A)}))).value(),
            0x2002Au);
  // A good reply is exactly 24 bytes, the 16-byte sub-header and an 8-byte handle. One byte less
  // or more is refused, unlike the wrap reply, which tolerates surplus bytes.
  for (std::size_t size : {23u, 25u}) {
    auto result = unwrap_key::process_unwrap_key_response(reply(0, zeros(size)));
    ASSERT_FALSE(result) << size;
    EXPECT_EQ(result.error(), FirmwareErrorKind::HsmResponseProcessing);
  }
}

TEST(AesKeyWrapUnwrap, BuildersDifferOnlyInTheMechanism) {
  const ByteVec wrapped(24, 9);
  std::vector<ByteVec> bodies;
  // The first and third builders get the same IV so that their bodies can be compared whole; the
  // second gets 0 and is checked for its mechanism alone.
  for (auto request :
       {aes_key_wrap_unwrap::AesNoPaddingUnwrapKey::create_request(2, wrapped, 3, 0xA6A6A6A6A6A6A6A6, kTemplate, {},
                                                                   std::nullopt),
        aes_key_wrap_unwrap::AesZeroPaddingUnwrapKey::create_request(2, wrapped, 3, 0, kTemplate, {}, std::nullopt),
        aes_key_wrap_unwrap::AesPkcs5PaddingUnwrapKey::create_request(2, wrapped, 3, 0xA6A6A6A6A6A6A6A6, kTemplate, {},
                                                                      std::nullopt)}) {
    ASSERT_TRUE(request) << request.error().to_string();
    bodies.emplace_back(request->payload_slice().begin(), request->payload_slice().end());
  }
  EXPECT_EQ(be32(decode_body(bodies[0]).input_bytes.at(0), 20), 0x1090u);
  EXPECT_EQ(be32(decode_body(bodies[1]).input_bytes.at(0), 20), 0x1091u);
  EXPECT_EQ(be32(decode_body(bodies[2]).input_bytes.at(0), 20), 0x1092u);
  // The 64-bit IV is sent as 8 bytes in the last input.
  EXPECT_EQ(decode_body(bodies[0]).input_bytes.back(), ByteVec(8, 0xA6));
  auto first = decode_body(bodies[0]), third = decode_body(bodies[2]);
  // The mechanism is a big-endian word at offsets 20 to 23, so 0x1090 and 0x1092 differ just in
  // byte 23. Copying that byte across must make all the inputs equal.
  first.input_bytes[0][23] = third.input_bytes[0][23];
  EXPECT_EQ(first.input_bytes, third.input_bytes);
}

TEST(Pkcs5Padding, AddAndRemove) {
  // Data that already fills its 8-byte blocks gains a whole block of padding: 24 bytes become 32,
  // ending in eight bytes of value 8. Without it, removal could not tell data from padding. 13
  // bytes get three bytes of value 3 and become 16.
  EXPECT_EQ(plain(pkcs5_padding::add_pkcs5_padding_to_secret(wrap_unwrap_secret(ByteVec(24, 1)))),
            concat({ByteVec(24, 1), ByteVec(8, 8)}));
  EXPECT_EQ(plain(pkcs5_padding::add_pkcs5_padding_to_secret(wrap_unwrap_secret(ByteVec(13, 1)))),
            concat({ByteVec(13, 1), ByteVec(3, 3)}));

  auto two =
      pkcs5_padding::remove_pkcs5_padding_from_secret(wrap_unwrap_secret(concat({ByteVec(14, 0x55), hex("02 02")})));
  ASSERT_TRUE(two);
  EXPECT_EQ(plain(*two), ByteVec(14, 0x55));
  // Eight bytes of value 8 are padding throughout, so the result is empty but still a success.
  EXPECT_TRUE(pkcs5_padding::remove_pkcs5_padding_from_secret(wrap_unwrap_secret(ByteVec(8, 8))).value().empty());

  struct Bad {
    ByteVec data;
    std::string debug;
  };
  // The first case ends in 2 but the byte before it is 1. The next two give pad sizes 0 and 9,
  // outside 1 to 8. Twelve bytes of value 4 would pass as padding, but the length is not a
  // multiple of 8, so it is refused first, as is empty input.
  for (const auto& b : std::vector<Bad>{{concat({ByteVec(14, 0x55), hex("01 02")}), "InvalidPadding"},
                                        {concat({ByteVec(15, 0x55), hex("00")}), "InvalidPadSize"},
                                        {concat({ByteVec(15, 0x55), hex("09")}), "InvalidPadSize"},
                                        {ByteVec(12, 4), "InvalidLength(12)"},
                                        {{}, "InvalidLength(0)"}}) {
    auto result = pkcs5_padding::remove_pkcs5_padding_from_secret(wrap_unwrap_secret(b.data));
    ASSERT_FALSE(result) << b.debug;
    EXPECT_EQ(result.error().debug_string(), b.debug);
    EXPECT_FALSE(result.error().error_cause());
  }
}

TEST(Pkcs5Padding, FailuresShowNoDecryptedByte) {
  // The bytes around a broken padding are key material: neither the text nor
  // the debug form may carry any of them.
  for (std::uint8_t last : {0x00, 0x09, 0xC7}) {
    // 14 + 2 bytes make two full blocks, so the length check passes and the failure comes from the
    // padding. 0x3B is 59 in decimal, the form searched for below.
    auto data = concat({ByteVec(14, 0x55), ByteVec{0x3B, last}});
    auto result = pkcs5_padding::remove_pkcs5_padding_from_secret(wrap_unwrap_secret(data));
    ASSERT_FALSE(result);
    for (const auto& shown : {result.error().to_string(), result.error().debug_string()}) {
      EXPECT_EQ(shown.find(std::to_string(last)), std::string::npos) << shown;
      EXPECT_EQ(shown.find("59"), std::string::npos) << shown;
    }
  }
  // The pad size is 3 and the mismatch is its first byte, 7, so every padding byte has to be
  // compared, not just the nearest ones. The text gives neither value.
  auto mismatch =
      pkcs5_padding::remove_pkcs5_padding_from_secret(wrap_unwrap_secret(concat({ByteVec(13, 1), hex("07 03 03")})));
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().to_string(), "Expected every padding byte to equal the pad size, but one did not.");
}

TEST(PrivateKeyExport, TwoSteps) {
  auto wrap = private_key_export::create_wrap_private_key_for_export_request(2, 0x77);
  ASSERT_TRUE(wrap);
  auto body = decode_body(wrap->payload_slice());
  EXPECT_EQ(be64(body.input_bytes.at(0), 24), 4u) << "the HSM's own key wraps";
  // This is the mechanism that the PKCS#5 key-wrap builder sends, which is why the second step has
  // padding to remove.
  EXPECT_EQ(be32(body.input_bytes.at(0), 20), 0x1092u);
  EXPECT_EQ(body.input_bytes.at(1), ByteVec(8, 0xA6));

  auto unwrap = private_key_export::UnwrapPrivateKeyForExport::create_request(ByteVec(40, 3), 2);
  ASSERT_TRUE(unwrap);
  EXPECT_EQ(unwrap->header().opcode, 227);
  body = decode_body(unwrap->payload_slice());
  EXPECT_EQ(be64(body.input_bytes.at(0), 24), 4u);
  EXPECT_EQ(be32(body.input_bytes.at(0), 32), 0u) << "unwrap direction";
  // The word at 36 is the length of the wrapped key, and the IV follows it at 40 as a number; in
  // the first step the IV was an input of its own.
  EXPECT_EQ(be32(body.input_bytes.at(0), 36), 40u);
  EXPECT_EQ(be64(body.input_bytes.at(0), 40), 0xA6A6A6A6A6A6A6A6u);
  // AES key wrap works in 8-byte units, so 40 bytes are accepted and 41 are refused while the
  // request is built.
  auto odd = private_key_export::UnwrapPrivateKeyForExport::create_request(ByteVec(41, 3), 2);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().to_string(), "Unahndled response code received from qv1_api. Response code: 1073742364");

  // The header starts zeroed and gets just its status, so a test picks between a good reply and a
  // firmware error with one argument. The payload is held as a secret, since it carries the
  // unwrapped key.
  auto secret_reply = [](ByteVec payload, std::uint32_t status = 0) {
    korv_msg_fixed header{};
    header.status = status;
    return SecretHsmResponse(header, support::SecretVec(std::move(payload)));
  };
  const ByteVec key = hex("30 82 01 02 03 04 05 06 07 08 09");
  // The 11 key bytes need five more to reach 16, so the padding is five bytes of value 5. The
  // sub-header's last argument announces those 16 bytes, padding included.
  auto padded = concat({key, ByteVec(5, 5)});
  auto exported = private_key_export::process_unwrap_private_key_for_export_response(
      secret_reply(concat({sub_header(0, 0, 0, 16), padded})));
  ASSERT_TRUE(exported);
  EXPECT_EQ(plain(*exported), key);

  // The length is right but the last byte gives a pad size of 0. The padding error comes back
  // wrapped in the Internal case, again without showing a byte of the data.
  auto bad_pad = private_key_export::process_unwrap_private_key_for_export_response(
      secret_reply(concat({sub_header(0, 0, 0, 16), ByteVec(15, 1), hex("00")})));
  ASSERT_FALSE(bad_pad);
  EXPECT_EQ(bad_pad.error().debug_string(), "Internal(InvalidPadSize)");
  // The sub-header announces 32 bytes, so 16 + 32 = 48 are expected, and 16 + 31 = 47 arrive.
  auto short_payload = private_key_export::process_unwrap_private_key_for_export_response(
      secret_reply(concat({sub_header(0, 0, 0, 32), ByteVec(31, 1)})));
  ASSERT_FALSE(short_payload);
  EXPECT_EQ(short_payload.error().to_string(),
            "Payload is missing the encrypt response payload. Payload length: 47, expected min: 48");
  // The payload is empty, so the Firmware case shows that the header status is examined before the
  // payload length.
  auto refused = private_key_export::process_unwrap_private_key_for_export_response(secret_reply({}, 0x9F));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().case_name(), "Firmware");
}

}  // namespace
}  // namespace quillon::wire
