// clang-format off
// Generated from src/link/e2e/e2e_error.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by e2e_error.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

#include <tuple>

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::link::e2e {
class EstablishE2eError;
class SetSequenceNumberError;
}  // namespace quillon::link::e2e

namespace quillon::link::e2e {

struct EstablishE2eErrorCases {
  struct CertFileUnusable {
#line 5 "src/link/e2e/e2e_error.def"
    std::string path; std::string error;
#line 25 "src/link/e2e/e2e_error.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"CertFileUnusable", "Unable to process cert file: {}. Error: {}", false, false};
    auto fields() const { return std::tie(path, error); }
  };
#line 6 "src/link/e2e/e2e_error.def"
  using MinTlsVersion = establish_e2e_error_cases::MinTlsVersion;
#line 31 "src/link/e2e/e2e_error.gen.hpp"
  // The TLS library's own text: its error queue, or the failed handshake.
  struct TlsLibrary {
#line 8 "src/link/e2e/e2e_error.def"
    std::string error;
#line 36 "src/link/e2e/e2e_error.gen.hpp"
    static constexpr ::quillon::core::ErrorCase row{"TlsLibrary", "Unable to establish E2E. Error: {}", false, false};
    auto fields() const { return std::tie(error); }
  };
  struct InvalidFutureState {
    static constexpr ::quillon::core::ErrorCase row{"InvalidFutureState", "Invalid future state found when negotiating E2E", false, false};
  };
  using List = ::quillon::core::CaseList<CertFileUnusable, MinTlsVersion, TlsLibrary, InvalidFutureState>;
};

#line 11 "src/link/e2e/e2e_error.def"
class EstablishE2eError : public ::quillon::core::CaseError<EstablishE2eError, EstablishE2eErrorCases> {
#line 48 "src/link/e2e/e2e_error.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<EstablishE2eError, EstablishE2eErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::link::e2e
extern template struct quillon::core::ErrorBodies<quillon::link::e2e::EstablishE2eError>;

namespace quillon::link::e2e {

struct SetSequenceNumberErrorCases {
#line 14 "src/link/e2e/e2e_error.def"
  using AboveWindow = set_sequence_number_error_cases::AboveWindow;
  using BelowWindow = set_sequence_number_error_cases::BelowWindow;
  using AlreadyProcessed = set_sequence_number_error_cases::AlreadyProcessed;
#line 64 "src/link/e2e/e2e_error.gen.hpp"
  using List = ::quillon::core::CaseList<AboveWindow, BelowWindow, AlreadyProcessed>;
};

#line 18 "src/link/e2e/e2e_error.def"
class SetSequenceNumberError : public ::quillon::core::CaseError<SetSequenceNumberError, SetSequenceNumberErrorCases> {
#line 70 "src/link/e2e/e2e_error.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<SetSequenceNumberError, SetSequenceNumberErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::link::e2e
extern template struct quillon::core::ErrorBodies<quillon::link::e2e::SetSequenceNumberError>;

