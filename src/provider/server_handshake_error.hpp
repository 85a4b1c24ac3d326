#pragma once
// The failure of the plain exchanges that open a link, by the step that
// failed. Each case boxes the step's own error, shows it inside its sentence
// and answers as it does.

#include "core/error_cases.hpp"
#include "wire/commands/error_cases.hpp"

// The error types, from their table.
#include "provider/server_handshake_error.gen.hpp"
