#include "wire/commands/handshake.hpp"

#include "tests/common/dead_stack_scan.hpp"
#include "tests/wire/commands/reply_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string_view>

namespace quillon::wire::server_handshake {
namespace {

using namespace wire::testing;

korv_msg_fixed server_header(std::uint8_t msg_type, std::uint16_t in_len, std::uint8_t srv_flag = 0) {
  korv_msg_fixed header{};
  header.msg_type = msg_type;
  header.in_len = in_len;
  header.srv_flag = srv_flag;
  return header;
}

TEST(DaemonVersion, RequestCarriesMajorAndMinor) {
  auto request = ServerVersionInfoCommandBuilder::create_daemon_version_packet(2, 9);
  ASSERT_TRUE(request);
  EXPECT_EQ(wire_bytes(*request), concat({header_bytes(server_header(10, 2)), hex("02 09")}));
}

TEST(DaemonVersion, MissingVersionPartsAreRefusedMajorFirst) {
  auto both = ServerVersionInfoCommandBuilder::create_daemon_version_packet(std::nullopt, std::nullopt);
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().to_string(), "Invalid major version parameter value.");
  auto minor = ServerVersionInfoCommandBuilder::create_daemon_version_packet(2, std::nullopt);
  ASSERT_FALSE(minor);
  EXPECT_EQ(minor.error().to_string(), "Invalid minor version parameter value.");
  EXPECT_FALSE(minor.error().error_cause());
}

TEST(DaemonVersion, ReplyMustHoldExactlyTheTwoVersionBytes) {
  auto ok = process_component_version_response(reply(0, hex("03 01")));
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (ComponentVersion{3, 1}));
  EXPECT_EQ(ok->debug_string(), "ComponentVersion { major: 3, minor: 1 }");

  for (const auto& payload : {ByteVec{}, hex("03"), hex("03 01 00")}) {
    quillon::testing::LogCapture logs;
    auto bad = process_component_version_response(reply(0, payload));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().to_string(), "Failed to create HsmResponse structure.");
    EXPECT_TRUE(logged(logs, log::Level::Error, "Failed to process response of server version info. Response: "));
  }

  auto failed = process_component_version_response(reply(187, hex("03 01")));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(),
            "HSM returned error. Error: The HSM could not queue the request for processing.");
  EXPECT_TRUE(failed.error().error_cause());
  EXPECT_TRUE(failed.error().retryable());
  EXPECT_EQ(failed.error().debug_string(), "HsmOperationFailed(Throttled)");
}

core::SdkVersion sdk(core::SdkType type, std::string platform, std::string build) {
  return core::SdkVersion{std::move(platform), std::move(build), type, 5, 16, 2};
}

TEST(VersionReport, LaysOutTheRecord) {
  auto request = YwkClientVersionInfo::create_request(sdk(core::SdkType::CLI, "linux", "b1"));
  ASSERT_TRUE(request);
  const ByteVec text = concat({hex("6C 69 6E 75 78 3A 62 31"), zeros(121)});  // "linux:b1"
  EXPECT_EQ(wire_bytes(*request),
            concat({header_bytes(server_header(170, 164)), hex("E0 D1 00 0F"), hex("05 00 00 00"), hex("10 00 00 00"),
                    hex("02 00 00 00"), hex("02"), zeros(15), text, zeros(3)}));
}

TEST(VersionReport, TextIsPlatformColonBuildIdInExactly129Bytes) {
  struct Case {
    std::size_t platform;
    std::size_t build;
    std::size_t text_length;  // bytes before the zero padding
  };
  for (auto c : {Case{57, 71, 129}, Case{56, 71, 128}, Case{4, 5, 10}, Case{80, 71, 129}, Case{57, 90, 129}}) {
    SCOPED_TRACE(c.platform);
    quillon::testing::LogCapture logs;
    auto request = YwkClientVersionInfo::create_request(
        sdk(core::SdkType::OpenSSL, std::string(c.platform, 'p'), std::string(c.build, 'b')));
    ASSERT_TRUE(request);
    auto text = request->payload_slice().subspan(32, 129);
    const auto zero = std::find(text.begin(), text.end(), 0);
    EXPECT_EQ(static_cast<std::size_t>(zero - text.begin()), c.text_length);
    EXPECT_TRUE(std::all_of(zero, text.end(), [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(logs.count("Length of platform is too large for reporting: " + std::string(c.platform, 'p')),
              c.platform > 57 ? 1u : 0u);
    EXPECT_EQ(logs.count("Length of stavenmill_build_id is too large for reporting: " + std::string(c.build, 'b')),
              c.build > 71 ? 1u : 0u);
  }
}

TEST(VersionReport, PlatformIsCutAtACharacterBoundary) {
  // 56 ASCII bytes then a two-byte character across the 57-byte limit.
  auto request =
      YwkClientVersionInfo::create_request(sdk(core::SdkType::OpenSSL, std::string(56, 'p') + "\xC3\xA9x", "b"));
  ASSERT_TRUE(request);
  auto text = request->payload_slice().subspan(32, 60);
  EXPECT_EQ(ByteVec(text.begin() + 55, text.begin() + 59), hex("70 3A 62 00"));
}

TEST(VersionReport, SdkKindSelectsTheComponentType) {
  struct Case {
    core::SdkType sdk;
    std::uint8_t type;
  };
  for (auto c : {Case{core::SdkType::Pkcs11, 4}, Case{core::SdkType::OpenSSL, 5}, Case{core::SdkType::Jce, 3},
                 Case{core::SdkType::CLI, 2}, Case{core::SdkType::JceSdk3LegacyApi, 9}, Case{core::SdkType::Ksp, 8},
                 Case{core::SdkType::Cng, 7}, Case{core::SdkType::OpenSSLProvider, 10}}) {
    auto request = YwkClientVersionInfo::create_request(sdk(c.sdk, "x", "y"));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->payload_slice()[16], c.type);
  }
}

TEST(ServerDetails, RequestsCarryThePairingValueLittleEndian) {
  auto management = ManagementConnectionServerInfo::create_request();
  ASSERT_TRUE(management);
  EXPECT_EQ(wire_bytes(*management), concat({header_bytes(server_header(244, 48, 1)), zeros(48)}));
  auto crypto = CryptographicConnectionServerInfo::create_request(0x0102030405060708);
  ASSERT_TRUE(crypto);
  EXPECT_EQ(wire_bytes(*crypto),
            concat({header_bytes(server_header(245, 48, 1)), hex("08 07 06 05 04 03 02 01"), zeros(40)}));
}

TEST(ServerDetails, ReplyNeedsAtLeast64Bytes) {
  ByteVec payload(100);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i + 1);
  std::copy_n("PART\0", 5, payload.begin());
  auto details = ManagementConnectionServerInfo::process_response(reply(0, payload).into_secret_response());
  ASSERT_TRUE(details);
  EXPECT_EQ(ByteVec(details->bytes().begin(), details->bytes().end()), ByteVec(payload.begin(), payload.begin() + 64));
  EXPECT_EQ(ByteVec(details->partition_name().begin(), details->partition_name().end()), hex("50 41 52 54"));
  auto crypto = CryptographicConnectionServerInfo::create_request(details->pairing_value());
  ASSERT_TRUE(crypto);
  EXPECT_EQ(ByteVec(crypto->payload_slice().begin(), crypto->payload_slice().begin() + 8),
            ByteVec(payload.begin() + 56, payload.begin() + 64));

  auto short_reply = ManagementConnectionServerInfo::process_response(reply(0, zeros(63)).into_secret_response());
  ASSERT_FALSE(short_reply);
  EXPECT_EQ(short_reply.error().to_string(),
            "Failed to process HSM response with reason Server details response has invalid payload length. Length: "
            "63. Expected: 64");
  EXPECT_TRUE(short_reply.error().error_cause());

  auto failed = ManagementConnectionServerInfo::process_response(reply(161, zeros(64)).into_secret_response());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "An authenticated CO is required for this action.");
  EXPECT_EQ(failed.error().debug_string(), "FirmwareError(OfficerNotLoggedIn)");
}

// The server-details record carries the password-encryption key: the parser's
// own copy of the record is wiped before it returns.
TEST(ServerDetails, ReadingTheRecordLeavesNoCopyOnTheStack) {
  constexpr std::string_view kKey = "pek-on-the-stack-M4rker-32-bytes";
  static_assert(kKey.size() == 32);
  ByteVec payload(64);
  std::copy(kKey.begin(), kKey.end(), payload.begin() + 16);
  const auto response = reply(0, payload).into_secret_response();

  using ::quillon::testing::call_deep;
  using ::quillon::testing::clear_dead_stack;
  using ::quillon::testing::dead_stack_holds;
  clear_dead_stack();
  auto details = call_deep([&] { return ManagementConnectionServerInfo::process_response(response); });
  EXPECT_FALSE(dead_stack_holds(kKey));
  ASSERT_TRUE(details);
  EXPECT_EQ(ByteVec(details->bytes().begin(), details->bytes().end()), payload);

  // A copy left unwiped is seen.
  EXPECT_TRUE(::quillon::testing::dead_stack_scan_sees_a_copy_of(kKey));
}

TEST(ServerDetails, CryptographicReplyChecksOnlyTheStatus) {
  EXPECT_TRUE(CryptographicConnectionServerInfo::process_response(reply(0, hex("01"))));
  EXPECT_TRUE(CryptographicConnectionServerInfo::process_response(reply(0, {})));
  auto failed = CryptographicConnectionServerInfo::process_response(reply(187, {}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), FirmwareErrorKind::Throttled);
}

TEST(HandshakeErrors, TextsAndAnswers) {
  YwkVersionInfoRequestError component{
      YwkVersionInfoRequestError::ComponentTypeConversion{ywk_component_type::YWK_TAVRIN_MGMT}};
  EXPECT_EQ(component.to_string(), "Failed to convert component type YWK_TAVRIN_MGMT to u8.");
  EXPECT_EQ(component.debug_string(), "ComponentTypeConversion(YWK_TAVRIN_MGMT)");
  EXPECT_EQ(YwkVersionInfoRequestError(YwkVersionInfoRequestError::PayloadLengthConversion{70000}).to_string(),
            "Failed to convert YWK version payload length 70000 to u16.");
  CreateServerInformationRequestError unexpected{
      CreateServerInformationRequestError::UnexpectedHeaderGenerationError{"bad"}};
  EXPECT_EQ(unexpected.to_string(), "Unexpected error. Error: \"bad\"");
  EXPECT_TRUE(unexpected.error_cause());
  EXPECT_FALSE(unexpected.retryable());
}

}  // namespace
}  // namespace quillon::wire::server_handshake
