// clang-format off
// Generated from src/wire/ffi_error.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by ffi_error.gen.inc.
#pragma once

#include "error/inner_error.hpp"

#line 4 "src/wire/ffi_error.def"
extern template struct quillon::core::ErrorBodies<quillon::wire::HsmRequestFfiError>;
#line 12 "src/wire/ffi_error.gen.hpp"

