// clang-format off
// Generated from src/engine/rsa_sign_errors.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's kinds of error, with their texts and reasons.
#pragma once

#include <string_view>

namespace quillon::engine {

inline constexpr int kRsaReasonPassedNullParameter = 0xC0102;
inline constexpr int kReasonUnknownDigest = 166;
inline constexpr int kReasonOperationFail = 0xC0107;

// Why an RSA signature failed.
enum class RsaSignErrorKind {
  NullSignature,
  NullRsaKey,
  NullSignatureLength,
  NullDigest,
  UnsupportedDigest,
  // The host key's modulus gives no length to bound the host's buffer by.
  ModulusLength,
  SignatureLengthConversion,
  WriteSignatureLength,
  WriteSignature,
  OpenSession,
  DigestInfoEncoding,
  GetPrivateKey,
  ReceiveSignature,
  SetUpSignature,
  ProviderConnection,
  Unexpected,
};

// The text of each kind, with "{}" where the text of what it carries goes.
constexpr std::string_view sign_error_text(RsaSignErrorKind kind) {
  switch (kind) {
    case RsaSignErrorKind::NullSignature: return "Signature buffer was NULL";
    case RsaSignErrorKind::NullRsaKey: return "RSA key pair struct was NULL";
    case RsaSignErrorKind::NullSignatureLength: return "Signature length pointer was NULL";
    case RsaSignErrorKind::NullDigest: return "Message digest pointer was NULL";
    case RsaSignErrorKind::UnsupportedDigest: return "Unsupported message digest algorithm: {}";
    case RsaSignErrorKind::ModulusLength: return "Failed to get the modulus length of the RSA key";
    case RsaSignErrorKind::SignatureLengthConversion: return "Failed to convert signature length into u32";
    case RsaSignErrorKind::WriteSignatureLength: return "Error writing signature length to buffer. Internal Error: {}";
    case RsaSignErrorKind::WriteSignature: return "Error writing signature to buffer. Internal Error: {}";
    case RsaSignErrorKind::OpenSession: return "Failed to establish a Session with the HSM. Internal Error: {}";
    case RsaSignErrorKind::DigestInfoEncoding: return "Unable to DER encode the message digest. Internal Error: {}";
    case RsaSignErrorKind::GetPrivateKey: return "Failed to get private key from HSM. Internal Error: {}";
    case RsaSignErrorKind::ReceiveSignature: return "Failed to receive signature from HSM. Internal Error: {}";
    case RsaSignErrorKind::SetUpSignature: return "Failed to set up signature context. Internal Error: {}";
    case RsaSignErrorKind::ProviderConnection: return "{}";
    case RsaSignErrorKind::Unexpected: return "Received an unexpected error: {}";
  }
  return {};
}

// The reason of the host's error-queue entry each kind is filed with.
constexpr int sign_error_reason(RsaSignErrorKind kind) {
  switch (kind) {
    case RsaSignErrorKind::NullSignature: return kRsaReasonPassedNullParameter;
    case RsaSignErrorKind::NullRsaKey: return kRsaReasonPassedNullParameter;
    case RsaSignErrorKind::NullSignatureLength: return kRsaReasonPassedNullParameter;
    case RsaSignErrorKind::NullDigest: return kRsaReasonPassedNullParameter;
    case RsaSignErrorKind::UnsupportedDigest: return kReasonUnknownDigest;
    case RsaSignErrorKind::ModulusLength: return kReasonOperationFail;
    case RsaSignErrorKind::SignatureLengthConversion: return kReasonOperationFail;
    case RsaSignErrorKind::WriteSignatureLength: return kReasonOperationFail;
    case RsaSignErrorKind::WriteSignature: return kReasonOperationFail;
    case RsaSignErrorKind::OpenSession: return kReasonOperationFail;
    case RsaSignErrorKind::DigestInfoEncoding: return kReasonOperationFail;
    case RsaSignErrorKind::GetPrivateKey: return kReasonOperationFail;
    case RsaSignErrorKind::ReceiveSignature: return kReasonOperationFail;
    case RsaSignErrorKind::SetUpSignature: return kReasonOperationFail;
    case RsaSignErrorKind::ProviderConnection: return kReasonOperationFail;
    case RsaSignErrorKind::Unexpected: return kReasonOperationFail;
  }
  return 0;
}


// Why a private encryption failed; only logged: the host's callers file their
// own error-queue entry for a -1.
enum class PrivateEncryptErrorKind {
  OpenSession,
  NullInputData,
  InvalidInputData,
  InputLengthConversion,
  GetPrivateKey,
  UnsupportedPadding,
  // A raw block with no raw signature that gives it back.
  InputNotBelowModulus,
  ReceiveCiphertext,
  SetUpPrivateEncryption,
  ProviderConnection,
};

// The text of each kind, with "{}" where the text of what it carries goes.
constexpr std::string_view sign_error_text(PrivateEncryptErrorKind kind) {
  switch (kind) {
    case PrivateEncryptErrorKind::OpenSession: return "Failed to establish a Session with the HSM. Internal Error: {}";
    case PrivateEncryptErrorKind::NullInputData: return "Input data is NULL";
    case PrivateEncryptErrorKind::InvalidInputData: return "Invalid input data. Failed to parse it. Internal Error: {}";
    case PrivateEncryptErrorKind::InputLengthConversion: return "Invalid length of input, cannot convert to u64";
    case PrivateEncryptErrorKind::GetPrivateKey: return "Failed to get private key from HSM. Internal Error: {}";
    case PrivateEncryptErrorKind::UnsupportedPadding: return "Unsupported padding mechanism {} specified for Private Encrypt";
    case PrivateEncryptErrorKind::InputNotBelowModulus: return "Input data is not below the RSA modulus";
    case PrivateEncryptErrorKind::ReceiveCiphertext: return "Failed to receive ciphertext from HSM. Internal Error: {}";
    case PrivateEncryptErrorKind::SetUpPrivateEncryption: return "Failed to set up private encryption context. Internal Error: {}";
    case PrivateEncryptErrorKind::ProviderConnection: return "{}";
  }
  return {};
}

}  // namespace quillon::engine
