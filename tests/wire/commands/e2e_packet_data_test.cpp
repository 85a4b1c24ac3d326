/*
 * Pins the byte layout that turns a vendor request body into packet data of one or two fragments,
 * and the reading of reply data out of the same layout. Bodies are built little-endian and framed
 * into a buffer filled with 0xEE, so the tests can compare exact big-endian output and also see
 * which bytes were never touched. Fragment 0 has a 56-byte header and up to 8872 data bytes,
 * fragment 1 a 32-byte header and up to 7424. Most cases sit at or next to these limits. On the
 * reply side a first call asks for the size and a second copies into a buffer of just that size.
 */
#include "wire/commands/e2e_packet_data.hpp"

#include "wire/byte_order.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

namespace quillon::wire::e2e_channel {
namespace {

// A vendor body with one input of `input_length` bytes (byte i holds i % 251)
// and one output of `output_length` bytes.
std::vector<std::uint8_t> packet_data_vendor_body(std::uint16_t input_length, std::uint16_t output_length,
                                                  std::uint8_t request_flag = 0) {
  // A fixed part of 40 bytes, two entries of 6 bytes at 40 and 46, then the input. The total
  // lengths at 8 and 10 are separate from the entry lengths at 44 and 50, which lets a test change
  // one and leave the other.
  std::vector<std::uint8_t> body(40 + 12 + input_length, 0);
  body[1] = 1;
  body[2] = 1;
  body[3] = request_flag;
  // These recognisable values make it possible to find each field again in the framed header.
  put_le16(body, 4, 0x1111);
  put_le16(body, 6, 0x2222);
  put_le16(body, 8, input_length);
  put_le16(body, 10, output_length);
  put_le16(body, 12, 4);
  put_le64(body, 24, 0x0102030405060708);
  body[40] = 0;
  put_le16(body, 44, input_length);
  body[46] = 1;
  put_le16(body, 50, output_length);
  // 251 does not divide 256 or the fragment sizes, so data copied from a wrong offset is unlikely
  // to match by chance.
  for (std::size_t i = 0; i < input_length; ++i) body[52 + i] = static_cast<std::uint8_t>(i % 251);
  return body;
}

// `data` is the whole buffer, not just the packet; only the first `lengths.total_length` bytes of
// it are meaningful, and only when `rc` is kRcOk.
struct Framed {
  std::uint32_t rc;
  PacketDataLengths lengths;
  std::vector<std::uint8_t> data;
  korv_msg_fixed header;
};

Framed frame(std::vector<std::uint8_t>& body) {
  Framed f{};
  f.header.opcode = 0x00DD;
  // The fill value marks untouched bytes, which is how later checks tell that nothing was written
  // past the end.
  f.data.assign(kFrameBufferSize, 0xEE);
  // The fixed session value 0x01020304 has four different bytes, so a wrong byte order would be
  // visible in the header.
  f.rc = prepare_packet_data(body, f.header, std::span<std::uint8_t, kFrameBufferSize>(f.data.data(), kFrameBufferSize),
                             f.lengths, 0x01020304);
  return f;
}

TEST(PreparePacketData, OneFragmentCarriesHeaderFieldsAndInputs) {
  auto body = packet_data_vendor_body(100, 16, 7);
  auto f = frame(body);
  ASSERT_EQ(f.rc, kRcOk);
  EXPECT_EQ(f.lengths.total_length, 156u);
  EXPECT_EQ(f.lengths.frag0_len, 72u);
  EXPECT_EQ(f.lengths.frag1_len, 0u);
  const std::vector<std::uint8_t> head(f.data.begin(), f.data.begin() + 56);
  // Multi-byte fields come out big-endian: the context stored low byte first in the body reads 01
  // to 08 here. The input length 100 appears twice, as this fragment's count at 22 and as the
  // request total at 46. The request flag 7 is not copied as it is; the flags end in 2.
  const std::vector<std::uint8_t> expected{0,    0,    0,    0,    0,    0,    0,    0,
                                           0,    0,    0,    0,    0,    0,    0,    0,      // zero
                                           0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x64,   // index, count
                                           0,    0,    0,    0,    0,    0,    0,    0x02,   // flags
                                           0x01, 0x02, 0x03, 0x04, 0x00, 0x04, 0x00, 0x10,   // session, sub-type, out
                                           0x00, 0xDD, 0x11, 0x11, 0x22, 0x22, 0x00, 0x64,   // opcode, params, in
                                           0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};  // context
  EXPECT_EQ(head, expected);
  EXPECT_EQ(f.data[56], 0);
  EXPECT_EQ(f.data[155], 99);
  EXPECT_EQ(f.data[156], 0xEE) << "nothing past the packet data is written";
  EXPECT_EQ(f.header.req_type, 1);
}

TEST(PreparePacketData, SplitsInputsAcrossTwoFragments) {
  struct Case {
    std::uint16_t input;
    std::uint32_t rc;
    std::size_t total;
  };
  // 8872 input bytes just fill fragment 0, giving 56 + 8872 = 8928. One more byte opens fragment 1
  // and costs its 32-byte header as well, so the total jumps to 8961. 16296 fills both fragments,
  // and 16297 is refused.
  for (auto c : {Case{8872, kRcOk, 8928}, Case{8873, kRcOk, 8961}, Case{16296, kRcOk, 16384},
                 Case{16297, kRcMaxLengthReached, 0}}) {
    SCOPED_TRACE(c.input);
    auto body = packet_data_vendor_body(c.input, 16);
    auto f = frame(body);
    ASSERT_EQ(f.rc, c.rc);
    if (c.rc != kRcOk) continue;
    EXPECT_EQ(f.lengths.total_length, c.total);
    // Without a second fragment there is no header at 8928 to look at.
    if (c.input <= 8872) continue;
    const std::size_t rest = c.input - 8872u;
    // Fragment 1 repeats the first 20 header bytes. It then differs at bytes 20 and 21 and holds
    // its own data length at 22, which is offset 8950 in the buffer; for an input of 8873 that
    // length is 1.
    EXPECT_EQ(std::vector<std::uint8_t>(f.data.begin() + 8928, f.data.begin() + 8948),
              std::vector<std::uint8_t>(f.data.begin(), f.data.begin() + 20));
    EXPECT_EQ(f.data[8948], 0x01);
    EXPECT_EQ(f.data[8949], 0x00);
    EXPECT_EQ(get_be16(f.data, 8950), rest);
    EXPECT_EQ(get_be16(f.data, 22), 8872);
    EXPECT_EQ(f.data[8927], (8871 % 251));
    EXPECT_EQ(f.data[8960], (8872 % 251)) << "fragment 1 continues with the next input byte";
  }
}

TEST(PreparePacketData, ReplyFragmentLengthsFollowTheOutputLength) {
  struct Case {
    std::uint16_t output;
    std::uint32_t rc;
    std::uint32_t frag0;
    std::uint32_t frag1;
    std::uint16_t framed_output;
  };
  // Between the limit and the cap lies a refused band: 16297 and 17776 both fail, yet 17777 is
  // accepted and lowered to 16296. The fragment lengths include headers, so an output of 8873
  // gives 8928 and then 32 + 1 = 33.
  for (auto c : {Case{0, kRcOk, 56, 0, 0}, Case{8872, kRcOk, 8928, 0, 8872}, Case{8873, kRcOk, 8928, 33, 8873},
                 Case{16296, kRcOk, 8928, 7456, 16296}, Case{16297, kRcMaxLengthReached, 0, 0, 16297},
                 Case{17776, kRcMaxLengthReached, 0, 0, 17776}, Case{17777, kRcOk, 8928, 7456, 16296},
                 Case{20000, kRcOk, 8928, 7456, 16296}}) {
    SCOPED_TRACE(c.output);
    auto body = packet_data_vendor_body(10, c.output);
    auto f = frame(body);
    ASSERT_EQ(f.rc, c.rc);
    // The cap goes out in the packet data; the body is only read.
    EXPECT_EQ(get_le16(body, 10), c.output);
    if (c.rc != kRcOk) continue;
    EXPECT_EQ(f.lengths.frag0_len, c.frag0);
    EXPECT_EQ(f.lengths.frag1_len, c.frag1);
    // The lowered length must be the one sent, since the fragment lengths were worked out from it.
    EXPECT_EQ(get_be16(f.data, 38), c.framed_output);
  }
}

// Only the packet data's own bytes are written, so a buffer is zeroed and
// wiped over what one request used; input bytes past the declared input
// length land nowhere, and a gap the inputs leave is zero.
TEST(PreparePacketData, WritesOnlyThePacketData) {
  struct Case {
    const char* name;
    std::uint16_t inputs;
    std::uint16_t declared;
    std::size_t total;
  };
  for (auto c :
       {Case{"one fragment", 100, 100, 156}, Case{"two fragments", 9000, 9000, 9088},
        Case{"more input than declared", 120, 100, 156}, Case{"inputs that would reach fragment 1", 9000, 8000, 8056},
        Case{"less input than declared", 100, 120, 176}}) {
    SCOPED_TRACE(c.name);
    auto body = packet_data_vendor_body(c.inputs, 16);
    // Changes only the declared total; the entry keeps the real input length, which creates the
    // mismatch under test. The declared value decides the size: 120 bytes declared as 100 give
    // 156, and 100 declared as 120 give 176.
    put_le16(body, 8, c.declared);
    auto f = frame(body);
    ASSERT_EQ(f.rc, kRcOk);
    ASSERT_EQ(f.lengths.total_length, c.total);
    // Counting only past the packet's end matters, because input data may itself contain the fill
    // value.
    EXPECT_EQ(std::count(f.data.begin() + static_cast<std::ptrdiff_t>(c.total), f.data.end(), 0xEE),
              static_cast<std::ptrdiff_t>(kFrameBufferSize - c.total));
    if (c.inputs < c.declared) {
      // The 20 bytes from 156 to 175 were 0xEE before the call, so finding zeros proves they were
      // cleared on purpose.
      EXPECT_EQ(std::count(f.data.begin() + 56 + c.inputs, f.data.begin() + static_cast<std::ptrdiff_t>(c.total), 0),
                c.declared - c.inputs);
    }
  }

  auto body = packet_data_vendor_body(100, 16);
  korv_msg_fixed header{};
  PacketDataLengths lengths;
  std::size_t needed = 0;
  // Asks for the size first, as a caller would to allocate just enough instead of the full frame
  // buffer.
  ASSERT_EQ(packet_data_length(body, needed), kRcOk);
  EXPECT_EQ(needed, 156u);
  std::vector<std::uint8_t> exact(needed, 0xEE);
  EXPECT_EQ(prepare_packet_data(body, header, exact, lengths, 1), kRcOk);
  EXPECT_EQ(exact[155], 99);
  std::vector<std::uint8_t> too_short(needed - 1, 0xEE);
  // A buffer one byte short is refused before the first write, which the count below confirms, so
  // a failed call leaves no partial packet behind.
  EXPECT_EQ(prepare_packet_data(body, header, too_short, lengths, 1), kRcMaxLengthReached);
  EXPECT_EQ(std::count(too_short.begin(), too_short.end(), 0xEE), static_cast<std::ptrdiff_t>(too_short.size()));
}

TEST(PreparePacketData, RefusesBodiesWhoseEntriesOverrunTheBytes) {
  // One byte less than the fixed part, so not even the header fields can be read.
  auto short_body = std::vector<std::uint8_t>(39, 0);
  EXPECT_EQ(frame(short_body).rc, kRcInvalidMessage);

  auto body = packet_data_vendor_body(100, 16);
  body.resize(body.size() - 1);  // the input entry claims one byte more than present
  EXPECT_EQ(frame(body).rc, kRcInvalidMessage);

  auto too_many_entries = packet_data_vendor_body(0, 16);
  // 200 entries of 6 bytes would need 1200 bytes, but the body has 52 in total. The entry count
  // must be checked against the real size before the entries are read.
  too_many_entries[1] = 200;
  EXPECT_EQ(frame(too_many_entries).rc, kRcInvalidMessage);
}

std::vector<std::uint8_t> reply_data(std::size_t length, std::uint16_t data0, std::uint32_t status) {
  std::vector<std::uint8_t> plain(length, 0);
  for (std::size_t i = 56; i < length; ++i) plain[i] = static_cast<std::uint8_t>(i % 253);
  // Plaintext shorter than its header stays all zero; the 55-byte case relies on its length alone
  // to be refused.
  if (length >= 56) {
    put_be16(plain, 22, data0);
    put_be32(plain, 24, status);
  }
  return plain;
}

TEST(GetResponseBuffer, SizesAndCopiesFragmentData) {
  struct Case {
    std::size_t length;
    std::uint16_t data0;
    std::uint16_t data1;
    int rc;
    std::uint32_t size;
  };
  // The size is the smaller of what a fragment claims and what it holds. With 9000 bytes, fragment
  // 1 holds 9000 - 8960 = 40, so a claim of 10 gives 8882 and a claim of 500 gives 8912. At 8940
  // the 12 extra bytes are too few for a second header and are ignored.
  for (auto c : {Case{55, 0, 0, 1, 0}, Case{60, 10, 0, 0, 4}, Case{200, 10, 0, 0, 10}, Case{8928, 9000, 0, 0, 8872},
                 Case{8940, 8872, 0, 0, 8872}, Case{9000, 8872, 10, 0, 8882}, Case{9000, 8872, 500, 0, 8912},
                 Case{56, 0, 0, 0, 0}}) {
    SCOPED_TRACE(c.length);
    auto plain = reply_data(c.length, c.data0, 0);
    // Only written when the whole second header fits, that is from 8928 + 32 = 8960 bytes on.
    if (c.length >= 8960) put_be16(plain, 8928 + 22, c.data1);
    // Odd starting values, so that an output the call forgot to set would not pass as a correct
    // zero.
    std::uint32_t size = 0xFFFF, status = 0xFFFF;
    ASSERT_EQ(get_response_buffer(plain, std::nullopt, size, status), c.rc);
    if (c.rc != 0) continue;
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(status, 0u);
    // An empty vector has no front or back element, so the copy checks must be skipped.
    if (size == 0) continue;
    std::vector<std::uint8_t> out(size);
    ASSERT_EQ(get_response_buffer(plain, std::span<std::uint8_t>(out), size, status), 0);
    EXPECT_EQ(out.front(), plain[56]);
    if (size > 8872) {
      EXPECT_EQ(out[8871], plain[8927]);
      EXPECT_EQ(out[8872], plain[8960]) << "fragment 1 data starts after its header";
      // Index 8872 of the output is byte 8960 of the plaintext. For a size of 8882 the last byte
      // is therefore at 8960 + 9 = 8969.
      EXPECT_EQ(out.back(), plain[8960 + size - 8873]);
    } else {
      EXPECT_EQ(out.back(), plain[56 + size - 1]);
    }
  }
}

TEST(GetResponseBuffer, ReportsStatusAndRefusesInconsistentReplies) {
  std::uint32_t size = 0, status = 0;
  auto failing = reply_data(60, 100, 5);
  // The status is delivered even though the call fails, so a caller can still report the reason.
  EXPECT_EQ(get_response_buffer(failing, std::nullopt, size, status), 1);
  EXPECT_EQ(status, 5u);

  // This status is an exception: it is not zero, yet the call succeeds and gives the 4 bytes
  // present.
  auto result_size = reply_data(60, 100, kStatusResultSize);
  EXPECT_EQ(get_response_buffer(result_size, std::nullopt, size, status), 0);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(status, kStatusResultSize);

  auto plain = reply_data(60, 10, 0);
  // The reply holds 4 usable bytes, so a 3-byte buffer is refused rather than filled with a
  // shortened copy.
  std::vector<std::uint8_t> wrong(3);
  EXPECT_EQ(get_response_buffer(plain, std::span<std::uint8_t>(wrong), size, status), 1);
}

}  // namespace
}  // namespace quillon::wire::e2e_channel
