// clang-format off
// Generated from src/wire/commands/partition_info.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by partition_info.gen.inc.
#pragma once

#include "error/inner_error.hpp"

#line 4 "src/wire/commands/partition_info.def"
extern template struct quillon::core::ErrorBodies<quillon::wire::get_partition_info::CreateGetPartitionInfoRequestError>;
#line 12 "src/wire/commands/partition_info.gen.hpp"

