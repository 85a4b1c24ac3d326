#pragma once
// The simulator's PKI, made fresh at every start: an HSM CA that issues one
// server certificate per simulated HSM (name "Quillon" as CN and DNS SAN, the
// fixed name the client expects in place of the address), and a client CA
// that issues the client identity the HSMs require. EC P-256 throughout.
// Internal header: OpenSSL types stay out of the public API.

#include "simulator/base/certificate_faults.hpp"

#include <openssl/types.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quillon::simulator {

inline constexpr const char* kServerName = "Quillon";

struct KeyFree {
  void operator()(EVP_PKEY* key) const;
};
struct CertFree {
  void operator()(X509* cert) const;
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;

struct Identity {
  KeyPtr key;
  CertPtr cert;
};

struct Pki {
  Identity hsm_ca;
  Identity client_ca;
  Identity client;
  std::vector<Identity> servers;  // one per simulated HSM
};

struct SimulatorFiles;
class FileSet;

// Both return an error text on failure, empty on success.
// The server certificates are made as `servers` says.
std::string generate_pki(std::size_t hsm_count, Pki& out, ServerCertificates servers = ServerCertificates::Valid);
// Adds the files a client needs (SimulatorFiles, in `dir`) to `files`, which
// writes nothing before its commit; `out` names them.
std::string add_client_files(const Pki& pki, const std::filesystem::path& dir, FileSet& files, SimulatorFiles& out);

}  // namespace quillon::simulator
