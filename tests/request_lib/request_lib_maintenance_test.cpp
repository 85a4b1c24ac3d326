#include "request_lib/daemon_client.hpp"
#include "request_lib/maintenance.hpp"
#include "tests/request_lib/request_lib_transport.hpp"
#include "wire/return_values.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>

namespace quillon::request_lib {
namespace {

using testing::be32;
using testing::FakeTransport;
using testing::status_reply;

TEST(Maintenance, ZeroizeResetsOnlyWhenAsked) {
  struct Case {
    std::uint8_t reset;
    std::uint32_t status;
    bool torn_down;
  };
  for (const auto& c : std::vector<Case>{{1, 0, true}, {0, 0, false}, {1, 129, false}}) {
    ASSERT_EQ(brel_ondrel_cli_recreate_threads_table(1), 0u);
    request_lib::library_state()->driver_handle[0] = 0;
    FakeTransport transport(status_reply(c.status));
    EXPECT_EQ(Qox2ZeroizeHSM2(1, c.reset), c.status);
    EXPECT_EQ(brel_ondrel_cli_threads_table_exists(), !c.torn_down);
    EXPECT_EQ(Qox2GetDriverState(0), c.torn_down ? -1 : 0);
    EXPECT_EQ(transport.sent.at(0).header.opcode, 0);
  }
  brel_ondrel_cli_delete_threads_table();
  request_lib::library_state()->driver_handle[3] = 0;
  const std::uint32_t four = 4, three = 3;
  Qox2SDKCleanupWithArgs(&four);
  EXPECT_EQ(Qox2GetDriverState(3), 0);
  Qox2SDKCleanupWithArgs(&three);
  EXPECT_EQ(Qox2GetDriverState(3), -1);
}

TEST(Maintenance, LibrarySideQueries) {
  EXPECT_EQ(Qox2GetCoreDump(1, "core", 0, 0, 0), 129u);  // the core flag reads as clear
  std::vector<std::uint8_t> results(24);
  std::uint32_t count = 0;
  EXPECT_EQ(Qox2GetAllResults(std::span<std::uint8_t>(results), 20, &count), 0x40000180u);
  EXPECT_EQ(Qox2GetAllResults(std::span<std::uint8_t>(results), 24, &count), codes::ONDREL_INVALID_OPERATION);
  std::array<std::uint8_t, 256> status{};
  EXPECT_EQ(Qox2GetReqClusterStatus(&status, 1), 0u);
  EXPECT_TRUE(std::all_of(status.begin(), status.end(), [](auto b) { return b == 0xFF; }));
  EXPECT_EQ(Qox2CheckForCompletion(5), codes::ONDREL_INVALID_OPERATION);
}

TEST(Maintenance, RequestLayouts) {
  FakeTransport transport(status_reply(0, {1, 2, 3, 4}));
  std::uint32_t c1 = 9, c2 = 9, c3 = 9, c4 = 9;
  unlinked_objects_record record{1, "PART", 4, std::nullopt, 32, &c1, 7, &c2, &c3, &c4};
  EXPECT_EQ(Qox2GetUnlinkedObjects(&record), 0u);
  EXPECT_EQ((std::array<std::uint32_t, 4>{c1, c2, c3, c4}), (std::array<std::uint32_t, 4>{1, 2, 3, 4}));
  EXPECT_EQ(be32(transport.sent.at(0).body.input_bytes[0], 16), 7u);
  record.capacity = 31;
  EXPECT_EQ(Qox2GetUnlinkedObjects(&record), codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(Qox2GetUnlinkedObjects(nullptr), codes::ERR_INVALID_ARGUMENTS);

  const fips_record fips{0xC0000001, 0x55};
  EXPECT_EQ(Qox2InvokeFips2(&fips), 0u);
  const auto& invoke = transport.sent.at(1);
  EXPECT_EQ(invoke.body.reserved_word, 360u);
  EXPECT_EQ(be32(invoke.body.input_bytes[0], 0), 0x55u);
  EXPECT_EQ(be32(invoke.body.input_bytes[0], 12), 0u);

  std::vector<std::uint8_t> log(7168);
  error_log_record logs{0, 7168, std::span<std::uint8_t>(log)};
  EXPECT_EQ(Qox2GetHSMErrorLogs(&logs), 129u);
  logs.session = 0xC0000002;
  EXPECT_EQ(Qox2GetHSMErrorLogs(&logs), 0u);
  const auto& errors = transport.sent.at(2);
  EXPECT_EQ(errors.body.input_bytes[0][12], 2);  // host byte order
  EXPECT_EQ(errors.body.output_sizes(), (std::vector<std::uint16_t>{16, 4, 7168}));
  EXPECT_EQ(Qox2SetSlaveConfig(1, 0x10005), 0u);
  EXPECT_EQ(transport.sent.at(3).body.param2, 5);
  EXPECT_TRUE(transport.sent.at(3).body.inputs.empty());
}

TEST(Maintenance, CommandsByTable) {
  auto diag = std::make_unique<hsm_diag_info>();
  std::array<std::uint8_t, 12> cache{};
  std::vector<std::uint8_t> dump(4096);
  std::uint32_t dump_length = 4096;
  request_lib::library_state()->driver_handle[0] = 0;
  // The HSM refuses each request, so no zeroize tears the library down here;
  // the diagnostics read only the descriptor's result.
  struct Case {
    const char* name;
    std::function<std::uint32_t()> call;
    std::uint16_t opcode;
    std::vector<std::uint16_t> inputs;
    std::vector<std::uint16_t> outputs;
    std::uint32_t code;
  };
  const std::vector<Case> cases{
      {"shutdown", [] { return Qox2ShutdownHSM(1); }, 244, {20}, {16}, 129},
      {"zeroize", [] { return Qox2ZeroizeHSM(1); }, 0, {20}, {16}, 129},
      {"vendor zeroize", [] { return Qox2VendorZeroizeHSM(1, 3); }, 6, {24}, {16}, 129},
      {"vendor zeroize 2", [] { return Qox2VendorZeroizeHSM2(1, 3, 1); }, 6, {24}, {16}, 129},
      {"diagnostics", [&] { return Qox2GetHSMDiagInfo(1, diag.get()); }, 229, {20}, {6160}, 0},
      {"diagnostics without temperature",
       [&] { return Qox2GetHSMDiagInfoWithoutTempRead(1, diag.get()); },
       229,
       {20},
       {6160},
       0},
      {"pre-generated RSA cache", [&] { return Qox2RSAPregenCacheSize(1, &cache); }, 245, {}, {32}, 129},
  };
  for (const auto& c : cases) {
    FakeTransport transport(status_reply(129));
    EXPECT_EQ(c.call(), c.code) << c.name;
    ASSERT_EQ(transport.sent.size(), 1u) << c.name;
    const auto& sent = transport.sent[0];
    EXPECT_EQ(sent.header.opcode, c.opcode) << c.name;
    EXPECT_EQ(sent.body.input_sizes(), c.inputs) << c.name;
    EXPECT_EQ(sent.body.output_sizes(), c.outputs) << c.name;
  }
  EXPECT_EQ(Qox2GetDriverState(0), 0);

  FakeTransport transport(status_reply(0));
  ASSERT_EQ(Qox2VendorZeroizeHSM2(1, 0x5A, 0), 0u);  // no reset asked
  EXPECT_EQ(transport.sent.back().body.input_bytes[0][20], 0x5A);
  ASSERT_EQ(Qox2GetHSMDiagInfoWithoutTempRead(1, diag.get()), 0u);
  EXPECT_EQ(be32(transport.sent.back().body.input_bytes[0], 16), 0x4000u);
  ASSERT_EQ(Qox2GetHSMDiagInfo(1, diag.get()), 0u);
  EXPECT_EQ(be32(transport.sent.back().body.input_bytes[0], 16), 0u);
  ASSERT_EQ(Qox2InvokeFips(1), 0u);
  EXPECT_EQ(transport.sent.back().header.opcode, 157);
  ASSERT_EQ(Qox2DumpItFetch(1, std::span(dump), &dump_length), 0u);
  EXPECT_EQ(transport.sent.back().body.output_sizes(), (std::vector<std::uint16_t>{4096}));
  EXPECT_EQ(transport.sent.back().body.sub_type, 8);
  EXPECT_EQ(Qox2DeleteCoreDump(1, 3, 1), 0u);
  EXPECT_EQ(transport.sent.back().header.opcode, 8);
  EXPECT_EQ(transport.sent.back().body.param2, 3);
  // Without the core flag nothing is deleted.
  const auto sent = transport.sent.size();
  EXPECT_EQ(Qox2DeleteCoreDump(1, 3, 0), 129u);
  EXPECT_EQ(Qox2FlushRequest(), 0u);
  EXPECT_EQ(Qox2FlushAllRequests(), 0u);
  EXPECT_EQ(Qox2CheckForCompletion2(5), codes::ONDREL_INVALID_OPERATION);
  EXPECT_EQ(transport.sent.size(), sent);
}

TEST(Maintenance, ServerParametersDumpAndDeviceQueries) {
  std::vector<std::uint8_t> record(52, 0x11);
  record[0] = 0x05;  // session 0xC0000005 in host order
  record[1] = record[2] = 0;
  record[3] = 0xC0;
  std::vector<std::uint8_t> answer(4664);
  std::uint32_t id = 0;
  {
    FakeTransport transport(status_reply(0x1234));
    EXPECT_EQ(Qox2GetServerParams(0, nullptr, std::span(record), std::span(answer)), 0x1234u);
    const auto& sent = transport.sent.at(0);
    EXPECT_EQ(sent.header.opcode, 262);
    EXPECT_EQ(sent.header.session_handle, 5u);
    EXPECT_EQ(testing::le32(record, 0), 5u);  // masked in place
    EXPECT_EQ(sent.body.input_bytes, std::vector<std::vector<std::uint8_t>>{record});
    EXPECT_EQ(sent.body.output_sizes(), std::vector<std::uint16_t>{4664});
    // A non-blocking request answers with the descriptor's result alone.
    EXPECT_EQ(Qox2GetServerParams(1, &id, std::span(record), std::span(answer)), 0u);
    EXPECT_EQ(transport.sent.at(1).request_mode, 1u);
  }
  FakeTransport transport;
  EXPECT_EQ(Qox2GetServerParams(0, nullptr, std::nullopt, std::span(answer)), codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(Qox2GetServerParams(0, nullptr, std::span(record), std::nullopt), codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(Qox2GetServerParams(1, nullptr, std::span(record), std::span(answer)), codes::ERR_INVALID_ARGUMENTS);
  EXPECT_TRUE(transport.sent.empty());

  // The daemon-side queries: refusals first, then the daemon's answer.
  std::array<std::uint8_t, 72> health{};
  EXPECT_EQ(Qox2HealthDump(nullptr), codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(Qox2HealthDump(&health), codes::ONDREL_INVALID_OPERATION);
  auto devices = std::make_unique<std::array<std::uint8_t, 4236>>();
  EXPECT_EQ(Qox2GetMultiDevInfo(nullptr), codes::ERR_INVALID_INPUT_PARAMS);
  const multi_dev_record no_output{0, nullptr}, fifth{4, devices.get()}, first{0, devices.get()};
  EXPECT_EQ(Qox2GetMultiDevInfo(&no_output), codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(Qox2GetMultiDevInfo(&fifth), codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(Qox2GetMultiDevInfo(&first), codes::ONDREL_INVALID_OPERATION);
}

TEST(Maintenance, DumpWritesEachChunkUntilTheHsmStops) {
  int calls = 0;
  FakeTransport transport([&calls](request_lib::DirectCall& call) {
    if (++calls == 3) {
      call.result = 129;
      return 0u;
    }
    std::fill(call.outputs[0].begin(), call.outputs[0].end(), static_cast<std::uint8_t>(calls));
    return 0u;
  });
  const std::string path = ::testing::TempDir() + "maintenance_dump.bin";
  EXPECT_EQ(Qox2DumpIt(1, path), 129u);
  ASSERT_EQ(transport.sent.size(), 3u);
  EXPECT_EQ(transport.sent[0].body.sub_type, 8);
  EXPECT_EQ(transport.sent[0].body.param2, 4096);
  EXPECT_EQ(transport.sent[0].body.output_length, 4096);
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> written{std::istreambuf_iterator<char>(in), {}};
  ASSERT_EQ(written.size(), 8192u);
  EXPECT_EQ(written[0], 1);
  EXPECT_EQ(written[4096], 2);
  EXPECT_EQ(Qox2DumpIt(1, ::testing::TempDir() + "no/such/dir/dump.bin"), 0x40000229u);
  EXPECT_EQ(Qox2DumpIt(1, std::nullopt), 0x40000229u);
  EXPECT_EQ(transport.sent.size(), 3u);
}

TEST(DaemonClient, AuditRecordLeadsTheInputs) {
  std::vector<std::uint8_t> record;
  const std::array<std::uint8_t, 4> input{1, 2, 3, 4};
  request_descriptor d;
  d.input_buffers[0] = input;
  d.input_sizes[0] = 4;
  d.input_count = 1;
  d.sub_type = 0xA001;
  EXPECT_EQ(insert_extra_info_in_request_buffer(d, record), 0u);
  EXPECT_EQ(d.input_count, 1);
  d.sub_type = 0xEEE0;
  EXPECT_EQ(insert_extra_info_in_request_buffer(d, record), 0x80u);
  d.sub_type = 0;
  d.input_count = 32;
  EXPECT_EQ(insert_extra_info_in_request_buffer(d, record), 0x80u);
  // The audit data is read from the daemon, which this system does not serve.
  d.input_count = 1;
  EXPECT_EQ(insert_extra_info_in_request_buffer(d, record), codes::ONDREL_INVALID_OPERATION);
  EXPECT_EQ(d.input_count, 1);
  EXPECT_TRUE(record.empty());
}

}  // namespace
}  // namespace quillon::request_lib
