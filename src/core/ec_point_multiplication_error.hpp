#pragma once
// Error of multiplying an EC point by a private key held in the HSM.

#include "core/error_cases.hpp"
#include "core/error_vocabulary.hpp"

namespace quillon::core::ec_point_multiplication {

struct EcPointMultiplicationErrorCases {
  using InternalError = cases::InternalError;
  using Authentication = cases::Authentication;
  using Device = cases::Device;
  using KeyUsage = cases::KeyUsage;
  using Session = cases::Session;
  using Provider = cases::Provider;
  struct InvalidEcPoint {
    static constexpr ErrorCase row{"InvalidEcPoint", "The EC point to multiply is not valid for the key's curve.",
                                   false, false};
  };
  using List = CaseList<InternalError, Authentication, Device, KeyUsage, Session, Provider, InvalidEcPoint>;
};

class EcPointMultiplicationError : public CaseError<EcPointMultiplicationError, EcPointMultiplicationErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace quillon::core::ec_point_multiplication

// Compiled once, by the source that instantiates them; see ErrorBodies.
extern template struct quillon::core::ErrorBodies<quillon::core::ec_point_multiplication::EcPointMultiplicationError>;
