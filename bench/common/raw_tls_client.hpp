#pragma once
// A plain blocking TLS client that sends one fixed request over one mutually
// authenticated TLS connection to a simulated HSM and reads the replies as
// they come: the floor under any client of the link.

#include "figures.hpp"
#include "simulator_process.hpp"
#include "wire/request.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace quillon::bench {

// The request both clients send: a daemon-version request of 58 bytes, the
// size of a keep-alive, answered by the HSM without any work.
wire::HsmRequest daemon_version_request();

class RawTlsClient {
 public:
  // Connects to the simulator's first HSM with its client identity.
  explicit RawTlsClient(const SimulatorProcess& sim);
  ~RawTlsClient();
  RawTlsClient(const RawTlsClient&) = delete;
  RawTlsClient& operator=(const RawTlsClient&) = delete;

  // `requests` exchanges. With `in_flight` 1 each request waits for its
  // reply; more are pipelined: the requests answered by one read are written
  // again in one write.
  Figures measure(std::size_t requests, std::size_t in_flight, bool record_latency);

 private:
  struct Connection;
  // Reads until at least one whole reply is in; returns how many are.
  std::size_t read_replies();

  std::unique_ptr<Connection> connection_;
  std::vector<std::uint8_t> request_;
  std::vector<std::uint8_t> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace quillon::bench
