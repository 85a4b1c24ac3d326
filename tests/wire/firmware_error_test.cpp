#include "wire/firmware_error.hpp"

#include "tests/common/log_capture.hpp"
#include "wire/return_values.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <vector>

namespace quillon::wire {
namespace {

using K = FirmwareErrorKind;
using quillon::testing::LogCapture;

// Every code of the four families, as the ranges of the category table.
std::vector<std::uint32_t> expand(std::string_view list) {
  std::vector<std::uint32_t> out;
  std::stringstream in{std::string(list)};
  std::string item;
  while (std::getline(in, item, ',')) {
    auto dash = item.find('-');
    const auto first = std::stoul(item.substr(0, dash), nullptr, 0);
    const auto last = dash == std::string::npos ? first : std::stoul(item.substr(dash + 1), nullptr, 0);
    for (auto c = first; c <= last; ++c) out.push_back(static_cast<std::uint32_t>(c));
  }
  return out;
}

const std::vector<std::pair<K, std::string_view>> kCodesByKind{
    {K::UnMappedErrorCode,
     "128,225,226,291,297,310,320,326,523-527,529-539,541-559,600-633,1000-1010,0x40000105,0x4000010A"},
    {K::InternalError,
     "131-138,151,154,162,207,214,215,218,269,292-296,301-303,305-307,322-324,512-514,517-521,1,2,7,19,26,66,"
     "0x30000083,0x30000088,0x30000089,0x40000044,0x40000047,0x40000048,0x4000004B,0x4000004C,0x4000004F,0x40000052,"
     "0x40000056,0x4000005F,0x40000104,0x4000010B,0x4000010E,0x40000110,0x40000112,0x40000115,0x40000118,0x40000119,"
     "0x40000189,0x4000018B"},
    {K::OfficerNotLoggedIn, "161"},
    {K::FunctionFailed,
     "192,193,217,220,222,0x30000080,0x30000081,0x3000008A,0x3000008B,0x4000004E,0x4000005B-0x4000005E"},
    {K::KeyNotPermitted, "281,515"},
    {K::DeviceFailure,
     "152,181,182,185,186,188,191,195-197,201-203,221,223,224,227,229,230,245,246,250,260-268,272,273,288,290,300,304,"
     "522,0x30000082,0x30000084,0x30000085,0x40000041-0x40000043,0x40000045,0x40000046,0x4000004A,0x4000004D,"
     "0x40000053,0x40000054,0x40000057,0x40000058,0x40000100,0x40000101,0x40000103,0x40000106-0x40000109,0x4000010C,"
     "0x4000010D,0x4000010F,0x40000111"},
    {K::BadArguments,
     "130,142,147,166,199,200,231,232,234,235,255,270,287,289,3,6,8-10,13,14,24,25,36,40,45,47,60,65,0x40000102,"
     "0x40000113,0x40000114,0x40000181-0x40000187,0x4000018A"},
    {K::InvalidLength, "183,15,0x40000116,0x40000117,0x40000180,0x40000188"},
    {K::InvalidSession, "139-141,144,145,189,190,0x40000051"},
    {K::InvalidUserType, "146,148,165,219,0x40000049"},
    {K::AnotherUserAlreadyLoggedIn, "158"},
    {K::UserAlreadyLoggedIn, "159"},
    {K::LoginPending, "205"},
    {K::UserNotLoggedIn, "160,167,309,0x40000050"},
    {K::LoginFailure, "150,155,163,206"},
    {K::UserLocked, "164"},
    {K::InvalidObject, "168,169,257-259"},
    {K::InvalidKeyLength, "16"},
    {K::KeyTypeInconsistent, "280,325"},
    {K::KeyNotFound, "198,208"},
    {K::UnextractableKey, "286"},
    {K::MaxObjects, "171,216"},
    {K::KeySize, "177"},
    {K::InProgress, "184,228,321,0x40000059"},
    {K::AttributeValueInvalid, "170,251,516"},
    {K::AttributeTypeInvalid, "175"},
    {K::AttributeReadOnly, "174"},
    {K::PinIncorrect, "194,204"},
    {K::PinNotSet, "157"},
    {K::TemplateInconsistent, "176"},
    {K::ReadWriteSoAlreadyExists, "143"},
    {K::TokenNotPresent, "0x40000040"},
    {K::UseDifferentNode, "0x40000055"},
    {K::ObjectNotSynced, "0x30000086"},
    {K::ObjectNotInAllServers, "0x30000087"},
    {K::Certificate, "233,236-244,247-249,271,308"},
    {K::Policy, "178-180"},
    {K::InvalidQuorumUser, "211"},
    {K::InvalidQuorumMValue, "209"},
    {K::InvalidQuorumService, "210"},
    {K::QuorumFailed, "213"},
    {K::DuplicateQuorumUser, "212"},
    {K::UnwrappingKeyInvalid, "283"},
    {K::UnwrappingKeyInconsistent, "282"},
    {K::WrappingKeyInvalid, "285"},
    {K::WrappingKeyInconsistent, "284"},
    {K::TooManyRecords, "153,0x4000005A"},
    {K::InvalidInputData, "129,172,173,12,18,27,64"},
    {K::Throttled, "187"},
    {K::SessionNotAllowed, "560"},
    {K::PolicyAlreadyEnabled, "528"},
};

bool in_a_family(std::uint32_t code) {
  return HSMReturnValue::from_i64(code) || cluster_error_codes::from_i64(code) || ondrel_error_type::from_i64(code) ||
         ondrel_general_error_type::from_i64(code);
}

TEST(FirmwareErrorMapping, EveryFamilyCodeMapsToItsCategory) {
  std::set<std::uint32_t> seen;
  for (const auto& [kind, list] : kCodesByKind) {
    for (auto code : expand(list)) {
      SCOPED_TRACE(code);
      ASSERT_TRUE(in_a_family(code));
      auto r = from_u32_to_firmware_error(code);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind(), kind);
      if (r.error().row().carries_code) {
        EXPECT_EQ(r.error().code(), code);
      }
      EXPECT_TRUE(seen.insert(code).second) << "listed twice";
    }
  }
  // Apart from the three success codes, every family code is listed above.
  std::size_t family_codes = 0;
  auto count = [&](std::uint32_t first, std::uint32_t last) {
    for (std::uint64_t c = first; c <= last; ++c) family_codes += in_a_family(static_cast<std::uint32_t>(c));
  };
  count(0, 2000);
  count(0x30000000, 0x300000FF);
  count(0x40000000, 0x400001FF);
  EXPECT_EQ(family_codes, 272u + 65u + 12u + 32u);
  EXPECT_EQ(seen.size(), family_codes - 3);
}

TEST(FirmwareErrorMapping, SuccessCodes) {
  for (std::uint32_t code : {0u, 149u, 156u}) EXPECT_TRUE(from_u32_to_firmware_error(code)) << code;
}

TEST(FirmwareErrorMapping, CertificateCases) {
  struct Case {
    std::uint32_t code;
    std::string debug, text;
    bool cause;
  };
  const std::vector<Case> cases{
      {233, "Certificate(Internal(233))", "Certificate error received from Hsm. Internal error code: 0x000000E9", true},
      {236, "Certificate(VerificationFailed)",
       "Certificate error received from Hsm. Certification verification is failed.", true},
      {248, "Certificate(HsmTrustAnchor(false))",
       "Certificate error received from Hsm. Requested trust anchor is not available.", false},
      {249, "Certificate(HsmTrustAnchor(true))",
       "Certificate error received from Hsm. Trust anchor is already installed in Hsm.", false},
      {308, "Certificate(Internal(308))", "Certificate error received from Hsm. Internal error code: 0x00000134", true},
  };
  for (const auto& c : cases) {
    auto mapped = from_u32_to_firmware_error(c.code);
    ASSERT_FALSE(mapped.has_value());
    auto e = mapped.error();
    EXPECT_EQ(e.debug_string(), c.debug);
    EXPECT_EQ(e.to_string(), c.text);
    EXPECT_EQ(e.error_cause(), c.cause);
    EXPECT_FALSE(e.retryable());
  }
}

TEST(FirmwareErrorMapping, MessagesAndAnswersOfSampleCodes) {
  struct Case {
    std::uint32_t code;
    std::string debug, text;
    bool cause, retry;
  };
  const std::vector<Case> cases{
      {0x30000081, "FunctionFailed(805306497)",
       "An expected error has occurred while processing the request. Internal error code: 0x30000081", true, true},
      {187, "Throttled", "The HSM could not queue the request for processing.", true, true},
      {128, "UnMappedErrorCode(128)", "An unmapped error code, 0x00000080, was returned while processing the request.",
       true, false},
      {300, "DeviceFailure(300)", "The device failed to handle the request. Internal error code: 0x0000012C", true,
       true},
      {139, "InvalidSession(139)", "Invalid session handle passed in the command. Internal error code: 0x0000008B",
       false, false},
      {205, "LoginPending", "Multi-factor authentication in progress. Login Authentication is still pending.", false,
       true},
      {0x30000086, "ObjectNotSynced", "Object is not yet synced across nodes.", true, true},
      {0x40000055, "UseDifferentNode", "Object not available on current HSM. Please use different HSM.", true, false},
      {164, "UserLocked",
       "User login fail count has reached configured maximum value, This user is locked. Get the password reset by CO.",
       false, false},
      {0x4000004B, "InternalError(1073741899)",
       "An unexpected error has occurred while processing the request. Internal error code: 0x4000004B", true, false},
      {129, "InvalidInputData(129)",
       "Input data or parameter is not valid for this operation. Internal error code: 0x00000081", false, false},
      {213, "QuorumFailed", "Quorum Failed", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    auto mapped = from_u32_to_firmware_error(c.code);
    ASSERT_FALSE(mapped.has_value());
    auto e = mapped.error();
    EXPECT_EQ(e.debug_string(), c.debug);
    EXPECT_EQ(e.to_string(), c.text);
    EXPECT_EQ(e.error_cause(), c.cause);
    EXPECT_EQ(e.retryable(), c.retry);
  }
}

TEST(FirmwareErrorTable, CodeCarryingKindsAndAnswers) {
  const std::set<K> with_code{K::UnMappedErrorCode, K::InternalError, K::FunctionFailed,      K::DeviceFailure,
                              K::BadArguments,      K::InvalidLength, K::InvalidSession,      K::InvalidUserType,
                              K::LoginFailure,      K::InvalidObject, K::KeyTypeInconsistent, K::KeyNotFound,
                              K::InProgress,        K::Policy,        K::InvalidInputData};
  const std::set<K> hsm_cause{
      K::UnMappedErrorCode, K::InternalError,   K::FunctionFailed,        K::DeviceFailure, K::HsmResponseProcessing,
      K::UseDifferentNode,  K::ObjectNotSynced, K::ObjectNotInAllServers, K::Throttled,     K::Certificate};
  const std::set<K> retry{K::FunctionFailed,  K::DeviceFailure,         K::LoginPending,
                          K::ObjectNotSynced, K::ObjectNotInAllServers, K::Throttled};
  ASSERT_EQ(kFirmwareErrorTable.size(), 53u);
  for (std::size_t i = 0; i < kFirmwareErrorTable.size(); ++i) {
    const auto kind = static_cast<K>(i);
    const FirmwareError e(kind, 0xAB);
    SCOPED_TRACE(std::string(e.name()));
    EXPECT_EQ(e.row().carries_code, with_code.contains(kind));
    EXPECT_EQ(e.error_cause(), hsm_cause.contains(kind));
    EXPECT_EQ(e.retryable(), retry.contains(kind));
    if (with_code.contains(kind)) {
      EXPECT_TRUE(e.to_string().ends_with("0x000000AB") || e.to_string().find(", 0x000000AB,") != std::string::npos);
      EXPECT_EQ(e.debug_string(), fmt::format("{}(171)", e.name()));
    } else if (kind != K::Certificate) {
      EXPECT_EQ(e.debug_string(), e.name());
      EXPECT_EQ(e.to_string().find("{}"), std::string::npos);
    }
  }
}

TEST(FirmwareErrorMapping, LogLines) {
  {
    LogCapture logs;
    EXPECT_TRUE(from_u32_to_firmware_error(0));
    EXPECT_TRUE(logs.events().empty());
  }
  {
    LogCapture logs;
    EXPECT_TRUE(from_u32_to_firmware_error(149));
    EXPECT_TRUE(logs.contains(log::Level::Trace,
                              "Mapped error 149 received from HSM to FirmwareError HSM Return: Login Success"));
    EXPECT_TRUE(logs.contains(log::Level::Trace, "Mapped RET_AUTH_SUCCESS to Ok(())"));
    EXPECT_EQ(logs.events().size(), 2u);
    EXPECT_EQ(logs.events()[0].target, "qv1_marshaling::errors");
  }
  {
    LogCapture logs;
    from_u32_to_firmware_error(139);
    EXPECT_TRUE(logs.contains(log::Level::Trace, "Mapped RET_INVALID_SESSION to Err(InvalidSession(139))"));
  }
  {
    LogCapture logs;
    from_u32_to_firmware_error(0x30000086);
    EXPECT_TRUE(logs.contains(log::Level::Trace, "Mapped RET_KEY_NOT_SYNCED to Err(ObjectNotSynced)"));
    from_u32_to_firmware_error(0x40000051);
    EXPECT_TRUE(logs.contains(log::Level::Trace, "Mapped ONDREL_SESSION_HANDLE_INVALID to InvalidSession(1073741905)"));
    from_u32_to_firmware_error(16);
    EXPECT_TRUE(logs.contains(log::Level::Trace, "Mapped ERR_BAD_GCM_KEY_LENGTH to InvalidKeyLength"));
  }
  {
    LogCapture logs;
    auto status_128 = from_u32_to_firmware_error(128);
    ASSERT_FALSE(status_128.has_value());
    EXPECT_EQ(status_128.error(), FirmwareError(K::UnMappedErrorCode, 128));
    for (const auto& e : logs.events()) EXPECT_NE(e.level, log::Level::Error);
    auto status_5 = from_u32_to_firmware_error(5);
    ASSERT_FALSE(status_5.has_value());
    EXPECT_EQ(status_5.error(), FirmwareError(K::UnMappedErrorCode, 5));
    EXPECT_TRUE(logs.contains(log::Level::Error, "Failed to map return value 5 to any known error enum."));
  }
}

TEST(FirmwareError, EqualityComparesCodesOfCodeCarryingKindsOnly) {
  EXPECT_NE(FirmwareError(K::InvalidSession, 139), FirmwareError(K::InvalidSession, 140));
  EXPECT_EQ(FirmwareError(K::UserLocked, 1), FirmwareError(K::UserLocked, 2));
  EXPECT_NE(FirmwareError(CertificateError::HsmTrustAnchor(true)),
            FirmwareError(CertificateError::HsmTrustAnchor(false)));
  EXPECT_NE(FirmwareError(CertificateError::Internal(1)), FirmwareError(CertificateError::Internal(2)));
  EXPECT_EQ(FirmwareError(CertificateError::VerificationFailed()),
            FirmwareError(CertificateError::VerificationFailed()));
}

TEST(FromU32ToQv1FirmwareError, SuccessIsAConversionError) {
  auto ok = from_u32_to_qv1_firmware_error(0);
  ASSERT_FALSE(ok);
  EXPECT_EQ(ok.error().to_string(), "Failed to map response code firmware error. Internal error code: 0x00000000");
  EXPECT_FALSE(from_u32_to_qv1_firmware_error(149));
  auto failure = from_u32_to_qv1_firmware_error(139);
  ASSERT_TRUE(failure);
  EXPECT_EQ(*failure, FirmwareError(K::InvalidSession, 139));
}

}  // namespace
}  // namespace quillon::wire
