// clang-format off
// Generated from src/core/big_uint.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by big_uint.gen.inc.
#pragma once

#include "error/inner_error.hpp"

#line 4 "src/core/big_uint.def"
extern template struct quillon::core::ErrorBodies<quillon::core::ConvertToU32Error>;
#line 12 "src/core/big_uint.gen.hpp"

