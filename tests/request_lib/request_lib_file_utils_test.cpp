#include "request_lib/file_utils.hpp"
#include "tests/request_lib/request_lib_transport.hpp"
#include "wire/return_values.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace quillon::request_lib {
namespace {

using testing::FakeTransport;

std::string temp(const std::string& name) {
  return ::testing::TempDir() + name;
}

TEST(FileUtilities, ReadWriteAppend) {
  const std::string path = temp("request-lib-file");
  const std::vector<std::uint8_t> hundred(100, 7);
  EXPECT_EQ(write_file(path, hundred), 0u);
  std::array<std::uint8_t, 100> buffer{};
  std::uint32_t length = 0;
  EXPECT_EQ(read_file(path, std::span<std::uint8_t>(buffer), &length), 0u);
  EXPECT_EQ(length, 100u);
  std::array<std::uint8_t, 99> small{};
  EXPECT_EQ(read_file(path, std::span<std::uint8_t>(small), &length), codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(append_file(path, std::span<const std::uint8_t>(hundred.data(), 0)), 0x40000224u);
  EXPECT_EQ(clear_file(path), 0u);
  EXPECT_EQ(read_file(path, std::span<std::uint8_t>(buffer), &length), 0x4000022Au);
  EXPECT_EQ(read_file(path + ".missing", std::span<std::uint8_t>(buffer), &length), 0x40000229u);
  EXPECT_EQ(append_file(path, hundred), 0u);
  std::vector<std::uint8_t> contents;
  EXPECT_EQ(read_user_file(path, contents), 0u);
  EXPECT_EQ(contents, hundred);
  EXPECT_EQ(is_accessible_file(path), 1);
  EXPECT_EQ(is_accessible_file(::testing::TempDir()), 0);
  // Only a leading dash, which a tool would take for an option, is refused.
  for (const auto& [name, valid] :
       std::vector<std::pair<std::string, int>>{{"-rf", 0}, {"-", 0}, {"key.bin", 1}, {"a-b", 1}, {"./-x", 1}}) {
    EXPECT_EQ(is_valid_file_name(name), valid) << name;
  }
}

TEST(FileUtilities, HashFilesAndThePartitionDirectoryMode) {
  const std::string dir = temp("request-lib-hash-" + std::to_string(::getpid()));
  ::mkdir(dir.c_str(), 0700);
  const std::vector<std::uint8_t> hash(32, 3);
  const mode_t previous = ::umask(022);
  EXPECT_EQ(SaveHash(hash, 1, dir, 4), 0);
  ::umask(previous);
  struct stat info {};
  ASSERT_EQ(::stat((dir + "/partition_4").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  std::array<std::uint8_t, 64> buffer{};
  std::uint32_t length = 64;
  EXPECT_EQ(ReadHash(dir, buffer, &length, 4, true), 0);
  EXPECT_EQ(length, 32u);
  length = 31;
  EXPECT_EQ(ReadHash(dir, buffer, &length, 4, true), -1);
  EXPECT_EQ(SaveSig(std::vector<std::uint8_t>(256, 1), dir), 0);
  EXPECT_EQ(SaveSig(std::vector<std::uint8_t>(255, 1), dir), -1);
}

TEST(ByteUtilities, HexPaddingAndNodeOrder) {
  std::array<char, 5> text{};
  const std::vector<std::uint8_t> two{0xAB, 0x01};
  EXPECT_EQ(byte2hex(two, std::span<char>(text).first(4)), 129u);
  EXPECT_EQ(byte2hex(two, text), 0u);
  EXPECT_EQ(std::string(text.data()), "AB01");
  EXPECT_EQ(cmpstring_nodeid("/x/key_5_12", "/y/key_5_3"), 9);
  EXPECT_EQ(cmpstring_nodeid("key_2", "/z/key_7"), -5);

  struct Case {
    std::vector<std::uint8_t> data;
    std::uint32_t code, length;
  };
  for (const auto& c : std::vector<Case>{{{1, 2, 3, 3, 3}, 0, 2},
                                         {{1, 1}, 0, 1},
                                         {{1, 2, 3, 2, 3}, 129, 5},
                                         {std::vector<std::uint8_t>(9, 9), 129, 9},
                                         {{0}, 129, 1}}) {
    std::uint32_t length = static_cast<std::uint32_t>(c.data.size());
    EXPECT_EQ(verify_and_remove_aes_padding(c.data, &length), c.code);
    EXPECT_EQ(length, c.length);
  }
  std::array<std::uint8_t, 6> buffer{};
  add_padding(buffer, 0x104);
  EXPECT_EQ(buffer, (std::array<std::uint8_t, 6>{4, 4, 4, 4, 0, 0}));
}

TEST(FileUtilities, DiagnosticDumpsAppend) {
  const std::string path = temp("request-lib-diag");
  std::remove(path.c_str());
  const std::vector<std::uint8_t> first{'d', 'i', 'a', 'g'}, second{0, 1, 2};
  struct Case {
    const char* name;
    ByteSpan data;
    OptPathText path;
    std::uint32_t code;
    std::string contents;  // of the file afterwards ("-": no file)
  };
  const std::string missing_dir = temp("request-lib-no-such-dir/diag");
  const std::vector<Case> cases{
      {"nothing to append", ByteSpan(first).first(0), path, 0, "-"},
      {"no path", ByteSpan(first), std::nullopt, 0, "-"},
      {"first record", ByteSpan(first), path, 0, "diag"},
      {"appended behind it", ByteSpan(second), path, 0, std::string("diag\0\1\2", 7)},
      {"a directory that is not there", ByteSpan(first), missing_dir, 0x40000229, "-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dump_smAppDiagInfo(sm_app_diag_info{c.data}, c.path), c.code);
    std::ifstream in(std::string(c.path.value_or(path)), std::ios::binary);
    if (c.contents == "-") {
      EXPECT_FALSE(in.is_open());
      continue;
    }
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.contents);
  }
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  hex_dump();
  print_smAppStatus();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST(EndToEndRecords, SubmissionLayoutAndClasses) {
  FakeTransport transport;
  const std::vector<std::uint8_t> header(8, 1), body(40, 2);
  std::array<std::uint8_t, 8> result_header{};
  std::array<std::uint8_t, 24> result_body{};
  std::uint32_t id = 0;
  EXPECT_EQ(Qox2E2ESubmitRecord(0xC0000001, 1, header, body, 40, result_header, result_body, 24, 30, &id), 0u);
  const auto& sent = transport.sent.at(0);
  EXPECT_EQ(sent.header.opcode, 0x300D);
  EXPECT_EQ(sent.body.sub_type, 0xEEE0);
  EXPECT_EQ(sent.body.param1, 32);
  EXPECT_EQ(sent.body.param2, 0x20A7);
  EXPECT_EQ(sent.body.input_length, 48);
  EXPECT_EQ(sent.body.output_length, 32);
  EXPECT_EQ(sent.body.reserved_word, 30u);
  EXPECT_EQ(sent.req_type, 1);
  EXPECT_EQ(Qox2E2ESubmitRecord(1, 1, header, body, 40, result_header, result_body, 24, 30, nullptr),
            codes::ERR_INVALID_ARGUMENTS);
  EXPECT_EQ(Qox2E2ESubmitRecordErr(1, 0, header, body, 40, result_header, result_body, 24, 0, 1, 30, nullptr),
            codes::ERR_INVALID_ARGUMENTS);
  EXPECT_EQ(Qox2E2ESubmitRecord(1, 0, header, body, 7, result_header, result_body, 24, 30, nullptr),
            codes::ERR_INVALID_ARGUMENTS);
  EXPECT_EQ(get_cmd_op_type(0x57, 0x804), 2);
  EXPECT_EQ(get_cmd_op_type(0x57, 0x601E), 2);
  EXPECT_EQ(get_cmd_op_type(0x57, 0x60E), 0);
  EXPECT_EQ(get_cmd_op_type(0x71, 0x101), 0);
  EXPECT_EQ(get_cmd_op_type(0x56, 0x804), 1);
  EXPECT_EQ(get_cmd_op_type(0x57, 0x7F), 0);
}

}  // namespace
}  // namespace quillon::request_lib
