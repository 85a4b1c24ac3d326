// clang-format off
// Generated from src/engine/signature_generator.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by signature_generator.gen.inc.
#pragma once

#include "error/inner_error.hpp"

#line 4 "src/engine/signature_generator.def"
extern template struct quillon::core::ErrorBodies<quillon::engine::GenerateSignatureError>;
#line 12 "src/engine/signature_generator.gen.hpp"

