#pragma once
// Shared set-up of the simulator tests: a temporary directory for the
// generated PKI, a simulator on ephemeral ports, a raw client with the issued
// identity, and hand-built packets (offsets written out here on purpose, not
// taken from the simulator's own codec).

#include "simulator/simulator.hpp"
#include "support/gcc_access_warnings.hpp"
#include "tests/common/current_test.hpp"
#include "tests/common/temp_dir.hpp"
#include "tests/simulator/raw_tls_client.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>

namespace quillon::simulator::testing {

using quillon::testing::TempDir;

// Little-endian field access on raw header bytes.
inline std::uint64_t le(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value |= std::uint64_t{bytes[offset + i]} << (8 * i);
  return value;
}
inline void put_le(std::span<std::uint8_t> bytes, std::size_t offset, std::size_t width, std::uint64_t value) {
  for (std::size_t i = 0; i < width; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline std::uint32_t status_of(const RawPacket& p) {
  return static_cast<std::uint32_t>(le(p.header, 0, 4));
}
inline std::uint16_t in_len_of(const RawPacket& p) {
  return static_cast<std::uint16_t>(le(p.header, 16, 2));
}
inline std::uint64_t id_of(const RawPacket& p) {
  return le(p.header, 32, 8);
}
inline std::uint8_t type_of(const RawPacket& p) {
  return p.header[48];
}

struct RequestSpec {
  std::uint8_t msg_type = 0;
  std::uint64_t inconnid = 0;
  std::vector<std::uint8_t> payload = {};
  std::uint8_t srv_flag = 0;
  std::uint16_t opcode = 0;
  std::uint16_t out_len = 0;
};

// The 56-byte header (status 0, in_len from the payload) and the payload.
// GCC 12 misreads growing the vector here as an access past its old block (a false positive).
QUILLON_GCC_ACCESS_WARNINGS_OFF
inline std::vector<std::uint8_t> build_request(const RequestSpec& spec) {
  std::vector<std::uint8_t> bytes(56, 0);
  put_le(bytes, 16, 2, spec.payload.size());
  put_le(bytes, 18, 2, spec.out_len);
  put_le(bytes, 20, 2, spec.opcode);
  put_le(bytes, 32, 8, spec.inconnid);
  bytes[48] = spec.msg_type;
  bytes[53] = spec.srv_flag;
  bytes.insert(bytes.end(), spec.payload.begin(), spec.payload.end());
  return bytes;
}
QUILLON_GCC_ACCESS_WARNINGS_ON

// Where a handler that stands for a long computation waits: it says it has
// begun, then holds the HSM (its thread and its device lock) until the test
// opens the gate.
class Gate {
 public:
  void enter_and_wait() {
    std::unique_lock lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  void wait_until_entered() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return entered_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool open_ = false;
};

class SimulatorTest : public ::testing::Test {
 protected:
  void start(std::size_t hsms = 1, std::optional<std::filesystem::path> trace = std::nullopt, std::size_t threads = 1) {
    ASSERT_FALSE(dir_.path().empty());
    auto started = Simulator::start({.hsm_count = hsms,
                                     .files_dir = dir_.path(),
                                     .trace_file = std::move(trace),
                                     .threads = threads,
                                     .trace_name = quillon::testing::current_test_name()});
    ASSERT_TRUE(started) << started.error();
    sim_ = std::move(*started);
  }

  ClientConfig identity() const {
    const auto& files = sim_->files();
    return {files.hsm_ca.string(), files.client_cert.string(), files.client_key.string()};
  }

  // A connected client with the issued identity (test fails if it cannot).
  RawTlsClient connect(std::size_t hsm = 0) {
    auto client = RawTlsClient::connect(sim_->hsm(hsm).port(), identity());
    EXPECT_TRUE(client) << (client ? "" : client.error());
    if (!client) throw std::runtime_error("cannot connect to the simulator");
    return std::move(*client);
  }

  // Sends one request and reads one packet.
  RawPacket exchange(RawTlsClient& client, const RequestSpec& spec, std::chrono::milliseconds timeout = kPatience) {
    EXPECT_TRUE(client.write(build_request(spec)));
    auto reply = client.read_packet(timeout);
    EXPECT_TRUE(reply) << "no reply to message type " << int{spec.msg_type};
    if (!reply) throw std::runtime_error("no reply");
    return std::move(*reply);
  }

  TempDir dir_;
  std::unique_ptr<Simulator> sim_;
};

}  // namespace quillon::simulator::testing
