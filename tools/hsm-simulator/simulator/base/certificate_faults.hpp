#pragma once
// What is wrong with the certificates the simulated HSMs present, chosen when
// the simulator starts: tests of the client's server checks use it. The files
// written for the client (CA, client identity) stay the same in every case.

namespace quillon::simulator {

enum class ServerCertificates {
  Valid,
  WrongName,      // issued by the HSM CA for a name other than the one clients expect
  Expired,        // issued by the HSM CA, valid until a day ago
  UnknownIssuer,  // issued by a CA that is not the one written to hsm_ca
};

}  // namespace quillon::simulator
