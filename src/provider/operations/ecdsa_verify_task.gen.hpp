// clang-format off
// Generated from src/provider/operations/ecdsa_verify_task.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by ecdsa_verify_task.gen.inc.
#pragma once

#include "error/inner_error.hpp"

#line 4 "src/provider/operations/ecdsa_verify_task.def"
extern template struct quillon::core::ErrorBodies<quillon::provider::operations::GetCurveIdOfEcKeyError>;
#line 12 "src/provider/operations/ecdsa_verify_task.gen.hpp"

