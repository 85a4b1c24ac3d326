#pragma once
// What the TLS tests share: the test PKI, `openssl s_server` as a child
// process, and one HTTPS request through our client.

#include "tls/client.hpp"

#include <sys/types.h>

#include <expected>
#include <string>
#include <vector>

namespace quillon::tls::test {

// The certificates of make_pki.sh, written once per build tree.
const std::string& pki_dir();
std::string pki(const std::string& name);

// A child process whose standard output the test reads line by line.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv);
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();
  // Reads lines until one starts with prefix; that line, or "" at end of output.
  std::string wait_for_line(const std::string& prefix);

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffered_;
};

// `openssl s_server -www` on an ephemeral loopback port, ready once it has
// printed its ACCEPT line.
class SServer {
 public:
  explicit SServer(const std::vector<std::string>& options);
  [[nodiscard]] int port() const { return port_; }

 private:
  Child child_;
  int port_ = 0;
};

int tcp_connect(int port);

struct Exchange {
  std::string version;
  std::string cipher;
  std::string group;
  std::string response;
};

// Connects, runs the handshake, sends one HTTP request and reads the answer.
std::expected<Exchange, TlsError> https_get(const ClientContext& context, int port,
                                            const std::string& host = "localhost");

}  // namespace quillon::tls::test
