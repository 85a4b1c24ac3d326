// clang-format off
// Generated from src/wire/encoders/key_object.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by key_object.gen.inc.
#pragma once

#include "error/inner_error.hpp"

#line 4 "src/wire/encoders/key_object.def"
extern template struct quillon::core::ErrorBodies<quillon::wire::hash_type::ConversionError>;
#line 12 "src/wire/encoders/key_object.gen.hpp"

#line 5 "src/wire/encoders/key_object.def"
extern template struct quillon::core::ErrorBodies<quillon::wire::WrapperInitializationError>;
#line 16 "src/wire/encoders/key_object.gen.hpp"

