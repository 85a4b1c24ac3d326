// clang-format off
// Generated from src/wire/commands/app_init.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by app_init.gen.inc.
#pragma once

#include "error/inner_error.hpp"

#line 4 "src/wire/commands/app_init.def"
extern template struct quillon::core::ErrorBodies<quillon::wire::app_initialize::AppInitializeError>;
#line 12 "src/wire/commands/app_init.gen.hpp"

