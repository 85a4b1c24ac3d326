#pragma once
// The files a simulator writes for its clients at every start. Apart from
// the simulator's public API so that the PKI code, which writes them, does not
// reach up to the simulator that starts it.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quillon::simulator {

// Files written into SimulatorOptions::files_dir.
struct SimulatorFiles {
  std::filesystem::path hsm_ca;                     // CA of the HSM certificates (PEM)
  std::filesystem::path trust_anchor_dir;           // directory holding only hsm_ca, for directory-style settings
  std::filesystem::path client_ca;                  // CA of the client certificate (PEM)
  std::filesystem::path client_cert;                // client certificate (PEM)
  std::filesystem::path client_key;                 // its private key (PKCS#8 PEM, mode 0600)
  std::vector<std::filesystem::path> server_certs;  // each HSM's certificate (public part only)
};

// A file of the caller's that the simulator writes beside those, with them.
struct ClientFile {
  std::filesystem::path name;  // in SimulatorOptions::files_dir
  std::string bytes;
  mode_t mode = 0644;
};

}  // namespace quillon::simulator
