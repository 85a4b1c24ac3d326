// clang-format off
// Generated from src/core/device_info.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by device_info.gen.inc.
#pragma once

#include "core/error_cases.hpp"
#include "error/inner_error.hpp"

// The table's errors, declared first so that a row may name one declared further down.
namespace quillon::core {
class DeviceInfoError;
}  // namespace quillon::core

namespace quillon::core {

struct DeviceInfoErrorCases {
#line 5 "src/core/device_info.def"
  using Device = cases::Device;
  using Provider = cases::Provider;
#line 22 "src/core/device_info.gen.hpp"
  struct FunctionFailed {
    static constexpr ::quillon::core::ErrorCase row{"FunctionFailed", "The requested function could not be performed.", true, false};
  };
#line 8 "src/core/device_info.def"
  using Inner = BoxedCase<"Inner">;
#line 28 "src/core/device_info.gen.hpp"
  using List = ::quillon::core::CaseList<Device, Provider, FunctionFailed, Inner>;
};

#line 10 "src/core/device_info.def"
class DeviceInfoError : public ::quillon::core::CaseError<DeviceInfoError, DeviceInfoErrorCases> {
#line 34 "src/core/device_info.gen.hpp"
  using ErrorBase = ::quillon::core::CaseError<DeviceInfoError, DeviceInfoErrorCases>;

 public:
  using ErrorBase::ErrorBase;
};
}  // namespace quillon::core
extern template struct quillon::core::ErrorBodies<quillon::core::DeviceInfoError>;

