#pragma once
// The end-to-end channel of one link, on the HSM's side: it answers the E2E
// init and the two handshake steps as the inner TLS server, then opens each
// record request at the sequence number it carries (in any order), hands the
// decrypted packet to the device core and seals the reply at the HSM's own
// write sequence. Every other message goes to the device core unchanged.
// Runs on the link's strand, like everything of a link.

#include "simulator/base/packet.hpp"

#include <cstddef>
#include <memory>
#include <optional>

namespace quillon::simulator {
class Device;
class Trace;
}  // namespace quillon::simulator

namespace quillon::simulator::e2e {

class InnerTlsServer;

class E2eChannel {
 public:
  E2eChannel(std::size_t hsm_index, std::size_t link_id, Device& device, InnerTlsServer* server, Trace* trace);
  ~E2eChannel();
  E2eChannel(const E2eChannel&) = delete;
  E2eChannel& operator=(const E2eChannel&) = delete;

  // The reply to one request of the link, or nothing for a message without one.
  std::optional<Packet> handle(const Packet& request);

 private:
  struct Session;
  std::optional<Packet> init(const Packet& request);
  std::optional<Packet> handshake_step(const Packet& request, std::uint8_t reply_type, bool last);
  std::optional<Packet> record(const Packet& request);
  std::uint64_t next_reply_sequence(std::uint64_t skip, std::size_t reorder_group);

  std::size_t hsm_index_;
  std::size_t link_id_;  // names the link in trace lines
  Device& device_;
  InnerTlsServer* server_;
  Trace* trace_;
  std::unique_ptr<Session> session_;
};

}  // namespace quillon::simulator::e2e
