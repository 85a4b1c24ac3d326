#pragma once
// Certificates and keys made on the fly for the link's TLS tests: a CA, and
// leaf certificates for clients and servers signed by it.

#include <string>
#include <vector>

namespace quillon::testing {

struct PemKey {
  std::string private_key_pem;  // PKCS#8, unencrypted
  std::string encrypted_private_key_pem(const std::string& pass_phrase) const;
};

enum class KeyKind { Ec, Rsa };

PemKey make_key(KeyKind kind);

struct Issued {
  std::string certificate_pem;
  PemKey key;
};

struct LeafOptions {
  std::string common_name = "client";
  std::vector<std::string> dns_names;  // subject alternative names
  KeyKind key_kind = KeyKind::Ec;
};

class TestCa {
 public:
  explicit TestCa(const std::string& name = "Quillon Test CA");
  const std::string& certificate_pem() const { return ca_.certificate_pem; }
  Issued issue(const LeafOptions& options) const;

 private:
  Issued ca_;
};

}  // namespace quillon::testing
