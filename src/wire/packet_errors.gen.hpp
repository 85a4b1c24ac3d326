// clang-format off
// Generated from src/wire/packet_errors.def by scripts/gen_error_tables.py: do not edit.
// Change the rows and run `python3 scripts/gen_error_tables.py` (src/error/README.md).
// The table's cases and errors; their bodies are compiled by packet_errors.gen.inc.
#pragma once

#include "error/inner_error.hpp"

#line 4 "src/wire/packet_errors.def"
extern template struct quillon::core::ErrorBodies<quillon::wire::RequestPayloadLengthCalculationError>;
#line 12 "src/wire/packet_errors.gen.hpp"

#line 5 "src/wire/packet_errors.def"
extern template struct quillon::core::ErrorBodies<quillon::wire::RequestUpdateLengthError>;
#line 16 "src/wire/packet_errors.gen.hpp"

#line 6 "src/wire/packet_errors.def"
extern template struct quillon::core::ErrorBodies<quillon::wire::RequestVerificationError>;
#line 20 "src/wire/packet_errors.gen.hpp"

#line 7 "src/wire/packet_errors.def"
extern template struct quillon::core::ErrorBodies<quillon::wire::ExtendedHeaderError>;
#line 24 "src/wire/packet_errors.gen.hpp"

#line 8 "src/wire/packet_errors.def"
extern template struct quillon::core::ErrorBodies<quillon::wire::HsmResponseProcessingError>;
#line 28 "src/wire/packet_errors.gen.hpp"

#line 9 "src/wire/packet_errors.def"
extern template struct quillon::core::ErrorBodies<quillon::wire::EcParamsAttributeHandlingError>;
#line 32 "src/wire/packet_errors.gen.hpp"

