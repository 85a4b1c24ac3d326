#pragma once
// The failure of changing an attribute of a key. Every case wraps one error
// and shows exactly its text and answers.

#include "core/attribute_error.hpp"
#include "core/common_errors.hpp"
#include "core/error_cases.hpp"
#include "core/key_lifecycle_errors.hpp"
#include "core/quorum_errors.hpp"

namespace quillon::core {

struct SetKeyAttributesErrorCases {
  using Authentication = WrapCase<"Authentication", CommonAuthenticationError>;
  using Attribute = WrapCase<"Attribute", CommonAttributeError>;
  using Device = WrapCase<"Device", CommonDeviceError>;
  using KeyUsage = WrapCase<"KeyUsage", CommonKeyUsageError>;
  using Provider = WrapCase<"Provider", CommonProviderError>;
  using PersistKeyError = WrapCase<"PersistKeyError", core::PersistKeyError>;
  using Session = WrapCase<"Session", CommonSessionError>;
  using Approval = WrapCase<"Approval", ApproveQuorumTokenError>;
  using TokenDeletion = WrapCase<"TokenDeletion", DeleteTokensError>;
  using List = CaseList<Authentication, Attribute, Device, KeyUsage, Provider, PersistKeyError, Session, Approval,
                        TokenDeletion>;
};

class SetKeyAttributesError : public CaseError<SetKeyAttributesError, SetKeyAttributesErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace quillon::core

// Compiled once, by the source that instantiates them; see ErrorBodies.
extern template struct quillon::core::ErrorBodies<quillon::core::SetKeyAttributesError>;
