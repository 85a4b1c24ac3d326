#pragma once
// Errors of making a key persistent and of deleting an object.

#include "core/error_case_sets.hpp"
#include "core/error_cases.hpp"
#include "core/error_vocabulary.hpp"

#include <string>
#include <tuple>

namespace quillon::core {

struct PersistKeyErrorCases {
  using Authentication = cases::Authentication;
  using Device = cases::Device;
  using KeyUsage = cases::KeyUsage;
  using Provider = cases::Provider;
  using Session = cases::Session;
  struct AlreadyPersistent {
    std::string key;
    static constexpr ErrorCase row{"AlreadyPersistent", "Key {} is already a persistent key on the HSM", false, false};
    auto fields() const { return std::tie(key); }
  };
  using List = CaseList<Authentication, Device, KeyUsage, Provider, Session, AlreadyPersistent>;
};

class PersistKeyError : public CaseError<PersistKeyError, PersistKeyErrorCases> {
 public:
  using CaseError::CaseError;
};

struct DeleteObjectErrorCases : KeyOperationCases {};

class DeleteObjectError : public CaseError<DeleteObjectError, DeleteObjectErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace quillon::core

// Compiled once, by the source that instantiates them; see ErrorBodies.
extern template struct quillon::core::ErrorBodies<quillon::core::PersistKeyError>;
extern template struct quillon::core::ErrorBodies<quillon::core::DeleteObjectError>;
