/*
 * Turns the authentication values a cluster is configured with into the checked values its links
 * use, reading a default file only for a credential that is absent. `check_authentication_data`
 * copies what is configured, then settles the trust anchors and the client identity separately, so
 * a default missing for one leaves the other untouched. A default that cannot be read is logged
 * and recorded as text in the result, which is returned either way: callers learn of it from the
 * `unread_default_…` strings.
 */
#include "link/authentication_data.hpp"

#include "log/log.hpp"
#include "support/secret_file.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace quillon::link {

namespace {
constexpr std::string_view kAuthenticationDataTarget = "quillon_provider_common::server_connection::authentication";

// The whole file. Only for texts that are not secret: a key file goes
// through `support::read_secret_file`.
std::optional<std::string> read_file(const std::string& path) {
  // Opened at the end so that `tellg` gives the size and the text is allocated once. An empty file
  // reads as an empty string, not as `nullopt`.
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  if (!file) return std::nullopt;
  auto size = file.tellg();
  if (size < 0) return std::nullopt;
  std::string text(static_cast<std::size_t>(size), '\0');
  file.seekg(0);
  if (!file.read(text.data(), size)) return std::nullopt;
  return text;
}

// "<path>: <why>" for a file that could not be read, `error` the errno of the
// failed read.
std::string unreadable(const std::string& path, int error) {
  // A stream can fail without setting errno; EIO then stands in, as the text for 0 would report
  // success beside a failed read.
  return fmt::format("{}: {}", path, std::strerror(error != 0 ? error : EIO));
}
}  // namespace

std::vector<std::string> split_pem_certificates(std::string_view bundle) {
  constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  std::vector<std::string> out;
  std::size_t position = 0;
  // Text outside the markers is dropped, and a begin marker with no end marker after it stops the
  // search, keeping the certificates found so far.
  while ((position = bundle.find(kBegin, position)) != std::string_view::npos) {
    std::size_t end = bundle.find(kEnd, position);
    if (end == std::string_view::npos) break;
    end += kEnd.size();
    out.emplace_back(std::string(bundle.substr(position, end - position)) + "\n");
    position = end;
  }
  return out;
}

CheckedAuthenticationData check_authentication_data(const AuthenticationData& authentication,
                                                    const DefaultCredentialFiles& defaults) {
  CheckedAuthenticationData checked;
  checked.hsm_ca_file_path = authentication.hsm_ca_file_path;
  checked.disable_basic_constraints_validation = authentication.disable_basic_constraints_validation;
  checked.hsm_tls_client_identity = authentication.hsm_tls_client_identity;

  // A list that is present but empty counts as configured: the default file is not read for it.
  if (authentication.trust_anchors) {
    checked.trust_anchors = *authentication.trust_anchors;
  } else {
    errno = 0;
    if (auto bundle = read_file(defaults.trust_anchors_file)) {
      checked.trust_anchors = split_pem_certificates(*bundle);
    } else {
      // Not a failure yet: the system's verification locations may still
      // trust the HSMs. A refused HSM certificate names the file.
      checked.unread_default_trust_anchors =
          "the default trust anchors cannot be read: " + unreadable(defaults.trust_anchors_file, errno);
      log::warn(kAuthenticationDataTarget, "{}; trusting the system's certificate locations only.",
                checked.unread_default_trust_anchors);
    }
  }

  checked.opened_identities = authentication.opened_identities;
  if (authentication.client_identity) {
    checked.client_identity = authentication.client_identity;
  } else {
    // Cleared before each read and saved right after it, so that each file is reported with its
    // own errno and not one left by an earlier call.
    errno = 0;
    auto certificate = read_file(defaults.client_certificate_file);
    const int certificate_error = errno;
    errno = 0;
    auto key = support::read_secret_file(defaults.client_key_file);
    const int key_error = errno;
    // Certificate and key are taken together or not at all, since one is of no use without the
    // other.
    if (certificate && key) {
      checked.client_identity = ServerAuthenticationData{
          std::move(*certificate), support::SecretString(std::move(*key)), defaults.client_key_file};
    } else {
      // The HSMs require a client certificate: no link can open without it.
      std::string unread;
      if (!certificate) unread = unreadable(defaults.client_certificate_file, certificate_error);
      // With both files unreadable the text names both, certificate first: "<certificate>: <why>;
      // <key>: <why>".
      if (!key) unread += (unread.empty() ? "" : "; ") + unreadable(defaults.client_key_file, key_error);
      checked.unread_default_client_identity = "the default client identity cannot be read: " + unread;
      log::error(kAuthenticationDataTarget, "{}; no link to an HSM can be opened.",
                 checked.unread_default_client_identity);
    }
  }
  return checked;
}

}  // namespace quillon::link
