// clang-format off
// Generated from src/core/key_derivation_errors.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by key_derivation_errors.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::core::ecdh_key_derivation {
class EcdhDeriveKeyError;
}  // namespace quillon::core::ecdh_key_derivation
namespace quillon::core::sp800_108_key_derivation {
class Sp800_108DeriveKeyError;
}  // namespace quillon::core::sp800_108_key_derivation

namespace quillon::core::ecdh_key_derivation {

struct EcdhDeriveKeyErrorCases {
  // The peer's public point could not be decoded.
#line 6 "src/core/key_derivation_errors.def"
  using EcPointDerDecoding = BoxedCase<"EcPointDerDecoding">;
  using Attribute = cases::Attribute;
  using Authentication = cases::Authentication;
  using Device = cases::Device;
  using Provider = cases::Provider;
  using Session = cases::Session;
  using KeyUsage = cases::KeyUsage;
  using KeyCreation = cases::DerivedKeyCreation;
#line 32 "src/core/key_derivation_errors.gen.hpp"
  using List = ::quillon::core::CaseList<EcPointDerDecoding, Attribute, Authentication, Device, Provider, Session, KeyUsage, KeyCreation>;
};

#line 15 "src/core/key_derivation_errors.def"
class EcdhDeriveKeyError : public ::quillon::core::CaseError<EcdhDeriveKeyError, EcdhDeriveKeyErrorCases> {
#line 38 "src/core/key_derivation_errors.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<EcdhDeriveKeyError, EcdhDeriveKeyErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core::ecdh_key_derivation
extern template struct quillon::core::ErrorBodies<quillon::core::ecdh_key_derivation::EcdhDeriveKeyError>;

namespace quillon::core::sp800_108_key_derivation {

#line 17 "src/core/key_derivation_errors.def"
class Sp800_108DeriveKeyError : public ::quillon::core::CaseError<Sp800_108DeriveKeyError, Sp800_108DeriveKeyErrorCases> {
#line 51 "src/core/key_derivation_errors.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<Sp800_108DeriveKeyError, Sp800_108DeriveKeyErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core::sp800_108_key_derivation
extern template struct quillon::core::ErrorBodies<quillon::core::sp800_108_key_derivation::Sp800_108DeriveKeyError>;

