// clang-format off
// Generated from src/wire/commands/mtls.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by mtls.gen.inc.
#pragma once

#include "error/inner_error.hpp"

#line 4 "src/wire/commands/mtls.def"
extern template struct quillon::core::ErrorBodies<quillon::wire::mtls::RegisterTrustAnchorRequestError>;
#line 12 "src/wire/commands/mtls.gen.hpp"

#line 5 "src/wire/commands/mtls.def"
extern template struct quillon::core::ErrorBodies<quillon::wire::mtls::GetTrustAnchorRequestError>;
#line 16 "src/wire/commands/mtls.gen.hpp"

#line 6 "src/wire/commands/mtls.def"
extern template struct quillon::core::ErrorBodies<quillon::wire::mtls::DeregisterTrustAnchorRequestError>;
#line 20 "src/wire/commands/mtls.gen.hpp"

