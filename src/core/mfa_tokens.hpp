#pragma once
// The values of a multi-factor login or user update: the tokens handed out for
// signing, the signed answers, and the errors of getting them signed.

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace quillon::core {

// The bytes to sign (one SHA-256 value per HSM).
struct UnsignedToken {
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const UnsignedToken&, const UnsignedToken&) = default;
};

// The tokens a user update asks to have signed.
struct UnsignedTokenData {
  std::vector<std::vector<std::uint8_t>> tokens;
  friend bool operator==(const UnsignedTokenData&, const UnsignedTokenData&) = default;
};

struct SignedToken {
  std::vector<std::uint8_t> token;
  std::vector<std::uint8_t> signature;
  friend bool operator==(const SignedToken&, const SignedToken&) = default;
};

// What a user update's signer returns: the signed tokens and the PEM text of
// the user's RSA public key.
struct UserUpdateData {
  std::vector<SignedToken> signed_tokens;
  std::string public_key_pem;
};

// Obtaining signed token data from outside the program. The underlying
// failures travel as their texts.
struct GetSignedDataErrorCases {
  struct CommandLine {
    std::string error;
    static constexpr ErrorCase row{"CommandLine", "Error reading command line: {}", false, false};
    auto fields() const { return std::tie(error); }
  };
  struct FileRead {
    std::string file;
    std::string error;
    static constexpr ErrorCase row{"FileRead", "Error reading file {}: {}", false, false};
    auto fields() const { return std::tie(file, error); }
  };
  struct Deserialization {
    std::string error;
    static constexpr ErrorCase row{"Deserialization", "Error in deserializing data: {}", false, false};
    auto fields() const { return std::tie(error); }
  };
  struct WrongNumberOfSignatures {
    std::size_t expected;
    std::size_t found;
    static constexpr ErrorCase row{"WrongNumberOfSignatures", "Wrong number of signatures: expected {}, found {}",
                                   false, false};
    auto fields() const { return std::tie(expected, found); }
  };
  using List = CaseList<CommandLine, FileRead, Deserialization, WrongNumberOfSignatures>;
};

class GetSignedDataError : public CaseError<GetSignedDataError, GetSignedDataErrorCases> {
 public:
  using CaseError::CaseError;
};

// Handing the unsigned token data out of the program for signing.
struct PutUnsignedDataErrorCases {
  struct Serialization {
    std::string error;
    static constexpr ErrorCase row{"Serialization", "Error in serializing data: {}", false, false};
    auto fields() const { return std::tie(error); }
  };
  struct FileWrite {
    std::string file;
    std::string error;
    static constexpr ErrorCase row{"FileWrite", "Error writing file {}: {}", false, false};
    auto fields() const { return std::tie(file, error); }
  };
  using List = CaseList<Serialization, FileWrite>;
};

class PutUnsignedDataError : public CaseError<PutUnsignedDataError, PutUnsignedDataErrorCases> {
 public:
  using CaseError::CaseError;
};

// Token signing as a whole. The wrapping cases show the carried error's text
// after their own prefix; every case answers false to both questions (the
// multi-factor error that carries it decides what counts as the service's).
struct TokenSignErrorCases {
  struct UnsignedTokenCreation {
    PutUnsignedDataError error;
    static constexpr ErrorCase row{"UnsignedTokenCreation", "Error creating unsigned tokens: {}", false, false};
    auto fields() const { return std::tie(error); }
  };
  struct SignedTokenRetrieval {
    GetSignedDataError error;
    static constexpr ErrorCase row{"SignedTokenRetrieval", "Error retrieving signed tokens: {}", false, false};
    auto fields() const { return std::tie(error); }
  };
  struct PemRetrieval {
    GetSignedDataError error;
    static constexpr ErrorCase row{"PemRetrieval", "Error retrieving PEM file: {}", false, false};
    auto fields() const { return std::tie(error); }
  };
  struct InvalidPublicKey {
    static constexpr ErrorCase row{"InvalidPublicKey", "Failed to decode the PEM formatted RSA public key", false,
                                   false};
  };
  struct InvalidPublicKeyModulusLength {
    std::size_t length;
    std::size_t required;
    static constexpr ErrorCase row{"InvalidPublicKeyModulusLength",
                                   "Invalid public key modulus length: {} bytes. Required length: {} bytes.", false,
                                   false};
    auto fields() const { return std::tie(length, required); }
  };
  struct InvalidPublicKeyExponentLength {
    std::size_t length;
    std::size_t required;
    static constexpr ErrorCase row{"InvalidPublicKeyExponentLength",
                                   "Invalid public key exponent length: {} bytes. Required length: {} bytes.", false,
                                   false};
    auto fields() const { return std::tie(length, required); }
  };
  struct UnsignedTokenLength {
    std::size_t expected;
    static constexpr ErrorCase row{"UnsignedTokenLength", "Invalid unsigned token length. Expected: {}", false, false};
    auto fields() const { return std::tie(expected); }
  };
  struct InvalidSignatureLength {
    std::size_t length;
    std::size_t expected;
    static constexpr ErrorCase row{"InvalidSignatureLength", "Invalid signature length: {}. Expected: {}", false,
                                   false};
    auto fields() const { return std::tie(length, expected); }
  };
  struct MissingSignedToken {
    static constexpr ErrorCase row{"MissingSignedToken", "One or more required tokens missing from signed token file",
                                   false, false};
  };
  using List = CaseList<UnsignedTokenCreation, SignedTokenRetrieval, PemRetrieval, InvalidPublicKey,
                        InvalidPublicKeyModulusLength, InvalidPublicKeyExponentLength, UnsignedTokenLength,
                        InvalidSignatureLength, MissingSignedToken>;
};

class TokenSignError : public CaseError<TokenSignError, TokenSignErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace quillon::core

// Compiled once, by the source that instantiates them; see ErrorBodies.
extern template struct quillon::core::ErrorBodies<quillon::core::GetSignedDataError>;
extern template struct quillon::core::ErrorBodies<quillon::core::PutUnsignedDataError>;
extern template struct quillon::core::ErrorBodies<quillon::core::TokenSignError>;
