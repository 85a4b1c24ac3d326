// clang-format off
// Generated from src/wire/key_mgmt/get_attribute.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by get_attribute.gen.inc.
#pragma once

#include "error/inner_error.hpp"

#line 4 "src/wire/key_mgmt/get_attribute.def"
extern template struct quillon::core::ErrorBodies<quillon::wire::get_attribute::CreateGetAttributeRequestError>;
#line 12 "src/wire/key_mgmt/get_attribute.gen.hpp"

#line 5 "src/wire/key_mgmt/get_attribute.def"
extern template struct quillon::core::ErrorBodies<quillon::wire::get_attribute::GetAttributeResponseError>;
#line 16 "src/wire/key_mgmt/get_attribute.gen.hpp"

#line 6 "src/wire/key_mgmt/get_attribute.def"
extern template struct quillon::core::ErrorBodies<quillon::wire::get_attribute::BuildTemplateError>;
#line 20 "src/wire/key_mgmt/get_attribute.gen.hpp"

