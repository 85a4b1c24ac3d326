// clang-format off
// Generated from src/wire/response_header.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by response_header.gen.inc.
#pragma once

#include "error/inner_error.hpp"

#line 4 "src/wire/response_header.def"
extern template struct quillon::core::ErrorBodies<quillon::wire::ReadValueFromArrayError>;
#line 12 "src/wire/response_header.gen.hpp"

