// Policies and mTLS trust anchors.
#include "wire/commands/policy.hpp"

#include "tests/wire/commands/reply_fixture.hpp"
#include "wire/commands/mtls.hpp"

#include <gtest/gtest.h>

namespace quillon::wire {
namespace {

using namespace wire::testing;
using core::Policy;
using policy::PolicySetting;

// Copies the input bytes into a vector of their own, so they can be compared whole with an
// expected byte string and don't depend on the request staying alive.
ByteVec inputs_of(const HsmRequest& request) {
  auto inputs = body_inputs(request.payload_slice());
  return ByteVec(inputs.begin(), inputs.end());
}

// The eight extra bytes hold the list header that precedes the entries in a reply.
TEST(ListPolicy, RequestAsksForA4096ByteArea) {
  auto request = policy::list_policy::create_request(0x40000005);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->header().opcode, 114);
  EXPECT_EQ(request->header().session_handle, 5u);
  EXPECT_EQ(request->header().out_len, 8 + 4096);
}

// A reply opens with a 16-bit entry count, the 16-bit byte length of the entries and four more
// bytes. Each entry takes nine bytes: a 32-bit identifier, four zero bytes and the flag. Two
// entries therefore state 0x12, which is 18. Identifier 0x201 maps to ManagementLogging and 0x20A
// to MtlsEnforce.
TEST(ListPolicy, ReplyEntriesMapToPolicies) {
  auto policies =
      policy::list_policy::process_response(reply(0, concat({hex("00 02 00 12"), zeros(4), hex("00 00 02 01"), zeros(4),
                                                             hex("01"), hex("00 00 02 0A"), zeros(4), hex("00")})));
  ASSERT_TRUE(policies);
  ASSERT_EQ(policies->size(), 2u);
  EXPECT_EQ((*policies)[0], (PolicySetting{Policy::ManagementLogging, true}));
  EXPECT_EQ((*policies)[1], (PolicySetting{Policy::MtlsEnforce, false}));
  EXPECT_EQ(core::policy_text((*policies)[0].policy), "Mangement Logging");

  // An identifier with no known policy doesn't fail the list. It becomes Undefined and keeps its
  // flag, so the entries around it remain readable. Three entries give the length 0x1B, which is
  // 27.
  auto others = policy::list_policy::process_response(
      reply(0, concat({hex("00 03 00 1B"), zeros(4), hex("00 00 02 02"), zeros(4), hex("01"), hex("00 00 02 03"),
                       zeros(4), hex("01"), hex("00 00 02 58"), zeros(4), hex("01")})));
  ASSERT_TRUE(others);
  EXPECT_EQ((*others)[0], (PolicySetting{Policy::CryptographyLogging, true}));
  EXPECT_EQ((*others)[1], (PolicySetting{Policy::Undefined, true})) << "515 reads as undefined";
  EXPECT_EQ((*others)[2], (PolicySetting{Policy::Undefined, true})) << "600 reads as undefined";
}

TEST(ListPolicy, MalformedOrFailingRepliesAreFirmwareErrors) {
  struct Case {
    std::uint32_t status;
    ByteVec payload;
    FirmwareError error;
  };
  // The cases break one rule each: a flag of 2, where the accepted replies use 0 or 1; 17 entry
  // bytes where 18 are stated; a stated length of 9 for two entries, which need 18; a payload
  // shorter than the 8-byte header; and a failing status.
  const std::vector<Case> cases{
      {0, concat({hex("00 01 00 09"), zeros(4), hex("00 00 02 01"), zeros(4), hex("02")}),
       FirmwareError(FirmwareErrorKind::HsmResponseProcessing)},
      {0, concat({hex("00 02 00 12"), zeros(4), zeros(17)}), FirmwareError(FirmwareErrorKind::HsmResponseProcessing)},
      {0, concat({hex("00 02 00 09"), zeros(4), zeros(9)}), FirmwareError(FirmwareErrorKind::HsmResponseProcessing)},
      {0, zeros(7), FirmwareError(FirmwareErrorKind::HsmResponseProcessing)},
      {161, {}, FirmwareError(FirmwareErrorKind::OfficerNotLoggedIn)},
  };
  for (const auto& c : cases) {
    auto policies = policy::list_policy::process_response(reply(c.status, c.payload));
    ASSERT_FALSE(policies);
    EXPECT_EQ(policies.error(), c.error);
  }
  // Replays the 17-byte case, because the returned error is the same for each malformed payload
  // and the log line is what tells the reason.
  quillon::testing::LogCapture logs;
  (void)policy::list_policy::process_response(reply(0, concat({hex("00 02 00 12"), zeros(4), zeros(17)})));
  EXPECT_TRUE(logs.contains(log::Level::Error, "Failed to process response. The remaining size is too small"));
}

// After 64 zero bytes come the identifier, a count of 1 and one value byte. Enabling MtlsEnforce
// thus ends in 00 00 02 0A, 00 00 00 01, 01, and disabling a policy changes the last byte to 00.
TEST(SetPolicy, RequestCarriesIdentifierCountAndValue) {
  auto request = policy::set_policy::create_request(1, PolicySetting{Policy::MtlsEnforce, true});
  ASSERT_TRUE(request);
  EXPECT_EQ(request->header().opcode, 113);
  EXPECT_EQ(inputs_of(*request), concat({zeros(64), hex("00 00 02 0A 00 00 00 01 01")}));
  auto disabled = policy::set_policy::create_request(1, PolicySetting{Policy::CryptographyLogging, false});
  ASSERT_TRUE(disabled);
  EXPECT_EQ(inputs_of(*disabled), concat({zeros(64), hex("00 00 02 02 00 00 00 01 00")}));

  // Undefined can come out of a list reply but can't be sent back, since it stands for no single
  // identifier. A caller that writes listed policies back must skip such entries.
  auto undefined = policy::set_policy::create_request(1, PolicySetting{Policy::Undefined, true});
  ASSERT_FALSE(undefined);
  EXPECT_EQ(undefined.error().to_string(), "Provided policy is not defined");
  // The status alone decides the outcome here: neither the refusal nor the success below carries a
  // payload.
  auto already_enabled = policy::set_policy::process_response(reply(528, {}));
  ASSERT_FALSE(already_enabled.has_value());
  EXPECT_EQ(already_enabled.error(), FirmwareErrorKind::PolicyAlreadyEnabled);
  EXPECT_TRUE(policy::set_policy::process_response(reply(0, {})));
}

TEST(TrustAnchors, SlotsAreOneAndTwo) {
  namespace reg = mtls::register_trust_anchor_certificate;
  namespace dereg = mtls::deregister_trust_anchor_certificate;
  // 0 and 3 are the nearest values outside the range 1 to 2. Both requests refuse them with an
  // error that carries the slot and the maximum.
  for (std::uint32_t slot : {0u, 3u}) {
    auto registered = reg::create_request(1, hex("30 82"), slot, 1);
    ASSERT_FALSE(registered);
    EXPECT_EQ(registered.error().to_string(),
              "Invalid slot id: " + std::to_string(slot) + ". Minimum slot id is 1 and Maximum slot id is 2.");
    auto removed = dereg::create_request(1, slot);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().debug_string(), "InvalidSlotId(" + std::to_string(slot) + ", 2)");
  }
  // The certificate isn't parsed when the request is built. These three bytes are an incomplete
  // DER sequence, yet they are accepted and appended unchanged, without padding, after the three
  // fixed words.
  auto stored = reg::create_request(1, hex("30 82 01"), 2, 1);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->header().opcode, 2);
  EXPECT_EQ(stored->header().msg_type, 0x58);
  EXPECT_EQ(inputs_of(*stored), hex("00 00 00 08 | 00 00 00 02 00 00 00 01 | 30 82 01"));
  auto removed = dereg::create_request(1, 1);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->header().opcode, 9);
  EXPECT_EQ(inputs_of(*removed), hex("00 00 00 08 | 00 00 00 01 00 00 00 00"));
}

// This request has no slot error of its own. Slot 3 comes back as encoder code 129 wrapped in the
// request's message, so callers can't expect the InvalidSlotId text of the other two operations.
TEST(TrustAnchors, GetRequestLeavesTheSlotToTheEncoder) {
  namespace get = mtls::list_trust_anchor_certificates;
  auto request = get::create_request(1, 2);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->header().opcode, 4);
  EXPECT_EQ(request->header().out_len, 8 + 6980);
  auto refused = get::create_request(1, 3);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "Failed to create get trust anchor request. Error: Unahndled response code received from qv1_api. Response "
            "code: 129");
}

// A found certificate is preceded by its length and its slot, both 32-bit big-endian. Only the
// stated 5 bytes are taken: the trailing FF FF is ignored, and would fail as UTF-8 if it were
// read. The slot is passed on as received, here 3, although requests stop at 2.
TEST(TrustAnchors, GetReplyYieldsTheCertificateOrAnEmptySlot) {
  namespace get = mtls::list_trust_anchor_certificates;
  auto found = get::process_response(reply(0, concat({be32(5), be32(3), hex("68 65 6C 6C 6F"), hex("FF FF")})));
  ASSERT_TRUE(found);
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ(**found, (mtls::TrustAnchorInfo{"hello", 3}));

  // Status 248 is an ordinary answer for this command: the call succeeds and holds no value.
  // Status 249 stays an error.
  auto empty = get::process_response(reply(248, {}));
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->has_value());

  auto installed = get::process_response(reply(249, {}));
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), FirmwareError(CertificateError::HsmTrustAnchor(true)));

  // In turn: a length of 5 with 4 bytes present, too few bytes for the two leading words, and a
  // certificate that isn't valid UTF-8.
  for (const auto& payload :
       {concat({be32(5), be32(3), hex("68 65 6C 6C")}), zeros(7), concat({be32(2), be32(3), hex("68 FF")})}) {
    auto bad = get::process_response(reply(0, payload));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), FirmwareErrorKind::HsmResponseProcessing);
  }
  quillon::testing::LogCapture logs;
  (void)get::process_response(reply(0, concat({be32(2), be32(3), hex("68 FF")})));
  EXPECT_TRUE(logs.contains(log::Level::Error,
                            "Failed to convert Hsm response to utf-8 string. Error: Bytes are invalid UTF8"));
}

// Turning a request error into an operation error keeps its text. It also keeps apart the two
// groups that error_cause() separates: a bad slot gives false, while a failed allocation gives
// true and may be retried.
TEST(TrustAnchors, RequestErrorsBecomeProviderErrorsOfTheOperations) {
  mtls::RegisterTrustAnchorRequestError slot{mtls::RegisterTrustAnchorRequestError::InvalidSlotId{3, 2}};
  auto registered = slot.into_operation_error();
  EXPECT_EQ(registered.to_string(), "Invalid slot id: 3. Minimum slot id is 1 and Maximum slot id is 2.");
  EXPECT_FALSE(registered.error_cause());

  auto malloc = mtls::GetTrustAnchorRequestError::from(HsmRequestFfiError::CApiMallocFailed{}).into_operation_error();
  EXPECT_EQ(malloc.to_string(), "Failed to create get trust anchor request. Error: C library malloc failed.");
  EXPECT_TRUE(malloc.error_cause());
  EXPECT_TRUE(malloc.retryable());

  auto removed = mtls::DeregisterTrustAnchorRequestError(mtls::DeregisterTrustAnchorRequestError::InvalidSlotId{0, 2})
                     .into_operation_error();
  EXPECT_EQ(removed.to_string(), "Invalid slot id: 0. Minimum slot id is 1 and Maximum slot id is 2.");
  EXPECT_TRUE(mtls::RegisterTrustAnchorRequestError(mtls::RegisterTrustAnchorRequestError::TypeConversionError{})
                  .error_cause());
}

// Status 248, which means an empty slot when reading, is an error when removing. It maps to
// HsmTrustAnchor(false), and 249 on storing maps to HsmTrustAnchor(true). The one payload byte of
// the successful store reply is ignored.
TEST(TrustAnchors, StoreAndRemoveRepliesCheckTheStatusOnly) {
  EXPECT_TRUE(mtls::register_trust_anchor_certificate::process_response(reply(0, hex("01"))));
  auto store_refused = mtls::register_trust_anchor_certificate::process_response(reply(249, {}));
  ASSERT_FALSE(store_refused.has_value());
  EXPECT_EQ(store_refused.error(), FirmwareError(CertificateError::HsmTrustAnchor(true)));
  auto remove_refused = mtls::deregister_trust_anchor_certificate::process_response(reply(248, {}));
  ASSERT_FALSE(remove_refused.has_value());
  EXPECT_EQ(remove_refused.error(), FirmwareError(CertificateError::HsmTrustAnchor(false)));
}

}  // namespace
}  // namespace quillon::wire
