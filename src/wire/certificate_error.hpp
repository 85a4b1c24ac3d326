#pragma once
// The certificate sub-category of a firmware error.

#include <cstdint>
#include <string>

namespace quillon::wire {

class CertificateError {
 public:
  enum class Kind : std::uint8_t { Internal, VerificationFailed, HsmTrustAnchor };

  static CertificateError Internal(std::uint32_t code) { return CertificateError(Kind::Internal, code, false); }
  static CertificateError VerificationFailed() { return CertificateError(Kind::VerificationFailed, 0, false); }
  // `installed`: the trust anchor is already installed (else it is missing).
  static CertificateError HsmTrustAnchor(bool installed) {
    return CertificateError(Kind::HsmTrustAnchor, 0, installed);
  }

  Kind kind() const { return kind_; }
  std::uint32_t code() const { return code_; }
  bool installed() const { return installed_; }

  std::string to_string() const;
  std::string debug_string() const;

  friend bool operator==(const CertificateError& a, const CertificateError& b) {
    if (a.kind_ != b.kind_) return false;
    if (a.kind_ == Kind::Internal) return a.code_ == b.code_;
    if (a.kind_ == Kind::HsmTrustAnchor) return a.installed_ == b.installed_;
    return true;
  }

 private:
  CertificateError(Kind kind, std::uint32_t code, bool installed) : kind_(kind), code_(code), installed_(installed) {}
  Kind kind_;
  std::uint32_t code_;
  bool installed_;
};

// "0x000000E9": how HSM codes appear in user-facing messages.
std::string hsm_code_text(std::uint32_t code);

}  // namespace quillon::wire
