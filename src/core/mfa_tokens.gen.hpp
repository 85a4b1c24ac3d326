// clang-format off
// Generated from src/core/mfa_tokens.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by mfa_tokens.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

#include <tuple>

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::core {
class GetSignedDataError;
class PutUnsignedDataError;
class TokenSignError;
}  // namespace quillon::core

namespace quillon::core {

// Obtaining signed token data from outside the program. The underlying
// failures travel as their texts.
struct GetSignedDataErrorCases {
  struct CommandLine {
#line 7 "src/core/mfa_tokens.def"
    std::string error;
#line 28 "src/core/mfa_tokens.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"CommandLine", "Error reading command line: {}", false, false};
    auto fields() const { return std::tie(error); }
  };
  struct FileRead {
#line 8 "src/core/mfa_tokens.def"
    std::string file; std::string error;
#line 35 "src/core/mfa_tokens.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"FileRead", "Error reading file {}: {}", false, false};
    auto fields() const { return std::tie(file, error); }
  };
  struct Deserialization {
#line 9 "src/core/mfa_tokens.def"
    std::string error;
#line 42 "src/core/mfa_tokens.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"Deserialization", "Error in deserializing data: {}", false, false};
    auto fields() const { return std::tie(error); }
  };
  struct WrongNumberOfSignatures {
#line 10 "src/core/mfa_tokens.def"
    std::size_t expected; std::size_t found;
#line 49 "src/core/mfa_tokens.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"WrongNumberOfSignatures", "Wrong number of signatures: expected {}, found {}", false, false};
    auto fields() const { return std::tie(expected, found); }
  };
  using List = ::quillon::core::CaseList<CommandLine, FileRead, Deserialization, WrongNumberOfSignatures>;
};

#line 12 "src/core/mfa_tokens.def"
class GetSignedDataError : public ::quillon::core::CaseError<GetSignedDataError, GetSignedDataErrorCases> {
#line 58 "src/core/mfa_tokens.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<GetSignedDataError, GetSignedDataErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core
extern template struct quillon::core::ErrorBodies<quillon::core::GetSignedDataError>;

namespace quillon::core {

// Handing the unsigned token data out of the program for signing.
struct PutUnsignedDataErrorCases {
  struct Serialization {
#line 16 "src/core/mfa_tokens.def"
    std::string error;
#line 74 "src/core/mfa_tokens.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"Serialization", "Error in serializing data: {}", false, false};
    auto fields() const { return std::tie(error); }
  };
  struct FileWrite {
#line 17 "src/core/mfa_tokens.def"
    std::string file; std::string error;
#line 81 "src/core/mfa_tokens.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"FileWrite", "Error writing file {}: {}", false, false};
    auto fields() const { return std::tie(file, error); }
  };
  using List = ::quillon::core::CaseList<Serialization, FileWrite>;
};

#line 19 "src/core/mfa_tokens.def"
class PutUnsignedDataError : public ::quillon::core::CaseError<PutUnsignedDataError, PutUnsignedDataErrorCases> {
#line 90 "src/core/mfa_tokens.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<PutUnsignedDataError, PutUnsignedDataErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core
extern template struct quillon::core::ErrorBodies<quillon::core::PutUnsignedDataError>;

namespace quillon::core {

// Token signing as a whole. The wrapping cases show the carried error's text
// after their own prefix; every case answers false to both questions (the
// multi-factor error that carries it decides what counts as the service's).
struct TokenSignErrorCases {
  struct UnsignedTokenCreation {
#line 25 "src/core/mfa_tokens.def"
    PutUnsignedDataError error;
#line 108 "src/core/mfa_tokens.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"UnsignedTokenCreation", "Error creating unsigned tokens: {}", false, false};
    auto fields() const { return std::tie(error); }
  };
  struct SignedTokenRetrieval {
#line 26 "src/core/mfa_tokens.def"
    GetSignedDataError error;
#line 115 "src/core/mfa_tokens.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"SignedTokenRetrieval", "Error retrieving signed tokens: {}", false, false};
    auto fields() const { return std::tie(error); }
  };
  struct PemRetrieval {
#line 27 "src/core/mfa_tokens.def"
    GetSignedDataError error;
#line 122 "src/core/mfa_tokens.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"PemRetrieval", "Error retrieving PEM file: {}", false, false};
    auto fields() const { return std::tie(error); }
  };
  struct InvalidPublicKey {
    static constexpr ::quillon::core::ErrorCase row{"InvalidPublicKey", "Failed to decode the PEM formatted RSA public key", false, false};
  };
  struct InvalidPublicKeyModulusLength {
#line 29 "src/core/mfa_tokens.def"
    std::size_t length; std::size_t required;
#line 132 "src/core/mfa_tokens.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"InvalidPublicKeyModulusLength", "Invalid public key modulus length: {} bytes. Required length: {} bytes.", false, false};
    auto fields() const { return std::tie(length, required); }
  };
  struct InvalidPublicKeyExponentLength {
#line 30 "src/core/mfa_tokens.def"
    std::size_t length; std::size_t required;
#line 139 "src/core/mfa_tokens.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"InvalidPublicKeyExponentLength", "Invalid public key exponent length: {} bytes. Required length: {} bytes.", false, false};
    auto fields() const { return std::tie(length, required); }
  };
  struct UnsignedTokenLength {
#line 31 "src/core/mfa_tokens.def"
    std::size_t expected;
#line 146 "src/core/mfa_tokens.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"UnsignedTokenLength", "Invalid unsigned token length. Expected: {}", false, false};
    auto fields() const { return std::tie(expected); }
  };
  struct InvalidSignatureLength {
#line 32 "src/core/mfa_tokens.def"
    std::size_t length; std::size_t expected;
#line 153 "src/core/mfa_tokens.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"InvalidSignatureLength", "Invalid signature length: {}. Expected: {}", false, false};
    auto fields() const { return std::tie(length, expected); }
  };
  struct MissingSignedToken {
    static constexpr ::quillon::core::ErrorCase row{"MissingSignedToken", "One or more required tokens missing from signed token file", false, false};
  };
  using List = ::quillon::core::CaseList<UnsignedTokenCreation, SignedTokenRetrieval, PemRetrieval, InvalidPublicKey, InvalidPublicKeyModulusLength, InvalidPublicKeyExponentLength, UnsignedTokenLength, InvalidSignatureLength, MissingSignedToken>;
};

#line 35 "src/core/mfa_tokens.def"
class TokenSignError : public ::quillon::core::CaseError<TokenSignError, TokenSignErrorCases> {
#line 165 "src/core/mfa_tokens.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<TokenSignError, TokenSignErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core
extern template struct quillon::core::ErrorBodies<quillon::core::TokenSignError>;

