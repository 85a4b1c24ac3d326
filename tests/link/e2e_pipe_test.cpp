// The in-memory pipe between the inner TLS client and the relay: order and
// independence of the two directions, the capacity bound, and what each end
// sees once the other is gone.

#include "link/e2e/handshake_setup.hpp"

#include <gtest/gtest.h>
#include <openssl/bio.h>

#include <cstdint>
#include <numeric>
#include <vector>

namespace quillon::link::e2e {
namespace {

std::vector<std::uint8_t> counting(std::size_t count, std::uint8_t first = 0) {
  std::vector<std::uint8_t> bytes(count);
  std::iota(bytes.begin(), bytes.end(), first);
  return bytes;
}

std::vector<std::uint8_t> read_some(PipeEnd& end, std::size_t count) {
  std::vector<std::uint8_t> out(count);
  out.resize(end.read(out));
  return out;
}

TEST(E2ePipe, CarriesEachDirectionInOrderAndApart) {
  auto pipe = Pipe::create();
  ASSERT_TRUE(pipe.has_value());
  // Far more than a first buffer would hold, written in pieces and read back
  // in other pieces while more arrives.
  const auto sent = counting(300'000, 7);
  std::vector<std::uint8_t> received;
  for (std::size_t at = 0; at < sent.size(); at += 70'001) {
    const std::size_t piece = std::min<std::size_t>(70'001, sent.size() - at);
    ASSERT_TRUE(pipe->client_end.write_all(std::span(sent).subspan(at, piece)));
    auto got = read_some(pipe->relay_end, 50'000);
    received.insert(received.end(), got.begin(), got.end());
  }
  EXPECT_EQ(pipe->client_end.pending(), 0u);  // nothing came the other way
  const std::size_t rest = pipe->relay_end.pending();
  EXPECT_EQ(rest, sent.size() - received.size());
  auto tail = read_some(pipe->relay_end, rest + 10);
  received.insert(received.end(), tail.begin(), tail.end());
  EXPECT_EQ(received, sent);
  EXPECT_TRUE(read_some(pipe->relay_end, 10).empty());

  ASSERT_TRUE(pipe->relay_end.write_all(counting(5, 200)));
  EXPECT_EQ(pipe->client_end.pending(), 5u);
  EXPECT_EQ(read_some(pipe->client_end, 64), counting(5, 200));
}

TEST(E2ePipe, ADirectionHoldsAtMostTheCapacity) {
  auto pipe = Pipe::create(8);
  ASSERT_TRUE(pipe.has_value());
  ASSERT_TRUE(pipe->client_end.write_all(counting(5)));
  BIO* client = pipe->client_end.release();
  std::size_t written = 0;
  EXPECT_EQ(BIO_write_ex(client, "abcde", 5, &written), 1);
  EXPECT_EQ(written, 3u);  // only what fits
  EXPECT_EQ(BIO_write_ex(client, "z", 1, &written), 0);
  EXPECT_TRUE(BIO_should_retry(client));
  EXPECT_TRUE(BIO_should_write(client));

  EXPECT_EQ(read_some(pipe->relay_end, 4), counting(4));
  EXPECT_EQ(BIO_write_ex(client, "fghij", 5, &written), 1);
  EXPECT_EQ(written, 4u);
  const std::vector<std::uint8_t> rest = {4, 'a', 'b', 'c', 'f', 'g', 'h', 'i'};
  EXPECT_EQ(read_some(pipe->relay_end, 64), rest);
  BIO_free(client);
}

TEST(E2ePipe, AnEndThatIsGoneLeavesItsBytesThenTheEndOfTheStream) {
  auto pipe = Pipe::create();
  ASSERT_TRUE(pipe.has_value());
  ASSERT_TRUE(pipe->relay_end.write_all(counting(3)));
  BIO* client = pipe->client_end.release();
  std::uint8_t byte = 0;
  std::size_t read = 0;
  EXPECT_EQ(BIO_read_ex(client, &byte, 1, &read), 1);
  EXPECT_EQ(BIO_read_ex(client, &byte, 1, &read), 1);
  EXPECT_EQ(byte, 1);

  { PipeEnd gone = std::move(pipe->relay_end); }
  EXPECT_EQ(BIO_read_ex(client, &byte, 1, &read), 1);  // still there
  EXPECT_EQ(byte, 2);
  EXPECT_EQ(BIO_read_ex(client, &byte, 1, &read), 0);
  EXPECT_FALSE(BIO_should_retry(client));
  EXPECT_EQ(BIO_eof(client), 1);
  std::size_t written = 0;
  EXPECT_EQ(BIO_write_ex(client, "x", 1, &written), 0);
  EXPECT_FALSE(BIO_should_retry(client));
  BIO_free(client);

  // While the writer is there, an empty pipe asks the reader to come back.
  auto open = Pipe::create();
  ASSERT_TRUE(open.has_value());
  BIO* waiting = open->client_end.release();
  EXPECT_EQ(BIO_read_ex(waiting, &byte, 1, &read), 0);
  EXPECT_TRUE(BIO_should_retry(waiting));
  EXPECT_TRUE(BIO_should_read(waiting));
  EXPECT_EQ(BIO_eof(waiting), 0);
  BIO_free(waiting);
}

}  // namespace
}  // namespace quillon::link::e2e
