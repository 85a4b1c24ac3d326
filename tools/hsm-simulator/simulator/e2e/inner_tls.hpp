#pragma once
// The inner TLS server of one simulated HSM: the settings every end-to-end
// session of the HSM's links shares. TLS 1.2 only, AEAD suites only; the
// HSM's own certificate (issued by the HSM CA, which the client trusts for
// the inner session), and a client certificate from the client CA when the
// client offers one. Internal header.

#include "simulator/base/certs.hpp"

#include <openssl/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace quillon::simulator {
class E2eFaultPlan;
}

namespace quillon::simulator::e2e {

class InnerTlsServer {
 public:
  // An error text on failure.
  static std::unique_ptr<InnerTlsServer> create(const Identity& server, X509* client_ca, E2eFaultPlan& faults,
                                                std::string& error);
  ~InnerTlsServer();

  // A new server connection (no transport yet).
  SSL* new_connection() const;
  // A fresh session handle for an E2E init, never 0.
  std::uint32_t next_session_handle();
  E2eFaultPlan& faults() { return faults_; }

 private:
  InnerTlsServer(SSL_CTX* context, E2eFaultPlan& faults) : context_(context), faults_(faults) {}
  SSL_CTX* context_;
  E2eFaultPlan& faults_;
  std::atomic<std::uint32_t> next_handle_{0x2a01};
};

}  // namespace quillon::simulator::e2e
