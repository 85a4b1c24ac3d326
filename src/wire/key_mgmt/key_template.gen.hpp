// clang-format off
// Generated from src/wire/key_mgmt/key_template.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by key_template.gen.inc.
#pragma once

#include "error/inner_error.hpp"

#line 4 "src/wire/key_mgmt/key_template.def"
extern template struct quillon::core::ErrorBodies<quillon::wire::templates::AttributesToBufferError>;
#line 12 "src/wire/key_mgmt/key_template.gen.hpp"

#line 5 "src/wire/key_mgmt/key_template.def"
extern template struct quillon::core::ErrorBodies<quillon::wire::templates::SubTemplateAttributeRequestError>;
#line 16 "src/wire/key_mgmt/key_template.gen.hpp"

#line 6 "src/wire/key_mgmt/key_template.def"
extern template struct quillon::core::ErrorBodies<quillon::wire::templates::SubTemplateToBufferError>;
#line 20 "src/wire/key_mgmt/key_template.gen.hpp"

#line 7 "src/wire/key_mgmt/key_template.def"
extern template struct quillon::core::ErrorBodies<quillon::wire::templates::TemplateCreationError>;
#line 24 "src/wire/key_mgmt/key_template.gen.hpp"

