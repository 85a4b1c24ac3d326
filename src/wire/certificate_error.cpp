/*
 * Turns a certificate error into text in two forms, a sentence for users and a compact form for
 * logs, both chosen by the kind and filled from whichever of the code or installed flag that kind
 * carries.
 */
#include "wire/certificate_error.hpp"

#include <fmt/format.h>

namespace quillon::wire {

std::string hsm_code_text(std::uint32_t code) {
  return fmt::format("0x{:08X}", code);
}

std::string CertificateError::to_string() const {
  switch (kind_) {
    case Kind::Internal: return "Internal error code: " + hsm_code_text(code_);
    case Kind::VerificationFailed: return "Certification verification is failed.";
    case Kind::HsmTrustAnchor:
      return installed_ ? "Trust anchor is already installed in Hsm." : "Requested trust anchor is not available.";
  }
  return {};
}

std::string CertificateError::debug_string() const {
  switch (kind_) {
    // The code is decimal here: 0xE9 gives Internal(233), where to_string ends in 0x000000E9.
    case Kind::Internal: return fmt::format("Internal({})", code_);
    case Kind::VerificationFailed: return "VerificationFailed";
    case Kind::HsmTrustAnchor: return fmt::format("HsmTrustAnchor({})", installed_);
  }
  return {};
}

}  // namespace quillon::wire
