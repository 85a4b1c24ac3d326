// clang-format off
// Generated from src/wire/request.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by request.gen.inc.
#pragma once

#include "error/inner_error.hpp"

#line 4 "src/wire/request.def"
extern template struct quillon::core::ErrorBodies<quillon::wire::HsmRequestCreationError>;
#line 12 "src/wire/request.gen.hpp"

