#include "link/authentication_data.hpp"

#include "log/log.hpp"
#include "support/secret_file.hpp"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace quillon::link {

namespace {
constexpr std::string_view kAuthenticationDataTarget = "quillon_provider_common::server_connection::authentication";

// The whole file. Only for texts that are not secret: a key file goes
// through `support::read_secret_file`.
std::optional<std::string> read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  if (!file) return std::nullopt;
  auto size = file.tellg();
  if (size < 0) return std::nullopt;
  std::string text(static_cast<std::size_t>(size), '\0');
  file.seekg(0);
  if (!file.read(text.data(), size)) return std::nullopt;
  return text;
}
}  // namespace

std::vector<std::string> split_pem_certificates(std::string_view bundle) {
  constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  std::vector<std::string> out;
  std::size_t position = 0;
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

  if (authentication.trust_anchors) {
    checked.trust_anchors = *authentication.trust_anchors;
  } else if (auto bundle = read_file(defaults.trust_anchors_file)) {
    checked.trust_anchors = split_pem_certificates(*bundle);
  } else {
    log::warn(kAuthenticationDataTarget,
              "Default trust anchors not readable from {}; trusting the system's certificate locations only.",
              defaults.trust_anchors_file);
  }

  if (authentication.client_identity) {
    checked.client_identity = authentication.client_identity;
  } else {
    auto certificate = read_file(defaults.client_certificate_file);
    auto key = support::read_secret_file(defaults.client_key_file);
    if (certificate && key) {
      checked.client_identity = ServerAuthenticationData{
          std::move(*certificate), support::SecretString(std::move(*key)), defaults.client_key_file};
    } else {
      log::warn(kAuthenticationDataTarget,
                "Default client identity not readable from {} and {}; no client certificate is presented.",
                defaults.client_certificate_file, defaults.client_key_file);
    }
  }
  return checked;
}

}  // namespace quillon::link
