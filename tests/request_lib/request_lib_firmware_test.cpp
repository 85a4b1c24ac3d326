#include "request_lib/firmware.hpp"
#include "tests/request_lib/request_lib_transport.hpp"
#include "wire/return_values.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace quillon::request_lib {
namespace {

using testing::be32;
using testing::FakeTransport;
using testing::status_reply;

std::string file_of(const std::string& name, std::size_t size) {
  const std::string path = ::testing::TempDir() + name;
  std::ofstream(path, std::ios::binary) << std::string(size, 'x');
  return path;
}

// The opcodes and the chunk lengths a driver sent.
std::vector<std::pair<std::uint16_t, std::uint32_t>> trace(const FakeTransport& transport) {
  std::vector<std::pair<std::uint16_t, std::uint32_t>> out;
  for (const auto& s : transport.sent) out.emplace_back(s.header.opcode, be32(s.body.input_bytes[0], 24));
  return out;
}

TEST(FirmwareUpdate, DriverChunksAndEndAnswers) {
  struct Case {
    std::size_t image;
    std::vector<std::pair<std::uint16_t, std::uint32_t>> requests;
  };
  const auto signature = file_of("fw.sig", 256);
  for (const auto& c : std::vector<Case>{{0, {{150, 999}, {151, 0}}},
                                         {8160, {{150, 999}, {5, 8160}, {151, 0}}},
                                         {8161, {{150, 999}, {5, 8160}, {5, 1}, {151, 0}}}}) {
    SCOPED_TRACE(c.image);
    FakeTransport transport(status_reply(0));
    EXPECT_EQ(Qox2FirmwareUpdate(1, file_of("fw.img", c.image), 999, signature, 256), 0u);
    EXPECT_EQ(trace(transport), c.requests);
    EXPECT_EQ(be32(transport.sent.back().body.input_bytes[0], 20), 256u);
  }
  FakeTransport answers_250(
      [](request_lib::DirectCall& call) { return call.header.opcode == 151 ? status_reply(250)(call) : 0u; });
  const auto image = file_of("fw.img", 10);
  EXPECT_EQ(Qox2FirmwareUpdate(1, image, 10, signature, 256), 0u);
  EXPECT_EQ(Qox2BootloaderUpdate(1, image, 10, signature, 256), 250u);
  EXPECT_EQ(be32(answers_250.sent.at(3).body.input_bytes[0], 8), 2u);
}

TEST(FirmwareUpdate, DriverFileFailures) {
  FakeTransport transport(status_reply(0));
  const auto image = file_of("fw2.img", 10);
  const auto long_signature = file_of("fw2.sig", 300);
  EXPECT_EQ(Qox2FirmwareUpdate(1, std::nullopt, 10, long_signature, 256), codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(Qox2FirmwareUpdate(1, image + ".missing", 10, long_signature, 256), 0x40000229u);
  EXPECT_EQ(Qox2FirmwareUpdate(1, image, 10, long_signature, 256), 0x4000022Au);
  EXPECT_EQ(Qox2FirmwareUpdate3(1, image, 10, long_signature, 300, 1, image, 10), 0u);
  EXPECT_EQ(be32(transport.sent.back().body.input_bytes[0], 8), 5u);
  EXPECT_EQ(transport.sent.back().body.input_sizes(), (std::vector<std::uint16_t>{32, 300, 10}));
}

TEST(FirmwareUpdate, EncoderChecksAndFlags) {
  FakeTransport transport(status_reply(0));
  const std::vector<std::uint8_t> fits(8160), over(8161), sm_over(8125), blob(4096), blob_over(4097), second(512),
      second_over(513);
  EXPECT_EQ(Qox2FirmwareUpdateChunk(1, std::nullopt), codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(Qox2FirmwareUpdateChunk(1, over), codes::ERR_INPUT_TOO_BIG);
  EXPECT_EQ(Qox2SmAppUpdateChunk(1, sm_over), codes::ERR_INPUT_TOO_BIG);
  EXPECT_EQ(Qox2AllowFWUpdate(1, blob_over, second), codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_EQ(Qox2AllowFWUpdate(1, blob, second_over), codes::ERR_INVALID_INPUT_PARAMS);
  EXPECT_TRUE(transport.sent.empty());
  EXPECT_EQ(Qox2AllowFWUpdate(1, blob, second), 0u);
  EXPECT_EQ(be32(transport.sent.at(0).body.input_bytes[0], 12), 0u);  // no session in this block
  EXPECT_EQ(Qox2SecureMachineUpdateBegin(0xC0000002, 5, 1), 0u);
  const auto& begin = transport.sent.at(1).body.input_bytes[0];
  EXPECT_EQ(be32(begin, 8), 9u);
  EXPECT_EQ(be32(begin, 12), 2u);
  EXPECT_EQ(Qox2SmAppUpdateEnd(1, second, 7), 0u);
  const auto& end = transport.sent.at(2);
  EXPECT_EQ(end.header.opcode, 291);
  EXPECT_EQ(end.body.input_bytes[0][21], 7);
  EXPECT_EQ(be32(end.body.input_bytes[0], 28), 512u);
  EXPECT_EQ(end.body.output_sizes(), (std::vector<std::uint16_t>{24}));
  EXPECT_EQ(Qox2SmAppDelete(1), 0u);
  EXPECT_TRUE(transport.sent.at(3).body.outputs.empty());
}

TEST(FirmwareUpdate, StagesByTable) {
  const std::vector<std::uint8_t> chunk(100, 0xC4), signature(256, 0x51), trailer(32, 0x7A), key(64, 0x4B);
  struct Case {
    const char* name;
    std::function<std::uint32_t()> call;
    std::uint16_t opcode;
    std::uint32_t flags;  // bytes 8-11 of input 0
    std::vector<std::uint16_t> inputs;
  };
  const std::vector<Case> cases{
      {"begin", [] { return Qox2FirmwareUpdateBegin(1, 5000); }, 150, 0, {32}},
      {"begin 2", [] { return Qox2FirmwareUpdateBegin2(1, 5000, 4); }, 150, 4, {32}},
      {"bootloader begin", [] { return Qox2BootloaderUpdateBegin(1, 5000); }, 150, 2, {32}},
      {"bootloader begin 2", [] { return Qox2BootloaderUpdateBegin2(1, 5000, 4); }, 150, 6, {32}},
      {"chunk 2", [&] { return Qox2FirmwareUpdateChunk2(1, chunk, 4); }, 5, 4, {32, 100}},
      {"secure machine chunk", [&] { return Qox2SecureMachineUpdateChunk(1, chunk, 1); }, 5, 9, {32, 100}},
      {"end", [&] { return Qox2FirmwareUpdateEnd(1, signature, 4); }, 151, 4, {32, 256}},
      {"end 2 with trailer", [&] { return Qox2FirmwareUpdateEnd2(1, signature, 4, trailer); }, 151, 4, {32, 256, 32}},
      {"secure machine end",
       [&] { return Qox2SecureMachineUpdateEnd(1, signature, 1, trailer); },
       151,
       9,
       {32, 256, 32}},
      {"secure machine app begin", [] { return Qox2SmAppUpdateBegin(1, 5000); }, 289, 0, {68}},
      {"secure machine image delete", [] { return Qox2SmImageDelete(1); }, 305, 0, {32}},
      {"import the signing key", [&] { return Qox2ImportMCOFwSigningPubKey(1, key, trailer); }, 257, 0, {28, 64, 32}},
  };
  for (const auto& c : cases) {
    FakeTransport transport(status_reply(0));
    ASSERT_EQ(c.call(), 0u) << c.name;
    ASSERT_EQ(transport.sent.size(), 1u) << c.name;
    const auto& sent = transport.sent[0];
    EXPECT_EQ(sent.header.opcode, c.opcode) << c.name;
    EXPECT_EQ(be32(sent.body.input_bytes[0], 8), c.flags) << c.name;
    EXPECT_EQ(sent.body.input_sizes(), c.inputs) << c.name;
  }

  // The file drivers of the other names send what the first one sends.
  const auto image = file_of("fw3.img", 10);
  const auto signature_file = file_of("fw3.sig", 256);
  FakeTransport transport(status_reply(0));
  ASSERT_EQ(Qox2FirmwareUpdate(1, image, 10, signature_file, 256), 0u);
  ASSERT_EQ(Qox2FirmwareUpdate2(1, image, 10, signature_file, 256, 0), 0u);
  ASSERT_EQ(Qox2FirmwareUpdateNew(1, image, 10, signature_file, 256, 0), 0u);
  ASSERT_EQ(Qox2BootloaderUpdate2(1, image, 10, signature_file, 256, image, 10), 0u);
  ASSERT_EQ(transport.sent.size(), 12u);
  for (std::size_t i = 3; i < 9; ++i) {
    EXPECT_EQ(transport.sent[i].body.input_bytes, transport.sent[i % 3].body.input_bytes) << i;
  }
  EXPECT_EQ(be32(transport.sent[9].body.input_bytes[0], 8), 6u);  // the bootloader's begin, with a trailer
  EXPECT_EQ(transport.sent[11].body.input_sizes(), (std::vector<std::uint16_t>{32, 256, 10}));
}

// The secure-machine application driver: the signature is read (and
// checked) before anything is sent, the image goes in 8124-byte chunks, and
// the first refusal ends the run.
TEST(FirmwareUpdate, SecureMachineApplicationDriver) {
  const auto signature = file_of("sm.sig", 256);
  const auto long_signature = file_of("sm-long.sig", 513);
  const auto missing = ::testing::TempDir() + "sm.missing";
  using Trace = std::vector<std::pair<std::uint16_t, std::uint32_t>>;
  enum class Image { File, NoPath, Missing };
  struct Case {
    const char* name;
    std::size_t image;
    Image image_path;
    OptPath signature_path;
    std::uint32_t signature_length;
    std::uint16_t refusing_opcode;  // answers 129; 0: none
    std::uint32_t code;
    Trace requests;  // opcode and the length word at 24
  };
  const std::vector<Case> cases{
      {"empty image", 0, Image::File, signature, 256, 0, 0, {{289, 777}, {291, 0}}},
      {"one whole chunk", 8124, Image::File, signature, 256, 0, 0, {{289, 777}, {290, 8124}, {291, 0}}},
      {"one byte more", 8125, Image::File, signature, 256, 0, 0, {{289, 777}, {290, 8124}, {290, 1}, {291, 0}}},
      {"begin refused", 10, Image::File, signature, 256, 289, 129, {{289, 777}}},
      {"chunk refused", 9000, Image::File, signature, 256, 290, 129, {{289, 777}, {290, 8124}}},
      {"end refused", 10, Image::File, signature, 256, 291, 129, {{289, 777}, {290, 10}, {291, 0}}},
      {"signature shorter than stated", 10, Image::File, signature, 300, 0, 0x4000022A, {}},
      // At most 512 signature bytes are read: a longer file never matches.
      {"signature over 512 bytes", 10, Image::File, long_signature, 513, 0, 0x4000022A, {}},
      {"no image path", 10, Image::NoPath, signature, 256, 0, codes::ERR_INVALID_INPUT_PARAMS, {}},
      {"no signature path", 10, Image::File, std::nullopt, 256, 0, codes::ERR_INVALID_INPUT_PARAMS, {}},
      {"image missing", 10, Image::Missing, signature, 256, 0, 0x40000229, {}},
      {"signature missing", 10, Image::File, missing, 256, 0, 0x40000229, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTransport transport([&c](request_lib::DirectCall& call) {
      return status_reply(call.header.opcode == c.refusing_opcode ? 129 : 0)(call);
    });
    const auto image = file_of("sm.img", c.image);
    sm_app_update_record record{0xC0000003, 777, image, c.signature_path, c.signature_length, 5};
    if (c.image_path == Image::NoPath) record.image = std::nullopt;
    if (c.image_path == Image::Missing) record.image = missing;
    EXPECT_EQ(Qox2SmAppUpdate(&record), c.code);
    EXPECT_EQ(trace(transport), c.requests);
    for (const auto& sent : transport.sent) EXPECT_EQ(be32(sent.body.input_bytes[0], 12), 3u);
    if (c.code == 0) {
      const auto& end = transport.sent.back().body;
      EXPECT_EQ(end.input_bytes[0][21], 5);
      EXPECT_EQ(be32(end.input_bytes[0], 28), 256u);
      EXPECT_EQ(end.input_sizes(), (std::vector<std::uint16_t>{68, 256}));
    }
  }
  EXPECT_EQ(Qox2SmAppUpdate(nullptr), codes::ERR_INVALID_INPUT_PARAMS);
}

}  // namespace
}  // namespace quillon::request_lib
