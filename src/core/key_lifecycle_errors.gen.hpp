// clang-format off
// Generated from src/core/key_lifecycle_errors.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by key_lifecycle_errors.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

#include <tuple>

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::core {
class PersistKeyError;
class DeleteObjectError;
}  // namespace quillon::core

namespace quillon::core {

struct PersistKeyErrorCases {
#line 5 "src/core/key_lifecycle_errors.def"
  using Authentication = cases::Authentication;
  using Device = cases::Device;
  using KeyUsage = cases::KeyUsage;
  using Provider = cases::Provider;
  using Session = cases::Session;
#line 28 "src/core/key_lifecycle_errors.gen.hpp"
  struct AlreadyPersistent {
#line 10 "src/core/key_lifecycle_errors.def"
    std::string key;
#line 32 "src/core/key_lifecycle_errors.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"AlreadyPersistent", "Key {} is already a persistent key on the HSM", false, false};
    auto fields() const { return std::tie(key); }
  };
  struct HandleHeldByAnotherKey {
#line 11 "src/core/key_lifecycle_errors.def"
    std::string key; std::string hsm; std::string others;
#line 39 "src/core/key_lifecycle_errors.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"HandleHeldByAnotherKey", "Key {} is persistent on HSM {} alone: another key is held under its handle on {}, so it is not copied to the cluster", true, false};
    auto fields() const { return std::tie(key, hsm, others); }
  };
  using List = ::quillon::core::CaseList<Authentication, Device, KeyUsage, Provider, Session, AlreadyPersistent, HandleHeldByAnotherKey>;
};

#line 13 "src/core/key_lifecycle_errors.def"
class PersistKeyError : public ::quillon::core::CaseError<PersistKeyError, PersistKeyErrorCases> {
#line 48 "src/core/key_lifecycle_errors.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<PersistKeyError, PersistKeyErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core
extern template struct quillon::core::ErrorBodies<quillon::core::PersistKeyError>;

namespace quillon::core {

#line 15 "src/core/key_lifecycle_errors.def"
struct DeleteObjectErrorCases : KeyOperationCases {};
#line 61 "src/core/key_lifecycle_errors.gen.hpp"

#line 16 "src/core/key_lifecycle_errors.def"
class DeleteObjectError : public ::quillon::core::CaseError<DeleteObjectError, DeleteObjectErrorCases> {
#line 65 "src/core/key_lifecycle_errors.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<DeleteObjectError, DeleteObjectErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core
extern template struct quillon::core::ErrorBodies<quillon::core::DeleteObjectError>;

