#pragma once
// The web fake's test CA (one per process) and server certificates.

#include <memory>
#include <string>
#include <vector>

namespace quillon::webfake {

struct ServerIdentity {
  std::string cert_pem;  // leaf then nothing else (the CA is the anchor)
  std::string key_pem;
};

// The PEM of the process's test CA, generated on first use.
const std::string& test_ca_pem();
// A leaf issued by the test CA for the given names and addresses.
ServerIdentity issue_server_identity(const std::vector<std::string>& dns_names, const std::vector<std::string>& ips);

}  // namespace quillon::webfake
