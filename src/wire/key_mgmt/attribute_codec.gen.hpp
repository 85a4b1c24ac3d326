// clang-format off
// Generated from src/wire/key_mgmt/attribute_codec.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by attribute_codec.gen.inc.
#pragma once

#include "error/inner_error.hpp"

#line 4 "src/wire/key_mgmt/attribute_codec.def"
extern template struct quillon::core::ErrorBodies<quillon::wire::attribute::AttributeRequestError>;
#line 12 "src/wire/key_mgmt/attribute_codec.gen.hpp"

#line 5 "src/wire/key_mgmt/attribute_codec.def"
extern template struct quillon::core::ErrorBodies<quillon::wire::attribute::CopyAttributeError>;
#line 16 "src/wire/key_mgmt/attribute_codec.gen.hpp"

