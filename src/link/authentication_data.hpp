#pragma once
// The authentication values of one cluster: the trust anchors and client
// identity of the outer TLS links, and the values the end-to-end channel
// reads for its own TLS session.
//
// `AuthenticationData` is what the configuration names; `check_authentication_data`
// turns it into `CheckedAuthenticationData` by putting the default trust
// anchors and the default client identity in place of missing ones.
//
// Default credentials are files, never compiled in. They live in
// `kDefaultCredentialsDirectory` (/opt/quillon/etc/default-credentials):
//   outer-trust-anchors.pem  one or more CA certificates, in the order they
//                            are trusted (each becomes one trust anchor);
//   outer-client.crt         the default client certificate (PEM);
//   outer-client.key         its private key (PEM, unencrypted: no pass
//                            phrase is ever asked for).
// `DefaultCredentialFiles` names them; a caller (the configuration) may point
// any of them elsewhere. A default that cannot be read is left out, and the
// checked value says which file and why: without the trust anchors the links
// trust only the system's verification locations (a warning; the refusal of
// an HSM's certificate then names the file), without the client identity no
// link opens (an error; the connect fails at once, naming the files).

#include "support/secret_vec.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillon::link {

inline constexpr const char* kDefaultCredentialsDirectory = "/opt/quillon/etc/default-credentials";

// One client identity. The key text is a secret.
struct ServerAuthenticationData {
  std::string certificate_pem;
  support::SecretString private_key_pem;
  // The file the key was read from, named when the key cannot be used; empty
  // when the text came from elsewhere.
  std::string private_key_file{};
};

// The client identities the connectors of one cluster opened (the PKCS#12
// round trip of src/link/tls_connector.cpp), so that an identity is opened
// once rather than at every connection attempt: under load every link of a
// cluster reconnects at once after an outage, and each round trip derives
// three keys of 2,048 iterations twice. Copies of the authentication data
// share it; it holds no text of a key.
class OpenedIdentities;
std::shared_ptr<OpenedIdentities> make_opened_identities();

struct AuthenticationData {
  // Absent when the cluster names no trust-anchor directory.
  std::optional<std::vector<std::string>> trust_anchors;
  std::string hsm_ca_file_path;
  bool disable_basic_constraints_validation = false;
  std::optional<ServerAuthenticationData> client_identity;
  std::optional<ServerAuthenticationData> hsm_tls_client_identity;
  std::shared_ptr<OpenedIdentities> opened_identities = make_opened_identities();
};

struct CheckedAuthenticationData {
  std::vector<std::string> trust_anchors;
  std::string hsm_ca_file_path;
  bool disable_basic_constraints_validation = false;
  // Always filled by `check_authentication_data` when a default identity is
  // installed; a value built by hand may leave it out.
  std::optional<ServerAuthenticationData> client_identity;
  std::optional<ServerAuthenticationData> hsm_tls_client_identity;
  // Set when a default file was wanted and could not be read: "the default
  // … cannot be read: <path>: <why>", for the failure that follows from it.
  std::string unread_default_trust_anchors{};
  std::string unread_default_client_identity{};
  // The configured value's, so that every link of the cluster shares it.
  std::shared_ptr<OpenedIdentities> opened_identities = make_opened_identities();
};

struct DefaultCredentialFiles {
  std::string trust_anchors_file = std::string(kDefaultCredentialsDirectory) + "/outer-trust-anchors.pem";
  std::string client_certificate_file = std::string(kDefaultCredentialsDirectory) + "/outer-client.crt";
  std::string client_key_file = std::string(kDefaultCredentialsDirectory) + "/outer-client.key";
};

// Copies the configured values and fills the missing trust anchors and client
// identity from the default files. Never fails.
CheckedAuthenticationData check_authentication_data(const AuthenticationData& authentication,
                                                    const DefaultCredentialFiles& defaults = {});

// Splits a PEM bundle into one text per certificate, in file order.
std::vector<std::string> split_pem_certificates(std::string_view bundle);

}  // namespace quillon::link
