#include "request_lib/board_config.hpp"
#include "request_lib/hsm_admin.hpp"
#include "tests/common/freed_block_scan.hpp"
#include "tests/request_lib/request_lib_transport.hpp"
#include "wire/return_values.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>

namespace quillon::request_lib {
namespace {

using testing::be32;
using testing::FakeTransport;
using testing::RequestRow;
using testing::Sent;
using testing::status_reply;

std::string text_at(std::span<const std::uint8_t> block, std::size_t offset) {
  return std::string(reinterpret_cast<const char*>(block.data() + offset));
}

std::string board_file(const std::string& name, const std::string& lines) {
  const std::string path = ::testing::TempDir() + name;
  std::ofstream(path) << lines;
  return path;
}

TEST(HsmInitialisation, OptionDefaultsAndRules) {
  hsm_config_block block{};
  ASSERT_EQ(hsm_config_from_options({}, block), 0u);
  EXPECT_EQ(be32(block, 0), 2u);
  EXPECT_EQ(be32(block, 32), 20u);
  EXPECT_EQ(be32(block, 36), 1u);
  EXPECT_EQ(be32(block, 40), 1u);
  EXPECT_EQ(be32(block, 52), 32u);
  EXPECT_EQ(be32(block, 56), 8u);
  EXPECT_EQ(be32(block, 60), 1u);
  EXPECT_EQ(text_at(block, 64), "group0");
  EXPECT_EQ(text_at(block, 96), "tavrin");

  struct Case {
    std::string key, value;
    std::uint32_t code;
  };
  const std::vector<Case> cases{
      {"fips_state", "3", 0},
      {"fips_state", "1", codes::ERR_INVALID_INPUT_PARAMS},
      {"fips_state", "02", codes::ERR_INVALID_INPUT_PARAMS},
      {"label", std::string(49, 'x'), 0},
      {"label", std::string(50, 'x'), codes::ERR_INVALID_INPUT_PARAMS},
      {"pfs_with_strong_crypto", "x", 0},
      {"eidas_policy", "x", codes::ERR_INVALID_INPUT_PARAMS},
      {"enable_3x_support", "2", codes::ERR_INVALID_INPUT_PARAMS},
      {"m_value", "anything", 0},
      {"no_such_key", "1", codes::ERR_INVALID_INPUT_PARAMS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + "=" + c.value);
    const std::array<std::string_view, 2> pair{c.key, c.value};
    EXPECT_EQ(hsm_config_from_options(pair, block), c.code);
  }
  const std::array<std::string_view, 8> flags{"pfs_with_strong_crypto", "x", "backup_by_mco", "3",
                                              "ecc_caching_mode1",      "2", "node_id",       "1048577"};
  ASSERT_EQ(hsm_config_from_options(flags, block), 0u);
  EXPECT_EQ(block[31], 0x01);  // the strong-crypto bits cleared, the backup bit set
  EXPECT_EQ(block[30], 0x80);
  EXPECT_EQ(be32(block, 156), 1u);
}

TEST(HsmInitialisation, RequestCarriesTheBlockAndTheGroupPassword) {
  FakeTransport transport(status_reply(0));
  hsm_config_block block{};
  block[0] = 0xAB;
  EXPECT_EQ(Qox2InitHSMCloudSec(0xC0000003, &block), 0u);
  set_hsm_init_group_password("OTHER");
  EXPECT_EQ(Qox2InitHSMCloudSec(3, &block), 0u);
  set_hsm_init_group_password("MARSH_TOLV");
  const auto& first = transport.sent.at(0).body.input_bytes[0];
  EXPECT_EQ(transport.sent[0].header.opcode, 1);
  EXPECT_EQ(first.size(), 220u);
  EXPECT_EQ(be32(first, 12), 3u);
  EXPECT_EQ(first[20], 0xAB);
  EXPECT_EQ(std::string(first.begin() + 188, first.begin() + 198), "MARSH_TOLV");
  const auto& second = transport.sent.at(1).body.input_bytes[0];
  EXPECT_EQ(std::string(second.begin() + 188, second.begin() + 198), std::string("OTHER\0\0\0\0\0", 10));
}

// The configuration block travels at bytes 20-187 of the initialise request.
TEST(HsmInitialisation, EntriesFromOptionsAndFromTheBoardFile) {
  constexpr std::size_t kBlock = 20;
  const std::array<std::string_view, 6> options{"fips_state", "3", "label", "east-1", "node_id", "7"};
  const std::array<std::string_view, 2> unknown{"fips", "2"};
  const std::array<std::string_view, 1> none{};
  const auto board = board_file("init-board.cfg", "fips_state=3\nlogin_fail_count=5\ngroup_id=g7\n");
  const auto plain_board = board_file("init-board-plain.cfg", "cloning=1\n");
  const auto bad_board = board_file("init-board-bad.cfg", "cloning=3\n");
  auto init_request = [](std::function<void(std::span<const std::uint8_t>)> block) {
    return [block](const Sent& sent) {
      const auto& in = sent.body.input_bytes.at(0);
      EXPECT_EQ(be32(in, 12), 5u);  // the session, masked to 30 bits
      EXPECT_EQ(std::string(in.begin() + 188, in.begin() + 198), "MARSH_TOLV");
      EXPECT_TRUE(std::all_of(in.begin() + 198, in.end(), [](std::uint8_t b) { return b == 0; }));
      block(std::span(in).subspan(kBlock, 168));
    };
  };
  const std::vector<RequestRow> rows{
      {"new, no pairs: the defaults",
       [&] { return Qox2InitHSMNew(0xC0000005, std::span(none.data(), 0)); },
       0,
       1,
       0,
       220,
       16,
       {220},
       {16},
       std::nullopt,
       init_request([](auto block) {
         EXPECT_EQ(be32(block, 0), 2u);
         EXPECT_EQ(be32(block, 32), 20u);
         EXPECT_EQ(be32(block, 52), 32u);
         EXPECT_EQ(be32(block, 60), 1u);
         EXPECT_EQ(text_at(block, 64), "group0");
         EXPECT_EQ(text_at(block, 96), "tavrin");
       })},
      {"new, with pairs",
       [&] { return Qox2InitHSMNew(0xC0000005, options); },
       0,
       1,
       0,
       220,
       16,
       {220},
       {16},
       std::nullopt,
       init_request([](auto block) {
         EXPECT_EQ(be32(block, 0), 3u);
         EXPECT_EQ(text_at(block, 96), "east-1");
         EXPECT_EQ(be32(block, 156), 7u);
         EXPECT_EQ(be32(block, 32), 20u);  // untouched keys keep their defaults
       })},
      {"new, null option array", [] { return Qox2InitHSMNew(5, {}); }, codes::ERR_INVALID_INPUT_PARAMS},
      {"new, unknown key", [&] { return Qox2InitHSMNew(5, unknown); }, codes::ERR_INVALID_INPUT_PARAMS},
      {"from the board file",
       [&] { return Qox2InitHSM(0x40000005, board); },
       0,
       1,
       0,
       220,
       16,
       {220},
       {16},
       std::nullopt,
       init_request([](auto block) {
         EXPECT_EQ(be32(block, 0), 3u);
         EXPECT_EQ(be32(block, 32), 5u);
         EXPECT_EQ(text_at(block, 64), "g7");
         EXPECT_EQ(text_at(block, 96), "tavrin");
       })},
      // The file reader presets only the label: what the file leaves out is 0.
      {"board file without defaults",
       [&] { return Qox2InitHSM(5, plain_board); },
       0,
       1,
       0,
       220,
       16,
       {220},
       {16},
       std::nullopt,
       init_request([](auto block) {
         EXPECT_EQ(be32(block, 0), 0u);
         EXPECT_EQ(be32(block, 32), 0u);
         EXPECT_EQ(be32(block, 60), 1u);
         EXPECT_EQ(text_at(block, 96), "tavrin");
       })},
      {"board file, no path", [] { return Qox2InitHSM(5, std::nullopt); }, codes::ERR_INVALID_INPUT_PARAMS},
      {"board file missing", [&] { return Qox2InitHSM(5, board + ".missing"); }, 0x40000229},
      {"board file with a bad value", [&] { return Qox2InitHSM(5, bad_board); }, 134},
      {"no block", [] { return Qox2InitHSMCloudSec(5, nullptr); }, codes::ERR_INVALID_INPUT_PARAMS},
  };
  testing::expect_request_rows(rows);

  // The HSM's answer is the entry's result.
  FakeTransport refused(status_reply(129));
  EXPECT_EQ(Qox2InitHSM(5, board), 129u);
  EXPECT_EQ(Qox2InitHSMNew(5, options), 129u);
}

// The group password is a secret: neither the setting nor the request
// leaves it in freed memory, and one too long for its field is refused.
TEST(HsmInitialisation, GroupPasswordLeavesNothingBehind) {
  constexpr std::string_view kShort = "Gp#9xQ!7zK";
  constexpr std::string_view kLong = "group-pw-M4rker-longer-than-the-field";
  hsm_config_block block{};
  for (const std::string_view password : {kShort, kLong}) {
    SCOPED_TRACE(password);
    quillon::testing::FreedBlockScan scan(password);
    {
      int sent = 0;
      request_lib::ScopedDirectTransport transport([&](request_lib::DirectCall& call) {
        const bool held =
            std::search(call.body.begin(), call.body.end(), password.begin(), password.end()) != call.body.end();
        EXPECT_TRUE(held);
        ++sent;
        return 0u;
      });
      set_hsm_init_group_password(std::string(password));
      EXPECT_EQ(Qox2InitHSMCloudSec(1, &block), password.size() <= 10 ? 0u : codes::ERR_INVALID_INPUT_PARAMS);
      EXPECT_EQ(sent, password.size() <= 10 ? 1 : 0);
      set_hsm_init_group_password("MARSH_TOLV");
    }
    EXPECT_EQ(scan.found(), 0);
  }
}

TEST(HsmConfiguration, ItemRanges) {
  struct Case {
    std::uint32_t item, value;
    bool accepted;
  };
  const std::vector<Case> cases{{6, 8, true},  {6, 32, true}, {6, 7, false},   {6, 33, false}, {1, 1, true},
                                {1, 2, false}, {3, 20, true}, {3, 0, false},   {7, 260, true}, {7, 99, false},
                                {8, 2, true},  {9, 94, true}, {9, 241, false}, {2, 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.item) + ":" + std::to_string(c.value));
    FakeTransport transport(status_reply(0));
    hsm_config_item record{0xC0000009, c.item, c.value};
    EXPECT_EQ(Qox2SetHSMConfig(&record), c.accepted ? 0u : codes::ERR_INVALID_INPUT_PARAMS);
    if (!c.accepted) continue;
    EXPECT_EQ(record.session, 9u);
    const auto& block = transport.sent.at(0).body.input_bytes[0];
    EXPECT_EQ(block.size(), 44u);
    EXPECT_EQ(be32(block, 20), c.item);
    EXPECT_EQ(be32(block, 24), c.value);
  }
}

TEST(AuditLog, ReadSizesAndRecord) {
  std::vector<std::uint8_t> log(128 * 69);
  audit_log_read record;
  record.session = 1;
  record.count = 68;
  record.log_buffer = std::span<std::uint8_t>(log);
  FakeTransport transport(status_reply(0, {68}));
  EXPECT_EQ(Qox2GetAuditLogs(&record), 0u);
  EXPECT_EQ(record.returned, 68u);
  const auto& sent = transport.sent.at(0);
  EXPECT_EQ(sent.header.opcode, 209);
  EXPECT_EQ(sent.body.sub_type, 7);
  EXPECT_EQ(sent.body.output_sizes(), (std::vector<std::uint16_t>{24, 8704}));
  EXPECT_EQ(sent.body.param2, 8728);
  record.count = 69;
  EXPECT_EQ(Qox2GetAuditLogs(&record), codes::ERR_INVALID_INPUT_PARAMS);
  record.count = 1;
  record.end_flag = 1;
  record.start = 1;
  record.end = 2;
  EXPECT_EQ(Qox2GetAuditLogs(&record), codes::ERR_INVALID_INPUT_PARAMS);
  record.start = 5;
  EXPECT_EQ(Qox2GetAuditLogs(&record), 0u);
  const auto& block = transport.sent.at(1).body.input_bytes[0];
  EXPECT_EQ(block[31], 2);
  EXPECT_EQ(block[39], 5);
  EXPECT_EQ(be32(block, 40), 1u);
  EXPECT_EQ(block[44], 1);

  audit_log_info info{2};
  FakeTransport info_transport(status_reply(0, {0, 10, 0, 25, 7}));
  EXPECT_EQ(Qox2GetAuditLogInfo(&info), 0u);
  EXPECT_EQ(info.first, 10u);
  EXPECT_EQ(info.last, 25u);
  EXPECT_EQ(info.count, 15u);
  EXPECT_EQ(info.value, 7u);
}

TEST(HsmAdministration, CommandsByTable) {
  std::vector<std::uint8_t> version(64), buffer(40);
  const std::uint32_t version_size = 64;
  const std::vector<std::uint8_t> digest(32, 0xD1), signature(256, 0x51);
  std::array<std::uint8_t, 32> digest_out{};
  std::uint64_t trailer = 0;
  // Cache sizes for the P-256 curve (NID 415).
  const std::vector<std::uint8_t> cache_template{0, 0, 1, 0x9F, 0, 0, 0, 2, '9', '\n'};
  pregen_cache_set set{1, ByteSpan(cache_template)};
  pregen_cache_get get{1, 40, std::span(buffer), 1};
  encoded_request packet;
  struct Case {
    const char* name;
    std::function<std::uint32_t()> call;
    std::uint16_t opcode;
    std::vector<std::uint16_t> inputs;
    std::vector<std::uint16_t> outputs;
  };
  const std::vector<Case> cases{
      {"init done", [] { return Qox2InitHSMDone2(1, 0); }, 149, {}, {16}},
      {"firmware version", [&] { return Qox2FWVersion(1, std::span(version), &version_size); }, 152, {}, {64}},
      {"audit signature",
       [&] { return Qox2GetAuditSign(1, 1, 77, std::span(digest_out), std::nullopt, &trailer); },
       213,
       {40},
       {312}},
      {"audit acknowledgement", [&] { return Qox2AckAuditSign(1, digest, signature); }, 214, {308}, {16}},
      {"finalize logs", [] { return Qox2FinalizeLogs(1, "PART", 4); }, 223, {36}, {16}},
      {"node id", [] { return Qox2SetNodeId(1, 3); }, 47, {24}, {16}},
      {"set cache sizes", [&] { return Qox2SetConfigPreGenCacheSize(&set); }, 310, {52, 12, 10}, {16}},
      {"get cache sizes", [&] { return Qox2GetConfigPreGenCacheSize(&get); }, 312, {52}, {20, 40}},
      {"partition information", [&] { return Qox2GetPartitionInfo(1, "PART", 4, &packet); }, 162, {}, {}},
      {"partition information 2", [&] { return Qox2GetPartitionInfo2(1, "PART", 4, &packet); }, 162, {}, {}},
      {"HSM information by device", [&] { return Qox2GetHSMInfo(2, &packet); }, 148, {}, {}},
      {"HSM information 2", [&] { return Qox2GetHSMInfo2(1, &packet); }, 148, {}, {}},
      {"HSM information new", [&] { return Qox2GetHSMInfoNew(1, &packet); }, 148, {}, {}},
      {"HSM information, no temperature", [&] { return Qox2GetHSMInfoWithoutTempRead(1, &packet); }, 148, {}, {}},
      {"HSM information with flags", [&] { return Qox2GetHSMInfoWithFlags(1, &packet, 2); }, 148, {}, {}},
      {"init done with teardown", [] { return Qox2InitHSMDone(1); }, 149, {}, {16}},
  };
  for (const auto& c : cases) {
    FakeTransport transport(status_reply(0));
    packet = {};
    ASSERT_EQ(c.call(), 0u) << c.name;
    if (packet.header) {  // built into the caller's packet
      EXPECT_EQ(packet.header->opcode, c.opcode) << c.name;
      EXPECT_TRUE(transport.sent.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(transport.sent.size(), 1u) << c.name;
    const auto& sent = transport.sent[0];
    EXPECT_EQ(sent.header.opcode, c.opcode) << c.name;
    EXPECT_EQ(sent.body.input_sizes(), c.inputs) << c.name;
    EXPECT_EQ(sent.body.output_sizes(), c.outputs) << c.name;
  }

  // The HSM information entries differ in the selector and, by device, in
  // the session's top bits.
  std::vector<std::uint16_t> selectors;
  for (auto call : {+[](encoded_request* p) { return Qox2GetHSMInfo2(1, p); },
                    +[](encoded_request* p) { return Qox2GetHSMInfoWithoutTempRead(1, p); },
                    +[](encoded_request* p) { return Qox2GetHSMInfoWithFlags(1, p, 6); }}) {
    encoded_request built;
    ASSERT_EQ(call(&built), 0u);
    selectors.push_back(testing::decode_body(built.body).param1);
  }
  EXPECT_EQ(selectors, (std::vector<std::uint16_t>{0, 1, 2}));
  EXPECT_EQ(Qox2GetHSMInfo2(1, nullptr), codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(Qox2AckAuditSign(1, std::nullopt, std::nullopt), codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(Qox2FinalizeLogs(1, "PARTITION_SIXTEEN", 16), codes::ERR_INVALID_INPUT_PARAMS);
}

TEST(BoardConfiguration, FileLinesAndRules) {
  const std::string path = ::testing::TempDir() + "board.cfg";
  // A line and its code; an accepted number lands big-endian in `width`
  // bytes at `offset` (a one-byte field holds its bits in place).
  struct Case {
    std::string line;
    std::uint32_t code;
    std::size_t offset = 0, width = 0;
    std::uint32_t stored = 0;
  };
  const std::vector<Case> cases{
      {"fips_state=1", codes::ERR_INVALID_INPUT_PARAMS},
      {"fips_state=4", codes::ERR_INVALID_INPUT_PARAMS},
      {"fips_state=3", 0, 0, 4, 3},
      {"login_fail_count=20", 0, 32, 4, 20},
      {"login_fail_count=21", 134},
      {"login_fail_count=2x", 134},
      {"secret_key_wrap=1", 0, 36, 4, 1},
      {"secret_key_wrap=2", 134},
      {"secret_key_unwrap=1", 0, 40, 4, 1},
      {"secret_key_unwrap=2", 134},
      {"private_key_wrap=7", 0, 44, 4, 7},
      {"private_key_unwrap=4294967295", 0, 48, 4, 0xFFFFFFFF},
      {"max_password_length=32", 0, 52, 4, 32},
      {"max_password_length=33", 134},
      {"min_password_length=7", 0, 56, 4, 7},
      {"min_password_length=6", 134},
      {"cloning=2", 0, 60, 4, 2},
      {"cloning=3", 134},
      // Appended, not `+`: GCC 12 at -O2 reads the literal's insertion into
      // the temporary as copying past it (a false -Warray-bounds).
      {std::string("group_id=").append(32, 'g'), 134},
      {std::string("label=").append(50, 'x'), 134},
      {"kek_method=1", 0, 148, 4, 1},
      {"kek_method=2", 134},
      {"cert_auth=1", 0, 152, 1, 1},
      {"cert_auth=2", 134},
      {"node_id=31", 0, 156, 4, 31},
      {"node_id=32", 134},
      {"trovix=1", 0, 160, 4, 1},
      {"trovix=2", 134},
      {"backup_by_mco=1", 0, 31, 1, 0x01},
      {"backup_by_mco=2", 134},
      {"block_delete_user=1", 0, 31, 1, 0x02},
      {"block_delete_user=2", 134},
      {"pfs_with_strong_crypto=20", 0, 31, 1, 4 << 2},  // the low four bits
      {"eidas_policy=1", 0, 31, 1, 0x40},
      {"eidas_policy=2", 134},
      {"enable_3x_support=1", 0, 30, 1, 0x20},
      {"enable_3x_support=2", 134},
      {"ecc_caching_mode=2", 0, 30, 1, 0x80},
      {"ecc_caching_mode=3", 134},
      {"m_value=anything", 0},
      {"no equals sign", codes::ERR_INVALID_INPUT_PARAMS},
      {"unknown=1", codes::ERR_INVALID_INPUT_PARAMS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::ofstream(path) << "# comment\n\n" << c.line << "\n";
    hsm_config_block block{};
    EXPECT_EQ(read_board_configuration(path, &block, nullptr, nullptr), c.code);
    // Only the preset label and the accepted field are written.
    hsm_config_block expected{};
    std::copy_n("tavrin", 6, expected.begin() + 96);
    for (std::size_t i = 0; i < c.width; ++i) {
      expected[c.offset + i] = static_cast<std::uint8_t>(c.stored >> (8 * (c.width - 1 - i)));
    }
    EXPECT_EQ(block, expected);
  }
  std::uint32_t max_length = 0, node = 0;
  hsm_config_block returned{};
  std::ofstream(path) << "max_password_length=32\nnode_id=31\n";
  EXPECT_EQ(read_board_configuration(path, &returned, &max_length, &node), 0u);
  EXPECT_EQ(max_length, 32u);
  EXPECT_EQ(node, 31u);
  EXPECT_EQ(read_board_configuration(path + ".missing", nullptr, nullptr, nullptr), codes::ERR_INVALID_INPUT_PARAMS);
  hsm_config_block block{};
  EXPECT_EQ(read_board_configuration(path + ".missing", &block, nullptr, nullptr), 0x40000229u);

  std::array<std::uint8_t, 2> m{};
  EXPECT_EQ(read_mvalues_from_string("3,5", m), 0);
  EXPECT_EQ(m, (std::array<std::uint8_t, 2>{3, 5}));
  EXPECT_EQ(read_mvalues_from_string("1,2,3", m), -1);
}

TEST(BoardConfiguration, NumbersAreDecimalDigitsThatFit32Bits) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> value;
  };
  const std::vector<Case> cases{
      {"0", 0u},
      {"007", 7u},
      {"4294967295", 0xFFFFFFFFu},
      {"4294967296", std::nullopt},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"12a", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::uint32_t out = 99;
    EXPECT_EQ(zelkfips_str_to_uint32(&out, c.text), c.value ? 0u : 0x44400084u);
    EXPECT_EQ(out, c.value.value_or(99));
  }
  EXPECT_EQ(zelkfips_str_to_uint32(nullptr, "1"), 0x44400084u);
}

}  // namespace
}  // namespace quillon::request_lib
