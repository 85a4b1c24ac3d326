// clang-format off
// Generated from src/provider/keys/server_key_cache.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by server_key_cache.gen.inc.
#pragma once

#include "error/inner_error.hpp"

#line 4 "src/provider/keys/server_key_cache.def"
extern template struct quillon::core::ErrorBodies<quillon::provider::ServerKeyAdditionError>;
#line 12 "src/provider/keys/server_key_cache.gen.hpp"

#line 5 "src/provider/keys/server_key_cache.def"
extern template struct quillon::core::ErrorBodies<quillon::provider::ServerKeyTombstoneError>;
#line 16 "src/provider/keys/server_key_cache.gen.hpp"

#line 6 "src/provider/keys/server_key_cache.def"
extern template struct quillon::core::ErrorBodies<quillon::provider::ServerKeyOpDoneError>;
#line 20 "src/provider/keys/server_key_cache.gen.hpp"

